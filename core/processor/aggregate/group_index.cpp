/*
 * Numbers rows by group: GroupKeys reads a lone Int64 key straight from its array or wraps the
 * keys in typed columns, and group_rows looks up each row's hash in a GroupTable.
 */
#include "core/processor/aggregate/group_index.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

namespace tolv::processor {

GroupKeys::GroupKeys(const std::vector<std::shared_ptr<arrow::Array>>& arrays) : arrays_(arrays) {
  if (arrays.size() == 1 && arrays[0]->type_id() == arrow::Type::INT64) {
    const auto& ints = static_cast<const arrow::Int64Array&>(*arrays[0]);
    ints_ = ints.raw_values();
    validity_ = ints.null_count() > 0 ? ints.null_bitmap_data() : nullptr;
    // Needed for the bitmap only: raw_values() already points past the array's offset,
    // null_bitmap_data() does not.
    offset_ = ints.offset();
    return;
  }
  columns_.reserve(arrays.size());
  for (const auto& array : arrays) columns_.emplace_back(array);
}

uint64_t GroupKeys::hash_columns(uint32_t row) const {
  uint64_t h = 0x2545f4914f6cdd1dULL;
  for (const KeyColumn& k : columns_) {
    const uint64_t part = k.is_null(row) ? 0x9e3779b97f4a7c15ULL : k.hash(row);
    // Multiplying after each column makes the hash depend on column order, so keys (1, 2) and (2,
    // 1) normally differ.
    h = (h ^ part) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return h;
}

bool GroupKeys::same_columns(uint32_t a, uint32_t b) const {
  for (const KeyColumn& k : columns_) {
    const bool na = k.is_null(a);
    const bool nb = k.is_null(b);
    // Nulls are settled first, so equal only ever compares two present cells.
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    if (!k.equal(a, k, b)) return false;
  }
  return true;
}

GroupIndex group_rows(const GroupKeys& keys, uint32_t rows) {
  GroupIndex index;
  if (keys.empty()) {
    index.group_of_row.assign(rows, 0);
    index.first_row.push_back(0);
    return index;
  }
  index.group_of_row.resize(rows);
  GroupTable table;
  bool added = false;
  for (uint32_t r = 0; r < rows; ++r) index.group_of_row[r] = table.find_or_add(keys, keys.hash(r), r, index.first_row, added);
  return index;
}

}  // namespace tolv::processor
