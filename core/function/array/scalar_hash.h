// `scalar_hash`: the 64-bit hash behind the `hash` function. Its numbers
// are visible to users (and may be stored by them), so the algorithm is
// fixed: it is not `Value::hash`, which may change with the storage.
//
//   hash_mix(x): twice x = (x ^ (x >> 32)) * 0xd6e8feb86659fd93, then
//                x ^ (x >> 32), wrapping.
//   Null -1; Bool hash_mix(0 or 1); Int64 hash_mix of its bits; Int32
//   sign-extended first; Double 0 for 0.0 and -0.0, else hash_mix of its
//   bits (NaN included); String the text hash of its bytes; List
//   h = h * 0xbf58476d1ce4e5b9 ^ scalar_hash(e) over the elements from 0;
//   every other kind the text hash of its debug text.
//   Text hash: h = h * 0xbf58476d1ce4e5b9 ^ hash_mix(piece) from 0 over the
//   8-byte pieces read little-endian (the last one zero-filled).
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/value.h"

namespace tolv {

uint64_t hash_mix(uint64_t x);
uint64_t text_hash(std::string_view bytes);
uint64_t scalar_hash(const Value& value);

}  // namespace tolv
