// Memory for decoding Parquet column chunks (COPY FROM).
//
// Decoding a column chunk takes large buffers that live for a page or a
// batch: the decompressed page, the values buffer grown step by step to a
// batch's size. Arrow's allocator hands each of them fresh pages, which the
// system zeroes on their first touch, and gives them back soon after, so
// every row group and column pays the zeroing again. `DecodeMemoryPool`
// wraps a pool and, while a read is in progress (`DecodeMemoryScope`),
// keeps freed blocks of at least `kMinRetainedBytes` for the next request
// of about their size, up to `limit` bytes in all. The kept blocks go back
// to the wrapped pool when the last read in progress ends, whether it
// succeeded or failed; blocks freed while no read is in progress go back
// at once. Smaller blocks and other alignments pass straight through.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <arrow/memory_pool.h>

namespace tolv {

class DecodeMemoryPool final : public arrow::MemoryPool {
 public:
  static constexpr int64_t kMinRetainedBytes = int64_t{64} << 10;

  DecodeMemoryPool(arrow::MemoryPool* base, int64_t limit) : base_(base), limit_(limit) {}
  ~DecodeMemoryPool() override;
  DecodeMemoryPool(const DecodeMemoryPool&) = delete;
  DecodeMemoryPool& operator=(const DecodeMemoryPool&) = delete;

  using arrow::MemoryPool::Allocate;
  using arrow::MemoryPool::Free;
  using arrow::MemoryPool::Reallocate;
  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override;
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override;
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override;
  // Gives the kept blocks back, then asks the wrapped pool to release.
  void ReleaseUnused() override;

  int64_t bytes_allocated() const override;
  int64_t max_memory() const override;
  int64_t total_bytes_allocated() const override;
  int64_t num_allocations() const override;
  std::string backend_name() const override { return base_->backend_name(); }

  // Bytes of freed blocks kept for reuse.
  int64_t retained_bytes() const;

 private:
  friend class DecodeMemoryScope;
  bool large(int64_t size, int64_t alignment) const {
    return size >= kMinRetainedBytes && alignment == arrow::kDefaultBufferAlignment;
  }
  arrow::Status allocate_large(int64_t size, uint8_t** out);
  void free_large(uint8_t* buffer, int64_t size);
  void count_allocation(int64_t size);
  void enter();
  void leave();
  // Frees the kept blocks; the mutex is held.
  void drop_retained();

  arrow::MemoryPool* base_;
  const int64_t limit_;
  mutable std::mutex mutex_;
  int readers_ = 0;
  // Large blocks handed out, by address: the size taken from the wrapped
  // pool (a reused block may be somewhat larger than the request).
  absl::flat_hash_map<uint8_t*, int64_t> capacity_;
  std::multimap<int64_t, uint8_t*> retained_;  // by capacity
  int64_t retained_bytes_ = 0;
  int64_t bytes_allocated_ = 0;
  int64_t max_memory_ = 0;
  int64_t total_bytes_ = 0;
  int64_t allocations_ = 0;
};

// A read in progress: freed large blocks are kept while one exists.
class DecodeMemoryScope {
 public:
  explicit DecodeMemoryScope(DecodeMemoryPool& pool) : pool_(pool) { pool_.enter(); }
  ~DecodeMemoryScope() { pool_.leave(); }
  DecodeMemoryScope(const DecodeMemoryScope&) = delete;
  DecodeMemoryScope& operator=(const DecodeMemoryScope&) = delete;

 private:
  DecodeMemoryPool& pool_;
};

// The process's pool for Parquet decoding, over Arrow's default pool,
// keeping at most `kParquetDecodeRetainedBytes`.
inline constexpr int64_t kParquetDecodeRetainedBytes = int64_t{32} << 20;
DecodeMemoryPool& parquet_decode_pool();

}  // namespace tolv
