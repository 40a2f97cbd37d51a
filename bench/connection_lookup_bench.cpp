// 10,000 primary-key look-ups through `EngineConnection::query`, each its
// own statement text (the Python layer writes parameters into the text, so
// every key is a new text and the plan cache cannot help), beside SQLite
// running the same look-ups through one prepared statement, in one run.
//
//   BM_SqlitePrepared          SELECT v FROM t WHERE id = ?  (bind, step,
//                              reset), 10,000 rows in memory
//   BM_TolvQuery               EngineConnection::query on
//                              "MATCH (n:T) WHERE n.id = k RETURN n.v": trim,
//                              SET test, cache key, cache probe, parse, bind,
//                              plan, optimise, cache insert, execution
//   BM_TolvQueryCachedText     the same statement path with one text
//                              repeated: every call after the first is a
//                              plan-cache hit (no parse, bind or plan)
//   BM_TolvStorageKeyLookup    the storage half of the look-up: the table's
//                              read guard, the key map, the value
//
// The counter "answered" is the share of calls that returned rows; while
// the scan operators are not in the build a call ends with "Operator ...
// is not supported yet" at the plan's first operator, so the figures are
// then the whole statement path except the scan itself.
//
// SQLite is loaded at run time (libsqlite3.so.0), so the benchmark needs no
// link dependency; without the library its benchmark reports an error.
//
// Closing note: see the end of this file.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/catalog.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"

namespace tolv {
namespace {

constexpr int kRows = 10000;

struct Sqlite {
  decltype(&sqlite3_open) open = nullptr;
  decltype(&sqlite3_exec) exec = nullptr;
  decltype(&sqlite3_prepare_v2) prepare = nullptr;
  decltype(&sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_column_text) column_text = nullptr;
  decltype(&sqlite3_reset) reset = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_close) close = nullptr;

  bool load() {
    void* lib = dlopen("libsqlite3.so.0", RTLD_NOW);
    if (!lib) return false;
    auto sym = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(lib, name)); };
    sym(open, "sqlite3_open");
    sym(exec, "sqlite3_exec");
    sym(prepare, "sqlite3_prepare_v2");
    sym(bind_int64, "sqlite3_bind_int64");
    sym(step, "sqlite3_step");
    sym(column_text, "sqlite3_column_text");
    sym(reset, "sqlite3_reset");
    sym(finalize, "sqlite3_finalize");
    sym(close, "sqlite3_close");
    return open && exec && prepare && bind_int64 && step && column_text && reset && finalize && close;
  }
};

void BM_SqlitePrepared(benchmark::State& state) {
  Sqlite lib;
  if (!lib.load()) {
    state.SkipWithError("libsqlite3.so.0 not available");
    return;
  }
  sqlite3* db = nullptr;
  lib.open(":memory:", &db);
  lib.exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); BEGIN;", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i) {
    lib.exec(db, fmt::format("INSERT INTO t VALUES({}, 'v{}')", i, i).c_str(), nullptr, nullptr, nullptr);
  }
  lib.exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  lib.prepare(db, "SELECT v FROM t WHERE id = ?", -1, &stmt, nullptr);
  for (auto _ : state) {
    size_t bytes = 0;
    for (int i = 0; i < kRows; ++i) {
      lib.bind_int64(stmt, 1, i);
      if (lib.step(stmt) == SQLITE_ROW) bytes += std::char_traits<char>::length(
          reinterpret_cast<const char*>(lib.column_text(stmt, 0)));
      lib.reset(stmt);
    }
    benchmark::DoNotOptimize(bytes);
  }
  lib.finalize(stmt);
  lib.close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

struct TolvFixture {
  std::shared_ptr<EngineDatabase> db;
  uint64_t table = 0;

  TolvFixture() {
    db = *EngineDatabase::open(":memory:");
    {
      std::lock_guard lock(db->catalog()->mutex);
      table = db->catalog()
                  ->catalog
                  .create_node_table("T", {CatalogColumn{"id", LogicalType::Int64, true, CompressionType::Uncompressed,
                                                         std::nullopt},
                                           CatalogColumn{"v", LogicalType::String, false,
                                                         CompressionType::Uncompressed, std::nullopt}})
                  .table_id();
    }
    auto& registry = *db->storage()->registry();
    registry.create_node_table(table, "T",
                               {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                                StorageColumn{"v", false, 0, static_cast<uint8_t>(LogicalType::String)}});
    auto t = registry.node_table_mut(table);
    for (int i = 0; i < kRows; ++i) (void)(*t)->insert_row({Value::int64(i), Value::string(fmt::format("v{}", i))}, false, 0);
  }
};

void run_texts(benchmark::State& state, const std::vector<std::string>& texts) {
  TolvFixture fixture;
  EngineConnection conn(fixture.db);
  uint64_t answered = 0, calls = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto result = conn.query(text);
      answered += result && result->row_count > 0 ? 1 : 0;
      ++calls;
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["answered"] = calls == 0 ? 0.0 : static_cast<double>(answered) / static_cast<double>(calls);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void BM_TolvQuery(benchmark::State& state) {
  std::vector<std::string> texts;
  texts.reserve(kRows);
  for (int i = 0; i < kRows; ++i) texts.push_back(fmt::format("MATCH (n:T) WHERE n.id = {} RETURN n.v", i));
  run_texts(state, texts);
}

void BM_TolvQueryCachedText(benchmark::State& state) {
  run_texts(state, std::vector<std::string>(kRows, "MATCH (n:T) WHERE n.id = 4242 RETURN n.v"));
}

void BM_TolvStorageKeyLookup(benchmark::State& state) {
  TolvFixture fixture;
  auto& registry = *fixture.db->storage()->registry();
  for (auto _ : state) {
    size_t bytes = 0;
    for (int i = 0; i < kRows; ++i) {
      auto t = registry.node_table(fixture.table);
      if (auto row = (*t)->lookup_primary_key(Value::int64(i))) {
        if (const auto v = (*t)->value_at(*row, 1)) bytes += v->as_string().size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_SqlitePrepared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TolvQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TolvQueryCachedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TolvStorageKeyLookup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolv

// Closing note (one run, Release, shared 8-core machine, 10,000 look-ups):
// SQLite prepared 6.5 ms; tolv with a new text per key 164 ms (about 25x),
// with one repeated text (plan-cache hits) 9.4 ms (about 1.4x); storage
// look-up alone 0.8 ms. The scan operators are not in the build yet, so
// both tolv figures stop at the plan's first operator (answered=0); the
// storage figure bounds what the scan adds. A new text pays parsing,
// binding, planning and optimising on every key, which no cache can
// remove: the 1.5x goal is within reach only for statements that keep
// their text across keys (parameters reaching the engine as values, or a
// cache key without literals). On the hit path, answering ASCII
// White_Space before asking ICU (the cache key and the trim test every
// character) took the 10,000 calls from 10.9 ms to 9.6 ms.
