// Column files against the raw file system: append 10,000,000 Int64 values
// and 1,000,000 short strings to column files (in runs of 4096, a node
// group's chunk, as persistence hands them over; the one-value-per-call
// form is measured too), flush and sync included, and
// read them back (a fresh page cache, values decoded page by page in blocks
// of 4096 rows); the reference writes and reads the same number of bytes
// with a plain pwrite / pread loop of 8192-byte pages (sync included). All
// report bytes per second over the column file's size (wall-clock time), so
// the ratio of a column benchmark to its reference is the throughput ratio.
// `BM_ColumnPages` reads the same pages through the cache without decoding,
// separating the page layer from the cost of building one `Value` per cell.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/common/types.h"
#include "core/storage/column/column.h"

namespace tolv {
namespace {

constexpr uint64_t kPage = 8192;
constexpr int64_t kInt64Values = 10'000'000;
constexpr int64_t kStringValues = 1'000'000;
constexpr uint64_t kLoadBlock = 4096;

// Created once, removed at exit (the path object is never destroyed, so the
// exit handler can still read it).
const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path* dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "tolv-paged-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    auto* path = new std::filesystem::path(templ);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return path;
  }();
  return *dir;
}

Value value_at(LogicalType type, int64_t i) {
  if (type == LogicalType::Int64) return Value::int64(i * 2654435761LL);
  return Value::string("name-" + std::to_string(i));
}

int64_t count_of(LogicalType type) { return type == LogicalType::Int64 ? kInt64Values : kStringValues; }
uint32_t column_of(LogicalType type) { return type == LogicalType::Int64 ? 0 : 1; }

// Writes the column once (outside timing for the readers) and returns its size.
uint64_t write_column(LogicalType type) {
  auto bm = std::make_shared<BufferManager>();
  auto file = ColumnFile::open(static_cast<uint8_t>(type), 1, column_of(type), scratch_dir(), bm, kPage, 0);
  std::filesystem::remove(file->path());
  file = ColumnFile::open(static_cast<uint8_t>(type), 1, column_of(type), scratch_dir(), bm, kPage, 0);
  const int64_t n = count_of(type);
  std::vector<Value> values;
  for (int64_t i = 0; i < n; ++i) values.push_back(value_at(type, i));
  if (!file->append_values(values)) std::abort();
  if (!file->flush() || !write_column_metadata(*file)) std::abort();
  return file->page_count() * kPage;
}

void BM_ColumnAppend(benchmark::State& state, LogicalType type, bool runs) {
  const int64_t n = count_of(type);
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.push_back(value_at(type, i));
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bm = std::make_shared<BufferManager>();
    std::filesystem::remove(scratch_dir() / ("col_1_" + std::to_string(column_of(type))));
    state.ResumeTiming();
    auto file = ColumnFile::open(static_cast<uint8_t>(type), 1, column_of(type), scratch_dir(), bm, kPage, 0);
    if (runs) {
      for (size_t first = 0; first < values.size(); first += kLoadBlock) {
        const size_t n = std::min<size_t>(kLoadBlock, values.size() - first);
        if (!file->append_values(std::span(values).subspan(first, n))) state.SkipWithError("append failed");
      }
    } else {
      for (const Value& v : values) {
        if (!file->append_value(v)) state.SkipWithError("append failed");
      }
    }
    if (!file->flush() || !write_column_metadata(*file)) state.SkipWithError("flush failed");
    bytes = file->page_count() * kPage;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_ColumnRead(benchmark::State& state, LogicalType type) {
  const uint64_t bytes = write_column(type);
  for (auto _ : state) {
    auto bm = std::make_shared<BufferManager>();
    auto file = ColumnFile::open(static_cast<uint8_t>(type), 1, column_of(type), scratch_dir(), bm, kPage, 0);
    if (!read_column_metadata(*file)) state.SkipWithError("metadata");
    std::vector<Value> block;
    for (uint64_t first = 0; first < file->num_values(); first += kLoadBlock) {
      block.clear();
      file->load_values(first, std::min(kLoadBlock, file->num_values() - first), block);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// The page layer alone: every page of the column pinned through a fresh
// cache and its header read, no values decoded.
void BM_ColumnPages(benchmark::State& state, LogicalType type) {
  const uint64_t bytes = write_column(type);
  const std::string name = "col_1_" + std::to_string(column_of(type));
  for (auto _ : state) {
    BufferManager bm;
    bm.register_file(name, scratch_dir() / name);
    uint64_t values = 0;
    for (uint64_t p = 0; p * kPage < bytes; ++p) {
      auto pinned = bm.pin_page(name, p);
      if (!pinned) state.SkipWithError("pin");
      values += pinned->data()[0];
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// The reference: the same number of bytes in 8192-byte pwrite / pread calls.
void BM_PlainPwrite(benchmark::State& state, LogicalType type) {
  const uint64_t bytes = write_column(type);
  const std::filesystem::path path = scratch_dir() / "plain";
  std::vector<uint8_t> page(kPage, 0x5A);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (uint64_t off = 0; off < bytes; off += kPage) {
      if (::pwrite(fd, page.data(), kPage, static_cast<off_t>(off)) != static_cast<ssize_t>(kPage)) {
        state.SkipWithError("pwrite");
      }
    }
    ::fdatasync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_PlainPread(benchmark::State& state, LogicalType type) {
  const uint64_t bytes = write_column(type);
  const std::filesystem::path path = scratch_dir() / ("col_1_" + std::to_string(column_of(type)));
  std::vector<uint8_t> page(kPage);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (uint64_t off = 0; off < bytes; off += kPage) {
      if (::pread(fd, page.data(), kPage, static_cast<off_t>(off)) != static_cast<ssize_t>(kPage)) {
        state.SkipWithError("pread");
      }
      benchmark::DoNotOptimize(page.data());
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

BENCHMARK_CAPTURE(BM_ColumnAppend, int64, LogicalType::Int64, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnAppend, int64_one_by_one, LogicalType::Int64, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PlainPwrite, int64, LogicalType::Int64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnRead, int64, LogicalType::Int64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnPages, int64, LogicalType::Int64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PlainPread, int64, LogicalType::Int64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnAppend, string, LogicalType::String, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PlainPwrite, string, LogicalType::String)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnRead, string, LogicalType::String)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColumnPages, string, LogicalType::String)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PlainPread, string, LogicalType::String)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tolv
