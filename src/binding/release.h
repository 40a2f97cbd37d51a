// Running engine work without the interpreter lock, and letting Ctrl-C
// stop it.
//
// `run_released(work, interrupt)` releases the interpreter lock, runs
// `work` (which must touch no Python object) and takes the lock back, so
// other Python threads run meanwhile.
//
// Ctrl-C: Python runs its signal handlers only on the main thread and only
// between bytecodes, so while the engine works nothing would notice a
// SIGINT until the statement had finished and committed. On the main
// thread, therefore, the process's SIGINT action (Python's own C-level
// handler, or whatever a program installed in its place) is wrapped: the
// wrapper sets a process-lifetime flag, which `interrupt` follows
// (Interrupt::follow) for the duration of `work` and the engine polls at
// its chunk and row-group boundaries, and then calls the wrapped action, so
// Python records the signal as usual and runs its handler at its next
// check. The wrapper does only async-signal-safe things (an atomic store,
// the call). It stays installed after the call (between calls it only
// forwards), so a call costs one `sigaction` look-up; an action installed
// over it later is wrapped by the next call. Nothing is wrapped when SIGINT
// is ignored or has its default action.
//
// Other threads never run Python's signal handlers: there `work` runs with
// nothing wrapped.
//
// The caller decides what a requested interrupt means once `work` has
// ended: when the work was stopped, it runs the pending handlers
// (`PyErr_CheckSignals`, which raises KeyboardInterrupt by default) and
// fails the call with their exception; when the work finished anyway, it
// returns normally and Python raises the exception right after the call,
// as after any call. An exception thrown by `work` is rethrown with the
// lock held.
#pragma once

#include "absl/functional/function_ref.h"

#include "core/common/interrupt.h"

namespace tolv::binding {

void run_released(absl::FunctionRef<void()> work, Interrupt& interrupt);

}  // namespace tolv::binding
