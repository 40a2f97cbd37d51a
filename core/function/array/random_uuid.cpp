// The Uuid category: gen_random_uuid.
//
// The 122 random bits come straight from the kernel's random source
// (getrandom), not from a clock-seeded generator: two calls in the same
// nanosecond, two threads, or a parent and its forked child never share a
// sequence, and no state is kept between calls.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/function/array/array_functions.h"

namespace tolv {
namespace {

std::expected<std::array<uint8_t, 16>, std::string> random_bytes() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Failed to generate a random UUID: {}", std::system_category().message(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  return bytes;
}

// 8-4-4-4-12 lower-case hexadecimal digits, version digit 4, variant
// digit 8, 9, a or b.
ScalarResult random_uuid(std::span<const Value> /*args*/) {
  auto bytes = random_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  std::array<uint8_t, 16>& b = *bytes;
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return Value::string(std::move(out));
}

using UuidF = UuidFunction;
using UuidRow = BuiltinScalar<UuidF>;

// Every number gives a random UUID; only the last has a name.
constexpr std::array kUuidFunctions{
    UuidRow{UuidF::Unnamed0, {}, 0, random_uuid, 0},      UuidRow{UuidF::Unnamed1, {}, 0, random_uuid, 0},
    UuidRow{UuidF::Unnamed2, {}, 0, random_uuid, 0},      UuidRow{UuidF::Unnamed3, {}, 0, random_uuid, 0},
    UuidRow{UuidF::Unnamed4, {}, 0, random_uuid, 0},      UuidRow{UuidF::GenRandomUuid, {"gen_random_uuid"}, 0, random_uuid, 0},
};
static_assert(in_number_order(kUuidFunctions));

}  // namespace

std::span<const BuiltinScalar<UuidFunction>> uuid_functions() { return kUuidFunctions; }

ScalarResult evaluate_uuid_function(uint8_t index, std::span<const Value> args) {
  if (index >= kUuidFunctions.size()) return std::unexpected(fmt::format("Unknown Uuid function index {}", index));
  return kUuidFunctions[index].kernel(args);
}

}  // namespace tolv
