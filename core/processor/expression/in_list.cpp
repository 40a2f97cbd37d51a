// x IN list / x NOT IN list.
#include "core/function/evaluator/value_ops.h"
#include "core/processor/expression/constant_in_list.h"
#include "core/processor/expression/kernels/operators.h"

namespace tolv::processor {

namespace {

ExecResult<Column> in_list(const ExpressionEvaluator& evaluator, bool negated, const binder::BoundExpr& left,
                           const binder::BoundExpr& right, const DataChunk& chunk) {
  auto lhs = evaluate_row(evaluator, left, chunk);
  if (!lhs) return std::unexpected(std::move(lhs.error()));
  const uint64_t n = chunk.num_rows();
  // The items of a list literal; none for any other list.
  std::optional<std::span<const binder::BoundExpr>> literal;
  if (right.is<binder::BoundExpr::List>()) literal.emplace(right.children);
  // A list of constants is evaluated once and answers each row by lookup.
  if (literal) {
    if (auto set = ConstantInList::make(evaluator, *literal)) {
      Values out(n);
      for (uint64_t r = 0; r < n; ++r) {
        const Value& v = (*lhs)[r];
        if (v.is_null()) continue;
        if (set->contains(v)) {
          out[r] = Value::boolean(!negated);
        } else if (!set->has_null()) {
          out[r] = Value::boolean(negated);
        }
      }
      return values_to_column(out);
    }
  }
  // Otherwise the list is evaluated once per chunk: item by item for a literal, as
  // one value per row otherwise.
  std::vector<Values> items;
  Values lists;
  if (literal) {
    for (const auto& item : *literal) {
      auto v = evaluate_row(evaluator, item, chunk);
      if (!v) return std::unexpected(std::move(v.error()));
      items.push_back(std::move(*v));
    }
  } else {
    auto v = evaluate_row(evaluator, right, chunk);
    if (!v) return std::unexpected(std::move(v.error()));
    lists = std::move(*v);
  }
  Values out(n);
  for (uint64_t r = 0; r < n; ++r) {
    const Value& v = (*lhs)[r];
    if (v.is_null()) continue;
    bool found = false;
    bool saw_null = false;
    auto test = [&](const Value& candidate) {
      if (candidate.is_null()) {
        saw_null = true;
      } else if (values_equal(v, candidate)) {
        found = true;
      }
    };
    if (literal) {
      for (const Values& item : items) {
        test(item[r]);
        if (found) break;
      }
    } else if (lists[r].kind() == ValueKind::List) {
      for (const Value& e : lists[r].as_list()) {
        test(e);
        if (found) break;
      }
    } else {
      found = !lists[r].is_null() && values_equal(v, lists[r]);
    }
    if (found) {
      out[r] = Value::boolean(!negated);
    } else if (!saw_null) {
      out[r] = Value::boolean(negated);
    }
  }
  return values_to_column(out);
}

}  // namespace

ExecResult<Column> evaluate_in_list(const ExpressionEvaluator& evaluator, bool negated, const binder::BoundExpr& left,
                                    const binder::BoundExpr& right, const DataChunk& chunk) {
  return in_list(evaluator, negated, left, right, chunk);
}

}  // namespace tolv::processor
