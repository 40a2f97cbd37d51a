/*
 * Decodes, checks, repairs, measures and writes UTF-8, with one strict decoding step as the base.
 * The validity scan, the lossy copy and the character length all rely on the length that step
 * reports, which is at least 1, so the loops end even on ill-formed input. The character count
 * works from byte patterns without decoding.
 */
#include "core/common/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace tolv {

Utf8Step decode_utf8_step(std::string_view bytes) {
  Utf8Step step;
  auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) {
    step.valid = true;
    step.code_point = b0;
    return step;
  }
  // Length and the allowed range of the second byte per lead byte; the
  // third and fourth bytes are always 80..BF.
  size_t need;
  // Narrowing these bounds for E0 and F0 rejects overlong forms: E0 80 80 would spell U+0000 in
  // three bytes, and F0 with a second byte below 90 a value below U+10000.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return step;  // stray continuation or impossible lead byte
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) {
      step.length = i;
      return step;
    }
    auto b = static_cast<unsigned char>(bytes[i]);
    unsigned char l = i == 1 ? lo : 0x80;
    unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte stays outside the length and starts the next step: C2 41 gives length
      // 1, and the 'A' survives a lossy copy.
      step.length = i;
      return step;
    }
    // E2 82 AC builds 2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  step.valid = true;
  step.code_point = cp;
  step.length = need;
  return step;
}

size_t utf8_valid_prefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs (nearly all statement text) eight bytes at a time.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // The test for high bits gives the same answer in either byte order. A word with a non-ASCII
      // byte drops to the single steps below, and the next round tries a full word again.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step s = decode_utf8_step(bytes.substr(i));
    if (!s.valid) return i;
    i += s.length;
  }
  return i;
}

bool is_valid_utf8(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
  size_t first_bad = utf8_valid_prefix(bytes);
  if (first_bad == bytes.size()) return std::string(bytes);
  std::string out(bytes.substr(0, first_bad));
  size_t i = first_bad;
  while (i < bytes.size()) {
    Utf8Step s = decode_utf8_step(bytes.substr(i));
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += s.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t utf8_char_length(std::string_view bytes, size_t pos) {
  if (pos >= bytes.size()) return 0;
  return decode_utf8_step(bytes.substr(pos)).length;
}

size_t utf8_char_count(std::string_view bytes) {
  size_t count = 0;
  // Ill-formed input can count differently from decoding: a stray 80 adds 0 here, yet
  // utf8_char_length gives it length 1.
  for (const char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return count;
}

}  // namespace tolv
