// The String category of the scalar functions: `evaluate_string_function`
// picks the function by its index (0..33) and returns one value or an
// error text.
//
// Every index refuses an empty argument list with "String function
// requires arguments"; an index outside 0..33 fails with "Unknown String
// function index {}". Text arguments are read with `expect_string` (a Null
// reads as "NULL"); counts, lengths and positions must be Int64. Lengths
// and positions count characters (Unicode scalar values) except `length`,
// `lpad` and `rpad`, which count bytes. Each function's error texts are
// listed beside its body (string_kernels.h, regex_functions.h).
//
// Pure and thread-safe; `like` and the regular-expression functions share
// the process-wide `RegexCache`.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
