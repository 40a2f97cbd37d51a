// Rows to group ids, in one pass over typed key columns.
//
// Groups are numbered in the order of their first rows, so grouped output
// is deterministic. Two rows share a group when every key pair is equal:
// null equals null, floats by IEEE equality with hashes by bit pattern (a
// NaN key is a group of its own per row; +0.0 and -0.0 are two groups),
// and the classes of key_column.h otherwise.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <vector>

#include "core/processor/join/key_column.h"

namespace tolv::processor {

struct GroupIndex {
  std::vector<uint32_t> group_of_row;  // one per row
  std::vector<uint32_t> first_row;     // one per group
};

// `keys` all have `rows` entries; without keys every row is group 0 (and
// there is one group even without rows).
GroupIndex group_rows(const std::vector<KeyColumn>& keys, uint32_t rows);

// The hash of a row's key cells, null cells included; rows of one group
// hash alike. Fixed within a process.
uint64_t group_row_hash(const std::vector<KeyColumn>& keys, uint32_t row);
// True when rows `a` and `b` belong to one group.
bool same_group(const std::vector<KeyColumn>& keys, uint32_t a, uint32_t b);

}  // namespace tolv::processor
