// Conversions between the engine's values and Arrow arrays.
//
// `values_to_arrow` builds one array from a list of values of possibly mixed
// kinds; `infer_arrow_type` is the type it chooses; `array_value_at` reads
// one entry back. A column built from values of one kind reads back as that
// kind (the kind -> type table is in arrow_types.h). `ValueVector::to_arrow`
// is declared in vector.h and defined here.
//
// Errors: `values_to_arrow` reports none. A value that does not fit the
// chosen type becomes a null entry (never a zero or another made-up value),
// which is what readers of chunk columns inside a query expect. Writers
// use `values_to_arrow_strict`, where such a value fails the build instead.
// Arrow's own failures (out of memory, a binary or text column of 2^31
// bytes or more) are internal faults and throw std::runtime_error.
//
// Thread safety: pure functions over immutable inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <arrow/type_fwd.h>

#include "core/common/value.h"
#include "core/common/columnar/vector.h"

namespace tolv {

// The type of the array `values_to_arrow` builds for `values`: the first
// non-Null value decides.
//   - scalar kinds: their own type (arrow_types.h);
//   - List: list<item> typed over the elements of all lists together;
//   - Struct: one nullable field per field of the first struct, in order,
//     each typed over that field's values in every struct (and in every Map,
//     by String key);
//   - Map: map<key, value> typed over all keys and all values of all maps;
//   - Union: dense_union with one child per member name in first-seen order,
//     each typed over that member's values;
//   - only Nulls, or no values: int64.
std::shared_ptr<arrow::DataType> infer_arrow_type(std::span<const Value> values);

// One entry per value, in order, of type `infer_arrow_type(values)`. Null is
// a null entry. A value of another kind is converted when the target type
// takes it and is a null entry otherwise:
//   int64:   UInt64 (same bits), the Timestamp kinds and DTime (their count),
//            Int32, Date and the narrower integers (extended), Int128/UInt128
//            (low 64 bits), InternalID (its offset);
//   int32:   Int64 (low 32 bits), any other integer that fits;
//   uint64:  any integer that fits (a negative one is a null entry);
//   int8/16, uint8/16/32, tolv.int128, tolv.uint128: integers that fit exactly;
//   float64: Float (widened), Int64 (nearest); float32: Double (rounded);
//   utf8:    Interval as "{} months {} days {} microseconds", Json as its
//            compact text;
//   struct:  Map values by String key (the first pair with the field's name);
//   any non-union type: a Union value is replaced by its member value.
// A column of Intervals one of which has micros x 1000 past 64 bits is
// built under the extension "tolv.interval" instead (arrow_types.h), every
// interval whole (`infer_arrow_type` still names month_day_nano). A Map
// holding a key that converts to null is a null entry (Arrow map keys are
// never null).
std::shared_ptr<arrow::Array> values_to_arrow(std::span<const Value> values);
// The same over values read in place (no pointer may be null).
std::shared_ptr<arrow::Array> values_to_arrow(std::span<const Value* const> values);

// As `values_to_arrow`, for writers and for chunks a writer will read: the
// same array when every non-Null value is held exactly, else the
// description of the first value that is not (in build order, nested
// columns before the values around them):
//   "an Interval of {micros} microseconds does not fit
//    month_day_nano_interval (its nanoseconds overflow 64 bits)"
//   "a {kind} value cannot be written into a column of type {type}"
// Besides every value `values_to_arrow` makes a null entry (a Map whose
// key converts to null included), integer conversions that would wrap or
// drop bits are refused: Int64 goes into int32, and UInt64, Int128 and
// UInt128 into int64, only when they fit; InternalID never goes into int64.
// Float conversions round as in `values_to_arrow`.
std::expected<std::shared_ptr<arrow::Array>, std::string> values_to_arrow_strict(std::span<const Value> values);

// As `values_to_arrow_strict`, for the columns that a statement reads or
// stores rather than a file: an interval past month_day_nano's nanoseconds
// is held whole, as `values_to_arrow` holds it, instead of refused.
std::expected<std::shared_ptr<arrow::Array>, std::string> values_to_arrow_held(std::span<const Value> values);

// The entry at `row` as a `Value` of the kind that goes with the array's
// type (kind_of_arrow_type); none when the entry is null or the type has no
// reader. Lists, maps, structs and unions are read recursively, a null
// element becoming Null. Precondition: row < array.length() (throws
// std::out_of_range otherwise).
std::optional<Value> array_value_at(const arrow::Array& array, int64_t row);

}  // namespace tolv
