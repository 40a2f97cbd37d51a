// Checkpoint cost as a table grows: 20,000 single-row insert transactions,
// each logged and followed by a checkpoint (the default after every
// commit). Reports the time per commit over the first and the last 1,000;
// their ratio shows whether a checkpoint costs what changed (about 1) or
// what the table holds (growing with the row count).
//
// The database directory is TOLV_BENCH_DIR when set, else the temporary
// directory: put it on the disk whose sync cost you want to see.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/common/types.h"
#include "core/storage/storage_manager.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 20000;
constexpr int kWindow = 1000;

void BM_SingleRowCommitsWithCheckpoint(benchmark::State& state) {
  const char* root = std::getenv("TOLV_BENCH_DIR");
  const fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "tolv_checkpoint_bench";
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto registry = std::make_shared<TableRegistry>();
    registry->create_node_table(0, "Person",
                                {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                                 StorageColumn{"name", false, 0, static_cast<uint8_t>(LogicalType::String)},
                                 StorageColumn{"score", false, 0, static_cast<uint8_t>(LogicalType::Double)}});
    StorageManager storage(dir, std::make_shared<Wal>(dir / "wal.log"), registry);
    if (!storage.recover()) state.SkipWithError("recover failed");
    using Clock = std::chrono::steady_clock;
    Clock::duration first{}, last{};
    for (int i = 0; i < kCommits; ++i) {
      const auto start = Clock::now();
      std::vector<Value> row{Value::int64(i), Value::string(fmt::format("person-{}", i)), Value::float64(i * 0.5)};
      uint64_t at = 0;
      {
        auto table = registry->node_table_mut(0);
        at = *(*table)->insert_row(row, false, 0);
      }
      std::vector<uint8_t> batch;
      encode_wal_record(batch, WalRecord::insert_at(0, at, encode_row(row)));
      if (!storage.wal()->log_commit(std::move(batch), static_cast<uint64_t>(i) + 1)) state.SkipWithError("commit");
      if (!storage.checkpoint()) state.SkipWithError("checkpoint failed");
      const auto spent = Clock::now() - start;
      if (i < kWindow) first += spent;
      if (i >= kCommits - kWindow) last += spent;
    }
    const double first_us = std::chrono::duration<double, std::micro>(first).count() / kWindow;
    const double last_us = std::chrono::duration<double, std::micro>(last).count() / kWindow;
    state.counters["first_1000_us_per_commit"] = first_us;
    state.counters["last_1000_us_per_commit"] = last_us;
    state.counters["last_over_first"] = last_us / first_us;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SingleRowCommitsWithCheckpoint)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tolv
