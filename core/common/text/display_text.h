// The display text of a value appended to a caller's string: the text
// `Value::to_display_string` returns, written into room the caller keeps
// (a key reader formats one key after another into one string this way).
#pragma once

#include <string>

#include "core/common/value.h"

namespace tolv {

void append_display_string(std::string& out, const Value& value);

}  // namespace tolv
