// The Comparison (indexes 0..7), Boolean (0..3) and Misc (0..9) categories
// of the scalar functions.
//
// Comparison: "=" and "<>" never fail (`values_equal`); "<", "<=", ">",
// ">=" pass on "Cannot compare types" from `compare_values`; IS NULL and
// IS NOT NULL test the kind only. Fewer than two arguments: "Comparison
// requires 2 arguments" (the null tests need one: "IS NULL requires 1
// argument" / "IS NOT NULL requires 1 argument").
// Boolean: Bool operands only ("Expected boolean"); no three-valued logic
// here. AND/OR/XOR with fewer than two arguments: "Boolean op requires 2
// arguments"; NOT with none: "NOT requires 1 argument".
// Misc: coalesce, ifnull, typeof, nullif, size, error, pg_isready,
// greatest, least, constant_or_null, with the texts listed in
// misc_functions.cpp.
//
// Pure and thread-safe; results are fresh copies.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult evaluate_comparison(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_boolean(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_misc(uint8_t index, std::span<const Value> args);

}  // namespace tolv
