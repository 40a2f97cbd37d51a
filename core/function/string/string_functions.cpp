#include "core/function/string/string_functions.h"

#include <fmt/format.h>

#include "core/function/regex/regex_functions.h"
#include "core/function/string/string_kernels.h"

namespace tolv {

ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> args) {
  if (args.empty()) return string_error("String function requires arguments");
  switch (index) {
    case 0: return string_concat(args);
    case 1: return string_contains(args);
    case 2: return string_starts_with(args);
    case 3: return string_ends_with(args);
    case 4: return string_upper(args);
    case 5: return string_lower(args);
    case 6: return string_trim(args);
    case 7: return string_ltrim(args);
    case 8: return string_rtrim(args);
    case 9: return string_length(args);
    case 10: return string_reverse(args);
    case 11: return string_repeat(args);
    case 12: return string_replace(args);
    case 13: return string_substring(args);
    case 14: return regex_matches(args);
    case 15: return regex_replace(args);
    case 16: return string_split(args);
    case 17: return string_head(args);
    case 18: return string_tail(args);
    case 19: return string_left(args);
    case 20: return string_right(args);
    case 21: return string_lpad(args);
    case 22: return string_rpad(args);
    case 23: return string_initcap(args);
    case 24: return string_soundex(args);
    case 25: return string_concat_ws(args);
    case 26: return string_split_part(args);
    case 27: return string_array_extract(args);
    case 28: return regexp_full_match(args);
    case 29: return regexp_extract(args);
    case 30: return regexp_extract_all(args);
    case 31: return regexp_split_to_array(args);
    case 32: return string_levenshtein(args);
    case 33: return string_like(args);
    default: return string_error(fmt::format("Unknown String function index {}", index));
  }
}

}  // namespace tolv
