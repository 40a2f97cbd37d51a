// A database in a temporary directory with one connection, and helpers that
// run statement texts. The connection runs what the statement executor
// leaves through the query processor, or through the stub query runner
// when asked (tests that want the executor's own answers without a plan).
#pragma once

#include <cstdint>
#include <optional>

#include "tests/cpp/main/main_test_support.h"
#include "tests/cpp/main/executor/stub_query_runner.h"

namespace tolv::test {

enum class QueryRunnerKind : uint8_t { Processor, Stub };

class ExecutorSession {
 public:
  explicit ExecutorSession(QueryRunnerKind runner = QueryRunnerKind::Processor) : runner_(runner) { reopen(); }
  // Commits checkpoint only once this many bytes were logged (every open
  // of the session uses it).
  void set_checkpoint_threshold(int64_t bytes) {
    checkpoint_threshold_ = bytes;
    db_->set_checkpoint_threshold(bytes);
  }
  void reopen() {
    connection_.reset();
    db_.reset();
    db_ = open_ok(dir_.db());
    if (checkpoint_threshold_) db_->set_checkpoint_threshold(*checkpoint_threshold_);
    connection_ = std::make_unique<EngineConnection>(db_);
    if (runner_ == QueryRunnerKind::Stub) connection_->set_query_runner(stub_query_runner());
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
  std::optional<int64_t> checkpoint_threshold_;
  QueryRunnerKind runner_;
  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> connection_;
};

}  // namespace tolv::test
