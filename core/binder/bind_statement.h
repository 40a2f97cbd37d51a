// The binder's entry: one parsed statement checked against the catalog.
//
// Binding never changes the catalog (schema statements are carried out by
// execution from the bound statement) and keeps no state between calls. The
// catalog mutex is taken for one lookup at a time and never held across
// file access. Thread-safe for distinct statements.
//
// Every failure is a BindError, of kind Message except the converted
// catalog errors; the caller shows it as "Bind error: {}". The failure of an
// EXPLAIN's inner statement, of either UNION side or of COPY TO's query is
// returned unchanged.
#pragma once

#include <expected>

#include "core/binder/binder_context.h"
#include "core/binder/bound_statement.h"
#include "core/common/errors.h"
#include "core/parser/ast/statement.h"

namespace tolv::binder {

std::expected<BoundStatement, BindError> bind_statement(const BinderContext& context, ast::Statement statement);

}  // namespace tolv::binder
