// Rows to group ids, in one pass over typed key columns.
//
// Groups are numbered in the order of their first rows, so grouped output
// is deterministic. Two rows share a group when every key pair is equal:
// null equals null, floats by IEEE equality with hashes by bit pattern (a
// NaN key is a group of its own per row; +0.0 and -0.0 are two groups),
// and the classes of key_column.h otherwise.
//
// A single Int64 key is read in place from its array; other keys through
// `KeyColumn`.
//
// Thread safety: `GroupKeys` is immutable after construction and may be
// read from many threads; `group_rows` is a pure function.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/processor/join/key_column.h"

namespace tolv::processor {

struct GroupIndex {
  std::vector<uint32_t> group_of_row;  // one per row
  std::vector<uint32_t> first_row;     // one per group
};

// The group keys of one input, one array per key, all of one length.
class GroupKeys {
 public:
  explicit GroupKeys(const std::vector<std::shared_ptr<arrow::Array>>& arrays);

  bool empty() const { return arrays_.empty(); }
  // The hash of a row's key cells, null cells included; rows of one group
  // hash alike. Fixed within a process.
  uint64_t hash(uint32_t row) const {
    if (ints_ == nullptr) return hash_columns(row);
    if (null_int(row)) return 0x9e3779b97f4a7c15ULL;
    // A full-avalanche mix, so the top bits (the aggregation shard) vary.
    uint64_t x = static_cast<uint64_t>(ints_[row]);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
  }
  // True when equal hashes alone make two rows one group: a single Int64
  // key without nulls, whose hash is a bijection of the value.
  bool hash_decides() const { return ints_ != nullptr && validity_ == nullptr; }
  // True when rows `a` and `b` belong to one group.
  bool same_group(uint32_t a, uint32_t b) const {
    if (ints_ == nullptr) return same_columns(a, b);
    const bool na = null_int(a);
    const bool nb = null_int(b);
    return na || nb ? na == nb : ints_[a] == ints_[b];
  }

 private:
  // Inline for the single Int64 key, which the grouping loops call per row.
  bool null_int(uint32_t row) const {
    if (validity_ == nullptr) return false;
    const uint64_t bit = static_cast<uint64_t>(offset_) + row;
    return ((validity_[bit / 8] >> (bit % 8)) & 1) == 0;
  }
  uint64_t hash_columns(uint32_t row) const;
  bool same_columns(uint32_t a, uint32_t b) const;

  std::vector<std::shared_ptr<arrow::Array>> arrays_;  // held for the pointers below
  std::vector<KeyColumn> columns_;                     // unless the single Int64 key below
  // A single Int64 key: its values and validity bitmap (null when none).
  const int64_t* ints_ = nullptr;
  const uint8_t* validity_ = nullptr;
  int64_t offset_ = 0;
};

// Groups by key hash in an open-addressing table: one slot per group,
// found by its hash and then its key (groups of one hash take neighbouring
// slots). Kept at most half full.
class GroupTable {
 public:
  GroupTable() = default;
  // Room for `groups` groups before the first regrowth.
  explicit GroupTable(size_t groups) {
    while ((groups_ + groups) * 2 > slots_.size()) grow();
  }

  // The group of `row` (whose key hash is `hash`) among the groups whose
  // first rows are `first`; when none matches, a new group, appended to
  // `first`, and `added` is set.
  uint32_t find_or_add(const GroupKeys& keys, uint64_t hash, uint32_t row, std::vector<uint32_t>& first, bool& added) {
    if (keys.hash_decides()) return find_or_add_as<true>(keys, hash, row, first, added);
    return find_or_add_as<false>(keys, hash, row, first, added);
  }

 private:
  template <bool kHashDecides>
  uint32_t find_or_add_as(const GroupKeys& keys, uint64_t hash, uint32_t row, std::vector<uint32_t>& first,
                          bool& added) {
    if ((groups_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.group == kNoGroup) {
        slot.hash = hash;
        slot.group = static_cast<uint32_t>(first.size());
        first.push_back(row);
        ++groups_;
        added = true;
        return slot.group;
      }
      if (slot.hash == hash && (kHashDecides || keys.same_group(first[slot.group], row))) {
        added = false;
        return slot.group;
      }
    }
  }

  static constexpr uint32_t kNoGroup = UINT32_MAX;
  struct Slot {
    uint64_t hash = 0;
    uint32_t group = kNoGroup;
  };

  // The first slot to try: the hash's top bits after a multiplicative mix.
  size_t home(uint64_t hash) const { return static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t size = old.empty() ? 16 : old.size() * 2;
    slots_.assign(size, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.group == kNoGroup) continue;
      size_t i = home(slot.hash);
      while (slots_[i].group != kNoGroup) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  size_t groups_ = 0;  // groups held
};

// `keys` all have `rows` entries; without keys every row is group 0 (and
// there is one group even without rows).
GroupIndex group_rows(const GroupKeys& keys, uint32_t rows);

}  // namespace tolv::processor
