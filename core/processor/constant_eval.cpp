#include "core/processor/constant_eval.h"

#include "core/parser/ast/literal_value.h"
#include "core/processor/expression/constant_value.h"

namespace tolv {

Value literal_value(const ast::Literal& literal) { return ast::literal_value(literal); }

bool is_computable(const ast::Expression& expression) {
  if (expression.is<ast::Expression::Constant>()) return true;
  if (const auto* list = expression.as<ast::Expression::List>()) {
    for (const ast::Expression& item : list->items) {
      if (!is_computable(item)) return false;
    }
    return true;
  }
  if (const auto* unary = expression.as<ast::Expression::UnaryOp>()) {
    return unary->op == ast::UnaryOperator::Negate && is_computable(*unary->operand);
  }
  if (const auto* binary = expression.as<ast::Expression::BinaryOp>()) {
    switch (binary->op) {
      case ast::BinaryOperator::Add:
      case ast::BinaryOperator::Subtract:
      case ast::BinaryOperator::Multiply:
      case ast::BinaryOperator::Divide:
      case ast::BinaryOperator::Modulo:
        return is_computable(*binary->left) && is_computable(*binary->right);
      default:
        return false;
    }
  }
  if (const auto* call = expression.as<ast::Expression::FunctionCall>()) {
    for (const ast::Expression& arg : call->args) {
      if (!is_computable(arg)) return false;
    }
    return true;
  }
  return false;
}

Value eval_constant(const ast::Expression& expression, const FunctionRegistryHandle& registry) {
  return processor::evaluate_constant(expression, registry);
}

}  // namespace tolv
