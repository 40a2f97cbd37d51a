// Built-in scalar functions over whole columns.
//
// `function_kernel` computes a call of a built-in function from its
// argument columns in one loop over typed Arrow arrays, without a `Value`
// per row, where the result is exactly the one the row rule of
// `apply_scalar` (function_call.h) gives: the same values and kinds, a
// Null row wherever an argument is Null (coalesce and ifnull take the
// first non-Null argument instead), and a column of no value typed as
// `values_to_column` types it (Int64 nulls). It declines (returns none)
// and leaves the call to the row path for everything else: another
// function, argument types the function refuses or reads otherwise, a
// different number of arguments, and any column in which some row would
// fail (a substring start below 1, ...), so that the row path applies its
// error policy unchanged.
//
// Covered: abs, ceil, floor, round, sign and the functions of one number
// giving a Double (sqrt, ln, exp, the trigonometric ones, ...); cast_int64
// and cast_double of numbers; upper, lower, trim, ltrim, rtrim, length,
// size (of texts, lists and maps), contains, starts_with, ends_with, substring,
// left, right, replace, concat of texts; coalesce and ifnull of arguments
// of one type.
//
// Thread safety: pure functions over immutable arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/function/registry/scalar_function.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

std::optional<Column> function_kernel(const ScalarFunction& function, std::span<const Column> args, uint64_t rows);

namespace function_kernels {

// The category entry points (numeric_functions.cpp,
// string_functions.cpp); same contract as `function_kernel`, with
// every argument of length `rows` and none entirely Null.
std::optional<Column> arithmetic_kernel(uint8_t index, std::span<const Column> args, int64_t rows);
std::optional<Column> cast_kernel(uint8_t index, std::span<const Column> args, int64_t rows);
std::optional<Column> string_kernel(uint8_t index, std::span<const Column> args, int64_t rows);
std::optional<Column> size_kernel(std::span<const Column> args, int64_t rows);

// The validity of `array` as a bitmap starting at bit 0 (null when no entry
// is null).
std::shared_ptr<arrow::Buffer> validity_from_zero(const arrow::Array& array);

// A column of `type` from a values buffer and the validity of `like`.
Column column_like(const arrow::Array& like, std::shared_ptr<arrow::DataType> type,
                   std::shared_ptr<arrow::Buffer> values);

}  // namespace function_kernels

}  // namespace tolv::processor
