// Fixtures for database and connection tests: a temporary database
// directory, a node table made the way DDL makes one (catalog entry, then
// the storage table under its id, catalog persisted), and row writes made
// the way a write operator makes them (the change, its undo entry, its
// written row and its log record).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/catalog_file.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv::test {

// Every cell of the result as debug text, row by row, or the error text.
inline std::vector<std::string> cells(const std::expected<EngineResult, std::string>& result) {
  if (!result) return {"error: " + result.error()};
  std::vector<std::string> out;
  for (const DataChunk& chunk : result->chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        out.push_back(chunk.get_value(c, r).value_or(Value::null()).to_debug_string());
      }
    }
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolv-main-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string db() const { return (path_ / "db").string(); }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<EngineDatabase> open_ok(const std::string& path) {
  auto db = EngineDatabase::open(path);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
  return db ? *db : nullptr;
}

// CREATE NODE TABLE name(id INT64 PRIMARY KEY, v STRING) as DDL runs it,
// including the key index; returns the table id.
inline uint64_t create_key_table(EngineDatabase& db, const std::string& name) {
  uint64_t id = 0;
  {
    std::lock_guard lock(db.catalog()->mutex);
    auto outcome = db.catalog()->catalog.create_node_table(
        name, {CatalogColumn{"id", LogicalType::Int64, true, CompressionType::Uncompressed, std::nullopt},
               CatalogColumn{"v", LogicalType::String, false, CompressionType::Uncompressed, std::nullopt}});
    id = outcome.table_id();
  }
  db.storage()->registry()->create_node_table(
      id, name, {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                 StorageColumn{"v", false, 0, static_cast<uint8_t>(LogicalType::String)}});
  (void)db.storage()->create_art_index(name, name + "_pk_idx");
  if (!db.in_memory()) {
    EXPECT_TRUE(persist_catalog(db.path(), *db.catalog()));
  }
  return id;
}

// An insert as the insert operator makes it.
inline std::expected<EngineResult, std::string> insert_row(EngineDatabase& db, StatementRun& run, uint64_t table,
                                                           std::vector<Value> row) {
  auto t = db.storage()->registry()->node_table_mut(table);
  auto inserted = (*t)->insert_row(row, run.txn_id.has_value(), run.txn_id.value_or(0));
  if (!inserted) return std::unexpected(inserted.error().to_string());
  run.changes.undo_log.push_back(UndoEntry{{}, table, *inserted, 0, UndoKind::Insert});
  run.changes.written_rows.emplace_back(table, *inserted);
  WalRecordBuffer buffer;
  WalRecordBuffer::log_insert_at(&buffer, table, *inserted, row);
  buffer.take_into(run.changes.wal_records);
  return EngineResult::with_message("inserted");
}

// SET v = value on one row, as the SET operator makes it.
inline std::expected<EngineResult, std::string> update_value(EngineDatabase& db, StatementRun& run, uint64_t table,
                                                             uint64_t row, Value value) {
  auto t = db.storage()->registry()->node_table_mut(table);
  std::vector<uint8_t> old = (*t)->get_value(row, 1);
  if (auto set = (*t)->set_value(row, 1, value); !set) return std::unexpected(set.error().to_string());
  run.changes.undo_log.push_back(UndoEntry{std::move(old), table, row, 1, UndoKind::Update});
  run.changes.written_rows.emplace_back(table, row);
  WalRecordBuffer buffer;
  WalRecordBuffer::log_update(&buffer, table, row, 1, value);
  buffer.take_into(run.changes.wal_records);
  return EngineResult::with_message("updated");
}

// The row holding key `id`, if any.
inline std::optional<uint64_t> key_row(EngineDatabase& db, uint64_t table, int64_t id) {
  auto t = db.storage()->registry()->node_table(table);
  return (*t)->lookup_primary_key(Value::int64(id));
}

inline Value cell(EngineDatabase& db, uint64_t table, uint64_t row, size_t column) {
  auto t = db.storage()->registry()->node_table(table);
  const std::optional<Value> v = (*t)->value_at(row, column);
  return v ? *v : Value();
}

}  // namespace tolv::test
