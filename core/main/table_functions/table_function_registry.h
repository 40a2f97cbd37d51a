// The CALL table functions by name, and the dispatcher that runs a CALL.
//
// `build_table_function_registry` registers the 27 built-ins in their fixed
// order (below); export_csv and export_parquet only when a query runner is
// given, so that a statement run by a runner (nested) cannot reach them.
// Each name is keyed by its full Unicode lower-case form; show_tables
// answers to "show_tables", "show tables", "list_tables", "list tables" and
// "tables".
//
// Dispatching a CALL (`dispatch_table_function`): the lower-cased name is
// looked up as it is (blanks and underscores kept). A registered function's
// rows become one chunk of text columns (result_columns.h); its error is
// returned unchanged. Any other name falls back to the table functions of
// the database's `FunctionRegistry`, by kind:
//   none                 "Table function '{name}' not found"
//   kinds 0, 1, 2, 5     "Table function '{name}' cannot be executed via CALL
//                        — it requires file path or catalog context. Use COPY
//                        FROM 'file' FORMAT CSV/PARQUET/JSON or CALL
//                        current_setting('key') via the connection layer."
//   kind 3               "ListTables requires catalog access — handled at
//                        connection level"
//   kind 4               "ShowColumns requires catalog access — handled at
//                        connection level"
//   kind 6               "Table function '{stored name}' requires an
//                        extension or external context to be loaded. Use
//                        LOAD EXTENSION or CALL with the appropriate
//                        handler." — except vector_similarity_scan, which
//                        runs the vector scan (its chunks or its error,
//                        unchanged) when the services provide it
//   kinds 7 and 8        the callable fills a chunk whose cells become the
//                        rows; its error text is the failure
// A failure F is answered as "CALL '{name}' failed: {F}.{S}", S being
// " Did you mean CALL {candidate}()?" for the first name of the fixed
// suggestion list that contains the lower-cased name or is contained in it,
// else empty. Argument values for the fallback are the constants' literals
// (Integer -> Int64, Float -> Double), Null for any other expression.
//
// Thread safety: a registry is complete when built and only read
// afterwards; any number of threads may dispatch at once. The function
// registry's mutex is held only to copy the entry, never while a callable
// runs.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"
#include "core/processor/table_function_dispatcher.h"

namespace tolv {

// The dispatcher interface of an execution context's table-function slot,
// defined by the processor and implemented by the registry below.
using processor::TableFunctionDispatcher;

// The first name of each of the 27 built-ins, in registration order: the
// suggestion list, fixed whatever a registry holds.
std::span<const std::string_view> table_function_suggestion_list();

// Whether the built-in CALL function `name` only reads: the catalog listings
// and settings (under the catalog's and the registries' own mutexes),
// storage figures, and the vector search, which reads its index and table
// through read guards. Such a CALL runs beside other statements; the ones
// that change warnings, projected graphs or files, and callables registered
// from outside, run alone.
bool table_function_only_reads(std::string_view name);

class TableFunctionRegistry final : public TableFunctionDispatcher {
 public:
  TableFunctionRegistry(std::shared_ptr<EngineDatabase> database, TableFunctionServices services);

  // Adds `function` under each of its names, lower-cased, replacing a
  // function registered under that key before.
  void register_function(std::shared_ptr<const BuiltinTableFunction> function);

  // The function under the lower-cased name, or nullptr.
  std::shared_ptr<const BuiltinTableFunction> find(std::string_view name) const;
  size_t key_count() const { return functions_.size(); }

  // `snapshot`: what a kind 8 function's graph sees (nullptr: as stored);
  // `parameters`: what the vector similarity scan's `$name` arguments stand
  // for (nullptr: none).
  std::expected<std::vector<DataChunk>, ExecutionError> dispatch_table_function(
      std::string_view name, std::span<const binder::BoundExprHandle> args, const processor::Snapshot* snapshot = nullptr,
      const processor::CallParameters* parameters = nullptr) const;

  std::expected<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                             std::span<const binder::BoundExprHandle> args,
                                                             const processor::Snapshot* snapshot,
                                                             const processor::CallParameters* parameters) override {
    return dispatch_table_function(name, args, snapshot, parameters);
  }

 private:
  std::expected<std::vector<DataChunk>, ExecutionError> fall_back(std::string_view name, std::string_view key,
                                                                  std::span<const binder::BoundExprHandle> args,
                                                                  const processor::Snapshot* snapshot,
                                                                  const processor::CallParameters* parameters) const;

  std::shared_ptr<EngineDatabase> database_;
  TableFunctionServices services_;
  absl::flat_hash_map<std::string, std::shared_ptr<const BuiltinTableFunction>> functions_;
};

// Rows 1 to 25 of the registration order, and export_csv and
// export_parquet when `runner` is present.
std::shared_ptr<TableFunctionRegistry> build_table_function_registry(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const QueryTextRunner> runner,
    TableFunctionServices services = {});

}  // namespace tolv
