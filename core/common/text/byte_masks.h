// Eight bytes of a text at a time: which of them equal a given byte. The
// scans a statement's text goes through before it is parsed (the plan
// cache's key test, the test for write words) pass most of the text
// without stopping, so they read it a word at a time.
//
// A mask has 0x80 in each byte that matched and 0 elsewhere, exactly (no
// borrow from one byte into the next), so masks can be combined and
// shifted byte-wise. Byte i of the text is byte i of the word on every
// platform (`load_word` reads in little-endian order).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolv {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes of `text` from `at` (at + 8 <= text.size()).
inline std::uint64_t load_word(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// 0x80 in each byte of `word` that equals `byte`.
inline constexpr std::uint64_t equal_bytes(std::uint64_t word, unsigned char byte) {
  const std::uint64_t diff = word ^ (kEveryByte * byte);
  // A byte of `diff` is zero exactly when its low seven bits add nothing
  // to 0x7f and its top bit is clear.
  return ~(((diff & ~kHighBits) + ~kHighBits) | diff) & kHighBits;
}

}  // namespace tolv
