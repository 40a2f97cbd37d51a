// UTF-8 validation and decoding. Strings entering the engine are validated
// at the boundary; text of unknown origin (file contents, bytes read back
// from other systems) is decoded lossily, replacing each maximal invalid
// subpart with one U+FFFD, the Unicode-recommended practice (so "\xE0\x80"
// gives two replacement characters, "\xF0\x9F\x98" one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoding step at the start of `bytes` (non-empty). On success
// `valid` is true, `code_point` holds the scalar value and `length` its byte
// count (1..4). Otherwise `length` is the size of the maximal invalid
// subpart (1..3), the bytes to replace with one U+FFFD.
struct Utf8Step {
  bool valid = false;
  char32_t code_point = 0;
  size_t length = 1;
};
Utf8Step decode_utf8_step(std::string_view bytes);

// True when the whole text is well-formed UTF-8 (no surrogates, no overlong
// forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Byte offset of the first ill-formed sequence, or bytes.size().
size_t utf8_valid_prefix(std::string_view bytes);

// Length in bytes of the character starting at `pos` (1 to 4), never
// reaching past the end of `bytes`; 0 at the end. `bytes` need not be valid:
// a maximal invalid subpart counts as one character of its own length.
size_t utf8_char_length(std::string_view bytes, size_t pos);

// Number of characters in `bytes` (bytes that are not continuation bytes).
size_t utf8_char_count(std::string_view bytes);

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value (surrogates and values above
// U+10FFFF are written as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tolv
