// Reading single values: a field of a struct or map value, and the current
// stored value of a node or relationship property (the SET and MERGE
// writers pass these on as value readers).
//
// Thread safety: the table readers take no lock; the caller holds the table
// as it must for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/value.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor {

// For a Map the value of the first entry whose key is a String equal to
// `key`; for a Struct the field of that name; Null otherwise.
Value field_by_name(const Value& value, std::string_view key);

// A copy of the stored value; none when the row or column does not exist.
std::optional<Value> read_node_value(const NodeTable& table, uint64_t row, uint64_t column);
// A copy of the edge's value at `column`; none beyond its columns.
std::optional<Value> read_rel_value(const RelTable& table, uint64_t edge, uint64_t column);

}  // namespace tolv::processor
