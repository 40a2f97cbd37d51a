/*
 * Checks how worker threads are named and how the pool runs work handed to it. Names are read back
 * from the operating system, for the current thread through pthreads and for the whole process
 * through /proc, so the tests see what the kernel holds and need Linux to run.
 */
#include "core/common/task_system.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <oneapi/tbb/parallel_for.h>

namespace tolv {
namespace task_system_test {

// Collects the kernel's name for each thread of the process; threads that share a name fold into
// one entry, so the result answers "is there one", not "how many".
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

std::string current_thread_name() {
  // Linux keeps at most 15 characters and a terminator, so 32 bytes hold any name.
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

TEST(WorkerPool, NameTemplate) {
  EXPECT_EQ(worker_thread_name(3), "tolv-worker-3");
  EXPECT_EQ(worker_thread_name(1234), "tolv-worker-1234");
}

TEST(WorkerPool, LongNamesAreCutToWhatTheKernelKeeps) {
  std::string seen;
  // A thread of its own takes the name, which leaves the test thread's name alone; the join makes
  // reading `seen` afterwards free of a race.
  std::thread([&] {
    ASSERT_TRUE(set_current_thread_name(worker_thread_name(1234)));
    seen = current_thread_name();
  }).join();
  // "tolv-worker-" takes 12 of the 15 characters, which leaves room for three of the four digits.
  EXPECT_EQ(seen, "tolv-worker-123");
}

TEST(WorkerPool, WorkerThreadsCarryTheirNamesAndTheCallerKeepsItsOwn) {
  const std::string caller = current_thread_name();
  // Two threads: the caller and one worker, which every machine of two or
  // more cores can start.
  WorkerPool pool(2);
  EXPECT_EQ(pool.num_threads(), 2u);
  // Keep both busy until both have joined, so the worker slot is taken.
  std::atomic<int> arrived{0};
  pool.execute([&] {
    // The simple partitioner splits the range into two single-index tasks, and each waits for the
    // other to arrive. The deadline keeps a missing worker from hanging the test.
    oneapi::tbb::parallel_for(0, 2, [&](int) {
      arrived.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }, oneapi::tbb::simple_partitioner());
  });
  const auto names = thread_names();
  EXPECT_TRUE(names.count("tolv-worker-0")) << "workers were not named";
  EXPECT_EQ(current_thread_name(), caller);
}

TEST(WorkerPool, DefaultSizeIsTheMachines) {
  WorkerPool pool;
  EXPECT_GE(pool.num_threads(), 1u);
  EXPECT_EQ(pool.execute([] { return 7; }), 7);
}

}  // namespace task_system_test
}  // namespace tolv
