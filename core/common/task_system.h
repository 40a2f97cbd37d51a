// The worker pool of a database.
//
// A `WorkerPool` is a oneTBB task arena of a fixed concurrency. Worker
// threads that enter the arena are named "tolv-worker-{}" (their slot in the
// arena, counted from 0 over the worker slots), so they can be told apart in
// /proc, debuggers and profilers. The thread that calls `execute` joins the
// arena as its master and keeps its own name.
//
// Thread safety: `execute` may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

namespace tolv {

// "tolv-worker-{}" with `index` in decimal.
std::string worker_thread_name(std::size_t index);

// Names the calling thread; the kernel keeps at most 15 bytes of a name, so
// longer names are cut to fit. Returns false when the system refuses.
bool set_current_thread_name(const std::string& name);

class WorkerPool {
 public:
  // `num_threads` 0 means the machine's default concurrency.
  explicit WorkerPool(std::size_t num_threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t num_threads() const { return num_threads_; }

  // Runs `work` inside the pool: parallel algorithms it starts (parallel_for,
  // parallel_reduce, task groups) use the pool's threads.
  template <typename F>
  decltype(auto) execute(F&& work) {
    return arena_.execute(std::forward<F>(work));
  }

 private:
  class NamingObserver;

  std::size_t num_threads_;
  oneapi::tbb::task_arena arena_;
  std::unique_ptr<NamingObserver> observer_;
};

// Fresh memory is zeroed by the system on its first touch, which on one
// thread takes longer than the writes that follow. `populate_pages` has the
// pages under [data, data + bytes) made present and writable by the pool's
// threads, slice by slice (nothing without a pool, for small ranges, or
// where the system cannot do it: the first touch then does it as before).
// The bytes are not written.
void populate_pages(void* data, std::size_t bytes, WorkerPool* pool);

// `values.resize(size)`, with the memory of a large growth populated on the
// pool's threads first (`populate_pages`).
template <typename T>
void resize_populated(std::vector<T>& values, std::size_t size, WorkerPool* pool) {
  if (pool != nullptr && size > values.size()) {
    if (size > values.capacity()) values.reserve(size);
    populate_pages(values.data() + values.size(), (size - values.size()) * sizeof(T), pool);
  }
  values.resize(size);
}

}  // namespace tolv
