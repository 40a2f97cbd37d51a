#include "core/common/text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>
#include <optional>

#include "core/common/text/utf8.h"

namespace tolv {

namespace {

// Decodes the character at `i`; invalid bytes decode as U+FFFD.
char32_t char_at(std::string_view text, size_t i, size_t* length) {
  Utf8Step s = decode_utf8_step(text.substr(i));
  *length = s.length;
  return s.valid ? s.code_point : kReplacementChar;
}

// Start offset of the last character of text[0, end).
size_t previous_start(std::string_view text, size_t end) {
  size_t i = end - 1;
  // At most three continuation bytes precede a lead byte.
  size_t limit = end >= 4 ? end - 4 : 0;
  while (i > limit && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  // Confirm the candidate decodes to exactly [i, end); else take one byte.
  Utf8Step s = decode_utf8_step(text.substr(i, end - i));
  if (s.valid && i + s.length == end) return i;
  return end - 1;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// ASCII text maps letter by letter (the root locale's mapping of ASCII),
// without a call into the case map: names and keywords are mostly ASCII.
std::optional<std::string> map_ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return out;
}

std::string map_case(std::string_view text, bool upper) {
  if (text.empty()) return {};
  if (auto ascii = map_ascii_case(text, upper)) return std::move(*ascii);
  const CaseFn fn = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") keeps the mapping free of language rules.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (!map) return std::string(text);
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  status = U_ZERO_ERROR;
  int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                 static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), static_cast<int32_t>(text.size()),
           &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
  // ASCII answered here (TAB, LF, VT, FF, CR, SPACE are its White_Space
  // characters): statement texts are mostly ASCII and the plan-cache key
  // tests every character.
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view trim_start_white_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t cp = char_at(text, i, &len);
    if (!is_white_space(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = previous_start(text, end);
    size_t len;
    char32_t cp = char_at(text, start, &len);
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  // Text that begins and ends with ASCII other than white space (most
  // statements) is its own trimmed form: no character is decoded.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first < 0x80 && last < 0x80 && !is_white_space(first) && !is_white_space(last)) return text;
  }
  return trim_end_white_space(trim_start_white_space(text));
}

std::string to_upper_full(std::string_view text) { return map_case(text, true); }
std::string to_lower_full(std::string_view text) { return map_case(text, false); }

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += decode_utf8_step(text.substr(i)).length;
    }
  }
  return n;
}

bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

bool is_grapheme_extend(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

}  // namespace tolv
