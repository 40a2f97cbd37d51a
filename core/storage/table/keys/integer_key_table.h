// `IntegerKeyTable`: the integer side of a node table's primary-key map,
// from a signed 64-bit key to its row.
//
// A table of every key of a large table costs far less here than in a
// general hash map: each slot holds a key and its row side by side (12
// bytes, so that a look-up reads one place, not one in each of two arrays),
// probed linearly from a slot spread over the whole array (any capacity,
// not only powers of two), at most three quarters full. Rows of 2^32 - 1
// and beyond (never reached by tables that fit in memory, but kept all the
// same) are held apart in a small map, their slot marking them so; the key
// INT64_MIN, whose bits mark a free slot, is held apart too.
//
// Keys entered one after another with consecutive rows (0, 1, 2, ... at
// rows 0, 1, 2, ..., as a load of a sorted key column enters them) are
// also described by one run: key `run_key_ + i` is at row `run_row_ + i`
// for every i below `run_length_`. The run only repeats what the slots
// hold, so a look-up of a key inside it is answered by arithmetic instead
// of a probe (a cache miss at random into a large array). The slots stay
// complete; a change that would make the run say otherwise cuts it first
// (never allocating), and keys past a cut are found by probing as before.
//
// Growth and `reserve` build the new array before they drop the old one,
// so a failed allocation throws `std::bad_alloc` with the table unchanged;
// a table made with room for n keys takes n inserts without allocating.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tolv {

class IntegerKeyTable {
 public:
  IntegerKeyTable() = default;
  // A table that takes `room` keys without growing.
  explicit IntegerKeyTable(size_t room) { reserve(room); }
  IntegerKeyTable(const IntegerKeyTable& other)
      : slots_(copy_of(other.slots_, other.capacity_)),
        capacity_(other.capacity_),
        size_(other.size_),
        room_(other.room_),
        min_key_row_(other.min_key_row_),
        wide_rows_(other.wide_rows_),
        run_key_(other.run_key_),
        run_row_(other.run_row_),
        run_length_(other.run_length_) {}
  IntegerKeyTable& operator=(const IntegerKeyTable& other) {
    if (this != &other) *this = IntegerKeyTable(other);
    return *this;
  }
  IntegerKeyTable(IntegerKeyTable&&) noexcept = default;
  IntegerKeyTable& operator=(IntegerKeyTable&&) noexcept = default;

  size_t size() const { return size_; }

  // Room for `entries` keys in all without growing.
  void reserve(size_t entries) {
    if (entries > room_) rehash(entries);
  }

  std::optional<uint64_t> find(int64_t key) const {
    if (key == kFree) return min_key_row_;
    if (const uint64_t at = run_offset(key); at < run_length_) return run_row_ + at;
    if (capacity_ == 0) return std::nullopt;
    for (size_t i = home(key);; i = next(i)) {
      if (slots_[i].key == key) return row_at(i, key);
      if (slots_[i].key == kFree) return std::nullopt;
    }
  }

  // Enters the key unless it is there; false (nothing changed) when it is.
  bool try_emplace(int64_t key, uint64_t row) {
    if (key == kFree) {
      if (min_key_row_) return false;
      min_key_row_ = row;
      ++size_;
      return true;
    }
    if (size_ + 1 > room_) rehash(std::max<size_t>(room_ * 2, 16));
    size_t i = home(key);
    for (; slots_[i].key != kFree; i = next(i)) {
      if (slots_[i].key == key) return false;
    }
    slots_[i].key = key;
    set_row(i, key, row);
    // The first key starts the run; the key and row right after its end
    // lengthen it (the key was not in the table, so nothing else holds it).
    if (size_ == (min_key_row_ ? 1 : 0)) {
      run_key_ = key;
      run_row_ = row;
      run_length_ = 1;
    } else if (run_length_ != 0 && run_offset(key) == run_length_ && row == run_row_ + run_length_) {
      ++run_length_;
    }
    ++size_;
    return true;
  }

