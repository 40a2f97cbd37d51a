// `TableFunctionDispatcher`: the interface behind an execution context's
// table-function slot, through which the StandaloneCall operator runs a
// CALL. The processor defines it; the database layer implements it (the
// CALL table-function registry), so the dependency points downwards.
//
// `call` receives the function name as the plan carries it, the argument
// expressions, the statement's snapshot (what a table function that reads
// the graph sees; nullptr: the tables as stored) and the values of the
// statement's `$name` parameters (nullptr: none; only the vector
// similarity scan takes a parameter for a whole argument), and answers the
// result chunks or the error, which the operator passes on unchanged.
// Implementations must be callable from any statement thread.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/binder/bound_expr.h"

namespace tolv::processor {

struct Snapshot;

// Parameter values by name (the execution context's `parameters`).
using CallParameters = std::map<std::string, Value, std::less<>>;

class TableFunctionDispatcher {
 public:
  virtual ~TableFunctionDispatcher() = default;
  virtual std::expected<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                                     std::span<const binder::BoundExprHandle> args,
                                                                     const Snapshot* snapshot,
                                                                     const CallParameters* parameters) = 0;
};

}  // namespace tolv::processor
