/*
 * Turns the type, compression and index names written in statements into enum values. Each parser
 * works on an upper-cased copy, while its error quotes the text as the user wrote it. Types are
 * matched by shape first and then as scalars; compressions go through a table and index kinds
 * through direct comparison.
 */
#include "core/binder/schema/type_names.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "core/common/column_type.h"
#include "core/common/text/unicode.h"

namespace tolv::binder {

namespace {

using CompressionEntry = std::pair<std::string_view, CompressionType>;

// The names must be listed in upper case, since the lookup compares them with upper-cased input.
constexpr std::array kCompressionNames = {
    CompressionEntry{"UNCOMPRESSED", CompressionType::Uncompressed},
    CompressionEntry{"CONSTANT", CompressionType::Constant},
    CompressionEntry{"ONEVALUE", CompressionType::OneValue},
    CompressionEntry{"BOOLEAN", CompressionType::Boolean},
    CompressionEntry{"INTEGER_BITPACKING", CompressionType::IntegerBitpacking},
    CompressionEntry{"STRING_DICTIONARY", CompressionType::StringDictionary},
    CompressionEntry{"FLOAT", CompressionType::Float},
    CompressionEntry{"LIST_DELTA", CompressionType::ListDelta},
};

template <typename Table>
auto find_name(const Table& table, std::string_view name) -> std::optional<typename Table::value_type::second_type> {
  for (const auto& [listed, code] : table) {
    if (listed.size() == name.size() && listed == name) return code;
  }
  return std::nullopt;
}

}  // namespace

std::expected<LogicalType, BindError> parse_type_name(std::string_view text) {
  const std::string upper = to_upper_full(text);
  // The suffix is tested before the prefixes, so "MAP(STRING, INT64)[]" is a List and not a Map.
  if (upper.ends_with("[]")) return LogicalType::List;
  if (upper.starts_with("MAP(")) return LogicalType::Map;
  if (upper.starts_with("STRUCT(")) return LogicalType::Struct;
  if (upper.starts_with("UNION(")) return LogicalType::Union;
  if (const auto type = scalar_type_from_name(upper)) return *type;
  return std::unexpected(BindError::message(fmt::format("Unknown type: {}", text)));
}

std::expected<CompressionType, BindError> parse_compression_type(std::optional<std::string_view> text) {
  if (!text) return CompressionType::Uncompressed;
  // The upper-cased temporary lives until the lookup is done, and the code comes back by value, so
  // nothing refers to it afterwards.
  if (const auto type = find_name(kCompressionNames, to_upper_full(*text))) return *type;
  return std::unexpected(BindError::message(fmt::format("Unknown compression type: {}", *text)));
}

std::optional<IndexType> parse_index_type(std::string_view text) {
  const std::string upper = to_upper_full(text);
  if (upper == "HASH") return IndexType::Hash;
  if (upper == "ART") return IndexType::Art;
  return std::nullopt;
}

}  // namespace tolv::binder
