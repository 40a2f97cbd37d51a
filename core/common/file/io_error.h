// Operating-system I/O failures as values.
//
// File-level failures travel as an `IoError` until a layer formats them into
// its own error text. The text of an `IoError` is the system's description
// followed by the error number, e.g. "No such file or directory (os error 2)";
// errors raised by the engine itself (a short read, a bad seek) carry
// `code == 0` and print their text alone.
//
// An engine-detected failure also carries a kind, for callers that act on
// the reason rather than the text (a value too large for a page is
// `OutOfMemory`, which the column layer turns into an overflow entry).
#pragma once

#include <cstdint>
#include <string>

namespace tolv {

enum class IoErrorKind : uint8_t {
  Other,          // operating-system failures and anything not listed
  InvalidData,    // stored bytes that do not form what they should
  InvalidInput,   // an argument out of range (a row past the end)
  OutOfMemory,    // a value that does not fit where it must go
  UnexpectedEof,  // data ends before a field does
};

struct IoError {
  int code = 0;         // errno value, 0 for failures the engine detected itself
  std::string message;  // full text, ready to be formatted into a message
  IoErrorKind kind = IoErrorKind::Other;

  // The error for the current value of `errno`.
  static IoError from_errno();
  static IoError from_errno(int code);
  // An engine-detected failure with a plain text.
  static IoError other(std::string text);
  // An engine-detected failure of a given kind.
  static IoError of_kind(IoErrorKind kind, std::string text);

  const std::string& to_string() const { return message; }
};

}  // namespace tolv
