#include "core/parser/parse_tree.h"

namespace tolv::parser {

namespace {

// Queues up to this many entries (48 KiB) are kept for the next parse.
constexpr std::uint32_t kKeptTokens = 4096;

// Two: a parse whose queue holds remembered calls flattens it into a second
// queue while the first is still in use.
thread_local TokenBuffer spare_tokens[2];

}  // namespace

TokenBuffer token_buffer(std::uint32_t capacity) {
  for (TokenBuffer& spare : spare_tokens) {
    if (spare.data != nullptr && spare.capacity >= capacity) {
      TokenBuffer buffer = std::move(spare);
      spare.capacity = 0;
      buffer.size = 0;
      return buffer;
    }
  }
  TokenBuffer buffer;
  buffer.data = std::make_unique_for_overwrite<TokenEntry[]>(capacity);
  buffer.capacity = capacity;
  return buffer;
}

void give_back(TokenBuffer buffer) {
  if (buffer.data == nullptr || buffer.capacity > kKeptTokens) return;
  // The smaller spare gives way to a larger buffer.
  TokenBuffer& smaller =
      spare_tokens[0].capacity <= spare_tokens[1].capacity ? spare_tokens[0] : spare_tokens[1];
  if (buffer.capacity <= smaller.capacity) return;
  smaller = std::move(buffer);
}

}  // namespace tolv::parser