  // Enters the key, replacing the row of one that is there.
  void insert_or_assign(int64_t key, uint64_t row) {
    if (key == kFree) {
      if (!min_key_row_) ++size_;
      min_key_row_ = row;
      return;
    }
    if (const uint64_t at = run_offset(key); at < run_length_ && row != run_row_ + at) cut_run(at);
    if (capacity_ != 0) {
      for (size_t i = home(key); slots_[i].key != kFree; i = next(i)) {
        if (slots_[i].key != key) continue;
        if (slots_[i].row == kWideRow) wide_rows_.erase(key);
        set_row(i, key, row);
        return;
      }
    }
    try_emplace(key, row);
  }

  void erase(int64_t key) {
    if (key == kFree) {
      if (min_key_row_) --size_;
      min_key_row_.reset();
      return;
    }
    if (capacity_ == 0) return;
    size_t i = home(key);
    for (; slots_[i].key != key; i = next(i)) {
      if (slots_[i].key == kFree) return;
    }
    if (const uint64_t at = run_offset(key); at < run_length_) cut_run(at);
    if (slots_[i].row == kWideRow) wide_rows_.erase(key);
    --size_;
    // The keys after the hole that would no longer be found from their home
    // slot move back into it, one by one, until a free slot ends the run.
    for (size_t j = next(i);; j = next(j)) {
      if (slots_[j].key == kFree) break;
      const size_t h = home(slots_[j].key);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].key = kFree;
  }

