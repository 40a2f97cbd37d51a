// A column whose rows hold values of different kinds (the branches of a
// CASE, the two sides of a UNION, `UNWIND [1, 'a']`), each read back as
// itself.
//
// Arrow type: extension "tolv.mixed" over dense_union with one child per
// kind present, and for structs one per list of field names (a node beside
// a relationship keeps its own fields), in first-seen order, children named
// by the kind's number,
// each child of that kind's own type. `array_value_at` reads an entry as
// the child's value, never as a Union value; a null row is a null entry of
// the first child. Not registered for IPC or Parquet: writers never see it
// (they build their columns with `values_to_arrow_strict`).
//
// Thread safety: pure functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <arrow/type_fwd.h>

#include "core/common/value.h"

namespace tolv {

inline constexpr std::string_view kMixedKindExtensionName = "tolv.mixed";

// Builds the column of one kind's values (`values_to_arrow` unless the
// caller keeps nested kinds its own way).
using KindColumnBuilder = std::function<std::shared_ptr<arrow::Array>(std::span<const Value>)>;

// One entry per value, in order. Precondition: at least one value is not
// Null (a column of Nulls has a type of its own). Arrow's own failures are
// internal faults and throw std::runtime_error.
std::shared_ptr<arrow::Array> mixed_kind_array(std::span<const Value> values, const KindColumnBuilder& build = {});

// Whether two structs have the same field names in the same order (the
// values of one struct column).
bool same_struct_fields(const ValueStruct& a, const ValueStruct& b);

bool is_mixed_kind_type(const arrow::DataType& type);

// The entry at `row` of a mixed-kind array; none for a null entry.
std::optional<Value> mixed_kind_value_at(const arrow::ExtensionArray& array, int64_t row);

}  // namespace tolv
