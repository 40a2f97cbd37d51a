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

// The plan-cache key: outside quotes ('...', "...", `...`; no escapes, the
// opening character closes) each run of White_Space other than LF and CR
// becomes one space, and each LF or CR becomes one LF; everything else,
// quoted text and letter case included, is kept. Never longer than the
// input.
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
// then "spill_threshold" or "concurrent_writes", then "=".
std::optional<std::expected<SetCommand, std::string>> parse_set_fast_path(std::string_view trimmed);

}  // namespace tolv
