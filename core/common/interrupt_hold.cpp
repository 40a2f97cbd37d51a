#include "core/common/interrupt_hold.h"

#include <mutex>
#include <thread>

#include "core/common/file/file_io.h"
#include "core/common/interrupt.h"

namespace tolv {

namespace detail {
std::atomic<bool> g_interrupt_hold_armed{false};
}  // namespace detail

namespace {

struct HoldState {
  std::mutex mutex;
  uint64_t remaining = 0;  // polls until the hold, the holding one included
  std::string notify_path;
};

HoldState& hold_state() {
  static HoldState state;
  return state;
}

void announce(const std::string& path) noexcept {
  try {
    auto file = file_io::open(path, {.access = file_io::Access::Write});
    if (file) (void)file_io::write_all(*file, std::string_view("held\n"));
  } catch (...) {
    // A test that cannot be told still finds the statement held.
  }
}

}  // namespace

void arm_interrupt_hold(uint64_t poll, std::string notify_path) {
  HoldState& state = hold_state();
  std::lock_guard lock(state.mutex);
  state.remaining = poll;
  state.notify_path = std::move(notify_path);
  detail::g_interrupt_hold_armed.store(poll != 0, std::memory_order_release);
}

bool interrupt_hold_armed() noexcept { return detail::g_interrupt_hold_armed.load(std::memory_order_relaxed); }

bool take_interrupt_hold() noexcept {
  HoldState& state = hold_state();
  std::string path;
  {
    std::lock_guard lock(state.mutex);
    if (state.remaining == 0 || --state.remaining != 0) return false;
    detail::g_interrupt_hold_armed.store(false, std::memory_order_relaxed);
    path = std::move(state.notify_path);
  }
  announce(path);
  return true;
}

namespace detail {

void hold_at_poll(const Interrupt& interrupt) noexcept {
  if (!take_interrupt_hold()) return;
  // Waiting for a condition, not for time to pass: the limit only keeps a
  // test that never interrupts from hanging.
  const auto give_up = std::chrono::steady_clock::now() + kInterruptHoldLimit;
  while (!interrupt.requested() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace detail

}  // namespace tolv
