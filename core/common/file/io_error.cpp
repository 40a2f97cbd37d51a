#include "core/common/file/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tolv {

IoError IoError::from_errno() { return from_errno(errno); }

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return IoError{code, fmt::format("{} (os error {})", text, code), IoErrorKind::Other};
}

IoError IoError::other(std::string text) { return IoError{0, std::move(text), IoErrorKind::Other}; }

IoError IoError::of_kind(IoErrorKind kind, std::string text) { return IoError{0, std::move(text), kind}; }

}  // namespace tolv
