// Turning Arrow's status values into C++ exceptions where a failure can only
// be an internal fault (out of memory, a buffer past Arrow's size limits):
// the statement entry points catch it and report it as an error.
#pragma once

#include <stdexcept>
#include <utility>

#include <arrow/result.h>
#include <arrow/status.h>

namespace tolv {

inline void throw_if_error(const arrow::Status& status) {
  if (!status.ok()) throw std::runtime_error("Arrow: " + status.ToString());
}

template <typename T>
T value_or_throw(arrow::Result<T> result) {
  throw_if_error(result.status());
  return std::move(result).ValueUnsafe();
}

}  // namespace tolv
