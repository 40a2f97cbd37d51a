// Tests only: holding a running statement at a known interrupt poll, so that
// a test can interrupt it while it is certainly still running, however fast
// or busy the machine is.
//
// `arm_interrupt_hold(poll, notify_path)` arms a one-shot hold: the
// `poll`-th call of `interrupted` (counted from 1, over every statement of the
// process, from the arming on) with an `Interrupt` writes "held\n" to
// `notify_path` (a pipe, the process's standard output, a file) and then
// waits until that statement's interrupt has been requested, at most
// `kInterruptHoldLimit`, before it answers as usual. A poll that needs no
// statement (no `Interrupt`) neither counts nor holds.
//
// Outside tests nothing is armed, and a poll costs one more relaxed load.
// Thread safety: arming, counting and holding may happen on any threads;
// exactly one poll holds per arming.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tolv {

class Interrupt;

inline constexpr std::chrono::seconds kInterruptHoldLimit{120};

// Arms the hold; `poll` 0 disarms it. A failure to open or write
// `notify_path` when the hold fires is ignored (the hold still waits).
void arm_interrupt_hold(uint64_t poll, std::string notify_path);

// True when a hold is armed and not yet taken.
bool interrupt_hold_armed() noexcept;

// Counts this poll; when it is the armed one, announces it and returns true
// (the hold is then disarmed). The caller waits for its own condition.
bool take_interrupt_hold() noexcept;

namespace detail {
extern std::atomic<bool> g_interrupt_hold_armed;
// Counts this poll and, when it is the armed one, announces and waits for
// `interrupt`.
void hold_at_poll(const Interrupt& interrupt) noexcept;
}  // namespace detail

}  // namespace tolv
