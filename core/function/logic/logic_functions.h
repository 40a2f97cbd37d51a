// The Comparison, Boolean and Misc categories of the scalar functions, one
// row each (names, fewest arguments, kernel) in comparison_functions.cpp
// and misc_functions.cpp, in the order of their enumerations. An index
// past a table fails with "Unknown {Category} function index {}".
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
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of each category (fixed: plans and tests name them).
enum class ComparisonFunction : uint8_t {
  Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, IsNull, IsNotNull,
};
enum class BooleanFunction : uint8_t { And, Or, Xor, Not };
enum class MiscFunction : uint8_t {
  Coalesce, IfNull, TypeOf, NullIf, Size, Error, PgIsReady, Greatest, Least, ConstantOrNull,
};

std::span<const BuiltinScalar<ComparisonFunction>> comparison_functions();
std::span<const BuiltinScalar<BooleanFunction>> boolean_functions();
std::span<const BuiltinScalar<MiscFunction>> misc_functions();

ScalarResult evaluate_comparison(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_boolean(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_misc(uint8_t index, std::span<const Value> args);

}  // namespace tolv
