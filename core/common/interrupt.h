// `Interrupt`: a request to stop the statements of one call, made from
// another thread (the Python caller that saw Ctrl-C) and polled by the
// running statement at its chunk and row-group boundaries. A statement that
// sees it fails with `kInterruptedMessage` and is undone like any failing
// statement; a statement already past its last poll (its commit begun)
// finishes.
//
// Thread safety: `request` and `requested` may be called from any thread,
// also while the statement runs on the worker pool; the flag is one relaxed
// atomic, so polling costs a load.
#pragma once

#include <atomic>

#include "core/common/interrupt_hold.h"

namespace tolv {

inline constexpr const char* kInterruptedMessage = "Interrupted";

class Interrupt {
 public:
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept {
    return requested_.load(std::memory_order_relaxed) ||
           (followed_ != nullptr && followed_->load(std::memory_order_relaxed));
  }
  // From now on the request also counts as made while `flag` is set: a
  // flag that outlives the request, such as one a signal handler sets
  // (which must never write to an object that may be gone). Called before
  // the statements start.
  void follow(const std::atomic<bool>* flag) noexcept { followed_ = flag; }

 private:
  std::atomic<bool> requested_{false};
  const std::atomic<bool>* followed_ = nullptr;
};

// True when `interrupt` is given and has been requested. A poll is where a
// test may hold the statement (core/common/interrupt_hold.h).
inline bool interrupted(const Interrupt* interrupt) noexcept {
  if (interrupt == nullptr) return false;
  if (detail::g_interrupt_hold_armed.load(std::memory_order_relaxed)) [[unlikely]] {
    detail::hold_at_poll(*interrupt);
  }
  return interrupt->requested();
}

}  // namespace tolv
