// Statement texts reach the engine with every given parameter already
// written in as a literal (the Python layer's interpolation), so a `$name`
// still present when a statement is bound was not given. Evaluated, it
// would be a silent Null (a misspelt parameter turning a filter into "no
// rows"); binding refuses it instead with "Parameter '{}' was not given".
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/parser/ast/statement.h"

namespace tolv::binder {

// The name (without "$") of the first parameter the statement holds that
// `supplied` does not name, in clause order, EXISTS bodies, EXPLAIN and
// UNION sides included; none when it holds none. Reads the tree only (the
// walk needs mutable access).
std::optional<std::string> first_parameter(ast::Statement& statement,
                                           const std::set<std::string, std::less<>>& supplied = {});

}  // namespace tolv::binder
