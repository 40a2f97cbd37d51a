// The List category of the scalar functions, one row each (names, the
// arguments it reads, kernel) in list_functions.cpp, in the order of
// `ListFunction`; `evaluate_list_function` runs function `index` and
// returns one value or an error text. Positions are 1-based; element equality is `structurally_equal`;
// minimum, maximum and sorting follow `compare_values_for_sort`.
//
// Errors, exactly (besides those of the individual functions below):
//   "Expected list"            the List argument is of another kind (a Null
//                              included); for list_to_string the second one
//   "{name} requires N argument(s)"  fewer arguments than the function reads
//   "Unknown List function index {}"
// list_extract: "Index must be integer", "List index must be >= 1",
//   "Index {} out of bounds" (the position minus one; the least Int64,
//   which the subscript l[k] of the greatest k passes as k + 1, names k).
// [] (the subscript l[k], zero-based): position k + 1 as `+` computes it,
//   then list_extract's texts; an index `+` cannot add 1 to (a text, a
//   Boolean, ...) fails with "Index must be integer".
// list_slice: "Slice start must be integer", "Slice start index must be >= 1",
//   "Slice start index out of bounds", "Slice end must be integer",
//   "Slice end index must be >= 1", "Slice end index out of bounds".
// range: "RANGE requires integer arguments", "Step of range cannot be 0",
//   and "RANGE from {start} to {end} by {step} exceeds the limit of
//   10000000 values" beyond `kMaxRangeValues` (checked before anything is
//   allocated).
// list_sum / list_product: "LIST_SUM requires numeric list",
//   "LIST_PRODUCT requires numeric list".
// list_to_string: "list_to_string requires delimiter and list arguments",
//   and "Expected string, got {}" for a delimiter of the wrong kind.
// list_has_any: "Expected list for second argument".
// list_transform / list_filter / list_reduce always fail with
//   "{name} requires a lambda expression — use in a query context"; the
//   expression evaluator runs them when a lambda is given.
//
// Pure and thread-safe; results are fresh copies, arguments are only read.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of the category (fixed: plans and tests name them).
enum class ListFunction : uint8_t {
  Creation, Extract, Concat, Length, Sort, Reverse, Contains, Append, Prepend, Slice, Range, Distinct, Unique,
  Sum, Product, AnyValue, ToString, Position, HasAll, ReverseSort, Any, All, None, Single, Count, Min, Max,
  HasAny, Transform, Filter, Reduce, Subscript,
};

std::span<const BuiltinScalar<ListFunction>> list_functions();

// The most values `range` produces (48 bytes each: about 480 MB).
inline constexpr uint64_t kMaxRangeValues = 10'000'000;

ScalarResult evaluate_list_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
