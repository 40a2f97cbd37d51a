/*
 * Answers the simple shapes directly, by recursion over the expression tree, and builds an
 * evaluator only for what is left. Constants, negated numbers, list and map literals and given
 * parameters return early; the rest runs over a chunk of one row, so the result to hand back is
 * the first value.
 */
#include "core/processor/expression/constant_value.h"

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

Value evaluate_constant(const binder::BoundExpr& expression, const FunctionRegistryHandle& registry,
                        const EnclosingValues* parameters) {
  using B = binder::BoundExpr;
  if (const auto* c = expression.as<B::Constant>()) return c->value;
  // A negative number literal (a written vector holds many) is the
  // negation of its number, as the arithmetic negation gives it.
  if (const auto* op = expression.as<B::UnaryOp>(); op != nullptr && op->op == binder::UnaryOperator::Negate) {
    if (const auto* c = expression.children.front().as<B::Constant>()) {
      if (c->value.kind() == ValueKind::Int64) {
        // Subtracting as unsigned makes overflow wrap instead of being undefined: 5 gives -5, and
        // the smallest Int64 gives itself.
        return Value::int64(static_cast<int64_t>(0 - static_cast<uint64_t>(c->value.as_int64())));
      }
      if (c->value.kind() == ValueKind::Double) return Value::float64(-c->value.as_double());
    }
  }
  if (expression.is<B::List>()) {
    ValueList items;
    items.reserve(expression.children.size());
    for (const B& item : expression.children) items.push_back(evaluate_constant(item, registry, parameters));
    return Value::list(std::move(items));
  }
  if (const auto* map = expression.as<B::Map>()) {
    ValueMap pairs;
    pairs.reserve(map->keys.size());
    for (std::size_t i = 0; i < map->keys.size(); ++i) {
      // Keys and children pair up by index, so there must be a child for each key.
      pairs.emplace_back(Value::string(map->keys[i]), evaluate_constant(expression.children[i], registry, parameters));
    }
    return Value::map(std::move(pairs));
  }
  if (const auto* p = expression.as<B::Parameter>(); p != nullptr && parameters != nullptr) {
    const auto it = parameters->find(p->name);
    return it == parameters->end() ? Value::null() : it->second;
  }
  // The shared pointer has no owner and only borrows `parameters`: the caller keeps the map alive
  // during the call, and a null pointer stays null.
  const ExpressionEvaluator evaluator{registry, nullptr, nullptr, nullptr, nullptr,
                                      std::shared_ptr<const EnclosingValues>(std::shared_ptr<void>(), parameters)};
  auto values = evaluate_row(evaluator, expression, DataChunk::without_columns(1));
  if (!values || values->empty()) return Value::null();
  return std::move(values->front());
}

}  // namespace tolv::processor
