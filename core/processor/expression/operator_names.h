// The names operators go by: the scalar function computing each binary
// operator on the row path ("+", "<>", "AND", "starts_with", ...; none for
// IN and NOT IN, which have their own evaluation), the kernel name of the
// column path ("add", "neq", ...), and negation's function (the
// one-operand minus, which has no name).
#pragma once

#include <string_view>

#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/registry/scalar_function.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor {

std::string_view scalar_function_name(ast::BinaryOperator op);
std::string_view kernel_name(ast::BinaryOperator op);

inline ScalarFunction negate_function() {
  return ScalarFunction::builtin(FunctionCategory::Arithmetic, static_cast<uint8_t>(ArithmeticFunction::Negate));
}

}  // namespace tolv::processor
