#include "core/processor/constant_eval.h"

#include "core/processor/expression/expression_evaluator.h"

namespace tolv {

Value eval_constant(const binder::BoundExpr& expression, const FunctionRegistryHandle& registry) {
  using B = binder::BoundExpr;
  if (const auto* c = expression.as<B::Constant>()) return c->value;
  // A negative number literal is the negation of its number, as the
  // arithmetic negation gives it.
  if (const auto* op = expression.as<B::UnaryOp>(); op != nullptr && op->op == binder::UnaryOperator::Negate) {
    if (const auto* c = expression.children[0].as<B::Constant>()) {
      if (c->value.kind() == ValueKind::Int64) {
        return Value::int64(static_cast<int64_t>(0 - static_cast<uint64_t>(c->value.as_int64())));
      }
      if (c->value.kind() == ValueKind::Double) return Value::float64(-c->value.as_double());
    }
  }
  if (expression.is<B::List>()) {
    ValueList items;
    items.reserve(expression.children.size());
    for (const B& item : expression.children) items.push_back(eval_constant(item, registry));
    return Value::list(std::move(items));
  }
  if (const auto* map = expression.as<B::Map>()) {
    ValueMap pairs;
    pairs.reserve(expression.children.size());
    for (size_t i = 0; i < expression.children.size(); ++i) {
      pairs.emplace_back(Value::string(map->keys[i]), eval_constant(expression.children[i], registry));
    }
    return Value::map(std::move(pairs));
  }
  processor::ExpressionEvaluator evaluator;
  evaluator.function_registry = registry;
  auto values = processor::evaluate_row(evaluator, expression, DataChunk::without_columns(1));
  if (!values || values->empty()) return Value::null();
  return std::move(values->front());
}

}  // namespace tolv
