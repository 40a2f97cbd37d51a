// The one lexer for statement text read before (or instead of) the parser:
// the statement splitter, parameter interpolation, the statement
// translator, the plan-cache key, the SET fast path and the lifting of
// query vectors all find strings, names and comments here, so no two of
// them can disagree with each other or with the grammar about where a
// string ends.
//
// The regions follow the query grammar: strings in single or double quotes
// in which a backslash escapes the next character, names in backticks (no
// escape: the next backtick ends the name), and "//" comments up to, not
// including, the next line feed (a carriage return does not end one).
// Everything else is code; its separators are space, TAB, LF and CR only
// (form feed, vertical tab and non-ASCII white space are not white space
// to the grammar).
//
// Text that reaches the engine is rewritten only inside code regions
// (parameter placeholders, array sizes) and split only at code ";", so a
// value can never close the user's string or comment and become statement
// text. An unterminated string or name runs to the end of the text and is
// marked as not closed.
//
// Pure functions over bytes; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::parser {

enum class Region : unsigned char { Code, SingleQuoted, DoubleQuoted, Backticked, Comment };

struct RegionSpan {
  Region region;
  std::size_t end;     // one past the region's last byte
  bool closed = true;  // false: a string or name the text ends inside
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

// Whether the text ends inside a string or a backticked name.
bool ends_inside_quotes(std::string_view text);

// A byte the grammar skips between tokens: space, TAB, LF, CR.
constexpr bool is_separator_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Calls f(i) for the position of every code byte of the text, in order
// (bytes of strings, names and comments are skipped); stops early when f
// returns false. Returns whether it ran to the end.
template <class F>
bool for_each_code_byte(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const RegionSpan span = next_region(text, pos);
    if (span.region == Region::Code) {
      for (std::size_t i = pos; i < span.end; ++i) {
        if (!f(i)) return false;
      }
    }
    pos = span.end;
  }
  return true;
}

// The text with every comment replaced by one space (a comment separates
// tokens as white space does); strings and names are kept as written.
std::string without_comment_regions(std::string_view text);

}  // namespace tolv::parser
