// A database in a temporary directory with one connection that has the
// stub query runner installed, and helpers that run statement texts.
#pragma once

#include "tests/cpp/main/main_test_support.h"
#include "tests/cpp/main/stub_query_runner.h"

namespace tolv::test {

class ExecutorSession {
 public:
  ExecutorSession() { reopen(); }
  void reopen() {
    connection_.reset();
    db_.reset();
    db_ = open_ok(dir_.db());
    connection_ = std::make_unique<EngineConnection>(db_);
    connection_->set_query_runner(stub_query_runner());
  }
  EngineConnection& connection() { return *connection_; }
  EngineDatabase& db() { return *db_; }
  const TempDir& dir() const { return dir_; }

  std::expected<EngineResult, std::string> run(const std::string& text) { return connection_->query(text); }
  // The message reply of a statement expected to succeed.
  std::string message(const std::string& text) {
    auto result = run(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error());
    return result && result->message ? *result->message : std::string();
  }
  std::string error(const std::string& text) {
    auto result = run(text);
    EXPECT_FALSE(result.has_value()) << text;
    return result ? std::string() : result.error();
  }
  // The one value of a statement returning one row of one column.
  Value scalar(const std::string& text) {
    auto result = run(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error());
    if (!result || result->chunks.empty()) return Value::null();
    return result->chunks.front().get_value(0, 0).value_or(Value::null());
  }
  // Column `column` of every live row (key not Null) of a node table, in
  // row order.
  std::vector<Value> column_values(const std::string& table, size_t column) {
    std::vector<Value> out;
    auto t = db_->storage()->registry()->node_table_by_name(table);
    if (!t) return out;
    for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
      const std::optional<Value> key = (*t)->value_at(r, 0);
      if (!key || key->is_null()) continue;
      if (const std::optional<Value> v = (*t)->value_at(r, column)) out.push_back(*v);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> connection_;
};

}  // namespace tolv::test
