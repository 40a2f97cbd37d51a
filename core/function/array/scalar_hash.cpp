/*
 * Gives a Value a 64-bit hash by switching on its kind: fixed-size scalars pass through the mixer,
 * texts are folded in 8-byte pieces, and lists recurse over their elements. Each fold multiplies
 * the running hash before the xor, so the order of pieces or elements counts.
 */
#include "core/function/array/scalar_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace tolv {
namespace {

constexpr uint64_t kMixMultiplier = 0xd6e8feb86659fd93ULL;
constexpr uint64_t kCombineMultiplier = 0xbf58476d1ce4e5b9ULL;

}  // namespace

uint64_t hash_mix(uint64_t x) {
  x = (x ^ (x >> 32)) * kMixMultiplier;
  x = (x ^ (x >> 32)) * kMixMultiplier;
  return x ^ (x >> 32);
}

uint64_t text_hash(std::string_view bytes) {
  uint64_t h = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += 8) {
    const size_t n = std::min<size_t>(8, bytes.size() - pos);
    uint64_t piece = 0;
    // The step through uint8_t keeps bytes from 0x80 up from sign-extending over the higher ones;
    // "abc" gives 0x636261.
    for (size_t i = 0; i < n; ++i) piece |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos + i])) << (8 * i);
    h = (h * kCombineMultiplier) ^ hash_mix(piece);
  }
  return h;
}

uint64_t scalar_hash(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return ~uint64_t{0};  // -1
    case ValueKind::Bool: return hash_mix(value.as_bool() ? 1 : 0);
    case ValueKind::Int64: return hash_mix(static_cast<uint64_t>(value.as_int64()));
    case ValueKind::Int32: return hash_mix(static_cast<uint64_t>(static_cast<int64_t>(value.as_int32())));
    case ValueKind::Double: {
      const double d = value.as_double();
      // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the bits would
      // separate them.
      return d == 0.0 ? 0 : hash_mix(std::bit_cast<uint64_t>(d));
    }
    case ValueKind::String: return text_hash(value.as_string());
    case ValueKind::List: {
      uint64_t h = 0;
      for (const Value& e : value.as_list()) h = (h * kCombineMultiplier) ^ scalar_hash(e);
      return h;
    }
    default: return text_hash(value.to_debug_string());
  }
}

}  // namespace tolv
