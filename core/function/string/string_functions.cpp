#include "core/function/string/string_functions.h"

#include <array>

#include <fmt/format.h>

#include "core/function/regex/regex_functions.h"
#include "core/function/string/string_kernels.h"

namespace tolv {
namespace {

using SF = StringFunction;
using StringRow = BuiltinScalar<SF>;

// Every string function takes at least one argument.
constexpr std::array kStringFunctions{
    StringRow{SF::Concat, {"concat"}, 1, string_concat},
    StringRow{SF::Contains, {"contains"}, 1, string_contains},
    StringRow{SF::StartsWith, {"starts_with", "prefix"}, 1, string_starts_with},
    StringRow{SF::EndsWith, {"ends_with", "suffix"}, 1, string_ends_with},
    StringRow{SF::Upper, {"to_upper", "upper", "ucase"}, 1, string_upper},
    StringRow{SF::Lower, {"to_lower", "lower", "lcase"}, 1, string_lower},
    StringRow{SF::Trim, {"trim"}, 1, string_trim},
    StringRow{SF::Ltrim, {"ltrim"}, 1, string_ltrim},
    StringRow{SF::Rtrim, {"rtrim"}, 1, string_rtrim},
    StringRow{SF::Length, {"length"}, 1, string_length},
    StringRow{SF::Reverse, {"reverse"}, 1, string_reverse},
    StringRow{SF::Repeat, {"repeat"}, 1, string_repeat},
    StringRow{SF::Replace, {"replace"}, 1, string_replace},
    StringRow{SF::Substring, {"substring"}, 1, string_substring},
    StringRow{SF::RegexMatches, {"regex_matches"}, 1, regex_matches},
    StringRow{SF::RegexReplace, {"regex_replace"}, 1, regex_replace},
    StringRow{SF::Split, {"split"}, 1, string_split},
    StringRow{SF::Head, {"head"}, 1, string_head},
    StringRow{SF::Tail, {"tail"}, 1, string_tail},
    StringRow{SF::Left, {"left"}, 1, string_left},
    StringRow{SF::Right, {"right"}, 1, string_right},
    StringRow{SF::Lpad, {"lpad"}, 1, string_lpad},
    StringRow{SF::Rpad, {"rpad"}, 1, string_rpad},
    StringRow{SF::Initcap, {"initcap"}, 1, string_initcap},
    StringRow{SF::Soundex, {"soundex"}, 1, string_soundex},
    StringRow{SF::ConcatWs, {"concat_ws"}, 1, string_concat_ws},
    StringRow{SF::SplitPart, {"split_part"}, 1, string_split_part},
    StringRow{SF::ArrayExtract, {"array_extract"}, 1, string_array_extract},
    StringRow{SF::RegexpFullMatch, {"regexp_full_match"}, 1, regexp_full_match},
    StringRow{SF::RegexpExtract, {"regexp_extract"}, 1, regexp_extract},
    StringRow{SF::RegexpExtractAll, {"regexp_extract_all"}, 1, regexp_extract_all},
    StringRow{SF::RegexpSplitToArray, {"regexp_split_to_array"}, 1, regexp_split_to_array},
    StringRow{SF::Levenshtein, {"levenshtein"}, 1, string_levenshtein},
    StringRow{SF::Like, {"like"}, 1, string_like},
};
static_assert(in_number_order(kStringFunctions));

}  // namespace

std::span<const BuiltinScalar<StringFunction>> string_functions() { return kStringFunctions; }

ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> args) {
  const bool known = index < kStringFunctions.size();
  if (args.size() < (known ? kStringFunctions[index].min_args : 1)) {
    return string_error("String function requires arguments");
  }
  if (!known) return string_error(fmt::format("Unknown String function index {}", index));
  return kStringFunctions[index].kernel(args);
}

}  // namespace tolv
