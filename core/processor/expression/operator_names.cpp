#include "core/processor/expression/operator_names.h"

namespace tolv::processor {

std::string_view scalar_function_name(ast::BinaryOperator op) {
  using B = ast::BinaryOperator;
  switch (op) {
    case B::Add: return "+";
    case B::Subtract: return "-";
    case B::Multiply: return "*";
    case B::Divide: return "/";
    case B::Modulo: return "%";
    case B::Equal: return "=";
    case B::NotEqual: return "<>";
    case B::LessThan: return "<";
    case B::LessThanOrEqual: return "<=";
    case B::GreaterThan: return ">";
    case B::GreaterThanOrEqual: return ">=";
    case B::And: return "AND";
    case B::Or: return "OR";
    case B::Xor: return "XOR";
    case B::Concat: return "concat";
    case B::StartsWith: return "starts_with";
    case B::EndsWith: return "ends_with";
    case B::Contains: return "contains";
    case B::Like: return "like";
    case B::In:
    case B::NotIn: return "";
  }
  return "";
}

std::string_view kernel_name(ast::BinaryOperator op) {
  using B = ast::BinaryOperator;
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
    default: return "";
  }
}

}  // namespace tolv::processor
