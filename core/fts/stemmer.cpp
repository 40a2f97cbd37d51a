#include "core/fts/stemmer.h"

#include <array>
#include <cstddef>

#include "core/common/text/unicode.h"

namespace tolv {
namespace {

// A byte loop: the suffixes are a few bytes long, and a memcmp call per
// rule (some 25 per word) would cost more than the comparison.
bool ends_with(const std::string& w, std::string_view suffix) {
  if (w.size() < suffix.size()) return false;
  const char* tail = w.data() + (w.size() - suffix.size());
  for (size_t i = suffix.size(); i-- > 0;) {
    if (tail[i] != suffix[i]) return false;
  }
  return true;
}

bool has_vowel(std::string_view s) { return s.find_first_of("aeiou") != std::string_view::npos; }

// Start of the last UTF-8 character of w[0, end): back over continuation
// bytes (at most three), so an ill-formed tail still moves by whole bytes.
size_t last_char_start(const std::string& w, size_t end) {
  size_t i = end - 1;
  for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(w[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
}

// If the word's last two characters are the same character, drop the last.
void undouble(std::string& w) {
  if (w.empty()) return;
  const size_t last = last_char_start(w, w.size());
  if (last == 0) return;  // one character only
  const size_t before = last_char_start(w, last);
  if (std::string_view(w).substr(before, last - before) == std::string_view(w).substr(last)) w.resize(last);
}

void plural_step(std::string& w) {
  const size_t n = w.size();
  if (ends_with(w, "sses")) {
    w.resize(n - 2);
  } else if (ends_with(w, "ies") && n >= 5) {
    w.resize(n - 2);  // "ies" -> "i"
  } else if (n >= 4 && w[n - 1] == 's' && w[n - 2] != 's') {
    w.resize(n - 1);
  }
}

struct EndingRule {
  std::string_view suffix;
  size_t min_length;
};

// The first rule (eed) has no vowel test and no undoubling.
constexpr std::array<EndingRule, 5> kEndingRules{{
    {"eed", 4},
    {"ed", 4},
    {"ing", 5},
    {"ingly", 6},
    {"edly", 5},
}};

void ending_step(std::string& w) {
  for (size_t i = 0; i < kEndingRules.size(); ++i) {
    const EndingRule& rule = kEndingRules[i];
    if (!ends_with(w, rule.suffix) || w.size() < rule.min_length) continue;
    const size_t stem_length = w.size() - rule.suffix.size();
    if (i == 0) {
      w.resize(w.size() - 1);  // "eed" -> "ee"
      return;
    }
    // A rule whose vowel test fails does not end the search.
    if (!has_vowel(std::string_view(w).substr(0, stem_length))) continue;
    w.resize(stem_length);
    undouble(w);
    return;
  }
}

struct SuffixRule {
  std::string_view suffix;
  size_t min_length;
  std::string_view replacement;
};

// Each minimum is the suffix length plus one, except "ization" (plus two).
constexpr std::array<SuffixRule, 19> kSuffixRules{{
    {"ational", 8, "ate"}, {"ization", 9, "ize"}, {"iveness", 8, "ive"}, {"fulness", 8, "ful"},
    {"ousness", 8, "ous"}, {"biliti", 7, "ble"},  {"ation", 6, "ate"},   {"ment", 5, ""},
    {"ness", 5, ""},       {"able", 5, ""},       {"ible", 5, ""},       {"ful", 4, ""},
    {"al", 4, ""},         {"ive", 4, ""},        {"ize", 4, ""},        {"er", 4, ""},
    {"or", 4, ""},         {"ion", 4, ""},        {"ly", 4, ""},
}};

void suffix_step(std::string& w) {
  for (const SuffixRule& rule : kSuffixRules) {
    if (ends_with(w, rule.suffix) && w.size() >= rule.min_length) {
      w.resize(w.size() - rule.suffix.size());
      w.append(rule.replacement);
      return;
    }
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void stem_lowered_word(std::string& w) {
  if (w.size() < 3) return;
  plural_step(w);
  ending_step(w);
  suffix_step(w);
}

std::string stem_word(std::string_view word) {
  std::string w;
  if (is_ascii(word)) {
    // The ASCII White_Space characters are tab..carriage return and space;
    // on ASCII text the full lower-case mapping is the ASCII one. Tokens
    // always take this path, so no ICU call per token.
    size_t begin = 0, end = word.size();
    while (begin < end && is_ascii_white_space(word[begin])) ++begin;
    while (end > begin && is_ascii_white_space(word[end - 1])) --end;
    w.assign(word.substr(begin, end - begin));
    for (char& c : w) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    w = to_lower_full(trim_white_space(word));
  }
  stem_lowered_word(w);
  return w;
}

}  // namespace tolv
