// Statements through parse, bind, plan, optimise and execute_plan over
// stored tables: the binder tests' catalog (Person, City, KNOWS, LIVES_IN)
// plus Sample(id PK, i32 INT32, i16 INT16, i8 INT8, u16 UINT16, u8 UINT8,
// bl BLOB, d DATE, x DOUBLE, g STRING) and Plain(v INT64, w STRING) without
// primary key, registered in a table registry the way a database opens.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/optimizer/optimizer.h"
#include "core/storage/catalog_tables.h"
#include "core/storage/transaction/transaction_manager.h"
#include "tests/cpp/processor/executor_fixture.h"

namespace tolv::processor::testing {

class ReadOpsTest : public ExecutorTest {
 protected:
  ReadOpsTest() {
    catalog().create_node_table(
        "Sample", {binder::testing::column("id", LogicalType::Int64, true), binder::testing::column("i32", LogicalType::Int32),
                   binder::testing::column("i16", LogicalType::Int16), binder::testing::column("i8", LogicalType::Int8),
                   binder::testing::column("u16", LogicalType::UInt16), binder::testing::column("u8", LogicalType::UInt8),
                   binder::testing::column("bl", LogicalType::Blob), binder::testing::column("d", LogicalType::Date), binder::testing::column("x", LogicalType::Double),
                   binder::testing::column("g", LogicalType::String)});
    catalog().create_node_table("Plain", {binder::testing::column("v", LogicalType::Int64), binder::testing::column("w", LogicalType::String)});
    registry_ = std::make_shared<TableRegistry>();
    register_catalog_tables(catalog(), *registry_);
    context_.table_catalog = registry_;
  }

  // Inserts one row, inside transaction `txn` when given; its offset.
  uint64_t insert(std::string_view table, std::vector<Value> row, std::optional<uint64_t> txn = std::nullopt) {
    auto t = registry_->node_table_by_name_mut(table);
    EXPECT_TRUE(t.has_value()) << table;
    auto r = (*t)->insert_row(std::move(row), txn.has_value(), txn.value_or(0));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r.value_or(0);
  }

  // The id of the named node or rel table, as the planner puts it in the
  // records; for a name no table has, an id no table holds.
  uint64_t id_of(std::string_view table) const {
    if (auto id = registry_->node_table_id(table)) return *id;
    return registry_->rel_table_id(table).value_or(UINT64_MAX);
  }

  void person(int64_t id, std::string name, Value age) {
    insert("Person", {Value::int64(id), Value::string(std::move(name)), std::move(age), Value::boolean(true)});
  }

  void edge(std::string_view rel, uint64_t src, uint64_t dst, std::vector<Value> props) {
    auto t = registry_->rel_table_by_name_mut(rel);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE((*t)->insert_edge(src, dst, std::move(props)).has_value());
  }

  planner::LogicalPlan optimized(std::string_view text) {
    optimizer::Optimizer o(std::make_shared<TableStatistics>(), optimizer::art_indexed_tables(*shared_));
    return o.optimize(planned(text));
  }

  ExecResult<std::vector<DataChunk>> execute(std::string_view text) { return execute_plan(context_, optimized(text)); }

  // Every row of every chunk of the optimised statement, as debug texts
  // "a, b" per row.
  std::vector<std::string> table(std::string_view text) {
    auto result = execute(text);
    if (!result) {
      ADD_FAILURE() << text << ": " << result.error().to_string();
      return {};
    }
    std::vector<std::string> out;
    for (const auto& chunk : *result) {
      for (const auto& row : chunk_to_rows(chunk)) {
        std::string line;
        for (const Value& v : row) {
          if (!line.empty()) line += ", ";
          v.fmt_debug(line);
        }
        out.push_back(line);
      }
    }
    return out;
  }

  std::string failure(std::string_view text) {
    auto result = execute(text);
    return result ? std::string("<ok>") : result.error().to_string();
  }

  std::shared_ptr<TableRegistry> registry_;
};

using Lines = std::vector<std::string>;

}  // namespace tolv::processor::testing
