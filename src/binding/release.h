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
// thread, therefore, for the duration of `work` the process's SIGINT
// action (Python's own C-level handler, or whatever a program installed in
// its place) is wrapped: the wrapper requests `interrupt`, which the engine
// polls at its chunk and row-group boundaries, and then calls the wrapped
// action, so Python records the signal as usual. The wrapper does only
// async-signal-safe things (an atomic load and store, the call). Once
// `work` has ended the action is put back and, when the interrupt was
// requested, the pending Python handlers run (`PyErr_CheckSignals`): the
// default one raises KeyboardInterrupt. Nothing is wrapped when SIGINT is
// ignored or has its default action.
//
// Other threads never run Python's signal handlers: there `work` runs with
// nothing wrapped.
//
// Returns true when no handler raised; false with the handler's exception
// as the current Python error (whatever `work` did: a statement that got
// past its last poll has finished and committed, and the exception
// surfaces after it, as Python's own would after any call). A handler that
// raises nothing leaves `work`'s outcome as it is (a stopped statement
// failed with "Interrupted"). An exception thrown by `work` is rethrown
// with the lock held.
#pragma once

#include <functional>

#include "core/common/interrupt.h"

namespace tolv::binding {

bool run_released(const std::function<void()>& work, Interrupt& interrupt);

}  // namespace tolv::binding
