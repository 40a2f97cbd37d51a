/*
 * Appends integers and quoted text to a caller's string, walking quoted text once from the left:
 * printable ASCII goes byte by byte, and the rest passes through the UTF-8 decoder and the Unicode
 * property tests, which pick an escape, the original bytes or U+FFFD.
 */
#include "core/common/text/debug_text.h"

#include <charconv>

#include "core/common/text/decimal_text.h"
#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"

namespace tolv {

void append_debug_int(std::string& out, int64_t v) { append_decimal(out, v); }

void append_debug_uint(std::string& out, uint64_t v) { append_decimal(out, v); }

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      // Printable ASCII: the common case, no table look-up.
      if (b == '"' || b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Utf8Step s = decode_utf8_step(text.substr(i));
    char32_t cp = s.valid ? s.code_point : kReplacementChar;
    switch (cp) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_grapheme_extend(cp) || !is_printable(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else if (s.valid) {
          out.append(text.substr(i, s.length));
        } else {
          append_utf8(out, kReplacementChar);
        }
    }
    i += s.length;
  }
  out += '"';
}

}  // namespace tolv
