// What the CALL table functions share: the `BuiltinTableFunction`
// interface, the `QueryTextRunner` the two exports run their query with,
// the services the database supplies from components that sit beside this
// one, and `table_function_argument`.
//
// A table function takes the CALL's argument expressions exactly as the
// plan carries them and returns rows of values (or an ExecutionError of the
// Execution kind, whose text is shown unchanged); the registry turns the
// rows into one chunk of String columns (result_columns.h). No transaction,
// snapshot or execution context reaches a table function.
//
// Thread safety: function objects are immutable and shared; `exec` may run
// on any thread and takes the locks it needs itself, releasing them before
// it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/function/registry/table_function.h"
#include "core/main/connection/engine_result.h"
#include "core/binder/bound_expr.h"
#include "core/processor/table_function_dispatcher.h"

namespace tolv {

using TableFunctionRow = std::vector<Value>;
using TableFunctionRows = std::vector<TableFunctionRow>;

class BuiltinTableFunction {
 public:
  virtual ~BuiltinTableFunction() = default;
  // The rows of one call, or the function's error.
  virtual std::expected<TableFunctionRows, ExecutionError> exec(std::span<const binder::BoundExprHandle> args) const = 0;
  // Every name the function answers to, as registered (not lower-cased).
  virtual std::span<const std::string> names() const = 0;
};

// Runs one statement text on its own (bind, plan, execute, outside any
// transaction) and answers its result or the error text ("Parse error: {}",
// "Bind error: {}", "Plan error: {}", "Execute error: {}"). The connection
// builds one per connection; it is shared and may be called any number of
// times.
using QueryTextRunner = std::function<std::expected<EngineResult, std::string>(std::string_view text)>;

// Seams to components that are built beside this one. Each is optional;
// the database fills them when it builds a registry.
struct TableFunctionServices {
  // The row count ANALYZE recorded for a table id (the optimizer's table
  // statistics), none for a table never analysed. Called while the catalog
  // mutex is held, so the statistics lock is always taken after it.
  std::function<std::optional<uint64_t>(uint64_t table_id)> analyzed_row_count;

  // The vector similarity scan of a CALL vector_similarity_scan(table,
  // column, query_vector, top_k), with the values its `$name` arguments
  // stand for (nullptr: none): its result chunks, or its error. Used only
  // when the VECTOR extension registered the name.
  std::function<std::expected<std::vector<DataChunk>, ExecutionError>(
      std::span<const binder::BoundExprHandle> args, const processor::CallParameters* parameters)>
      vector_similarity_scan;

  // The same scan as the statement's snapshot sees the table (nullptr: the
  // rows as stored); used in place of `vector_similarity_scan` when set.
  std::function<std::expected<std::vector<DataChunk>, ExecutionError>(
      std::span<const binder::BoundExprHandle> args, const processor::CallParameters* parameters,
      const processor::Snapshot* snapshot)>
      vector_similarity_scan_seen;

  // A snapshot of every live edge as the statement's snapshot sees it
  // (nullptr: as stored), for table functions of kind 8; taken only when
  // such a function is called.
  std::function<GraphEdges(const processor::Snapshot*)> graph_edges;
};

// The text of the string literal at `index`, or the error text:
//   "Missing argument at index {index} ({count} provided)"
//   "Argument {index} expected a constant expression, got: {expression debug}"
//   "Argument {index} expected a string literal, got {literal debug}"
// Surplus arguments are not looked at.
std::expected<std::string, std::string> table_function_argument(std::span<const binder::BoundExprHandle> args, size_t index);

// A function made of its names and a callable; the form every built-in
// takes. What the callable captures (the database, the runner) is what the
// function holds.
class CallableTableFunction final : public BuiltinTableFunction {
 public:
  using Body = std::function<std::expected<TableFunctionRows, ExecutionError>(std::span<const binder::BoundExprHandle>)>;

  CallableTableFunction(std::vector<std::string> names, Body body)
      : names_(std::move(names)), body_(std::move(body)) {}

  std::expected<TableFunctionRows, ExecutionError> exec(std::span<const binder::BoundExprHandle> args) const override {
    return body_(args);
  }
  std::span<const std::string> names() const override { return names_; }

 private:
  std::vector<std::string> names_;
  Body body_;
};

// A function under one name.
inline std::shared_ptr<const BuiltinTableFunction> make_table_function(std::string name,
                                                                       CallableTableFunction::Body body) {
  return std::make_shared<CallableTableFunction>(std::vector<std::string>{std::move(name)}, std::move(body));
}

// An Execution error with `text`.
inline std::unexpected<ExecutionError> table_function_error(std::string text) {
  return std::unexpected(ExecutionError::execution(std::move(text)));
}

}  // namespace tolv
