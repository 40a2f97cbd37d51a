// Write statements run as a connection runs them: a transaction begun on a
// TransactionManager, parse, bind, plan, execute_plan with the table
// registry, and on failure the statement's undo entries applied
// (apply_undo_log). The registry mirrors the binder tests' catalog:
// Person(id PK, name, age, flag) 0, City(id PK, name) 1, KNOWS(since)
// Person->Person 2, LIVES_IN Person->City 3.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/processor/mapper/map_update.h"
#include "core/storage/transaction/transaction_manager.h"
#include "core/storage/undo_log.h"
#include "tests/cpp/processor/executor_fixture.h"

namespace tolv::processor::testing {

inline StorageColumn storage_column(std::string name, LogicalType type, bool pk = false) {
  return StorageColumn{std::move(name), pk, 0, static_cast<uint8_t>(type)};
}

class WriteTest : public ExecutorTest {
 protected:
  WriteTest() : registry_(std::make_shared<TableRegistry>()) {
    registry_->create_node_table(0, "Person",
                                 {storage_column("id", LogicalType::Int64, true),
                                  storage_column("name", LogicalType::String), storage_column("age", LogicalType::Int64),
                                  storage_column("flag", LogicalType::Bool)});
    registry_->create_node_table(
        1, "City", {storage_column("id", LogicalType::Int64, true), storage_column("name", LogicalType::String)});
    registry_->create_rel_table(2, "KNOWS", 0, 0, {storage_column("since", LogicalType::Int64)});
    registry_->create_rel_table(3, "LIVES_IN", 0, 1, {});
    context_.table_catalog = registry_;
    context_.vfs = std::make_shared<VirtualFileSystem>();
    auto state = transactions_.begin();
    EXPECT_TRUE(state);
    if (state) context_.txn_id = state->txn_id;
  }

  // Runs a statement; a failure is rolled back through the undo entries
  // it pushed (those of earlier statements stay).
  ExecResult<std::vector<DataChunk>> statement(std::string_view text) {
    const size_t mark = undo_size();
    auto result = run(text);
    if (!result) undo(mark);
    return result;
  }

  // Runs one operator over `input` as execute_plan would; failure undone.
  ExecResult<std::vector<DataChunk>> op(planner::LogicalOperator op, std::vector<DataChunk> input) {
    const size_t mark = undo_size();
    OperatorContext op_context(context_);
    auto result = map_update_operator(op, std::move(input), op_context);
    if (result) context_.merge_written_rows(op_context.written_rows);
    if (!result) undo(mark);
    return result;
  }

  std::string error_of_statement(std::string_view text) {
    auto r = statement(text);
    return r ? std::string("<ok>") : r.error().to_string();
  }

  size_t undo_size() {
    std::lock_guard lock(context_.undo_log->mutex);
    return context_.undo_log->entries.size();
  }

  // Applies the undo entries from `mark` on (all: the transaction's
  // rollback) and drops them.
  void undo(size_t mark = 0) {
    std::lock_guard lock(context_.undo_log->mutex);
    auto& entries = context_.undo_log->entries;
    auto done = apply_undo_log(*registry_, std::span(entries).subspan(mark));
    EXPECT_TRUE(done) << done.error().to_string();
    entries.resize(mark);
    if (mark == 0) context_.wal_records->take();
  }

  // Live rows of a node table as "row:v1|v2|..." in display text, deleted
  // (all-Null) rows left out.
  std::vector<std::string> node_rows(uint64_t table_id) const {
    std::vector<std::string> out;
    auto t = registry_->node_table(table_id);
    for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
      std::string line = fmt::format("{}:", r);
      bool live = false;
      for (size_t c = 0; c < (*t)->columns().size(); ++c) {
        const std::optional<Value> v = (*t)->value_at(r, c);
        std::string s = "?";
        if (v) {
          s.clear();
          v->fmt_debug(s);
          live = live || !v->is_null();
        }
        line += (c > 0 ? "|" : "") + s;
      }
      if (live) out.push_back(line);
    }
    return out;
  }

  // Live edges as "edge:src->dst".
  std::vector<std::string> edges(uint64_t table_id) const {
    std::vector<std::string> out;
    auto t = registry_->rel_table(table_id);
    for (uint64_t e = 0; e < (*t)->num_edges(); ++e) {
      const auto [src, dst] = (*t)->edges()[e];
      if (src != kDeletedEndpoint) out.push_back(fmt::format("{}:{}->{}", e, src, dst));
    }
    return out;
  }

  // A chunk of Int64 columns (nullopt = null cell) with the given names.
  static DataChunk int_chunk(const std::vector<std::string>& names,
                             const std::vector<std::vector<std::optional<int64_t>>>& columns) {
    std::vector<ArrowColumn> built;
    for (const auto& column : columns) {
      std::vector<Value> values;
      for (const auto& v : column) values.push_back(v ? Value::int64(*v) : Value::null());
      built.push_back(values_to_column(values));
    }
    DataChunk chunk(std::move(built));
    chunk.set_field_names(names);
    return chunk;
  }

  std::shared_ptr<TableRegistry> registry_;
  TransactionManager transactions_;
};

}  // namespace tolv::processor::testing
