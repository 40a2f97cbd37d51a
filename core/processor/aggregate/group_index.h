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

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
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
  uint64_t hash(uint32_t row) const;
  // True when rows `a` and `b` belong to one group.
  bool same_group(uint32_t a, uint32_t b) const;

 private:
  bool null_int(uint32_t row) const;

  std::vector<std::shared_ptr<arrow::Array>> arrays_;  // held for the pointers below
  std::vector<KeyColumn> columns_;                     // unless the single Int64 key below
  // A single Int64 key: its values and validity bitmap (null when none).
  const int64_t* ints_ = nullptr;
  const uint8_t* validity_ = nullptr;
  int64_t offset_ = 0;
};

// Groups chained by key hash, newest first.
class GroupTable {
 public:
  // The group of `row` (whose key hash is `hash`) among the groups whose
  // first rows are `first`; when none matches, a new group, appended to
  // `first`, and `added` is set.
  uint32_t find_or_add(const GroupKeys& keys, uint64_t hash, uint32_t row, std::vector<uint32_t>& first, bool& added) {
    auto [it, inserted] = head_.try_emplace(hash, kNoGroup);
    uint32_t g = it->second;
    while (g != kNoGroup && !keys.same_group(first[g], row)) g = older_[g];
    added = g == kNoGroup;
    if (added) {
      g = static_cast<uint32_t>(first.size());
      first.push_back(row);
      older_.push_back(it->second);
      it->second = g;
    }
    return g;
  }

 private:
  static constexpr uint32_t kNoGroup = UINT32_MAX;

  absl::flat_hash_map<uint64_t, uint32_t> head_;  // hash -> newest group with it
  std::vector<uint32_t> older_;                    // group -> older group of the same hash
};

// `keys` all have `rows` entries; without keys every row is group 0 (and
// there is one group even without rows).
GroupIndex group_rows(const GroupKeys& keys, uint32_t rows);

}  // namespace tolv::processor
