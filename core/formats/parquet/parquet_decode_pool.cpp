/*
 * Requests of at least `kMinRetainedBytes` at Arrow's default alignment go through
 * `allocate_large` and `free_large`; others reach the wrapped pool directly and are only counted.
 * A large block is recorded in `capacity_` while handed out and in `retained_` while kept, never
 * in both. `enter` and `leave` count the reads that allow keeping. One mutex guards the maps and
 * counters, so private helpers that don't lock need it held by their caller.
 */
#include "core/formats/parquet/parquet_decode_pool.h"

#include <algorithm>
#include <cstring>

namespace tolv {

namespace {

// A kept block serves a request it exceeds by at most an eighth, so reuse
// never holds much more than was asked for.
bool fits(int64_t capacity, int64_t size) { return capacity >= size && capacity - size <= size / 8; }

}  // namespace

DecodeMemoryPool::~DecodeMemoryPool() {
  std::lock_guard lock(mutex_);
  drop_retained();
}

// The caller holds the mutex. Only `bytes_allocated_` is reduced again on free; the other three
// never go down.
void DecodeMemoryPool::count_allocation(int64_t size) {
  bytes_allocated_ += size;
  max_memory_ = std::max(max_memory_, bytes_allocated_);
  total_bytes_ += size;
  ++allocations_;
}

arrow::Status DecodeMemoryPool::allocate_large(int64_t size, uint8_t** out) {
  std::lock_guard lock(mutex_);
  // `lower_bound` finds the smallest kept block that is big enough, so if that one is too large,
  // every later one is too. A request for 800 KiB accepts up to 900 KiB.
  if (auto it = retained_.lower_bound(size); it != retained_.end() && fits(it->first, size)) {
    *out = it->second;
    capacity_[it->second] = it->first;
    retained_bytes_ -= it->first;
    retained_.erase(it);
  } else {
    ARROW_RETURN_NOT_OK(base_->Allocate(size, arrow::kDefaultBufferAlignment, out));
    capacity_[*out] = size;
  }
  count_allocation(size);
  return arrow::Status::OK();
}

void DecodeMemoryPool::free_large(uint8_t* buffer, int64_t size) {
  std::lock_guard lock(mutex_);
  // Counters follow requested sizes, while `retained_bytes_` follows capacities.
  bytes_allocated_ -= size;
  auto it = capacity_.find(buffer);
  if (it == capacity_.end()) {
    // Not a block of ours: it goes back where it came from.
    base_->Free(buffer, size, arrow::kDefaultBufferAlignment);
    return;
  }
  const int64_t capacity = it->second;
  capacity_.erase(it);
  if (readers_ > 0 && retained_bytes_ + capacity <= limit_) {
    retained_.emplace(capacity, buffer);
    retained_bytes_ += capacity;
    return;
  }
  // The wrapped pool must get back the size it handed out: a 900 KiB block reused for 800 KiB is
  // freed as 900 KiB.
  base_->Free(buffer, capacity, arrow::kDefaultBufferAlignment);
}

arrow::Status DecodeMemoryPool::Allocate(int64_t size, int64_t alignment, uint8_t** out) {
  if (large(size, alignment)) return allocate_large(size, out);
  // The wrapped pool runs outside the lock, and a failure returns before anything is counted.
  ARROW_RETURN_NOT_OK(base_->Allocate(size, alignment, out));
  std::lock_guard lock(mutex_);
  count_allocation(size);
  return arrow::Status::OK();
}

void DecodeMemoryPool::Free(uint8_t* buffer, int64_t size, int64_t alignment) {
  if (large(size, alignment)) return free_large(buffer, size);
  base_->Free(buffer, size, alignment);
  std::lock_guard lock(mutex_);
  bytes_allocated_ -= size;
}

arrow::Status DecodeMemoryPool::Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) {
  const bool was_large = large(old_size, alignment);
  const bool is_large = large(new_size, alignment);
  if (!was_large && !is_large) {
    ARROW_RETURN_NOT_OK(base_->Reallocate(old_size, new_size, alignment, ptr));
    std::lock_guard lock(mutex_);
    count_allocation(new_size);
    bytes_allocated_ -= old_size;
    return arrow::Status::OK();
  }
  if (was_large && is_large) {
    std::lock_guard lock(mutex_);
    // The block stays in place while its capacity still fits the new size, so `*ptr` and its
    // `capacity_` entry don't change.
    if (auto it = capacity_.find(*ptr); it != capacity_.end() && fits(it->second, new_size)) {
      count_allocation(new_size);
      bytes_allocated_ -= old_size;
      return arrow::Status::OK();
    }
  }
  // Moved: a large block on either side goes through the kept blocks.
  uint8_t* moved = nullptr;
  // The mutex must be free here, since `Allocate` and `Free` lock it themselves. On failure `*ptr`
  // still holds the old block.
  ARROW_RETURN_NOT_OK(Allocate(new_size, alignment, &moved));
  if (old_size > 0 && new_size > 0) std::memcpy(moved, *ptr, static_cast<size_t>(std::min(old_size, new_size)));
  Free(*ptr, old_size, alignment);
  *ptr = moved;
  return arrow::Status::OK();
}

void DecodeMemoryPool::drop_retained() {
  for (const auto& [capacity, buffer] : retained_) base_->Free(buffer, capacity, arrow::kDefaultBufferAlignment);
  retained_.clear();
  retained_bytes_ = 0;
}

void DecodeMemoryPool::ReleaseUnused() {
  {
    std::lock_guard lock(mutex_);
    drop_retained();
  }
  base_->ReleaseUnused();
}

void DecodeMemoryPool::enter() {
  std::lock_guard lock(mutex_);
  ++readers_;
}

void DecodeMemoryPool::leave() {
  std::lock_guard lock(mutex_);
  // Overlapping reads share the kept blocks, so only the last one to end frees them.
  if (--readers_ == 0) drop_retained();
}

int64_t DecodeMemoryPool::bytes_allocated() const {
  std::lock_guard lock(mutex_);
  return bytes_allocated_;
}

int64_t DecodeMemoryPool::max_memory() const {
  std::lock_guard lock(mutex_);
  return max_memory_;
}

int64_t DecodeMemoryPool::total_bytes_allocated() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

int64_t DecodeMemoryPool::num_allocations() const {
  std::lock_guard lock(mutex_);
  return allocations_;
}

int64_t DecodeMemoryPool::retained_bytes() const {
  std::lock_guard lock(mutex_);
  return retained_bytes_;
}

DecodeMemoryPool& parquet_decode_pool() {
  // Never destroyed: arrays decoded into it may be freed during exit.
  static auto* pool = new DecodeMemoryPool(arrow::default_memory_pool(), kParquetDecodeRetainedBytes);
  return *pool;
}

}  // namespace tolv
