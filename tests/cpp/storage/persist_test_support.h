// A small database on disk for persistence, recovery and crash tests: one
// node table "Person" (id 0: id INT64 key, name STRING) and one rel table
// "Knows" (id 1: weight DOUBLE), opened, written through the log as a
// committing connection would, and reopened.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/common/types.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/fail_point.h"
#include "core/storage/persist/persistence.h"
#include "core/storage/storage_manager.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv::persist_test {

namespace fs = std::filesystem;

// Fails the `n`-th time (counted from 0) a storage operation reaches the
// fail point `point`, as a crash there would stop it; `fired` says whether
// it got that far. set_fail_point_hook(nullptr) takes it away.
inline void fail_at_nth(std::string point, int n, bool& fired) {
  set_fail_point_hook([point = std::move(point), n, hits = 0, &fired](std::string_view name) mutable {
    if (name != point) return false;
    fired = hits++ == n;
    return fired;
  });
}

// A checkpoint cut short at the `n`-th reach of `point`, as a crash there
// would leave it; `fired` says whether it got that far.
inline void checkpoint_failing_at(StorageManager& storage, std::string point, int n, bool& fired) {
  fail_at_nth(std::move(point), n, fired);
  (void)storage.checkpoint();
  set_fail_point_hook(nullptr);
}

inline constexpr uint64_t kPerson = 0;
inline constexpr uint64_t kKnows = 1;

inline std::vector<StorageColumn> person_columns() {
  return {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
          StorageColumn{"name", false, 0, static_cast<uint8_t>(LogicalType::String)}};
}

struct Db {
  std::shared_ptr<TableRegistry> registry;
  std::unique_ptr<StorageManager> storage;
  uint64_t next_txn = 1;

  // Builds the tables empty, as open does from the catalog; the edges'
  // property is of type `weight_type`.
  explicit Db(const fs::path& dir, LogicalType weight_type = LogicalType::Double) {
    registry = std::make_shared<TableRegistry>();
    registry->create_node_table(kPerson, "Person", person_columns());
    registry->create_rel_table(kKnows, "Knows", kPerson, kPerson,
                               {StorageColumn{"weight", false, 0, static_cast<uint8_t>(weight_type)}});
    storage = std::make_unique<StorageManager>(dir, std::make_shared<Wal>(dir / "wal.log"), registry);
  }

  // A committed transaction inserting people (logged with their rows).
  void insert_people(const std::vector<std::pair<int64_t, std::string>>& people, bool checkpoint = true) {
    std::vector<uint8_t> batch;
    for (const auto& [id, name] : people) {
      std::vector<Value> row{Value::int64(id), Value::string(name)};
      auto t = registry->node_table_mut(kPerson);
      auto r = (*t)->insert_row(row, false, 0);
      ASSERT_TRUE(r) << r.error().to_string();
      encode_wal_record(batch, WalRecord::insert_at(kPerson, *r, encode_row(row)));
    }
    commit(std::move(batch), checkpoint);
  }
  // A rolled-back insert: the row number is used up, nothing is logged but
  // the Rollback.
  void rolled_back_person(int64_t id) {
    {
      auto t = registry->node_table_mut(kPerson);
      auto r = (*t)->insert_row({Value::int64(id), Value::string("ghost")}, false, 0);
      ASSERT_TRUE(r);
      ASSERT_TRUE((*t)->delete_row(*r, false, 0));
    }
    ASSERT_TRUE(storage->wal()->log_rollback(next_txn++));
  }
  void delete_person(uint64_t row, bool checkpoint = true) {
    ASSERT_TRUE((*registry->node_table_mut(kPerson))->delete_row(row, false, 0));
    std::vector<uint8_t> batch;
    encode_wal_record(batch, WalRecord::erase(kPerson, row));
    commit(std::move(batch), checkpoint);
  }
  void rename_person(uint64_t row, const std::string& name, bool checkpoint = true) {
    ASSERT_TRUE((*registry->node_table_mut(kPerson))->set_value(row, 1, Value::string(name)));
    std::vector<uint8_t> batch;
    const Value v = Value::string(name);
    encode_wal_record(batch, WalRecord::update(kPerson, row, 1, encode_row(std::span(&v, 1))));
    commit(std::move(batch), checkpoint);
  }
  void knows(uint64_t src, uint64_t dst, double weight, bool checkpoint = true) {
    uint64_t edge;
    {
      auto t = registry->rel_table_mut(kKnows);
      edge = (*t)->num_edges();
      ASSERT_TRUE((*t)->insert_edge(src, dst, {Value::float64(weight)}));
    }
    std::vector<uint8_t> batch;
    std::vector<Value> row{Value::uint64(src), Value::uint64(dst), Value::float64(weight)};
    encode_wal_record(batch, WalRecord::insert_at(kKnows, edge, encode_row(row)));
    commit(std::move(batch), checkpoint);
  }
  void unknow(uint64_t edge, bool checkpoint = true) {
    ASSERT_TRUE((*registry->rel_table_mut(kKnows))->delete_edge(edge));
    std::vector<uint8_t> batch;
    encode_wal_record(batch, WalRecord::erase(kKnows, edge));
    commit(std::move(batch), checkpoint);
  }
  void commit(std::vector<uint8_t> batch, bool checkpoint) {
    ASSERT_TRUE(storage->wal()->log_commit(std::move(batch), next_txn++));
    if (checkpoint) {
      auto done = storage->checkpoint();
      ASSERT_TRUE(done) << done.error().message;
    }
  }

