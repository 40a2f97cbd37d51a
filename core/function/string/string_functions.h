// The String category of the scalar functions, one row each (names,
// fewest arguments, kernel) in string_functions.cpp, in the order of
// `StringFunction`. `evaluate_string_function` runs function `index` and
// returns one value or an error text.
//
// Every function refuses an empty argument list with "String function
// requires arguments"; an index past the table fails with "Unknown String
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
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of the category (fixed: plans and tests name them).
enum class StringFunction : uint8_t {
  Concat, Contains, StartsWith, EndsWith, Upper, Lower, Trim, Ltrim, Rtrim, Length, Reverse, Repeat,
  Replace, Substring, RegexMatches, RegexReplace, Split, Head, Tail, Left, Right, Lpad, Rpad, Initcap,
  Soundex, ConcatWs, SplitPart, ArrayExtract, RegexpFullMatch, RegexpExtract, RegexpExtractAll,
  RegexpSplitToArray, Levenshtein, Like,
};

std::span<const BuiltinScalar<StringFunction>> string_functions();

ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
