/*
 * Folds an expression tree into a single Value without needing a row. eval_constant answers
 * literals at once, then has is_computable approve the whole tree, and only then computes operands
 * recursively and hands them to the arithmetic or scalar function code. The two walks must accept
 * the same node shapes, because the computing branches rely on the check having passed. A
 * computation that fails becomes Null and goes on as an ordinary operand of the enclosing
 * expression.
 */
#include "core/main/executor/constant_eval.h"

#include <vector>

#include "core/function/arithmetic/arithmetic_operators.h"
#include "core/function/evaluator/scalar_evaluator.h"

namespace tolv {

Value literal_value(const ast::Literal& literal) {
  return std::visit(
      [](const auto& lit) -> Value {
        using T = std::decay_t<decltype(lit)>;
        if constexpr (std::is_same_v<T, ast::Literal::Null>) return Value::null();
        if constexpr (std::is_same_v<T, ast::Literal::Bool>) return Value::boolean(lit.value);
        if constexpr (std::is_same_v<T, ast::Literal::Integer>) return Value::int64(lit.value);
        if constexpr (std::is_same_v<T, ast::Literal::Float>) return Value::float64(lit.value);
        if constexpr (std::is_same_v<T, ast::Literal::String>) return Value::string(lit.value);
      },
      literal.kind);
}

// Judges shape only, without a registry or operand types. A call to an unregistered function over
// constants is therefore computable here and still evaluates to Null.
bool is_computable(const ast::Expression& expression) {
  if (expression.is<ast::Expression::Constant>()) return true;
  if (const auto* list = expression.as<ast::Expression::List>()) {
    for (const ast::Expression& item : list->items) {
      // One unsuitable item rejects the whole list: [1, x] evaluates to Null, not to [1, Null]. An
      // empty list passes.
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
      // Refusing every other operator here is what lets the default branch of the switch in
      // eval_constant mean Modulo.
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
  if (const auto* constant = expression.as<ast::Expression::Constant>()) return literal_value(constant->literal);
  // Past this check a node that is no list, unary or binary must be a function call, which the
  // unchecked dereference further down depends on.
  if (!is_computable(expression)) return Value::null();
  if (const auto* list = expression.as<ast::Expression::List>()) {
    ValueList items;
    items.reserve(list->items.size());
    for (const ast::Expression& item : list->items) items.push_back(eval_constant(item, registry));
    return Value::list(std::move(items));
  }
  if (const auto* unary = expression.as<ast::Expression::UnaryOp>()) {
    const Value operand = eval_constant(*unary->operand, registry);
    // Negated directly because 0 - 0.0 would give 0.0 and lose the sign of -0.0. Other kinds go
    // through 0 - operand, so subtract_values decides what is an error, and an error gives Null.
    if (operand.kind() == ValueKind::Double) return Value::float64(-operand.as_double());
    auto negated = subtract_values(Value::int64(0), operand);
    return negated ? std::move(*negated) : Value::null();
  }
  if (const auto* binary = expression.as<ast::Expression::BinaryOp>()) {
    const Value left = eval_constant(*binary->left, registry);
    const Value right = eval_constant(*binary->right, registry);
    ScalarResult out = [&]() -> ScalarResult {
      switch (binary->op) {
        case ast::BinaryOperator::Add: return add_values(left, right);
        case ast::BinaryOperator::Subtract: return subtract_values(left, right);
        case ast::BinaryOperator::Multiply: return multiply_values(left, right);
        case ast::BinaryOperator::Divide: return divide_values(left, right);
        default: return modulo_values(left, right);
      }
    }();
    return out ? std::move(*out) : Value::null();
  }
  const auto& call = *expression.as<ast::Expression::FunctionCall>();
  std::vector<Value> args;
  args.reserve(call.args.size());
  // Arguments are finished before the lock is taken, so a nested call such as f(g(1)) never asks
  // for the registry mutex while the outer call holds it.
  for (const ast::Expression& arg : call.args) args.push_back(eval_constant(arg, registry));
  std::optional<ScalarFunction> function;
  if (registry) {
    std::lock_guard lock(registry->mutex);
    if (const ScalarFunction* found = registry->registry.get_scalar(call.name)) function = *found;
  }
  if (!function) return Value::null();
  auto result = evaluate_scalar_function(*function, args);
  return result ? std::move(*result) : Value::null();
}

}  // namespace tolv
