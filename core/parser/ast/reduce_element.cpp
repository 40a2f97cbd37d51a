/*
 * Finds the element variable of a reduce lambda by matching its body's operands against the
 * accumulator's name, on either side of the operator.
 */
#include "core/parser/ast/reduce_element.h"

namespace tolv::ast {

std::optional<std::string> reduce_element_name(const Expression::Lambda& lambda) {
  const auto* op = lambda.body->as<Expression::BinaryOp>();
  if (op == nullptr) return std::nullopt;
  const auto* l = op->left->as<Expression::Variable>();
  const auto* r = op->right->as<Expression::Variable>();
  if (l != nullptr && l->name == lambda.var_name) {
    // For acc -> acc + acc this returns acc itself.
    if (r != nullptr) return r->name;
    return std::nullopt;
  }
  if (r != nullptr && r->name == lambda.var_name && l != nullptr) return l->name;
  return std::nullopt;
}

}  // namespace tolv::ast
