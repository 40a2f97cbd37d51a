// The log records of a relationship COPY encoded from the file's arrays are
// byte for byte those encoded from the stored edges.
#include "core/processor/copy/copy_log.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/common/task_system.h"

namespace tolv::processor::write {
namespace copy_log_test {

template <typename Builder, typename T>
std::shared_ptr<arrow::Array> build(int64_t rows, T (*make)(int64_t), bool (*valid)(int64_t)) {
  Builder builder;
  for (int64_t r = 0; r < rows; ++r) {
    if (valid(r)) {
      EXPECT_TRUE(builder.Append(make(r)).ok());
    } else {
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  return builder.Finish().ValueOrDie();
}

bool always(int64_t) { return true; }
bool every_seventh_null(int64_t r) { return r % 7 != 3; }

// Property arrays of every type read straight, with and without nulls; the
// second batch's arrays are slices (non-zero offsets), and it spans several
// blocks of rows.
std::vector<std::shared_ptr<arrow::Array>> properties(int64_t rows, int64_t skip) {
  std::vector<std::shared_ptr<arrow::Array>> out = {
      build<arrow::Int64Builder, int64_t>(rows, [](int64_t r) { return r * 1000003 - 7; }, always),
      build<arrow::DoubleBuilder, double>(rows, [](int64_t r) { return r * 0.25 - 1e300 * (r % 2); }, every_seventh_null),
      build<arrow::BooleanBuilder, bool>(rows, [](int64_t r) { return r % 3 == 0; }, every_seventh_null),
      build<arrow::StringBuilder, std::string>(rows, [](int64_t r) { return std::string(static_cast<size_t>(r % 5), 'x'); },
                                               every_seventh_null),
      build<arrow::Int32Builder, int32_t>(rows, [](int64_t r) { return static_cast<int32_t>(-r); }, every_seventh_null),
      build<arrow::Int16Builder, int16_t>(rows, [](int64_t r) { return static_cast<int16_t>(r); }, always),
      build<arrow::Int8Builder, int8_t>(rows, [](int64_t r) { return static_cast<int8_t>(r); }, always),
      build<arrow::UInt64Builder, uint64_t>(rows, [](int64_t r) { return ~static_cast<uint64_t>(r); }, always),
      build<arrow::UInt32Builder, uint32_t>(rows, [](int64_t r) { return static_cast<uint32_t>(r); }, always),
      build<arrow::UInt16Builder, uint16_t>(rows, [](int64_t r) { return static_cast<uint16_t>(r); }, always),
      build<arrow::UInt8Builder, uint8_t>(rows, [](int64_t r) { return static_cast<uint8_t>(r); }, always),
      build<arrow::FloatBuilder, float>(rows, [](int64_t r) { return static_cast<float>(r) / 3; }, always),
      build<arrow::Date32Builder, int32_t>(rows, [](int64_t r) { return static_cast<int32_t>(r - 20000); },
                                           every_seventh_null)};
  for (auto& array : out) array = array->Slice(skip);
  return out;
}

RelTable table_of(size_t columns) {
  std::vector<StorageColumn> cols;
  for (size_t c = 0; c < columns; ++c) cols.push_back(StorageColumn{"p" + std::to_string(c), false, 0, 0});
  return RelTable(4, "R", 1, 2, std::move(cols));
}

TEST(CopyLog, EdgesEncodedFromArraysAsFromTheTable) {
  const std::vector<std::pair<int64_t, int64_t>> shapes = {{5, 0}, {40000, 11}};  // rows, sliced off
  std::vector<ColumnBatch> batches;
  for (const auto& [rows, skip] : shapes) {
    ColumnBatch batch{{nullptr, nullptr}, rows};
    for (auto& array : properties(rows + skip, skip)) batch.columns.push_back(std::move(array));
    batches.push_back(std::move(batch));
  }
  const size_t columns = batches[0].columns.size() - 2;
  std::vector<uint64_t> src, dst;
  for (uint64_t k = 0; k < 40005; ++k) {
    src.push_back(k * 31 % 1000);
    dst.push_back(k == 7 ? ~uint64_t{0} - 1 : k % 13);
  }
  ASSERT_TRUE(copied_edges_encodable(batches, 2));
  for (const bool with_pool : {false, true}) {
    SCOPED_TRACE(with_pool ? "pool" : "no pool");
    WorkerPool pool(3);
    RelTable table = table_of(columns);
    ASSERT_TRUE(table.insert_edge(1, 2, std::vector<Value>(columns)).has_value());
    ASSERT_EQ(table.append_columns(src, dst, batches, 2), src.size());
    WalRecordBuffer stored;
    log_stored_edges(&stored, 9, table, 1, src.size());
    const std::vector<WalRecord> runs = stored.take_runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto direct = encode_copied_edges(9, 1, src, dst, batches, 2, with_pool ? &pool : nullptr);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(*direct == runs[0].payload);
    // The CRC taken block by block while writing is that of the bytes.
    uint32_t crc = 0;
    WorkerPool* on = with_pool ? &pool : nullptr;
    const auto again = CopiedEdgeRecords(9, 1, batches, 2, on).write(src, dst, on, nullptr, &crc);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(crc, wal_crc32(*again));
  }
  // Endpoint lists that do not match the batches encode nothing.
  EXPECT_FALSE(encode_copied_edges(9, 1, std::span(src).first(3), dst, batches, 2).has_value());
}

// Steps handed on while later ones are encoded: in order, whole records,
// joined they are the bytes, each with its own CRC; none once a block's
// bytes come out wrong or the statement is interrupted.
TEST(CopyLog, EncodedStepsJoinIntoTheRecords) {
  const int64_t rows = 70000;  // five blocks of rows
  ColumnBatch batch{{nullptr, nullptr}, rows};
  for (auto& array : properties(rows, 0)) batch.columns.push_back(std::move(array));
  const std::vector<ColumnBatch> batches = {batch, batch};
  std::vector<uint64_t> src, dst;
  for (uint64_t k = 0; k < 2 * rows; ++k) {
    src.push_back(k * 7 % 5000);
    dst.push_back(k % 11);
  }
  const auto whole = encode_copied_edges(9, 3, src, dst, batches, 2);
  ASSERT_TRUE(whole.has_value());
  struct Case {
    const char* name;
    size_t step_bytes;
    bool pool;
  };
  const std::vector<Case> cases = {{"a block a step", 1, true},
                                   {"a few blocks a step, no pool", whole->size() / 4, false},
                                   {"a few blocks a step", whole->size() / 4, true},
                                   {"one step", whole->size() * 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(3);
    WorkerPool* on = c.pool ? &pool : nullptr;
    std::vector<uint8_t> joined;
    size_t steps = 0;
    const auto step = [&](std::span<const uint8_t> bytes, uint32_t crc) {
      EXPECT_EQ(crc, wal_crc32(bytes));
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      ++steps;
    };
    const auto written = CopiedEdgeRecords(9, 3, batches, 2, on).write(src, dst, on, nullptr, nullptr, step, c.step_bytes);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(*written == *whole);
    EXPECT_TRUE(joined == *whole);
    if (c.step_bytes == 1) {
      EXPECT_EQ(steps, 10u);
    } else if (c.step_bytes > whole->size()) {
      EXPECT_EQ(steps, 1u);
    } else {
      EXPECT_GT(steps, 3u);
      EXPECT_LT(steps, 10u);
    }
  }
  // Interrupted before the first step: nothing handed on.
  Interrupt interrupt;
  interrupt.request();
  size_t handed = 0;
  const auto count = [&](std::span<const uint8_t>, uint32_t) { ++handed; };
  WorkerPool pool(3);
  EXPECT_FALSE(CopiedEdgeRecords(9, 3, batches, 2, &pool).write(src, dst, &pool, &interrupt, nullptr, count, 1));
  EXPECT_EQ(handed, 0u);
}

// Endpoint rows that come in while the records are encoded (a resolution
// running beside them): each step waits for the rows it encodes, and the
// steps are the same bytes. A refusal stops the steps: only those whose rows
// were ready are handed on, and nothing is returned.
TEST(CopyLog, StepsWaitForTheirEndpointRows) {
  const int64_t rows = 70000;
  ColumnBatch batch{{nullptr, nullptr}, rows};
  for (auto& array : properties(rows, 0)) batch.columns.push_back(std::move(array));
  const std::vector<ColumnBatch> batches = {batch, batch};
  const uint64_t total = 2 * rows;
  std::vector<uint64_t> src, dst;
  for (uint64_t k = 0; k < total; ++k) {
    src.push_back(k * 7 % 5000);
    dst.push_back(k % 11);
  }
  const auto whole = encode_copied_edges(9, 3, src, dst, batches, 2);
  ASSERT_TRUE(whole.has_value());
  WorkerPool pool(3);
  std::vector<uint8_t> joined;
  const auto step = [&](std::span<const uint8_t> bytes, uint32_t) { joined.insert(joined.end(), bytes.begin(), bytes.end()); };

  std::vector<uint64_t> late_src(total, 0), late_dst(total, 0);
  std::atomic<uint64_t> filled = 0;
  std::mutex mutex;
  std::vector<uint64_t> asked;
  const auto ready = [&](uint64_t count) {
    {
      const std::lock_guard lock(mutex);
      asked.push_back(count);
    }
    while (filled.load(std::memory_order_acquire) < count) std::this_thread::yield();
    return true;
  };
  std::thread filler([&] {
    for (uint64_t from = 0; from < total; from += 5000) {
      const uint64_t to = std::min(total, from + 5000);
      std::copy(src.begin() + from, src.begin() + to, late_src.begin() + from);
      std::copy(dst.begin() + from, dst.begin() + to, late_dst.begin() + from);
      filled.store(to, std::memory_order_release);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto written = CopiedEdgeRecords(9, 3, batches, 2, &pool)
                           .write(late_src, late_dst, &pool, nullptr, nullptr, step, whole->size() / 4, ready);
  filler.join();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == *whole);
  EXPECT_TRUE(joined == *whole);
  ASSERT_GT(asked.size(), 3u);
  EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
  EXPECT_EQ(asked.back(), total);

  // Rows past the first half never come.
  joined.clear();
  const auto half = [&](uint64_t count) { return count <= total / 2; };
  EXPECT_FALSE(CopiedEdgeRecords(9, 3, batches, 2, &pool)
                   .write(src, dst, &pool, nullptr, nullptr, step, whole->size() / 4, half)
                   .has_value());
  EXPECT_GT(joined.size(), 0u);
  EXPECT_LT(joined.size(), whole->size());
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), whole->begin()));
  // In one go: refused before anything is encoded.
  EXPECT_FALSE(CopiedEdgeRecords(9, 3, batches, 2, nullptr).write(src, dst, nullptr, nullptr, nullptr, {}, 0, half));
}

TEST(CopyLog, OtherArrayTypesAreEncodedFromTheTable) {
  arrow::TimestampBuilder stamps(arrow::timestamp(arrow::TimeUnit::MICRO), arrow::default_memory_pool());
  ASSERT_TRUE(stamps.Append(5).ok());
  const std::vector<ColumnBatch> timestamps = {{{nullptr, nullptr, stamps.Finish().ValueOrDie()}, 1}};
  EXPECT_FALSE(copied_edges_encodable(timestamps, 2));
  const std::vector<ColumnBatch> endpoints_only = {{{nullptr, nullptr}, 4}};
  EXPECT_TRUE(copied_edges_encodable(endpoints_only, 2));
}

}  // namespace copy_log_test
}  // namespace tolv::processor::write
