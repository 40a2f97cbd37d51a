// The scalar functions of the "JSON" extension over JSON text. Documents
// and paths must be String values (not even a Json value stands in).
// Each function checks the argument count first ("json_x requires 1 arg" /
// "... requires 2 args"), then that each argument it reads is a String
// ("arg 1 must be string", "arg 2 must be string"), then reads the texts
// with `parse_json` (one RFC 8259 value, at most 127 nested levels, keys
// ordered by bytes, the last duplicate winning). Extra arguments are
// ignored.
//
//   json_extract(doc, path)     String: compact JSON of the value at path;
//                               Null when nothing or a JSON null is there
//   json_array_length(doc)      Int64 ("Expected JSON array")
//   json_valid(text)            Bool; invalid text is not an error
//   json_contains(doc, needle)  Bool ("Invalid needle JSON: {}")
//   json_keys(doc)              List of String in key order
//                               ("Expected JSON object")
//   json_structure(doc)         String: the type skeleton
//   json_type(doc)              "null", "boolean", "number", "string",
//                               "array" or "object"
// A document that does not read fails with "Invalid JSON: {}", {} being
// the reader's message with its line and column.
//
// Stateless and thread-safe.
#pragma once

#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult json_extract(std::span<const Value> args);
ScalarResult json_array_length(std::span<const Value> args);
ScalarResult json_valid(std::span<const Value> args);
ScalarResult json_contains(std::span<const Value> args);
ScalarResult json_keys(std::span<const Value> args);
ScalarResult json_structure(std::span<const Value> args);
ScalarResult json_type(std::span<const Value> args);

}  // namespace tolv
