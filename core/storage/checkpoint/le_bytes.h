// Little-endian integers of the checkpoint's own files (the page journal and
// the checked manifest): `width` low bytes of a value, lowest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolv::le_bytes {

inline void put(std::vector<uint8_t>& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t get(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return v;
}

}  // namespace tolv::le_bytes
