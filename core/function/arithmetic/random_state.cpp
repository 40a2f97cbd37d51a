/*
 * Produces pseudo-random doubles from a thread-local generator state that is seeded from the clock
 * on first use or set by the caller.
 */
#include "core/function/arithmetic/random_state.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace tolv {
namespace {

struct RandomState {
  uint64_t state = 0;
  bool initialised = false;
};

thread_local RandomState t_random;

void ensure_initialised() {
  if (t_random.initialised) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  t_random.state = nanos < 0 ? 12345 : static_cast<uint64_t>(nanos);
  t_random.initialised = true;
}

}  // namespace

double next_random() {
  ensure_initialised();
  t_random.state = t_random.state * 6364136223846793005ULL + 1442695040888963407ULL;
  // Dropping the low 11 bits leaves 53, which a double holds exactly, so the largest result is 1 -
  // 2^-53 and never 1.
  return static_cast<double>(t_random.state >> 11) * 0x1.0p-53;
}

void set_random_seed(double seed) {
  // Sets the initialised flag first; otherwise the next next_random call would replace the seed
  // with the clock.
  ensure_initialised();
  const double scaled = seed * 0x1.0p64;
  uint64_t state;
  // Casting an out-of-range double to uint64_t is undefined behaviour, so both ends are settled
  // before the cast.
  if (std::isnan(scaled) || scaled <= 0.0) {
    state = 0;
  } else if (scaled >= 0x1.0p64) {
    state = std::numeric_limits<uint64_t>::max();
  } else {
    state = static_cast<uint64_t>(scaled);
  }
  t_random.state = state;
}

}  // namespace tolv
