/*
 * Looks up single values by scanning a map or struct in entry order, or by asking a node or
 * relationship table, and reports absence as a Null Value in the first case and as an empty
 * optional in the others.
 */
#include "core/processor/expression/value_access.h"

namespace tolv::processor {

Value field_by_name(const Value& value, std::string_view key) {
  switch (value.kind()) {
    case ValueKind::Map:
      for (const auto& [k, v] : value.as_map()) {
        if (k.kind() == ValueKind::String && k.as_string() == key) return v;
      }
      return Value();
    case ValueKind::Struct:
      for (const auto& [name, v] : value.as_struct()) {
        if (name == key) return v;
      }
      return Value();
    default: return Value();
  }
}

std::optional<Value> read_node_value(const NodeTable& table, uint64_t row, uint64_t column) {
  const std::optional<Value> v = table.value_at(row, static_cast<size_t>(column));
  if (!v) return std::nullopt;
  return *v;
}

std::optional<Value> read_rel_value(const RelTable& table, uint64_t edge, uint64_t column) {
  std::vector<Value> values = table.edge_properties(edge);
  // With 3 values, columns 0 to 2 can be read and column 3 gives none.
  if (column >= values.size()) return std::nullopt;
  return std::move(values[column]);
}

}  // namespace tolv::processor
