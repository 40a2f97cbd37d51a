// Statement-text steps of `EngineConnection::query` that come before
// parsing: the plan-cache key and the two SET statements answered without
// the parser.
//
// Pure functions on (trimmed, UTF-8) statement text; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolv {

// The plan-cache key: in code (outside strings, backticked names and
// comments, as the engine's lexer finds them: core/parser/lexical_scan.h)
// each run of spaces and TABs becomes one space, and each LF or CR one LF;
// everything else (strings, names and comments as written, letter case,
// bytes the grammar does not skip such as form feed or non-ASCII white
// space) is kept. Two texts share a key only when the parser reads them
// alike. Never longer than the input.
std::string plan_cache_key(std::string_view trimmed);
// Whether `trimmed` is its own plan-cache key (most statements are), so a
// look-up needs no copy of it.
bool is_own_cache_key(std::string_view trimmed);

struct SetSpillThreshold {
  uint64_t bytes = 0;
};
struct SetConcurrentWrites {
  bool enabled = false;
};
using SetCommand = std::variant<SetSpillThreshold, SetConcurrentWrites>;

// The SET fast path. None: not such a statement (it goes to the parser:
// "set ..." in lower case, a name in other case, no "=", any other name).
// Otherwise the command, or its refusal:
//   "Invalid spill_threshold value '{value}'. Expected a non-negative
//    integer (bytes)."  (not an optional "+" and ASCII digits, or above
//    2^64 - 1; the value as written, trimmed)
//   "Invalid value for concurrent_writes. Use true or false."  (accepted,
//    after full lower-casing: true, yes, 1, false, no, 0)
// Keywords match byte for byte as written: "SET" (nothing needed after it),
// then "spill_threshold" or "concurrent_writes", then "="; a "//" comment
// counts as white space.
std::optional<std::expected<SetCommand, std::string>> parse_set_fast_path(std::string_view trimmed);

}  // namespace tolv
