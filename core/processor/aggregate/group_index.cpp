#include "core/processor/aggregate/group_index.h"

#include <limits>

#include <absl/container/flat_hash_map.h>

namespace tolv::processor {

namespace {

constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();

}  // namespace

uint64_t group_row_hash(const std::vector<KeyColumn>& keys, uint32_t row) {
  uint64_t h = 0x2545f4914f6cdd1dULL;
  for (const KeyColumn& k : keys) {
    const uint64_t part = k.is_null(row) ? 0x9e3779b97f4a7c15ULL : k.hash(row);
    h = (h ^ part) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return h;
}

bool same_group(const std::vector<KeyColumn>& keys, uint32_t a, uint32_t b) {
  for (const KeyColumn& k : keys) {
    const bool na = k.is_null(a);
    const bool nb = k.is_null(b);
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    if (!k.equal(a, k, b)) return false;
  }
  return true;
}

GroupIndex group_rows(const std::vector<KeyColumn>& keys, uint32_t rows) {
  GroupIndex index;
  if (keys.empty()) {
    index.group_of_row.assign(rows, 0);
    index.first_row.push_back(0);
    return index;
  }
  index.group_of_row.resize(rows);
  absl::flat_hash_map<uint64_t, uint32_t> head;  // hash -> newest group with it
  std::vector<uint32_t> next;                     // group -> older group of the same hash
  for (uint32_t r = 0; r < rows; ++r) {
    const uint64_t h = group_row_hash(keys, r);
    auto [it, inserted] = head.try_emplace(h, kEnd);
    uint32_t g = it->second;
    while (g != kEnd && !same_group(keys, index.first_row[g], r)) g = next[g];
    if (g == kEnd) {
      g = static_cast<uint32_t>(index.first_row.size());
      index.first_row.push_back(r);
      next.push_back(it->second);
      it->second = g;
    }
    index.group_of_row[r] = g;
  }
  return index;
}

}  // namespace tolv::processor
