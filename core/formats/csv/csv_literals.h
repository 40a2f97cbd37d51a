// Literal forms of CSV fields for column types without a text form of their
// own: byte strings with hexadecimal escapes (Blob), bracketed lists (List),
// braced key=value maps (Map) and braced name: value structs (Struct, Node,
// Rel). They receive the trimmed field text after the null rule and never
// fail: malformed text gives a value made of its pieces. Elements, keys and
// values are always Null (empty or the word null in any ASCII case) or
// String; nothing is converted to a number. (A column whose element types
// are known reads its parts by those types instead: csv_coercion.h.)
//
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/value.h"

namespace tolv {

// Characters add their UTF-8 bytes; a backslash, a lower-case x and two
// hexadecimal characters add that one byte; any other backslash is kept.
Value parse_csv_blob(std::string_view text);

// "[a, "b,c", null]" -> String a, String b,c, Null. Optional outer brackets;
// double quotes group and are dropped; brackets inside do not nest.
Value parse_csv_list(std::string_view text);

// "{a=1, b=null, c}" -> (a, 1), (b, Null), (c, Null), in text order.
Value parse_csv_map(std::string_view text);

// "{name: Alice, age: 30}" -> fields name and age, in text order.
Value parse_csv_struct(std::string_view text);

// The trimmed pieces between the commas that lie outside double quotes and
// outside (), [] and {}. The last piece is kept even when empty.
std::vector<std::string_view> split_nested_items(std::string_view text);

}  // namespace tolv
