// The regular-expression functions of the String family (RegexMatches,
// RegexReplace, RegexpFullMatch, RegexpExtract, RegexpExtractAll and
// RegexpSplitToArray), reached through `evaluate_string_function`.
//
// s, pattern and replacement are read with `expect_string` in argument
// order; a group argument is checked after the texts and before the
// pattern is compiled; the pattern comes from `RegexCache::instance()`.
// Positions are byte offsets; matches are RE2's leftmost-first,
// non-overlapping matches from left to right (see `for_each_match`).
//
// Errors: "{name} requires {n} arguments" for a missing argument, the
// texts of `expect_string`, "Regex error: {}" from the cache, and
//   "RegexpExtract group must be integer"     regexp_extract
//   "RegexpExtractAll group must be integer"  regexp_extract_all
// Thread-safe.
#pragma once

#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

// Bool: a match anywhere in s.
ScalarResult regex_matches(std::span<const Value> args);
// String: each match replaced by the expansion of the replacement.
ScalarResult regex_replace(std::span<const Value> args);
// Bool: the first (preferred) match spans the whole of s.
ScalarResult regexp_full_match(std::span<const Value> args);
// String: the group (default 0) of the first match; "" when there is no
// match or the group does not exist or took no part.
ScalarResult regexp_extract(std::span<const Value> args);
// List of String: the group of every match that has it.
ScalarResult regexp_extract_all(std::span<const Value> args);
// List of String: the pieces between matches, empty pieces kept.
ScalarResult regexp_split_to_array(std::span<const Value> args);

}  // namespace tolv
