// Throughput of CSV reading: a file of five columns (INT64, DOUBLE, STRING,
// DATE, BOOL) read into rows of values (read_csv_file) and into column
// batches (read_csv_columns, on one thread and on a worker pool of the
// machine's concurrency). The file is the one named by the
// environment variable TOLV_CSV_BENCH_FILE (bench/csv_read_bench.py writes
// it and compares with Python's csv module); without it a file of
// 1,000,000 rows is written to the temporary directory. The rows are
// released outside the timed region, as the Python side releases its list
// after its clock stops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/task_system.h"
#include "core/formats/csv/columns/csv_column_reader.h"
#include "core/formats/csv/csv_reader.h"
#include "core/formats/csv/csv_record_reader.h"

namespace {

std::string bench_file() {
  if (const char* path = std::getenv("TOLV_CSV_BENCH_FILE")) return path;
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tolv_csv_bench.csv";
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path);
    out << "id,score,name,day,active\n";
    for (int i = 0; i < 1'000'000; ++i) {
      out << i << ',' << (i * 0.37) << ",name_" << (i % 9973) << ',' << 2000 + i % 25 << '-' << 1 + i % 12 << '-'
          << 1 + i % 28 << ',' << (i % 3 == 0 ? "true" : "false") << '\n';
    }
  }
  return path.string();
}

const std::vector<tolv::CsvColumn> kColumns = {{"id", tolv::LogicalType::Int64},
                                               {"score", tolv::LogicalType::Double},
                                               {"name", tolv::LogicalType::String},
                                               {"day", tolv::LogicalType::Date},
                                               {"active", tolv::LogicalType::Bool}};

void BM_ReadCsvFiveColumns(benchmark::State& state) {
  const std::string path = bench_file();
  const std::vector<tolv::CsvColumn>& columns = kColumns;
  tolv::VirtualFileSystem vfs;
  size_t rows = 0;
  for (auto _ : state) {
    auto result = tolv::read_csv_file(path, vfs, columns, tolv::CsvReadOptions{});
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    rows = result->size();
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadCsvFiveColumns)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Column batches; the batches are kept until the read ends, as the rows
// are above, and released outside the timed region. Argument: pool
// threads (0: no pool).
void BM_ReadCsvColumns(benchmark::State& state) {
  const std::string path = bench_file();
  std::unique_ptr<tolv::WorkerPool> pool;
  if (state.range(0) > 0) pool = std::make_unique<tolv::WorkerPool>(static_cast<size_t>(state.range(0)));
  tolv::VirtualFileSystem vfs;
  int64_t rows = 0;
  for (auto _ : state) {
    std::vector<tolv::ColumnBatch> batches;
    rows = 0;
    auto result = tolv::read_csv_columns(
        path, vfs, kColumns, tolv::CsvReadOptions{},
        [&](tolv::ColumnBatch&& batch) -> std::expected<void, tolv::ColumnSinkError> {
          rows += batch.num_rows;
          batches.push_back(std::move(batch));
          return {};
        },
        pool.get());
    if (!result) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    batches = {};
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadCsvColumns)->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The record reader alone: split into fields, no conversion, no rows kept.
void BM_SplitCsvRecords(benchmark::State& state) {
  const std::string path = bench_file();
  tolv::VirtualFileSystem vfs;
  size_t fields = 0;
  for (auto _ : state) {
    auto file = vfs.open_file(path);
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      break;
    }
    tolv::CsvRecordReader reader(**file, tolv::CsvDialect{});
    fields = 0;
    for (auto more = reader.next_record(); more && *more; more = reader.next_record()) fields += reader.field_count();
    benchmark::DoNotOptimize(fields);
  }
  state.counters["fields"] = static_cast<double>(fields);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_SplitCsvRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
