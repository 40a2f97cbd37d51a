// A three-stage pipeline that keeps order: items are produced one at a
// time, transformed in parallel on a worker pool, and consumed one at a
// time in production order.
//
// `run_ordered_pipeline(pool, max_in_flight, produce, transform, consume)`:
//   produce()          -> std::optional<Item>; nullopt ends the input.
//                         Called serially, never after a stop.
//   transform(Item&&)  -> Out; called concurrently for different items.
//   consume(Out&&)     -> bool; false stops the pipeline: no further item is
//                         produced and no further output consumed (items
//                         already in flight are transformed and dropped).
//                         Called serially, in production order.
// At most `max_in_flight` items (at least 1) exist at once, which bounds
// memory. With a null pool everything runs on the calling thread, item by
// item; otherwise the stages run on the pool's threads (and the calling
// thread, which waits for the end): produce and consume never run at the
// same time as themselves, but may run on any of those threads.
//
// The callables must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <oneapi/tbb/parallel_pipeline.h>

#include "core/common/task_system.h"

namespace tolv {

template <typename Item, typename Produce, typename Transform, typename Consume>
void run_ordered_pipeline(WorkerPool* pool, std::size_t max_in_flight, Produce&& produce, Transform&& transform,
                          Consume&& consume) {
  using Out = decltype(transform(std::declval<Item&&>()));
  if (pool == nullptr || pool->num_threads() <= 1) {
    for (;;) {
      std::optional<Item> item = produce();
      if (!item) return;
      if (!consume(transform(std::move(*item)))) return;
    }
  }
  std::atomic<bool> stopped{false};
  // Items and outputs pass between the stages as owning raw pointers (the
  // pipeline's token type for objects of any size); every token reaches the
  // last stage, which frees it, also after a stop (then as null).
  pool->execute([&] {
    namespace tbb = oneapi::tbb;
    tbb::parallel_pipeline(
        std::max<std::size_t>(max_in_flight, 1),
        tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& fc) -> Item* {
                                        if (stopped.load(std::memory_order_acquire)) {
                                          fc.stop();
                                          return nullptr;
                                        }
                                        std::optional<Item> item = produce();
                                        if (!item) {
                                          fc.stop();
                                          return nullptr;
                                        }
                                        return new Item(std::move(*item));
                                      }) &
            tbb::make_filter<Item*, Out*>(tbb::filter_mode::parallel,
                                          [&](Item* raw) -> Out* {
                                            std::unique_ptr<Item> item(raw);
                                            if (!item || stopped.load(std::memory_order_acquire)) return nullptr;
                                            return new Out(transform(std::move(*item)));
                                          }) &
            tbb::make_filter<Out*, void>(tbb::filter_mode::serial_in_order, [&](Out* raw) {
              std::unique_ptr<Out> out(raw);
              if (!out || stopped.load(std::memory_order_acquire)) return;
              if (!consume(std::move(*out))) stopped.store(true, std::memory_order_release);
            }));
  });
}

}  // namespace tolv
