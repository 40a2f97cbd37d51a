// Throughput of Parquet writing and reading on a result of 1,000,000 rows
// with the columns INT64, DOUBLE, STRING, DATE and LIST of INT64 (chunks
// of 2048 rows, as a query hands them over):
//   BM_WriteParquet    write_parquet_file of the whole result
//   BM_ReadParquet     read_parquet_file of that file into rows of values
//   BM_DecodeParquet   Arrow's Parquet decoding alone (record batches of
//                      1024 rows), the floor under BM_ReadParquet
//   BM_ReadParquetColumns/N   read_parquet_columns of that file into column
//                      batches, on N pool threads (0: no pool)
//   BM_ReadOtherParquet/M/N   the file named by TOLV_PARQUET_BENCH_OTHER_FILE
//                      (the same rows written by another writer, in smaller
//                      row groups), M 0 by rows, 1 by columns on N threads
// The file is the one named by TOLV_PARQUET_BENCH_FILE (bench/parquet_bench.py
// compares with DuckDB on the same data), else one in the temporary
// directory. Rows read are released outside the timed region.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>

#include "core/common/columnar/data_chunk.h"
#include "core/common/task_system.h"
#include "core/formats/parquet/parquet_column_reader.h"
#include "core/formats/parquet/parquet_reader.h"
#include "core/formats/parquet/parquet_writer.h"

namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kChunkRows = 2048;

std::string bench_file() {
  if (const char* path = std::getenv("TOLV_PARQUET_BENCH_FILE")) return path;
  return (std::filesystem::temp_directory_path() / "tolv_parquet_bench.parquet").string();
}

template <typename Builder>
std::shared_ptr<arrow::Array> finish(Builder& builder) {
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) std::abort();
  return out;
}

// The result: row i holds i, i * 0.37, "name_{i % 9973}", day i % 20000 and
// the list [i, i + 1, i + 2] (every 10th list null).
std::vector<tolv::DataChunk> make_result() {
  std::vector<tolv::DataChunk> chunks;
  for (int64_t start = 0; start < kRows; start += kChunkRows) {
    const int64_t end = std::min(kRows, start + kChunkRows);
    arrow::Int64Builder ids;
    arrow::DoubleBuilder scores;
    arrow::StringBuilder names;
    arrow::Date32Builder days;
    auto items = std::make_shared<arrow::Int64Builder>();
    arrow::ListBuilder lists(arrow::default_memory_pool(), items);
    for (int64_t i = start; i < end; ++i) {
      (void)ids.Append(i);
      (void)scores.Append(static_cast<double>(i) * 0.37);
      (void)names.Append("name_" + std::to_string(i % 9973));
      (void)days.Append(static_cast<int32_t>(i % 20000));
      if (i % 10 == 0) {
        (void)lists.AppendNull();
      } else {
        (void)lists.Append();
        for (int64_t k = 0; k < 3; ++k) (void)items->Append(i + k);
      }
    }
    tolv::DataChunk chunk({finish(ids), finish(scores), finish(names), finish(days), finish(lists)},
                          {tolv::PhysicalType::Int64, tolv::PhysicalType::Double, tolv::PhysicalType::String,
                           tolv::PhysicalType::Int64, tolv::PhysicalType::List});
    chunk.set_field_names({"id", "score", "name", "day", "items"});
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

void BM_WriteParquet(benchmark::State& state) {
  const auto chunks = make_result();
  const std::string path = bench_file();
  for (auto _ : state) {
    auto written = tolv::write_parquet_file(path, chunks, std::nullopt, chunks.front().column_types());
    if (!written) state.SkipWithError(written.error().to_string().c_str());
  }
  state.counters["rows"] = static_cast<double>(kRows);
}

const std::vector<tolv::ParquetColumn> kColumns = {{"id", tolv::LogicalType::Int64},
                                                   {"score", tolv::LogicalType::Double},
                                                   {"name", tolv::LogicalType::String},
                                                   {"day", tolv::LogicalType::Date},
                                                   {"items", tolv::LogicalType::List}};

void read_by_rows(benchmark::State& state, const std::string& path) {
  const std::vector<tolv::ParquetColumn>& columns = kColumns;
  tolv::VirtualFileSystem vfs;
  size_t rows = 0;
  for (auto _ : state) {
    auto read = tolv::read_parquet_file(path, vfs, columns);
    if (!read) {
      state.SkipWithError(read.error().to_string().c_str());
      break;
    }
    rows = read->size();
    state.PauseTiming();
    read->clear();
    read->shrink_to_fit();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ReadParquet(benchmark::State& state) { read_by_rows(state, bench_file()); }

// The batches are kept until the read ends and released outside the timed
// region, as the rows are.
void read_by_columns(benchmark::State& state, const std::string& path, int64_t threads) {
  std::unique_ptr<tolv::WorkerPool> pool;
  if (threads > 0) pool = std::make_unique<tolv::WorkerPool>(static_cast<size_t>(threads));
  tolv::VirtualFileSystem vfs;
  int64_t rows = 0;
  for (auto _ : state) {
    std::vector<tolv::ColumnBatch> batches;
    rows = 0;
    auto read = tolv::read_parquet_columns(
        path, vfs, kColumns,
        [&](tolv::ColumnBatch&& batch) -> std::expected<void, tolv::ColumnSinkError> {
          rows += batch.num_rows;
          batches.push_back(std::move(batch));
          return {};
        },
        pool.get());
    if (!read) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    batches = {};
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ReadParquetColumns(benchmark::State& state) { read_by_columns(state, bench_file(), state.range(0)); }

void BM_ReadOtherParquet(benchmark::State& state) {
  const char* path = std::getenv("TOLV_PARQUET_BENCH_OTHER_FILE");
  if (path == nullptr) {
    state.SkipWithError("TOLV_PARQUET_BENCH_OTHER_FILE not set");
    for (auto _ : state) {
    }
    return;
  }
  if (state.range(0) == 0) {
    read_by_rows(state, path);
  } else {
    read_by_columns(state, path, state.range(1));
  }
}

void BM_DecodeParquet(benchmark::State& state) {
  const std::string path = bench_file();
  for (auto _ : state) {
    auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
    auto buffer = file->Read(file->GetSize().ValueOrDie()).ValueOrDie();
    parquet::ArrowReaderProperties properties;
    properties.set_batch_size(1024);
    auto reader = parquet::arrow::FileReader::Make(
                      arrow::default_memory_pool(),
                      parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(buffer)), properties)
                      .ValueOrDie();
    auto batches = reader->GetRecordBatchReader().ValueOrDie();
    int64_t rows = 0;
    std::shared_ptr<arrow::RecordBatch> batch;
    while (batches->ReadNext(&batch).ok() && batch) rows += batch->num_rows();
    benchmark::DoNotOptimize(rows);
  }
}

}  // namespace

BENCHMARK(BM_WriteParquet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadParquet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeParquet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadParquetColumns)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadOtherParquet)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
