/*
 * Resolves a column type's text by normalizing a copy of it and scanning a small constant table;
 * text that matches no entry becomes an Execution error.
 */
#include "core/processor/ddl/type_name.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/common/text/unicode.h"

namespace tolv::processor {

std::expected<LogicalType, ExecutionError> parse_type_name(std::string_view text) {
  // Keep the size equal to the number of entries: a larger one would add pairs with an empty name,
  // which blank text would then match.
  static constexpr std::array<std::pair<std::string_view, LogicalType>, 18> kNames{{
      {"BOOL", LogicalType::Bool},       {"BOOLEAN", LogicalType::Bool},   {"INT64", LogicalType::Int64},
      {"INT32", LogicalType::Int32},     {"INT16", LogicalType::Int16},    {"INT8", LogicalType::Int8},
      {"UINT64", LogicalType::UInt64},   {"UINT32", LogicalType::UInt32},  {"UINT16", LogicalType::UInt16},
      {"UINT8", LogicalType::UInt8},     {"DOUBLE", LogicalType::Double},  {"FLOAT", LogicalType::Float},
      {"DATE", LogicalType::Date},       {"TIMESTAMP", LogicalType::Timestamp},
      {"INTERVAL", LogicalType::Interval}, {"STRING", LogicalType::String}, {"BLOB", LogicalType::Blob},
      {"UUID", LogicalType::Uuid},
  }};
  // Only the ends are trimmed: " int64 " becomes INT64 and matches, while "INT 64" keeps its inner
  // space and fails.
  const std::string upper = to_upper_full(trim_white_space(text));
  for (const auto& [name, type] : kNames) {
    if (upper == name) return type;
  }
  return std::unexpected(ExecutionError::execution(fmt::format("Unknown type '{}'", text)));
}

}  // namespace tolv::processor
