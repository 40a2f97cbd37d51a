// The names operators go by on the column path: the kernel name of each
// binary operator ("add", "neq", ...; the row path's function names are
// `scalar_function_name`, operator_kinds.h), and negation's function (the
// one-operand minus, which has no name).
#pragma once

#include <string_view>

#include "core/common/operator_kinds.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/registry/scalar_function.h"

namespace tolv::processor {

std::string_view kernel_name(BinaryOperator op);

inline ScalarFunction negate_function() {
  return ScalarFunction::builtin(FunctionCategory::Arithmetic, static_cast<uint8_t>(ArithmeticFunction::Negate));
}

}  // namespace tolv::processor
