// Values written as literals of the statement language, for parameter
// interpolation. A literal is always complete: a string literal escapes
// every backslash and single quote, so no value can end it early. The most
// negative Int64 is written "(-9223372036854775807 - 1)", since the grammar
// reads a leading "-" as negation of a number that has no Int64. A map or
// struct whose keys are all plain names is a map literal ({a: 1}); one with
// any other key (a space, a backtick, the empty key) is
// struct_creation('key', value, ...), since a map literal keeps backticks as
// part of its keys and cannot hold a backtick at all; when such a struct
// also holds a null value it is map_from_entries([{k: 'key', v: value},
// ...]), since a null argument makes a struct_creation call null.
//
// Errors (message texts):
//   "Cannot interpolate parameter of type {} into a Cypher literal"
//       blob, date, timestamp, interval, internal_id, json, dtime, union
//   "Cannot interpolate non-string map key: {}"  (the key's debug text)
//   "Cannot interpolate non-finite float {} into a Cypher literal"
//       (NaN, inf, -inf: the language has no literal for them)
#pragma once

#include <expected>
#include <string>

#include "core/common/value.h"

namespace tolv::statement {

// Appends the literal of `value`; on failure `out` holds a partial text.
std::expected<void, std::string> append_literal(std::string& out, const Value& value);

std::expected<std::string, std::string> format_literal(const Value& value);

// Shortest round-trip positional digits, ".0" appended when the text has
// no "." (3.0 gives "3.0", -0.0 gives "-0.0"). Finite values only.
std::string format_float_literal(double value);

}  // namespace tolv::statement
