// The bodies of the String family, one per function, as the dispatch in
// string_functions.cpp calls them. Internal to core/function/string and
// core/function/regex; callers outside go through
// `evaluate_string_function`.
//
// Each takes the whole argument list (non-empty: the dispatch refuses an
// empty one), checks the count it needs ("{name} requires {n} arguments"
// unless a text below says otherwise), then reads its arguments in order
// ("Expected string, got {}" for a text argument of another kind). Further
// errors:
//   "Repeat count must be integer", "Repeat count must not be negative"
//   "Start must be integer", "Substring start must be >= 1"
//   "left requires integer length", "right requires integer length"
//   "lpad requires integer length", "lpad length must not be negative",
//   "lpad fill must not be empty" (only when filling is needed), rpad alike
//   "{repeat|lpad|rpad} result exceeds the limit of {} bytes"
//   "concat_ws requires at least 2 arguments (separator + strings)"
//   "split_part requires 3 arguments (string, delimiter, index)",
//   "split_part index must be integer"
//   "array_extract requires 2 arguments (string, index)",
//   "array_extract index must be integer"
//   "Regex error: {}" (like, from the pattern cache)
// Pure and thread-safe (`like` reaches the process-wide pattern cache,
// which locks itself).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"
#include "core/function/string/string_args.h"

namespace tolv {

using StringArgs = std::span<const Value>;

// The first N arguments read with `expect_string`, in order (the caller has
// checked that there are N).
template <size_t N>
std::expected<std::array<std::string_view, N>, std::string> read_texts(StringArgs args) {
  std::array<std::string_view, N> texts;
  for (size_t i = 0; i < N; ++i) {
    auto text = expect_string(args[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    texts[i] = *text;
  }
  return texts;
}

inline std::unexpected<std::string> string_error(std::string text) { return std::unexpected(std::move(text)); }

// Byte offset after the first `count` characters of `text` (its size when
// it has fewer).
size_t skip_characters(std::string_view text, uint64_t count);
// The first / last `count` characters of `text` (all of it when it has
// fewer).
std::string_view first_characters(std::string_view text, uint64_t count);
std::string_view last_characters(std::string_view text, uint64_t count);

// string_case.cpp
ScalarResult string_upper(StringArgs args);
ScalarResult string_lower(StringArgs args);
ScalarResult string_trim(StringArgs args);
ScalarResult string_ltrim(StringArgs args);
ScalarResult string_rtrim(StringArgs args);
ScalarResult string_length(StringArgs args);
ScalarResult string_reverse(StringArgs args);
ScalarResult string_initcap(StringArgs args);

// string_search.cpp
ScalarResult string_contains(StringArgs args);
ScalarResult string_starts_with(StringArgs args);
ScalarResult string_ends_with(StringArgs args);
ScalarResult string_replace(StringArgs args);
ScalarResult string_split(StringArgs args);
ScalarResult string_split_part(StringArgs args);

// string_slice.cpp
ScalarResult string_substring(StringArgs args);
ScalarResult string_head(StringArgs args);
ScalarResult string_tail(StringArgs args);
ScalarResult string_left(StringArgs args);
ScalarResult string_right(StringArgs args);
ScalarResult string_array_extract(StringArgs args);

// string_build.cpp
ScalarResult string_concat(StringArgs args);
ScalarResult string_concat_ws(StringArgs args);
ScalarResult string_repeat(StringArgs args);
ScalarResult string_lpad(StringArgs args);
ScalarResult string_rpad(StringArgs args);

// string_measure.cpp
ScalarResult string_soundex(StringArgs args);
ScalarResult string_levenshtein(StringArgs args);

// string_like.cpp
ScalarResult string_like(StringArgs args);
// Appends the regular expression a LIKE pattern stands for: "^", "%" as
// ".*", "_" as ".", the expression language's special characters escaped,
// "$".
void append_like_regex(std::string& regex, std::string_view pattern);

}  // namespace tolv
