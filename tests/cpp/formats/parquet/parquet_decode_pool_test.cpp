// The pool that keeps the Parquet read's freed decoding buffers: reuse
// within a read, the bound on what it keeps, and nothing kept once the read
// ends, also when it fails or its sink stops it.
#include "core/formats/parquet/parquet_decode_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <arrow/api.h>

#include "core/formats/parquet/parquet_column_reader.h"
#include "tests/cpp/formats/parquet/parquet_test_files.h"

namespace tolv {
namespace parquet_decode_pool_test {

// The wrapped pool: counts what is taken from it and still held.
class CountingPool final : public arrow::MemoryPool {
 public:
  using arrow::MemoryPool::Allocate;
  using arrow::MemoryPool::Free;
  using arrow::MemoryPool::Reallocate;
  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    ++allocations;
    held += size;
    return base_->Allocate(size, alignment, out);
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    ++allocations;
    held += new_size - old_size;
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    held -= size;
    base_->Free(buffer, size, alignment);
  }
  int64_t bytes_allocated() const override { return held; }
  int64_t total_bytes_allocated() const override { return 0; }
  int64_t num_allocations() const override { return allocations; }
  std::string backend_name() const override { return "counting"; }

  int64_t allocations = 0;
  int64_t held = 0;

 private:
  arrow::MemoryPool* base_ = arrow::system_memory_pool();
};

constexpr int64_t kMiB = int64_t{1} << 20;

uint8_t* take(arrow::MemoryPool& pool, int64_t size) {
  uint8_t* out = nullptr;
  EXPECT_TRUE(pool.Allocate(size, &out).ok());
  return out;
}

TEST(DecodeMemoryPool, KeepsFreedLargeBlocksOnlyWhileAReadIsInProgress) {
  CountingPool base;
  DecodeMemoryPool pool(&base, 4 * kMiB);
  // No read in progress: a freed block goes back at once.
  pool.Free(take(pool, kMiB), kMiB);
  EXPECT_EQ(base.held, 0);
  {
    const DecodeMemoryScope read(pool);
    uint8_t* block = take(pool, kMiB);
    pool.Free(block, kMiB);
    EXPECT_EQ(pool.retained_bytes(), kMiB);
    const int64_t before = base.allocations;
    // A request a little smaller takes the kept block; a much smaller one
    // (more than an eighth less) and a small one do not.
    uint8_t* again = take(pool, kMiB - 64 * 1024);
    EXPECT_EQ(again, block);
    EXPECT_EQ(base.allocations, before);
    EXPECT_EQ(pool.bytes_allocated(), kMiB - 64 * 1024);
    pool.Free(again, kMiB - 64 * 1024);
    uint8_t* half = take(pool, kMiB / 2);
    EXPECT_NE(half, block);
    uint8_t* small = take(pool, 4096);
    pool.Free(small, 4096);
    EXPECT_EQ(pool.retained_bytes(), kMiB);
    EXPECT_EQ(base.allocations, before + 2);
    {
      // A second read beside the first: the blocks stay until both end.
      const DecodeMemoryScope other(pool);
    }
    EXPECT_EQ(pool.retained_bytes(), kMiB);
    pool.Free(half, kMiB / 2);
    // The kept blocks stay within the bound; the rest goes back.
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(take(pool, 2 * kMiB));
    for (uint8_t* b : blocks) pool.Free(b, 2 * kMiB);
    EXPECT_LE(pool.retained_bytes(), 4 * kMiB);
    EXPECT_EQ(base.held, pool.retained_bytes());
  }
  EXPECT_EQ(pool.retained_bytes(), 0);
  EXPECT_EQ(base.held, 0);
  EXPECT_EQ(pool.bytes_allocated(), 0);
}

TEST(DecodeMemoryPool, ReallocationKeepsTheBytes) {
  CountingPool base;
  DecodeMemoryPool pool(&base, 4 * kMiB);
  const DecodeMemoryScope read(pool);
  // Small to large, large to larger, within a block, back to small.
  const std::vector<int64_t> sizes = {1000, 100 * 1024, kMiB, kMiB + 4096, 3000, 200 * 1024};
  uint8_t* data = take(pool, sizes[0]);
  for (int64_t i = 0; i < sizes[0]; ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (size_t s = 1; s < sizes.size(); ++s) {
    ASSERT_TRUE(pool.Reallocate(sizes[s - 1], sizes[s], &data).ok());
    const int64_t kept = std::min(sizes[s - 1], sizes[s]);
    for (int64_t i = 0; i < std::min<int64_t>(kept, sizes[0]); ++i) {
      ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << sizes[s];
    }
    for (int64_t i = sizes[0]; i < sizes[s]; ++i) data[i] = static_cast<uint8_t>(i * 7);
    for (int64_t i = 0; i < sizes[s]; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << sizes[s];
    EXPECT_EQ(pool.bytes_allocated(), sizes[s]);
  }
  pool.Free(data, sizes.back());
  EXPECT_EQ(pool.bytes_allocated(), 0);
  EXPECT_EQ(base.held, pool.retained_bytes());
}

// The COPY read: its buffers are kept during the read and none after it,
// whether it ends well, fails in a later row group or is stopped by its sink.
TEST(DecodeMemoryPool, TheColumnReadKeepsNothingOnceItEnds) {
  testing::ScratchDir dir;
  const std::string path = dir.file("groups.parquet");
  arrow::Int64Builder ids;
  arrow::TimestampBuilder stamps(arrow::timestamp(arrow::TimeUnit::MILLI), arrow::default_memory_pool());
  const int64_t rows = 300000;
  for (int64_t i = 0; i < rows; ++i) {
    ASSERT_TRUE(ids.Append(i * 3).ok());
    // The last row's milliseconds overflow as microseconds.
    ASSERT_TRUE(stamps.Append(i + 1 == rows ? INT64_MAX : i).ok());
  }
  testing::write_arrow_parquet(path, {"id", "ts"}, {*ids.Finish(), *stamps.Finish()}, parquet::Compression::SNAPPY,
                               100000);
  static WorkerPool workers(4);
  VirtualFileSystem vfs;
  DecodeMemoryPool& pool = parquet_decode_pool();
  struct Case {
    std::vector<ParquetColumn> columns;
    int stop_at;  // the sink's call that refuses, 0: none
    bool fails;
  };
  const std::vector<Case> cases = {{{{"id", LogicalType::Int64}}, 0, false},
                                   {{{"id", LogicalType::Int64}, {"ts", LogicalType::TimestampMs}}, 0, true},
                                   {{{"id", LogicalType::Int64}}, 2, true}};
  for (WorkerPool* workers_or_none : {static_cast<WorkerPool*>(nullptr), &workers}) {
    for (const Case& c : cases) {
      int calls = 0;
      int64_t kept_during = 0;
      int64_t sum = 0;
      auto read = read_parquet_columns(path, vfs, c.columns, [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
        kept_during = std::max(kept_during, pool.retained_bytes());
        const auto& id = static_cast<const arrow::Int64Array&>(*batch.columns[0]);
        for (int64_t r = 0; r < id.length(); ++r) sum += id.Value(r);
        if (++calls == c.stop_at) return std::unexpected(ColumnSinkError{"full"});
        return {};
      }, workers_or_none);
      EXPECT_EQ(read.has_value(), !c.fails);
      if (!c.fails) {
        EXPECT_EQ(sum, 3 * rows * (rows - 1) / 2);
      }
      EXPECT_GT(kept_during, 0);
      EXPECT_LE(kept_during, kParquetDecodeRetainedBytes);
      EXPECT_EQ(pool.retained_bytes(), 0);
    }
  }
}

}  // namespace parquet_decode_pool_test
}  // namespace tolv
