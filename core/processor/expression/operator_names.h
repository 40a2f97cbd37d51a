// The names operators go by on the column path: the kernel name of each
// binary operator ("add", "neq", ...; the row path's function names are
// `ast::scalar_function_name`), and negation's function (the one-operand
// minus, which has no name).
#pragma once

#include <string_view>

#include "core/binder/bound_expr.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/registry/scalar_function.h"

namespace tolv::processor {

using ast::scalar_function_name;
std::string_view kernel_name(binder::BinaryOperator op);

inline ScalarFunction negate_function() {
  return ScalarFunction::builtin(FunctionCategory::Arithmetic, static_cast<uint8_t>(ArithmeticFunction::Negate));
}

}  // namespace tolv::processor
