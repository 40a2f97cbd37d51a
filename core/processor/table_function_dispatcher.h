// `TableFunctionDispatcher`: the execution context's way to run a CALL of
// a table function. The processor only calls it; the connection layer
// implements it (core/main/table_functions: the registry of built-ins with
// its fallback to the function registry).
//
// Thread safety: an implementation is complete when installed and may be
// called from any thread, several at once.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor {

class TableFunctionDispatcher {
 public:
  virtual ~TableFunctionDispatcher() = default;
  // The CALL's name as the plan carries it and its argument expressions in;
  // the result chunks, or the call's error.
  virtual std::expected<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                                     std::span<const ast::Expression> args) = 0;
};

}  // namespace tolv::processor
