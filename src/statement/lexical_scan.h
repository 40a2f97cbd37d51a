// The engine's lexical regions of a statement text, as the query grammar
// defines them: strings in single or double quotes in which a backslash
// escapes the next character, names in backticks (no escape: the next
// backtick ends the name), and "//" comments to the end of the line.
// Everything else is code.
//
// Text that reaches the engine is rewritten only inside code regions
// (parameter placeholders, array sizes) and split only at code ";", so a
// value can never close the user's string or comment and become statement
// text. An unterminated string, name or comment runs to the end of the text.
//
// Pure functions over bytes; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv::statement {

enum class Region : unsigned char { Code, SingleQuoted, DoubleQuoted, Backticked, Comment };

struct RegionSpan {
  Region region;
  std::size_t end;  // one past the region's last byte
};

// The region that starts at `pos` (< text.size()) and where it ends. A
// quoted region includes its quotes; a comment ends before its line feed.
RegionSpan next_region(std::string_view text, std::size_t pos);

// Calls f(region, begin, end) for each region of the text, in order.
template <class F>
void for_each_region(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const RegionSpan span = next_region(text, pos);
    f(span.region, pos, span.end);
    pos = span.end;
  }
}

}  // namespace tolv::statement
