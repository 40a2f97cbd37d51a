// The row path: one Value per row, operators as calls of scalar functions.
#include "core/processor/expression/function_call.h"
#include "core/processor/expression/operator_names.h"

namespace tolv::processor {

namespace {

// Leads from the row path to the column path. It suits only kinds that evaluate_expression does
// not pass back to evaluate_row as the same node; with a List or Map the two would call each other
// without end.
ExecResult<Values> via_column(const ExpressionEvaluator& ev, const binder::BoundExpr& e, const DataChunk& chunk) {
  auto column = evaluate_expression(ev, e, chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  return column_values(*column->array);
}

}  // namespace

ExecResult<Values> evaluate_values(const ExpressionEvaluator& ev, const binder::BoundExpr& expression,
                                   const DataChunk& chunk) {
  return via_column(ev, expression, chunk);
}

ExecResult<Values> evaluate_row(const ExpressionEvaluator& ev, const binder::BoundExpr& expression,
                                const DataChunk& chunk) {
  using B = binder::BoundExpr;
  const uint64_t n = chunk.num_rows();
  if (const auto* c = expression.as<B::Constant>()) return Values(n, c->value);
  if (const auto* p = expression.as<B::Parameter>()) {
    // A parameter without a value matches none of the later tests and reaches the last line, where
    // the column path makes it Null.
    if (const Value* value = statement_parameter(ev, p->name)) return Values(n, *value);
  }
  if (const auto* f = expression.as<B::FunctionCall>()) return call_scalar(ev, f->scalar(), f->name, expression.children, chunk);
  if (const auto* op = expression.as<B::BinaryOp>()) {
    // List membership has its own evaluation on the column path, so it is not called as a scalar
    // function like the other binary operators.
    if (op->op == binder::BinaryOperator::In || op->op == binder::BinaryOperator::NotIn) {
      return via_column(ev, expression, chunk);
    }
    return call_scalar(ev, op->function, scalar_function_name(op->op), expression.children, chunk);
  }
  if (const auto* op = expression.as<B::UnaryOp>()) {
    if (op->op == binder::UnaryOperator::Not) return call_scalar(ev, op->function, "NOT", expression.children, chunk);
    if (op->op == binder::UnaryOperator::Negate) {
      // Negation evaluates its operand here and applies the fixed negation function, so it needs
      // no registry lookup.
      auto operand = evaluate_row(ev, expression.children[0], chunk);
      if (!operand) return std::unexpected(std::move(operand.error()));
      std::vector<Values> args{std::move(*operand)};
      return apply_scalar(negate_function(), "-", args, n);
    }
    // IS NULL and IS NOT NULL come this way, because the column path can answer them from a
    // variable's property columns.
    return via_column(ev, expression, chunk);
  }
  if (expression.is<B::List>() || expression.is<B::Map>()) {
    // Each item is evaluated over the whole chunk first, then the results are turned into rows.
    // For [x, 1] with x = 5, 6 the items are (5, 6) and (1, 1), and the rows become [5, 1] and [6,
    // 1]. A literal without items still gives one empty value per row.
    std::vector<Values> items;
    items.reserve(expression.children.size());
    for (const B& item : expression.children) {
      auto v = evaluate_row(ev, item, chunk);
      if (!v) return std::unexpected(std::move(v.error()));
      items.push_back(std::move(*v));
    }
    Values out(n);
    const auto* map = expression.as<B::Map>();
    for (uint64_t r = 0; r < n; ++r) {
      if (map == nullptr) {
        ValueList row;
        row.reserve(items.size());
        for (const Values& item : items) row.push_back(item[r]);
        out[r] = Value::list(std::move(row));
      } else {
        ValueStruct row;
        row.reserve(items.size());
        // Keys and items share the index, in written order. The result is a struct value, whereas
        // evaluate_constant makes a Map from a literal it handles itself.
        for (size_t i = 0; i < items.size(); ++i) row.emplace_back(map->keys[i], items[i][r]);
        out[r] = Value::struct_value(std::move(row));
      }
    }
    return out;
  }
  return via_column(ev, expression, chunk);
}

}  // namespace tolv::processor
