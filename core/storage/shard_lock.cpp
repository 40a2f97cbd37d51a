#include "core/storage/shard_lock.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tolv {
namespace {

// The shards this thread holds shared (one entry per hold); only consulted
// to refuse an upgrade, which would wait for itself forever.
thread_local std::vector<const ShardLock*> t_shared_holds;

}  // namespace

ShardLock::Hold ShardLock::lock_shared() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++depth_;
    return Hold::Owner;
  }
  if (writers_waiting_.load() != 0 &&
      std::find(t_shared_holds.begin(), t_shared_holds.end(), this) == t_shared_holds.end()) {
    std::unique_lock gate(gate_mutex_);
    // Bounded: the waiting thread may hold guards a current holder waits
    // for, or be a worker task of a reader that holds this shard.
    gate_.wait_for(gate, kGateWait, [&] { return writers_waiting_.load() == 0; });
  }
  mutex_.lock_shared();
  t_shared_holds.push_back(this);
  return Hold::Shared;
}

ShardLock::Hold ShardLock::lock() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++depth_;
    return Hold::Owner;
  }
  if (std::find(t_shared_holds.begin(), t_shared_holds.end(), this) != t_shared_holds.end()) {
    throw std::logic_error("table registry: write access asked while this thread reads the same shard");
  }
  writers_waiting_.fetch_add(1);
  mutex_.lock();
  if (writers_waiting_.fetch_sub(1) == 1) {
    std::lock_guard gate(gate_mutex_);
    gate_.notify_all();
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
  return Hold::Owner;
}

void ShardLock::unlock(Hold hold) {
  if (hold == Hold::Owner) {
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mutex_.unlock();
    }
  } else if (hold == Hold::Shared) {
    auto it = std::find(t_shared_holds.begin(), t_shared_holds.end(), this);
    if (it != t_shared_holds.end()) t_shared_holds.erase(it);
    mutex_.unlock_shared();
  }
}

}  // namespace tolv
