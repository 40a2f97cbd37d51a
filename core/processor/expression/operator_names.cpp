/*
 * Names the kernels of binary operators through a switch over string literals, so a returned view
 * needs no owner and never dangles.
 */
#include "core/processor/expression/operator_names.h"

namespace tolv::processor {

std::string_view kernel_name(BinaryOperator op) {
  using B = BinaryOperator;
  switch (op) {
    case B::Add: return "add";
    case B::Subtract: return "sub";
    case B::Multiply: return "mul";
    case B::Divide: return "div";
    case B::Modulo: return "mod";
    case B::Equal: return "eq";
    case B::NotEqual: return "neq";
    case B::LessThan: return "lt";
    case B::LessThanOrEqual: return "lt_eq";
    case B::GreaterThan: return "gt";
    case B::GreaterThanOrEqual: return "gt_eq";
    case B::And: return "and";
    case B::Or: return "or";
    case B::Xor: return "xor";
    // An operator without a case gets an empty name, not an error.
    default: return "";
  }
}

}  // namespace tolv::processor
