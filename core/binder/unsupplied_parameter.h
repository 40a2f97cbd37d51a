// A statement's `$name`s are bound only when the caller supplies them (the
// parameter values of a run, an EXISTS body's values of its enclosing row):
// any other `$name` still present when a statement is bound was not given. Evaluated, it
// would be a silent Null (a misspelt parameter turning a filter into "no
// rows"); binding refuses it instead with "Parameter '{}' was not given".
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/parser/ast/statement.h"

namespace tolv::binder {

// Calls `visit` on every Parameter expression of the statement, in the
// order `first_parameter` meets them; `visit` may replace the expression.
void for_each_parameter(ast::Statement& statement, const std::function<void(ast::Expression&)>& visit);

// The name (without "$") of the first parameter the statement holds that
// `supplied` does not name, in clause order, EXISTS bodies, EXPLAIN and
// UNION sides included; none when it holds none. Reads the tree only (the
// walk needs mutable access).
std::optional<std::string> first_parameter(ast::Statement& statement,
                                           const std::set<std::string, std::less<>>& supplied = {});

}  // namespace tolv::binder
