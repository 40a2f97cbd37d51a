#include "core/common/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tolv {
namespace ordered_pipeline_test {

// Later items finish first (their transform sleeps less), yet they are
// consumed in production order; a stop ends production and consumption.
TEST(OrderedPipeline, KeepsOrderAndStops) {
  WorkerPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
    for (int stop_at : {-1, 5}) {
      int next = 0;
      int produced = 0;
      std::vector<int> consumed;
      run_ordered_pipeline<int>(
          p, 6,
          [&]() -> std::optional<int> {
            if (next == 40) return std::nullopt;
            ++produced;
            return next++;
          },
          [](int&& i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (40 - i) % 1000));
            return i * 10;
          },
          [&](int&& out) {
            consumed.push_back(out);
            return out / 10 != stop_at;
          });
      std::vector<int> expected;
      const int last = stop_at < 0 ? 39 : stop_at;
      for (int i = 0; i <= last; ++i) expected.push_back(i * 10);
      EXPECT_EQ(consumed, expected);
      // At most the items in flight are produced past a stop.
      if (stop_at >= 0) {
        EXPECT_LE(produced, stop_at + 1 + 6);
      }
    }
  }
}

}  // namespace ordered_pipeline_test
}  // namespace tolv
