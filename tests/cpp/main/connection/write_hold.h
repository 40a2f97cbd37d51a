// Holding a statement at a named hold point (core/storage/fail_point.h)
// while another connection reads beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/main/connection/engine_connection.h"
#include "core/storage/fail_point.h"

namespace tolv::test {

// Holds the first statement that reaches `point` until released; every
// other point passes.
class WriteHold {
 public:
  explicit WriteHold(std::string_view point = "statement.written") {
    set_hold_point_hook([this, point](std::string_view name) {
      if (name != point) return;
      std::unique_lock lock(mutex_);
      if (used_) return;
      used_ = true;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    });
  }
  ~WriteHold() {
    release();
    set_hold_point_hook(nullptr);
  }
  // Waits until the statement is held or `done` (it ended without getting
  // there); true when held.
  bool wait_held(const std::atomic<bool>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ || done.load(); });
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Wakes `wait_held` once the writer ended.
  void notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false;
  bool held_ = false;
  bool released_ = false;
};

// How a read beside a held write went.
enum class HeldRead { Ran, NotHeld, Waited };

// Runs `write` on `writer` until `hold` holds it, then `read` beside it
// (into `seen`). A read that waited for the held write would wait for
// good, so it runs on a thread of its own and is given up on after a
// minute. The write's outcome is left in `written`.
template <typename Read>
HeldRead read_while_held(WriteHold& hold, EngineConnection& writer, const std::string& write, const Read& read,
                         std::vector<std::string>& seen, std::expected<EngineResult, std::string>& written) {
  std::atomic<bool> done{false};
  std::thread running([&] {
    written = writer.query(write);
    done = true;
    hold.notify();
  });
  if (!hold.wait_held(done)) {
    running.join();
    return HeldRead::NotHeld;
  }
  auto reading = std::async(std::launch::async, read);
  const bool ran = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  hold.release();
  running.join();
  if (!ran) return HeldRead::Waited;
  seen = reading.get();
  return HeldRead::Ran;
}

}  // namespace tolv::test
