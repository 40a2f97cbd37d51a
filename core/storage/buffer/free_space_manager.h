// Free page ranges of one paged file.
//
// A `FreeSpaceManager` remembers chunks of consecutive free pages so that a
// new page can be taken from a hole before the file is extended. Chunks sit
// in 64 size classes: slot i holds the chunks whose page count has its
// highest set bit at position i (slot 0: 1 page, slot 1: 2-3, slot 2: 4-7,
// ...). Inside a slot chunks are ordered by page count, then start page.
//
// `allocate_page` is best fit by size: the first chunk of the lowest
// non-empty slot; a chunk of several pages gives its first page and the
// rest goes back with `free_chunk`. Neighbouring chunks are never merged.
//
// Thread safety: every slot has its own lock and `chunk_count` is atomic;
// any thread may call any method. An operation holds at most one slot lock.
// Internal faults (a duplicate or empty chunk) throw `std::logic_error`:
// they mean a corrupted manager, never bad input.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>

namespace tolv {

struct FreePageRange {
  uint64_t start_page = 0;
  uint64_t num_pages = 0;  // at least 1
  friend bool operator==(const FreePageRange&, const FreePageRange&) = default;
  friend auto operator<=>(const FreePageRange& a, const FreePageRange& b) {
    if (a.num_pages != b.num_pages) return a.num_pages <=> b.num_pages;
    return a.start_page <=> b.start_page;
  }
};

class FreeSpaceManager {
 public:
  static constexpr size_t kSlotCount = 64;

  FreeSpaceManager() = default;
  FreeSpaceManager(const FreeSpaceManager&) = delete;
  FreeSpaceManager& operator=(const FreeSpaceManager&) = delete;

  // One free page, or nullopt when no chunk is held (the caller then
  // extends the file).
  std::optional<uint64_t> allocate_page();

  // Puts a chunk into the slot of its size. Throws `std::logic_error`
  // "duplicate free page range" when an equal chunk is held already, and
  // for a chunk of 0 pages.
  void free_chunk(uint64_t start_page, uint64_t num_pages);

  // Chunks (not pages) held in all slots together.
  uint64_t chunk_count() const { return chunk_count_.load(std::memory_order_relaxed); }

  // The slot a chunk of `num_pages` (>= 1) pages belongs to.
  static size_t slot_of(uint64_t num_pages);

  // A copy of one slot, in chunk order (for inspection and tests).
  std::set<FreePageRange> slot_contents(size_t slot) const;

 private:
  struct Slot {
    mutable std::shared_mutex lock;
    std::set<FreePageRange> chunks;
  };
  std::array<Slot, kSlotCount> slots_;
  std::atomic<uint64_t> chunk_count_{0};
};

}  // namespace tolv
