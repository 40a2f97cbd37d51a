// The data page of a column file.
//
// Every page of a column file has this layout (little-endian; P is the
// page size, 8192 in practice):
//
//   offset          size      field
//   0               4         value count n, 0..256
//   4 + 4i          4         end offset of value i (i = 0..255), relative
//                             to byte 1028; slots i >= n are 0
//   1028            P - 1028  the stored values back to back: value i
//                             occupies [1028 + start(i), 1028 + end(i)),
//                             start(0) = 0, start(i) = end(i - 1)
//
// A page holds at most 256 values and P - 1028 bytes of them; a page of
// zeros is an empty page. These helpers read and write the header of a
// page image held in memory; they never look past the span they are given
// (the caller checks `size() >= kPageHeaderSize` first).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace tolv {

inline constexpr uint64_t kMaxValuesPerPage = 256;
inline constexpr uint64_t kPageHeaderSize = 4 + kMaxValuesPerPage * 4;  // 1028

inline uint32_t load_u32_le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the engine runs on little-endian hosts only
}
inline void store_u32_le(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The value count n of a page (bytes 0..4).
inline uint32_t page_value_count(std::span<const uint8_t> page) { return load_u32_le(page.data()); }

// The end offset of value i (relative to the data area); `i` < 256.
inline uint32_t page_end_offset(std::span<const uint8_t> page, uint64_t i) { return load_u32_le(page.data() + 4 + 4 * i); }

// Bytes of values stored in a page holding n values: end(n - 1), 0 for an
// empty page. `n` <= 256.
inline uint32_t page_used_bytes(std::span<const uint8_t> page, uint64_t n) {
  return n == 0 ? 0 : page_end_offset(page, n - 1);
}

}  // namespace tolv
