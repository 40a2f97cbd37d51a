// Small text rules shared by the CSV field conversions: ASCII lower-casing,
// trimming and the null word.
#pragma once

#include <string_view>

#include "core/common/text/unicode.h"

namespace tolv {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text without White_Space at either end. ASCII ends are decided here;
// a non-ASCII byte at an end defers to the Unicode tables.
inline std::string_view trim_csv_text(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && ascii_space(text[begin])) ++begin;
  while (end > begin && ascii_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                        static_cast<unsigned char>(text.back()) >= 0x80)) {
    return trim_white_space(text);
  }
  return text;
}

// True for the empty text and for "null" in any ASCII letter case.
inline bool is_csv_null_word(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 4) return false;
  constexpr char kNull[] = "null";
  for (size_t i = 0; i < 4; ++i) {
    if (ascii_lower(text[i]) != kNull[i]) return false;
  }
  return true;
}

}  // namespace tolv
