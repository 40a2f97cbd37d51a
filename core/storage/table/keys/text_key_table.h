// `TextKeyTable`: the text side of a node table's primary-key map, from a
// key's text to its row.
//
// The texts are not kept one string each: their bytes lie back to back in
// blocks the table owns (an arena), and the hash map's keys are views into
// them. A table of a million keys is then a few large blocks and one slot
// array, not a million small heap strings to allocate at open and free at
// close. Blocks never move or shrink while the table holds them, so a view
// stays valid as the table grows; moving the table moves the blocks along
// with the views into them.
//
// An erased key's bytes stay in their block (dead) until dead bytes
// outweigh live ones (and are more than `kCompactMinBytes`): then the live
// keys are copied into one fresh block and the old blocks go, so memory
// stays proportional to the keys held whatever the pattern of inserts and
// erases.
//
// A failed allocation throws `std::bad_alloc`: a block is allocated before
// anything changes, so the table is unchanged then (the map's own growth
// follows absl's rules, see map_room.h; a table made with room for n keys
// and b bytes takes them without allocating).
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "core/storage/table/map_room.h"

namespace tolv {

class TextKeyTable {
 public:
  TextKeyTable() = default;
  // A table that takes `room` keys of `bytes` bytes in all without
  // allocating.
  TextKeyTable(size_t room, size_t bytes) : map_(map_with_room<Map>(room)) { add_block(bytes); }
  TextKeyTable(const TextKeyTable& other) : map_(map_with_room<Map>(other.map_.size())) {
    add_block(other.live_bytes_);
    for (const auto& [text, row] : other.map_) map_.emplace(keep(view(text)), row);
  }
  TextKeyTable& operator=(const TextKeyTable& other) {
    if (this != &other) *this = TextKeyTable(other);
    return *this;
  }
  TextKeyTable(TextKeyTable&& other) noexcept { swap(other); }
  TextKeyTable& operator=(TextKeyTable&& other) noexcept {
    TextKeyTable moved(std::move(other));
    swap(moved);
    return *this;
  }

  size_t size() const { return map_.size(); }
  // Room for `entries` keys in all without growing the map.
  void reserve(size_t entries) { map_.reserve(entries); }

  std::optional<uint64_t> find(std::string_view text) const {
    auto it = map_.find(as_absl(text));
    return it == map_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
  // Enters the key unless it is there; false (nothing changed) when it is.
  bool try_emplace(std::string_view text, uint64_t row) {
    if (map_.contains(as_absl(text))) return false;
    map_.emplace(keep(text), row);
    return true;
  }
  // Enters the key, replacing the row of one that is there.
  void insert_or_assign(std::string_view text, uint64_t row) {
    if (auto it = map_.find(as_absl(text)); it != map_.end()) {
      it->second = row;
      return;
    }
    map_.emplace(keep(text), row);
  }
  void erase(std::string_view text) {
    auto it = map_.find(as_absl(text));
    if (it == map_.end()) return;
    const size_t bytes = it->first.size();
    map_.erase(it);
    live_bytes_ -= bytes;
    dead_bytes_ += bytes;
    if (dead_bytes_ > live_bytes_ && dead_bytes_ >= kCompactMinBytes) compact();
  }
  void prefetch(std::string_view text) const { map_.prefetch(as_absl(text)); }

  // Bytes of the keys held, and of erased keys not yet given back.
  size_t live_bytes() const { return live_bytes_; }
  size_t dead_bytes() const { return dead_bytes_; }

  // Dead bytes below this are never worth a copy of the live ones.
  static constexpr size_t kCompactMinBytes = size_t{1} << 20;

 private:
  using Map = absl::flat_hash_map<absl::string_view, uint64_t>;
  // Bytes of a block made for keys entered one at a time.
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  static absl::string_view as_absl(std::string_view text) { return absl::string_view(text.data(), text.size()); }
  static std::string_view view(absl::string_view text) { return std::string_view(text.data(), text.size()); }

  void swap(TextKeyTable& other) noexcept {
    std::swap(map_, other.map_);
    std::swap(blocks_, other.blocks_);
    std::swap(free_, other.free_);
    std::swap(free_left_, other.free_left_);
    std::swap(live_bytes_, other.live_bytes_);
    std::swap(dead_bytes_, other.dead_bytes_);
  }

  // Makes a block of `bytes` bytes the one keys are copied into (the rest
  // of the previous one is left unused).
  void add_block(size_t bytes) {
    if (bytes == 0) return;
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    free_ = blocks_.back().get();
    free_left_ = bytes;
  }

  // A copy of the text's bytes in the arena, as the map's key.
  absl::string_view keep(std::string_view text) {
    if (text.size() > free_left_) add_block(std::max(kBlockBytes, text.size()));
    char* at = free_;
    if (!text.empty()) {
      std::memcpy(at, text.data(), text.size());
      free_ += text.size();
      free_left_ -= text.size();
    }
    live_bytes_ += text.size();
    return absl::string_view(at, text.size());
  }

  // The live keys copied into one block of their size, in a new map. A
  // copy that cannot be made leaves the dead bytes where they are: erasing
  // never fails.
  void compact() noexcept {
    try {
      TextKeyTable fresh(*this);
      swap(fresh);
    } catch (const std::bad_alloc&) {
    }
  }

  Map map_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t free_left_ = 0;
  size_t live_bytes_ = 0;
  size_t dead_bytes_ = 0;
};

}  // namespace tolv
