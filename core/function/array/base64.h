// Standard Base64 (RFC 4648 alphabet A-Z a-z 0-9 + /, "=" padding).
//
// `decode_base64` accepts exactly the padded form: whole groups of four
// characters, the last of which may end in "=" or "==". Bits below the last
// whole byte are ignored. Failures describe the first fault found:
//   "Invalid symbol {byte}, offset {offset}."  a byte outside the alphabet,
//       or "=" before the padding at the end (offset 0-based, byte decimal)
//   "Invalid input length: {length}"  symbols that cannot end a group
//       (4k + 1 of them), the length being the text's
//   "Invalid padding"  more than two "=", or padding that does not fill
//       the last group exactly (missing or extra)
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

std::string encode_base64(const std::vector<uint8_t>& bytes);
std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace tolv
