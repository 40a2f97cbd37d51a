// `literal_value`: the one conversion of a written literal into a `Value`
// (Null, Bool, Int64, Double, String), used wherever a constant is read.
// Pure and thread-safe.
#pragma once

#include <optional>

#include "core/common/value.h"
#include "core/parser/ast/literal.h"

namespace tolv::ast {

Value literal_value(const Literal& literal);

// The literal whose `literal_value` is `value`, for the five kinds a
// literal has; none for any other kind (a list, a date, an Int32, ...).
std::optional<Literal> value_literal(const Value& value);

}  // namespace tolv::ast
