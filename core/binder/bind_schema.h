// Binding of the schema, COPY FROM, EXPORT / IMPORT and full-text index
// statements.
#pragma once

#include <expected>

#include "core/binder/binder_context.h"
#include "core/binder/bound_statement.h"
#include "core/common/errors.h"
#include "core/parser/ast/statement.h"

namespace tolv::binder {

template <typename T>
std::expected<BoundStatement, BindError> bind_schema_statement(BindState&, T) {
  return std::unexpected(BindError::message("statement not supported yet"));
}

}  // namespace tolv::binder
