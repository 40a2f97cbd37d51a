// Match iteration and replacement expansion over a compiled expression.
// Pure; any number of threads may use one expression at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/function/regex/regex_cache.h"

namespace tolv {

// Walks the non-overlapping, leftmost-first matches of `regex` in `text`
// from left to right, filling `groups` (group 0 is the whole match; a
// group that took no part has a null data pointer) for each and calling
// `on_match(groups)`, which returns false to stop. An empty match that
// ends where the previous match ended is skipped (the search moves on by
// one character), so "a" against a* yields one match, and "abc" against x*
// yields the four empty matches around its characters. `groups` must hold
// at least one element and at most the expression's group count plus one.
template <typename OnMatch>
void for_each_match(const RE2& regex, std::string_view text, std::span<re2::StringPiece> groups, OnMatch on_match);

// The replacement text of one match: "$$" is one "$"; "$" followed by the
// longest run of ASCII letters, digits and "_", or by any text in braces,
// names a group: all digits (fitting 32 bits) by number, otherwise by name.
// The text of that group is appended, or nothing when the group does not
// exist or took no part. A "$" that starts no such reference is literal.
void expand_replacement(std::string& out, std::string_view replacement, const RE2& regex,
                        std::span<const re2::StringPiece> groups);

// Byte length of the character at `pos` (1 when `pos` is at the end).
size_t regex_step(std::string_view text, size_t pos);

template <typename OnMatch>
void for_each_match(const RE2& regex, std::string_view text, std::span<re2::StringPiece> groups, OnMatch on_match) {
  const re2::StringPiece piece = to_piece(text);
  const int count = static_cast<int>(groups.size());
  std::optional<size_t> last_end;
  size_t start = 0;
  while (start <= text.size()) {
    if (!regex.Match(piece, start, text.size(), RE2::UNANCHORED, groups.data(), count)) return;
    const size_t match_start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t match_end = match_start + groups[0].size();
    if (match_start == match_end && last_end == match_end) {
      if (start >= text.size()) return;
      start += regex_step(text, start);
      continue;
    }
    if (!on_match(std::span<const re2::StringPiece>(groups))) return;
    start = match_end;
    last_end = match_end;
  }
}

}  // namespace tolv