  // Commits `batch` with its checkpoint; the pages that checkpoint wrote.
  uint64_t commit_counting_pages(std::vector<uint8_t> batch) {
    const uint64_t before = storage->buffer_manager()->stats().flush_count;
    commit(std::move(batch), true);
    return storage->buffer_manager()->stats().flush_count - before;
  }

  // Live people as "row:id:name", deleted rows left out.
  std::vector<std::string> people() const {
    std::vector<std::string> out;
    auto t = registry->node_table(kPerson);
    for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
      const std::optional<Value> id = (*t)->value_at(r, 0);
      const std::optional<Value> name = (*t)->value_at(r, 1);
      if (!id || id->is_null()) continue;
      out.push_back(fmt::format("{}:{}:{}", r, id->to_display_string(), name ? name->to_display_string() : "?"));
    }
    return out;
  }
  // Live edges as "edge:src->dst:weight".
  std::vector<std::string> edges() const {
    std::vector<std::string> out;
    auto t = registry->rel_table(kKnows);
    for (uint64_t e = 0; e < (*t)->num_edges(); ++e) {
      const auto [src, dst] = (*t)->edges()[e];
      if (src == kDeletedEndpoint) continue;
      out.push_back(fmt::format("{}:{}->{}:{}", e, src, dst, (*t)->properties()[0][e].to_display_string()));
    }
    return out;
  }
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: the harness syncs a lot, and
    // what it checks is the order of writes, not the disk. The process id
    // keeps two runs of the suite on one machine apart.
    std::error_code ec;
    const fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::path(::testing::TempDir());
    dir_ = root /
           fmt::format("persist_{}_{}_{}", ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh open of the directory: empty tables, then recovery.
  std::unique_ptr<Db> reopen(std::string* error = nullptr, WorkerPool* pool = nullptr) {
    auto db = std::make_unique<Db>(dir_, weight_type_);
    auto recovered = db->storage->recover(pool);
    if (error) *error = recovered ? "" : recovered.error().message;
    else EXPECT_TRUE(recovered) << recovered.error().message;
    return db;
  }

  std::vector<uint8_t> read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The files a rewrite of the tables as they are in memory makes, by
  // their current names.
  std::map<std::string, std::vector<uint8_t>> rewritten(Db& db) {
    const fs::path other = dir_.string() + "_rewrite";
    fs::remove_all(other);
    fs::create_directories(other);
    PersistedTables none;
    auto bm = std::make_shared<BufferManager>();
    auto pending = persist_all_tables(none, *db.registry, other, bm, bm->page_size());
    EXPECT_TRUE(pending) << pending.error().to_string();
    EXPECT_TRUE(sync_pending(*pending, true, [] { return std::expected<void, IoError>{}; }));
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : fs::directory_iterator(other)) {
      std::string name = entry.path().filename().string();
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (bytes.empty()) continue;  // "remove it" markers: no such file
      out[name.substr(std::strlen(kPendingPrefix))] = std::move(bytes);
    }
    fs::remove_all(other);
    return out;
  }

  // The tables' current files ("col_..."), by name.
  std::map<std::string, std::vector<uint8_t>> current() const {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("col_") || name.ends_with(".tmp")) continue;
      out[name] = read(name);
    }
    return out;
  }

  fs::path dir_;
  // The type of the edges' property in the tables `reopen` builds.
  LogicalType weight_type_ = LogicalType::Double;
};

}  // namespace tolv::persist_test
