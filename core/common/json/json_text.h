// Token texts of the JSON form shared by the writer, the value serialiser
// and the debug printer.
#pragma once

#include <string>
#include <string_view>

#include "core/common/json/json_value.h"

namespace tolv {

// A JSON string: quotes; \" and \\; \b \t \n \f \r; every other byte below
// 0x20 as \u00xx (lowercase hex); everything else, DEL and non-ASCII
// included, as its bytes.
void append_json_string(std::string& out, std::string_view text);

// Integers in decimal; floats in the binary64 JSON float form.
void append_json_number(std::string& out, const JsonNumber& n);

// Debug text of a document: Null, Bool(true), Number(1.0), String("a"),
// Array [Number(1), Null], Object {"a": Number(1)} (key order).
void append_json_debug(std::string& out, const JsonValue& v);

}  // namespace tolv