  // Enters every (key, row) pair as `insert_or_assign` one by one would (a
  // later pair replaces the row of an earlier one with the same key), with
  // room made first. The pairs are taken in the order of the slots their
  // keys start from, so that the slots are walked about once instead of
  // probed at random; pairs of one key keep their order.
  void assign_all(std::span<const std::pair<int64_t, uint64_t>> pairs) {
    const bool was_empty = size_ == 0;
    reserve(size_ + pairs.size());
    enter_all(pairs);
    // Consecutive keys at consecutive rows into an empty table: one run.
    if (was_empty && !pairs.empty() && pairs.front().first != kFree && consecutive(pairs)) {
      run_key_ = pairs.front().first;
      run_row_ = pairs.front().second;
      run_length_ = pairs.size();
    }
  }
  // Fetches the first slot a key's probe reads, key and row (its last
  // byte too: one slot in eight spans two cache lines).
  void prefetch(int64_t key) const {
    if (capacity_ == 0 || run_offset(key) < run_length_) return;
    const auto* slot = reinterpret_cast<const char*>(slots_.get() + home(key));
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + sizeof(Slot) - 1);
  }

 private:
  static constexpr int64_t kFree = std::numeric_limits<int64_t>::min();
  // Fewer pairs than this are entered in their own order; more than 2^32
  // would not fit the sort's positions.
  static constexpr size_t kSortedAssignMin = 4096;
  static constexpr uint32_t kWideRow = std::numeric_limits<uint32_t>::max();

  // A key and its row, packed to 12 bytes (read only by value, never
  // through a pointer to a member).
  struct __attribute__((packed, aligned(4))) Slot {
    int64_t key;
    uint32_t row;
  };
  static_assert(sizeof(Slot) == 12);

  // assign_all's entering of the pairs, room made.
  void enter_all(std::span<const std::pair<int64_t, uint64_t>> pairs) {
    if (pairs.size() < kSortedAssignMin || pairs.size() > std::numeric_limits<uint32_t>::max()) {
      for (const auto& [key, row] : pairs) insert_or_assign(key, row);
      return;
    }
    // A stable counting sort by the top bits of the key's hash, which
    // order the home slots.
    constexpr unsigned kBits = 12;
    std::vector<uint32_t> starts((size_t{1} << kBits) + 1, 0);
    for (const auto& pair : pairs) ++starts[(mix(pair.first) >> (64 - kBits)) + 1];
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<uint32_t> order(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) order[starts[mix(pairs[i].first) >> (64 - kBits)]++] = static_cast<uint32_t>(i);
    // The pairs are read out of order: each is fetched a few turns ahead.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) __builtin_prefetch(&pairs[order[i + kAhead]]);
      insert_or_assign(pairs[order[i]].first, pairs[order[i]].second);
    }
  }

  // Whether pair i holds the first pair's key and row plus i, the keys
  // not running past the largest one.
  static bool consecutive(std::span<const std::pair<int64_t, uint64_t>> pairs) {
    const auto [key, row] = pairs.front();
    if (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - static_cast<uint64_t>(key) < pairs.size() - 1) {
      return false;
    }
    for (size_t i = 1; i < pairs.size(); ++i) {
      if (static_cast<uint64_t>(pairs[i].first) - static_cast<uint64_t>(key) != i || pairs[i].second != row + i) {
        return false;
      }
    }
    return true;
  }

  // The key's place in the run (run_length_ or more when outside it). The
  // run never holds kFree, so it never wraps past the largest key.
  uint64_t run_offset(int64_t key) const { return static_cast<uint64_t>(key) - static_cast<uint64_t>(run_key_); }
  // Keeps the run's keys before place `at`, or the keys after it when `at`
  // is its first: what the run says stays true once key `at` changes.
  void cut_run(uint64_t at) {
    if (at == 0 && run_length_ > 1) {
      ++run_key_;
      ++run_row_;
      --run_length_;
    } else {
      run_length_ = at;
    }
  }

  template <typename T>
  static std::unique_ptr<T[]> copy_of(const std::unique_ptr<T[]>& from, size_t count) {
    if (!from) return nullptr;
    auto out = std::make_unique_for_overwrite<T[]>(count);
    std::copy(from.get(), from.get() + count, out.get());
    return out;
  }

  static uint64_t mix(int64_t key) {
    auto h = static_cast<uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }
  size_t home(int64_t key) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(mix(key)) * capacity_) >> 64);
  }
  size_t next(size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }

  std::optional<uint64_t> row_at(size_t i, int64_t key) const {
    const uint32_t row = slots_[i].row;
    if (row != kWideRow) return row;
    auto it = wide_rows_.find(key);
    return it == wide_rows_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
  void set_row(size_t i, int64_t key, uint64_t row) {
    if (row < kWideRow) {
      slots_[i].row = static_cast<uint32_t>(row);
    } else {
      slots_[i].row = kWideRow;
      wide_rows_.insert_or_assign(key, row);
    }
  }

  // A new slot array with room for `entries` keys (never fewer than held);
  // the keys move across, and the old array goes only once that is done.
  void rehash(size_t entries) {
    entries = std::max(entries, size_);
    const size_t capacity = entries + entries / 3 + 1;
    auto slots = std::make_unique_for_overwrite<Slot[]>(capacity);
    for (size_t k = 0; k < capacity; ++k) slots[k].key = kFree;
    std::swap(slots_, slots);
    const size_t old_capacity = std::exchange(capacity_, capacity);
    room_ = entries;
    for (size_t k = 0; k < old_capacity; ++k) {
      const Slot slot = slots[k];
      if (slot.key == kFree) continue;
      size_t i = home(slot.key);
      while (slots_[i].key != kFree) i = next(i);
      slots_[i] = slot;
    }
  }

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  // Keys the slots take before they grow (three quarters of the slots).
  size_t room_ = 0;
  std::optional<uint64_t> min_key_row_;
  absl::flat_hash_map<int64_t, uint64_t> wide_rows_;
  // The run (see the top); empty when run_length_ is 0.
  int64_t run_key_ = 0;
  uint64_t run_row_ = 0;
  uint64_t run_length_ = 0;
};

}  // namespace tolv
