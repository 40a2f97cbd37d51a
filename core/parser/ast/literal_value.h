// `literal_value`: the one conversion of a written literal into a `Value`
// (Null, Bool, Int64, Double, String), used wherever a constant is read.
// Pure and thread-safe.
#pragma once

#include "core/common/value.h"
#include "core/parser/ast/literal.h"

namespace tolv::ast {

Value literal_value(const Literal& literal);

}  // namespace tolv::ast
