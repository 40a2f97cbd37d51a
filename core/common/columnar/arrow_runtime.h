// Process-wide set-up of the Arrow C++ library.
//
// Arrow's compute kernels live in a library of their own that must register
// its functions once per process before `arrow::compute::CallFunction` can
// find them. Every component that calls a compute kernel calls
// `ensure_arrow_compute()` first; it is cheap after the first call and safe
// from any thread.
#pragma once

#include <expected>
#include <string>

namespace tolv {

// Registers Arrow's compute kernels once. Returns the library's own message
// when registration fails (then every later call returns the same message).
std::expected<void, std::string> ensure_arrow_compute();

}  // namespace tolv
