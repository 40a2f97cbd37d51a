#include "core/common/task_system.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <fmt/format.h>

namespace tolv {

namespace {
constexpr std::size_t kMaxThreadNameBytes = 15;
// Ranges below this are left to their first touch; larger ones are
// populated in slices of this size.
constexpr std::size_t kPopulateSliceBytes = std::size_t{4} << 20;
}  // namespace

void populate_pages(void* data, std::size_t bytes, WorkerPool* pool) {
#ifdef MADV_POPULATE_WRITE
  if (pool == nullptr || bytes < 2 * kPopulateSliceBytes) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages inside the range only: a page it shares with other data
  // is present already or touched by the writes.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  if (end <= begin) return;
  const std::size_t slices = (end - begin + kPopulateSliceBytes - 1) / kPopulateSliceBytes;
  pool->execute([&] {
    oneapi::tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t s) {
      const std::uintptr_t from = begin + s * kPopulateSliceBytes;
      const std::uintptr_t to = std::min<std::uintptr_t>(end, from + kPopulateSliceBytes);
      // A refusal (an older system, no memory yet) leaves the pages to
      // their first touch.
      (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
  });
#else
  (void)data;
  (void)bytes;
  (void)pool;
#endif
}

std::string worker_thread_name(std::size_t index) { return fmt::format("tolv-worker-{}", index); }

bool set_current_thread_name(const std::string& name) {
  const std::string cut = name.substr(0, kMaxThreadNameBytes);
  return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

class WorkerPool::NamingObserver final : public oneapi::tbb::task_scheduler_observer {
 public:
  explicit NamingObserver(oneapi::tbb::task_arena& arena) : task_scheduler_observer(arena) { observe(true); }
  ~NamingObserver() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;  // never rename a thread that merely calls execute()
    const int slot = oneapi::tbb::this_task_arena::current_thread_index();
    if (slot <= 0) return;
    // Slot 0 is reserved for the calling thread; workers take slots 1..n-1.
    set_current_thread_name(worker_thread_name(static_cast<std::size_t>(slot - 1)));
  }
};

WorkerPool::WorkerPool(std::size_t num_threads)
    : num_threads_(num_threads == 0 ? static_cast<std::size_t>(oneapi::tbb::info::default_concurrency())
                                    : num_threads),
      arena_(static_cast<int>(num_threads_)),
      observer_(std::make_unique<NamingObserver>(arena_)) {}

WorkerPool::~WorkerPool() {
  observer_.reset();
  arena_.terminate();
}

}  // namespace tolv
