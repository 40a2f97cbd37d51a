// `ShardLock`: the read-write lock of one shard of a sharded map, and the
// guards that hold it.
//
// A guard keeps its shard locked until it is dropped. Several tables share
// a shard, so a thread that holds a guard and asks for another one may hit
// its own shard; instead of hanging there:
//   - a thread holding the shard exclusively may lock it again, shared or
//     exclusively (the shard is released when its last guard goes);
//   - a thread holding the shard shared that asks for it exclusively gets a
//     `std::logic_error` (an upgrade could never be granted);
//   - shared after shared is always granted.
// Guards must be dropped on the thread that took them.
//
// Writers are not starved by readers that follow each other without a gap
// (readers run beside write statements): while a thread waits for the shard
// exclusively, a thread that does not hold the shard already waits up to
// `kGateWait` before taking it shared. The wait is bounded, so it never
// closes a cycle (the waiting thread may hold guards a current holder
// needs, or be a worker task of a reader that holds this shard).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace tolv {

class ShardLock {
 public:
  enum class Hold : uint8_t { None, Shared, Owner };

  Hold lock_shared();
  // Throws std::logic_error when this thread holds the shard shared.
  Hold lock();
  void unlock(Hold hold);
  // Exclusive holds of the calling owner; only meaningful to that thread.
  uint32_t depth() const { return depth_; }

 private:
  static constexpr std::chrono::milliseconds kGateWait{10};
  std::shared_mutex mutex_;
  // Threads waiting for `mutex_` exclusively, and the gate where threads
  // without guards wait for them.
  std::atomic<uint32_t> writers_waiting_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  // The thread holding the shard exclusively; only that thread writes its
  // own id here, so no other thread ever reads its own id.
  std::atomic<std::thread::id> owner_{};
  uint32_t depth_ = 0;  // exclusive holds of the owner; touched by it alone
};

// Keeps one shard locked and points at one value in it. Move-only.
// `P` is `const T` for a read guard, `T` for a write guard.
template <typename P>
class ShardGuard {
 public:
  ShardGuard(P* value, ShardLock* lock, ShardLock::Hold hold) : value_(value), lock_(lock), hold_(hold) {}
  ShardGuard(ShardGuard&& o) noexcept
      : value_(o.value_), lock_(o.lock_), hold_(std::exchange(o.hold_, ShardLock::Hold::None)) {}
  ShardGuard& operator=(ShardGuard&& o) noexcept {
    if (this != &o) {
      release();
      value_ = o.value_;
      lock_ = o.lock_;
      hold_ = std::exchange(o.hold_, ShardLock::Hold::None);
    }
    return *this;
  }
  ShardGuard(const ShardGuard&) = delete;
  ShardGuard& operator=(const ShardGuard&) = delete;
  ~ShardGuard() { release(); }

  P& operator*() const { return *value_; }
  P* operator->() const { return value_; }
  P* get() const { return value_; }

 private:
  void release() {
    if (hold_ != ShardLock::Hold::None) lock_->unlock(std::exchange(hold_, ShardLock::Hold::None));
  }

  P* value_;
  ShardLock* lock_;
  ShardLock::Hold hold_;
};

template <typename T>
using ReadGuard = ShardGuard<const T>;
template <typename T>
using WriteGuard = ShardGuard<T>;

}  // namespace tolv
