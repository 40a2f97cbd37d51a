// Text routines of the statement translator: keyword tests, identifiers,
// comma splitting, parenthesis matching and name quoting.
//
// Case rules: keyword tests compare the text upper-cased (full Unicode
// upper-casing) against keywords in capitals; name comparisons use ASCII
// case folding. Strings, backticked names and comments are found by the
// engine's lexer (core/parser/lexical_scan.h): `split_top_level_commas`,
// `find_closing_paren` and `find_word` look at code bytes only.
//
// Pure functions; every returned view points into the argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::statement {

// A name read by `take_identifier`.
struct Identifier {
  std::string_view name;  // without enclosing backticks
  std::string_view rest;  // the text after the name, not trimmed
  bool backticked = false;
};

// Leading white space (Unicode) is skipped first. A backticked name ends at
// the next backtick (without one: the rest of the text, empty rest); a name
// starting with an ASCII letter or "_" is the longest run of ASCII letters,
// digits, "_" and "-"; any other first character makes the whole remaining
// text the name. Empty text gives an empty name and rest.
Identifier take_identifier(std::string_view text);

// The name as it goes back into statement text: a backticked name is
// written with `quote_identifier` (so a name with a space keeps its
// backticks), any other as read.
std::string written_name(const Identifier& id);

// [A-Za-z_][A-Za-z0-9_]* unchanged; any other name (the empty one too) in
// backticks with every backtick inside doubled.
std::string quote_identifier(std::string_view name);

// Pieces at top-level commas (in code, outside brackets of any kind), not
// trimmed; the text after the last comma is always the last piece.
std::vector<std::string_view> split_top_level_commas(std::string_view text);

// Position of the ")" matching the "(" at `open`, or none.
std::optional<std::size_t> find_closing_paren(std::string_view text, std::size_t open);

// Trimmed; one pair of enclosing ', " or ` removed when both ends match.
std::string_view unquote(std::string_view text);

// Every "[digits]" in code regions (outside strings, backticked names and
// comments, by the engine's lexical rules) replaced by "[]".
std::string strip_array_dimensions(std::string_view text);

// When `text` upper-cased begins with `keyword` (and, with `boundary`, is
// followed by the end or one ASCII white-space byte other than vertical
// tab), the rest after the keyword's bytes with leading white space
// removed; empty when that byte offset is not a character boundary of
// `text`. Otherwise none.
std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword, bool boundary);

// ASCII case-insensitive equality (same byte length).
bool ascii_iequals(std::string_view a, std::string_view b);

// First position of `word` (capitals) in the code of `text`, compared ASCII
// case-insensitively, as a whole word: the bytes before and after it are
// not ASCII letters, digits or "_". None when absent.
std::optional<std::size_t> find_word(std::string_view text, std::string_view word, std::size_t from = 0);

// ASCII letter, digit or "_".
inline bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

}  // namespace tolv::statement
