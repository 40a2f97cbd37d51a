// One column's values for the rows of a node group, with the zone map
// (minimum and maximum of the non-null values) that lets scans skip the
// whole group for a simple comparison.
//
// Zone maps only widen: a value written over the minimum or maximum leaves
// the old bound in place, so the bounds always enclose every stored value.
// NaN never becomes a bound (no other value compares with it, so it would
// pin both bounds for good); a chunk that has held a NaN remembers it, and
// the operators a NaN could satisfy ("!=", "<>", ">", ">=") then never skip.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/errors.h"
#include "core/common/value.h"

namespace tolv {

inline constexpr uint64_t kNodeGroupCapacity = 4096;

// The order of two values of one kind: none when the kinds differ, when
// either is NaN, or for kinds without an order (Null, Blob, Interval, Json,
// DTime, Union, List, Map, Struct).
std::optional<std::strong_ordering> compare_same_kind(const Value& a, const Value& b);

struct ZoneMap {
  std::optional<Value> min;
  std::optional<Value> max;
  bool has_nan = false;

  // Widens the bounds for one appended or written value; Null changes
  // nothing, a value not comparable with the bounds changes nothing.
  void update(const Value& value);
  // The same as `update` on each value in order, without copying a value
  // that is only a bound for a while.
  void update_range(std::span<const Value> values);

  // True when no value of the chunk can satisfy `value <op> constant`.
  // Operators: "=", "==", "!=", "<>", "<", "<=", ">", ">="; any other text
  // never skips, nor does a constant of another kind than the bounds.
  bool can_skip(std::string_view op, const Value& constant) const;
};

class ColumnChunk {
 public:
  ColumnChunk();  // empty, room reserved for a full group

  const ZoneMap& zone_map() const { return zone_map_; }
  const std::vector<Value>& values() const { return values_; }
  size_t size() const { return values_.size(); }
  uint64_t capacity() const { return capacity_; }

  // Widens the zone map and appends.
  void append(Value value);

  // Appends a run of values: `fill` only appends to the list it is given
  // (room for a full group is already reserved); the zone map then widens
  // over the new values as `append` would, one by one.
  template <typename Fill>
  void append_many(Fill&& fill) {
    const size_t from = values_.size();
    fill(values_);
    zone_map_.update_range(std::span<const Value>(values_).subspan(from));
  }

  // Overwrites the value at `index`; StorageError::Page "ColumnChunk index
  // {} out of bounds (len={})" when index >= size().
  std::expected<void, StorageError> set(size_t index, Value value);

  // Moves the values out, releasing their room; the zone map stays.
  std::vector<Value> take_values();

  // Puts back values taken by `take_values` (a failed spill); the zone map
  // already covers them.
  void restore_values(std::vector<Value> values) { values_ = std::move(values); }

  // A chunk rebuilt from `values` (zone map recomputed, capacity at least a
  // full group).
  static ColumnChunk from_values(std::vector<Value> values);

 private:
  ZoneMap zone_map_;
  std::vector<Value> values_;
  uint64_t capacity_ = kNodeGroupCapacity;
};

}  // namespace tolv
