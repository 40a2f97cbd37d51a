// An in-memory database whose statement context holds every handle the
// DDL branch reads (the table registry, the function registry, a file
// system and the database's catalog-request handler), and helpers that run
// hand-built plans through `execute_plan`. Tables are made by schema
// statements on a connection to the same database.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"
#include "core/main/executor/catalog_requests.h"
#include "core/processor/catalog_request.h"
#include "core/processor/plan_executor.h"
#include "core/processor/table_function_dispatcher.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::processor::testing {

using Chunks = std::vector<DataChunk>;
using planner::LogicalOperator;
using planner::LogicalPlan;

inline ast::Expression constant(int64_t v) {
  return ast::Expression(ast::Expression::Constant{ast::Literal{ast::Literal::Integer{v}}});
}
inline ast::Expression constant(std::string v) {
  return ast::Expression(ast::Expression::Constant{ast::Literal{ast::Literal::String{std::move(v)}}});
}

// The text of a one-row reply, or the error's text.
inline std::string reply_of(const ExecResult<Chunks>& result) {
  if (!result) return result.error().to_string();
  if (result->size() != 1 || result->front().num_rows() != 1) return "<not one row>";
  const auto value = result->front().get_value(0, 0);
  return value && value->kind() == ValueKind::String ? value->as_string() : "<not text>";
}

class DdlTest : public ::testing::Test {
 protected:
  DdlTest()
      : db_(open_memory()),
        connection_(db_),
        context_(db_->function_registry(), db_->storage()->registry(), std::make_shared<VirtualFileSystem>()) {
    context_.catalog_request_handler =
        std::make_shared<CatalogRequestHandler>(make_catalog_request_handler(db_));
  }

  static std::shared_ptr<EngineDatabase> open_memory() {
    auto db = EngineDatabase::open(":memory:");
    if (!db) throw std::runtime_error(db.error());
    return *db;
  }

  ExecResult<Chunks> run(LogicalPlan plan) { return execute_plan(context_, plan); }
  std::string reply(LogicalOperator op) { return reply_of(run(LogicalPlan{std::move(op)})); }

  TableRegistry& registry() { return *db_->storage()->registry(); }

  // The reply of a statement run on the fixture's connection, or its error.
  std::string statement(const std::string& text) {
    auto result = connection_.query(text);
    if (!result) return result.error();
    return result->message.value_or("<no message>");
  }

  // T(id INT64 primary key, a INT64, b STRING).
  void create_t() {
    ASSERT_EQ(statement("CREATE NODE TABLE T(id INT64, a INT64, b STRING, PRIMARY KEY(id))"), "Node table 'T' created");
  }
  // A CREATE of one T node from constants per input row.
  planner::LogicalCreateNode create_row(int64_t id, int64_t a, std::string b) {
    return planner::LogicalCreateNode{"T", registry().node_table_id("T").value_or(UINT64_MAX), "",
                                      {tolv::testing::bound_property("id", constant(id)), tolv::testing::bound_property("a", constant(a)),
                                       tolv::testing::bound_property("b", constant(std::move(b)))},
                                      0};
  }

  // Column names of a table in the catalog and in storage.
  std::vector<std::string> catalog_columns(const std::string& table) {
    std::lock_guard lock(db_->catalog()->mutex);
    std::vector<std::string> out;
    const CatalogEntry* entry = db_->catalog()->catalog.get_entry(table);
    if (entry != nullptr && entry->columns() != nullptr) {
      for (const auto& c : *entry->columns()) out.push_back(c.name);
    }
    return out;
  }
  std::vector<std::string> storage_columns(const std::string& table) {
    std::vector<std::string> out;
    if (auto t = registry().node_table_by_name(table)) {
      for (const auto& c : (*t)->columns()) out.push_back(c.name);
    }
    return out;
  }
  // The stored cell, Null when absent.
  Value cell(const std::string& table, uint64_t row, size_t column) {
    auto t = registry().node_table_by_name(table);
    const std::optional<Value> v = t ? (*t)->value_at(row, column) : std::nullopt;
    return v ? *v : Value::null();
  }

  std::shared_ptr<EngineDatabase> db_;
  EngineConnection connection_;
  ExecutionContext context_;
};

}  // namespace tolv::processor::testing
