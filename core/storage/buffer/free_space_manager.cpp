#include "core/storage/buffer/free_space_manager.h"

#include <bit>
#include <mutex>
#include <stdexcept>

namespace tolv {

size_t FreeSpaceManager::slot_of(uint64_t num_pages) { return static_cast<size_t>(std::bit_width(num_pages) - 1); }

std::optional<uint64_t> FreeSpaceManager::allocate_page() {
  constexpr uint64_t kRequired = 1;
  // The usual case: nothing is held, and no slot lock needs taking.
  if (chunk_count_.load(std::memory_order_acquire) == 0) return std::nullopt;
  for (Slot& slot : slots_) {
    FreePageRange chunk;
    {
      // Finding and removing under one write lock keeps a chunk from being
      // handed out twice.
      std::unique_lock lock(slot.lock);
      if (slot.chunks.empty()) continue;
      chunk = *slot.chunks.begin();
      slot.chunks.erase(slot.chunks.begin());
    }
    chunk_count_.fetch_sub(1, std::memory_order_relaxed);
    if (chunk.num_pages < kRequired) {
      throw std::logic_error("assertion failed: chunk.num_pages >= num_required_pages");
    }
    // The remainder goes back only after the first slot's lock is released.
    if (chunk.num_pages > kRequired) free_chunk(chunk.start_page + kRequired, chunk.num_pages - kRequired);
    return chunk.start_page;
  }
  return std::nullopt;
}

void FreeSpaceManager::free_chunk(uint64_t start_page, uint64_t num_pages) {
  if (num_pages == 0) throw std::logic_error("assertion failed: chunk.num_pages >= num_required_pages");
  Slot& slot = slots_[slot_of(num_pages)];
  {
    std::unique_lock lock(slot.lock);
    if (!slot.chunks.insert(FreePageRange{start_page, num_pages}).second) {
      throw std::logic_error("duplicate free page range");
    }
  }
  chunk_count_.fetch_add(1, std::memory_order_release);
}

std::set<FreePageRange> FreeSpaceManager::slot_contents(size_t slot) const {
  std::shared_lock lock(slots_.at(slot).lock);
  return slots_[slot].chunks;
}

}  // namespace tolv
