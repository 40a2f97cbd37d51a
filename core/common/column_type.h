// A column's declared type with its element types, as CREATE TABLE and
// ALTER TABLE ... ADD write it: "INT64", "STRING[]", "INT64[][]",
// "MAP(STRING, INT64)", "STRUCT(a INT64, b STRING)", "UNION(x INT64, y
// STRING)". `LogicalType` alone carries no element types; the catalog keeps
// the text of a nested column beside its code so that writes can convert
// list elements, map keys and values and struct fields, and exports can
// declare the column as it was made.
//
// `parse_column_type` upper-cases type names with the full Unicode mapping
// (field names keep their case) and accepts the scalar names of
// `scalar_type_from_name`, any type followed by "[]", MAP(key, value),
// STRUCT(name type, ...) and UNION(name type, ...), with white space
// around the parts. Nesting deeper than kMaxColumnTypeDepth, unknown names
// and malformed text give nullopt: such a column keeps only its code.
//
// `column_type_text` writes the canonical form: upper-case names, ", "
// between parts, "TIME" for Time, the scalar names as `scalar_type_from_name`
// reads them back.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/types.h"

namespace tolv {

inline constexpr size_t kMaxColumnTypeDepth = 64;

struct ColumnType {
  LogicalType code = LogicalType::Any;
  // List: the element; Map: the key, then the value; Struct and Union: the
  // fields in declared order, named by `names`.
  std::vector<ColumnType> children;
  std::vector<std::string> names;

  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// A scalar type by its upper-case statement name ("INT64", "TIMESTAMP_MS",
// "DTIME", ...); nullopt for any other text.
std::optional<LogicalType> scalar_type_from_name(std::string_view upper);

// The statement name of a scalar code, read back by `scalar_type_from_name`
// to the same code; the code's own name for codes without one.
std::string scalar_type_text(LogicalType type);

std::optional<ColumnType> parse_column_type(std::string_view text);
std::string column_type_text(const ColumnType& type);

// What the catalog keeps beside the code `code` of a column declared as
// `text`: the canonical text when the code is List, Map, Struct or Union and
// the text parses to that code; nullopt otherwise.
std::optional<std::string> nested_type_text(LogicalType code, std::string_view text);

}  // namespace tolv
