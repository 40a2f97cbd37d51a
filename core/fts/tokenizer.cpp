#include "core/fts/tokenizer.h"

namespace tolv {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The token pattern is simple enough to scan by hand, without a
// regular-expression engine and without allocating. Its leftmost-first
// matching with greedy quantifiers is: skip to the first letter or digit,
// take the longest run of letters and digits, then take "'" plus the
// longest run of letters when a letter follows the apostrophe. Bytes of
// multi-byte UTF-8 sequences are never ASCII, so working on bytes finds the
// same matches as working on characters (and an ill-formed byte only
// separates).
void find_token_spans(std::string_view text, std::vector<std::string_view>& out) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (!is_alnum(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n && is_alnum(text[i])) ++i;
    if (i + 1 < n && text[i] == '\'' && is_letter(text[i + 1])) {
      i += 2;
      while (i < n && is_letter(text[i])) ++i;
    }
    out.push_back(text.substr(start, i - start));
  }
}

std::vector<std::string> tokenize_text(std::string_view text) {
  std::vector<std::string_view> spans;
  find_token_spans(text, spans);
  std::vector<std::string> tokens;
  tokens.reserve(spans.size());
  for (std::string_view span : spans) {
    // A match holds only ASCII letters, digits and the apostrophe, so the
    // full lower-case mapping is the ASCII one here.
    std::string& token = tokens.emplace_back(span);
    for (char& c : token) c = ascii_lower(c);
  }
  return tokens;
}

}  // namespace tolv
