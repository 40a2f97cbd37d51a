// `TableFunctionDispatcher`: the interface behind an execution context's
// table-function slot, through which the StandaloneCall operator runs a
// CALL. The processor defines it; the database layer implements it (the
// CALL table-function registry), so the dependency points downwards.
//
// `call` receives the function name as the plan carries it, the argument
// expressions and the statement's snapshot (what a table function that
// reads the graph sees; nullptr: the tables as stored), and answers the
// result chunks or the error, which the operator passes on unchanged.
// Implementations must be callable from any statement thread.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor {

struct Snapshot;

class TableFunctionDispatcher {
 public:
  virtual ~TableFunctionDispatcher() = default;
  virtual std::expected<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                                     std::span<const ast::Expression> args,
                                                                     const Snapshot* snapshot) = 0;
};

}  // namespace tolv::processor
