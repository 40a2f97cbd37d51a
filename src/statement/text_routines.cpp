/*
 * Cuts statement text into names, comma-separated pieces, bracketed groups and the text after a
 * keyword, and quotes names for output. The translators chain these calls: a keyword test returns
 * the rest, a name is read from that rest, and the next step starts from the view left over. Cuts
 * are views into the caller's text, which must outlive them; routines that change bytes build a
 * new string. Searches that must not look inside strings or comments walk the code bytes the lexer
 * reports.
 */
#include "src/statement/text_routines.h"

#include <re2/re2.h>

#include <algorithm>

#include "core/common/text/unicode.h"
#include "core/parser/lexical_scan.h"

namespace tolv::statement {

using parser::for_each_region;
using parser::Region;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// UTF-8 continuation bytes have the top bits 10, so any other byte starts a character. A position
// at or past the end counts as a boundary, and nothing is read there.
bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Space, tab, line feed, form feed, carriage return; not vertical tab.
bool is_boundary_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view trim(std::string_view text) { return trim_white_space(text); }
std::string_view trim_start(std::string_view text) { return trim_start_white_space(text); }

Identifier take_identifier(std::string_view text) {
  text = trim_start(text);
  if (text.empty()) return {};
  if (text[0] == '`') {
    const std::size_t close = text.find('`', 1);
    if (close == std::string_view::npos) return {text.substr(1), {}, true};
    return {text.substr(1, close - 1), text.substr(close + 1), true};
  }
  if (is_ascii_letter(text[0]) || text[0] == '_') {
    // A hyphen continues a name, though `quote_identifier` would wrap such a name in backticks.
    // `written_name` gives a bare name back as read, so my-table stays without them.
    std::size_t end = 1;
    while (end < text.size() && (is_word_byte(text[end]) || text[end] == '-')) ++end;
    return {text.substr(0, end), text.substr(end), false};
  }
  return {text, {}, false};
}

std::string written_name(const Identifier& id) {
  return id.backticked ? quote_identifier(id.name) : std::string(id.name);
}

std::string quote_identifier(std::string_view name) {
  bool plain = !name.empty() && (is_ascii_letter(name[0]) || name[0] == '_');
  for (std::size_t i = 1; plain && i < name.size(); ++i) plain = is_word_byte(name[i]);
  if (plain) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  for (const char c : name) {
    // a`b becomes `a``b`, as a single backtick inside would end the name early.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::vector<std::string_view> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  long depth = 0;
  std::size_t start = 0;
  parser::for_each_code_byte(text, [&](std::size_t i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    return true;
  });
  // Empty text still gives one empty piece, so the vector returned is never empty.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::size_t> find_closing_paren(std::string_view text, std::size_t open) {
  // Strings, names and comments are skipped whole by the lexer: a long
  // argument list (a vector of numbers) is one code region.
  long depth = 0;
  std::optional<std::size_t> found;
  // Lexing starts at `open`, which must therefore be a code byte and not lie inside a string.
  // Offsets count from there, hence `open + i`.
  parser::for_each_code_byte(text.substr(open), [&](std::size_t i) {
    const char c = text[open + i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) {
        found = open + i;
        return false;
      }
      --depth;
    }
    return true;
  });
  return found;
}

std::string_view unquote(std::string_view text) {
  text = trim(text);
  // A lone quote is both first and last character; the length test keeps it from being taken as a
  // pair.
  if (text.size() >= 2) {
    const char first = text.front();
    if ((first == '\'' || first == '"' || first == '`') && text.back() == first) {
      return text.substr(1, text.size() - 2);
    }
  }
  return text;
}

std::string strip_array_dimensions(std::string_view text) {
  static const RE2 kDimensions(R"(\[[0-9]+\])");
  std::string out;
  out.reserve(text.size());
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    const std::string_view piece = text.substr(begin, end - begin);
    if (region != Region::Code) {
      out += piece;
      return;
    }
    std::string code(piece);
    RE2::GlobalReplace(&code, kDimensions, "[]");
    out += code;
  });
  return out;
}

std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword, bool boundary) {
  // Upper-casing can change byte lengths only for non-ASCII characters;
  // an ASCII prefix decides without building the upper-cased copy.
  const std::size_t n = keyword.size();
  // One byte past the keyword is checked too, because the boundary test below reads it.
  const std::size_t checked = std::min(n + 1, text.size());
  bool ascii = true;
  for (std::size_t i = 0; ascii && i < checked; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  std::string upper_storage;
  std::string_view upper = text;
  if (ascii) {
    if (text.size() < n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (ascii_upper(text[i]) != keyword[i]) return std::nullopt;
    }
  } else {
    upper_storage = to_upper_full(text);
    upper = upper_storage;
    if (upper.substr(0, n) != keyword) return std::nullopt;
  }
  if (boundary && upper.size() > n && !is_boundary_space(upper[n])) return std::nullopt;
  // `n` counts bytes of the upper-cased text. Where upper-casing changed lengths, the same offset
  // can lie past the end of `text`, where `substr` would throw, or inside a character.
  if (n > text.size() || !is_char_boundary(text, n)) return std::string_view{};
  return trim_start(text.substr(n));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::optional<std::size_t> find_word(std::string_view text, std::string_view word, std::size_t from) {
  if (word.size() > text.size()) return std::nullopt;
  std::optional<std::size_t> found;
  // The scan begins at the start of the text even when `from` is larger, so the lexer knows
  // whether `from` lies inside a string. Searching FOR in "Fortune FOR" rejects position 0, since
  // a t follows, and returns 8.
  parser::for_each_code_byte(text, [&](std::size_t i) {
    if (i < from || i + word.size() > text.size()) return true;
    if (i > 0 && is_word_byte(text[i - 1])) return true;
    if (!ascii_iequals(text.substr(i, word.size()), word)) return true;
    const std::size_t after = i + word.size();
    if (after < text.size() && is_word_byte(text[after])) return true;
    found = i;
    return false;
  });
  return found;
}

}  // namespace tolv::statement
