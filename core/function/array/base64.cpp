/*
 * Converts between bytes and Base64 text by regrouping bits, three bytes to four symbols and back.
 * Both directions share one alphabet, from which the reverse lookup table is built at compile
 * time, so the two cannot disagree. Decoding validates the whole text before it produces a byte,
 * which lets its main loop run without error checks.
 */
#include "core/function/array/base64.h"

#include <array>

#include <fmt/format.h>

namespace tolv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values, 0xFF for bytes outside the alphabet.
constexpr std::array<uint8_t, 256> kSymbolValues = [] {
  std::array<uint8_t, 256> table{};
  table.fill(0xFF);
  // The bound of 64 leaves out the literal's terminating NUL, so a zero byte stays invalid.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}();

}  // namespace

std::string encode_base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Rounds up to whole groups: 1 byte reserves 4 characters, 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero bits. The single byte 0x4D gives n = 0x4D0000, whose first
    // two symbols are 19 and 16, so the output is "TQ==".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view symbols = text.substr(0, text.size() - padding);
  // Runs before the padding checks, so "A=B=" reports byte 61 at offset 1 rather than bad padding.
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(symbols[i]);
    if (kSymbolValues[byte] == 0xFF) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, i));
  }
  if (padding > 2) return std::unexpected(std::string("Invalid padding"));
  const size_t tail = symbols.size() % 4;
  // One leftover symbol carries 6 bits, too few for a byte.
  if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  const size_t expected_padding = tail == 0 ? 0 : 4 - tail;
  if (padding != expected_padding) return std::unexpected(std::string("Invalid padding"));

  std::vector<uint8_t> out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : symbols) {
    bits = (bits << 6) | kSymbolValues[static_cast<uint8_t>(c)];
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two leftover symbols hold 12 bits, of which the low 4 are dropped: "TQ" gives 19 * 64 + 16 =
  // 1232, and 1232 >> 4 = 77. Three hold 18 bits, giving two bytes and dropping 2.
  if (count == 2) {
    out.push_back(static_cast<uint8_t>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return out;
}

}  // namespace tolv
