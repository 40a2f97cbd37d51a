#include "src/binding/release.h"

#include <Python.h>
#include <signal.h>

#include <atomic>
#include <exception>
#include <optional>

namespace tolv::binding {

namespace {

// The ident of the interpreter's main thread, read once from `threading`
// (0 while unknown). Not a function-local static: reading it runs Python
// code, which may let another thread in.
std::atomic<unsigned long> g_main_ident{0};

bool on_main_thread() {
  unsigned long main = g_main_ident.load(std::memory_order_relaxed);
  if (main == 0) {
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* thread = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = thread ? PyObject_GetAttrString(thread, "ident") : nullptr;
    if (ident != nullptr) main = PyLong_AsUnsignedLong(ident);
    Py_XDECREF(ident);
    Py_XDECREF(thread);
    Py_XDECREF(threading);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      main = 0;
    }
    if (main == 0) return false;
    g_main_ident.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

// Set by the wrapper; the running main-thread call's `Interrupt` follows it.
// A process-lifetime flag, so that a handler still running on another
// thread after the call has ended never writes to a finished call's frame.
// Cleared when the next call wraps the action.
std::atomic<bool> g_sigint{false};
// The SIGINT action the wrapper stands in for. Only the main thread installs
// the wrapper, one call at a time, and writes this before installing it.
struct sigaction g_wrapped;

static_assert(std::atomic<bool>::is_always_lock_free);

void on_sigint(int signal, siginfo_t* info, void* context) {
  g_sigint.store(true, std::memory_order_relaxed);
  if ((g_wrapped.sa_flags & SA_SIGINFO) != 0) {
    g_wrapped.sa_sigaction(signal, info, context);
  } else if (g_wrapped.sa_handler != SIG_DFL && g_wrapped.sa_handler != SIG_IGN) {
    g_wrapped.sa_handler(signal);
  }
}

bool is_wrapper(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_sigint;
}

// Follows the wrapped SIGINT action for the scope: installs the wrapper
// unless it is in place already, and leaves it installed afterwards, so a
// call checks it with one `sigaction` instead of installing and restoring
// it (four). Between calls the wrapper only forwards the signal (and sets a
// flag nobody follows then). An action installed over it meanwhile (Python's
// `signal.signal` does so) is wrapped in its turn by the next call. Nothing
// is followed when SIGINT is ignored or has its default action.
class SigintWrap {
 public:
  explicit SigintWrap(Interrupt& interrupt) {
    struct sigaction current;
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    if (!is_wrapper(current)) {
      const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                           (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
      if (!handled) return;
      // Our wrapper is not installed, so no handler reads this meanwhile.
      g_wrapped = current;
      struct sigaction wrapper = current;
      wrapper.sa_flags = (current.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
      wrapper.sa_sigaction = on_sigint;
      if (sigaction(SIGINT, &wrapper, nullptr) != 0) return;
    }
    g_sigint.store(false, std::memory_order_relaxed);
    interrupt.follow(&g_sigint);
  }
  SigintWrap(const SigintWrap&) = delete;
  SigintWrap& operator=(const SigintWrap&) = delete;
};

}  // namespace

void run_released(absl::FunctionRef<void()> work, Interrupt& interrupt) {
  const bool main = on_main_thread();
  std::exception_ptr failure;
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::optional<SigintWrap> wrap;
    if (main) wrap.emplace(interrupt);
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  PyEval_RestoreThread(saved);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolv::binding
