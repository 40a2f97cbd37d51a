// The element's name in a list_reduce body.
#pragma once

#include <optional>
#include <string>

#include "core/parser/ast/expression.h"

namespace tolv::ast {

// The other variable of a binary body one of whose operands is the lambda's
// variable (the accumulator), as `x` in `acc -> acc + x`; none for any other
// body. The binder scopes it and the evaluator binds each element to it.
std::optional<std::string> reduce_element_name(const Expression::Lambda& lambda);

}  // namespace tolv::ast
