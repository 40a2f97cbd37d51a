// An open-addressing map from 64-bit keys to 32-bit values, for the rule
// outcomes a parse remembers.
//
// Keys are any value except kNoKey; a key is inserted at most once (the parse
// looks a key up before it computes and inserts the outcome).  The table
// doubles when half full, so inserts cost amortised constant time and no
// allocation happens per lookup.  Not thread-safe; one table serves one parse.
#pragma once

#include <cstdint>
#include <vector>

namespace tolv::parser {

class MemoTable {
 public:
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

  bool empty() const { return size_ == 0; }

  // The value stored under `key`, or kAbsent.
  std::uint32_t find(std::uint64_t key) const {
    if (size_ == 0) return kAbsent;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == kNoKey) return kAbsent;
    }
  }

  // Slots allocated; clear() keeps them for the next parse.
  std::size_t capacity() const { return keys_.size(); }
  // Empties the table, keeping its slots.
  void clear();

  // Stores `value` under `key`, which must not be present yet.
  // Throws std::bad_alloc when the table cannot grow.
  void insert(std::uint64_t key, std::uint32_t value);

 private:
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void rehash(std::size_t capacity);

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace tolv::parser
