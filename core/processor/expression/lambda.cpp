/*
 * Evaluates list functions that take a lambda by laying list elements out as rows of a scope chunk
 * and running the lambda body over that chunk in bulk. lambda_call sorts the lambda from the other
 * arguments, evaluates the list and passes both on. transform_or_filter needs one body evaluation,
 * while reduce_lists needs one per element position, because each step reads the accumulators left
 * by the step before. In both, parent records which input row each scope row came from, and
 * results go back to their rows through it.
 */
#include "core/processor/expression/lambda.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/processor/expression/element_chunk.h"
#include "core/processor/expression/function_call.h"

namespace tolv::processor {

namespace {

using Bound = binder::BoundExpr;

// A lambda's variable and body (the node is a Lambda).
const std::string& lambda_var(const Bound& lambda) { return lambda.as<Bound::Lambda>()->var_name; }
const Bound& lambda_body(const Bound& lambda) { return lambda.children[0]; }

// The name of a variable read; null for any other kind.
const std::string* variable_name(const Bound& e) {
  const auto* v = e.as<Bound::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// The element's name in a list_reduce body: the other variable of a binary
// body one of whose operands is the accumulator (the binder scopes the same
// name).
std::optional<std::string> reduce_element_name(const Bound& lambda) {
  // Operand order does not matter: with accumulator acc, both acc + x and x + acc give x.
  const Bound& body = lambda_body(lambda);
  if (!body.is<Bound::BinaryOp>()) return std::nullopt;
  const std::string* l = variable_name(body.children[0]);
  const std::string* r = variable_name(body.children[1]);
  const std::string& var_name = lambda_var(lambda);
  if (l != nullptr && *l == var_name) {
    if (r != nullptr) return *r;
    return std::nullopt;
  }
  if (r != nullptr && *r == var_name && l != nullptr) return *l;
  return std::nullopt;
}

// Null and the other kinds count as false, so such a body result drops the element instead of
// raising an error.
bool keeps(const Value& v) {
  if (v.kind() == ValueKind::Bool) return v.as_bool();
  if (v.kind() == ValueKind::Int64) return v.as_int64() != 0;
  return false;
}

// list_transform and list_filter: one body evaluation over every element
// of every row.
ExecResult<Values> transform_or_filter(const ExpressionEvaluator& evaluator, const Bound& lambda, const Values& lists,
                                       const DataChunk& chunk, bool transform) {
  const uint64_t n = chunk.num_rows();
  std::vector<uint32_t> parent;
  Values elements;
  // Rows [1, 2], Null and [3] flatten to elements 1, 2, 3 with parent 0, 0, 2.
  for (uint64_t r = 0; r < n && r < lists.size(); ++r) {
    const Value& l = lists[r];
    if (l.kind() != ValueKind::List) continue;
    for (const Value& e : l.as_list()) {
      parent.push_back(static_cast<uint32_t>(r));
      elements.push_back(e);
    }
  }
  auto scope = element_chunk(chunk, parent, {lambda_var(lambda)}, {elements});
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto body = evaluate_values(evaluator, lambda_body(lambda), scope->chunk);
  if (!body) return std::unexpected(std::move(body.error()));
  std::vector<ValueList> rows(n);
  // Elements were gathered row by row, so appending in this order keeps each list's own order.
  // Each index is visited once, so its value can be moved out.
  for (size_t i = 0; i < parent.size(); ++i) {
    if (transform) {
      rows[parent[i]].push_back(std::move((*body)[i]));
    } else if (keeps((*body)[i])) {
      // The element itself is kept, not the body's result: x > 1 over [1, 2, 3] gives [2, 3].
      rows[parent[i]].push_back(std::move(elements[i]));
    }
  }
  Values out(n);
  for (uint64_t r = 0; r < n; ++r) out[r] = Value::list(std::move(rows[r]));
  return out;
}

// list_reduce: each row's accumulator starts at its initial value; step k
// folds element k of every row that has one, all rows at once.
ExecResult<Values> reduce_lists(const ExpressionEvaluator& evaluator, const Bound& lambda, const Values& lists,
                                const Values& initial, const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  Values acc(n);
  size_t longest = 0;
  for (uint64_t r = 0; r < n; ++r) {
    const Value& l = r < lists.size() ? lists[r] : Value();
    if (l.kind() != ValueKind::List) continue;
    // A row with an empty list takes part in no step, so this initial value is its result.
    acc[r] = r < initial.size() ? initial[r] : Value();
    longest = std::max(longest, l.as_list().size());
  }
  const auto element_name = reduce_element_name(lambda);
  std::vector<std::string> names{lambda_var(lambda)};
  if (element_name) names.push_back(*element_name);
  // With acc + x, initial value 0 and lists [1, 2, 3] and [10], step 0 gives 1 and 10; steps 1 and
  // 2 hold only the first row and give 3, then 6.
  for (size_t k = 0; k < longest; ++k) {
    std::vector<uint32_t> parent;
    Values accs;
    Values elements;
    for (uint64_t r = 0; r < n; ++r) {
      const Value& l = lists[r];
      if (l.kind() != ValueKind::List || l.as_list().size() <= k) continue;
      parent.push_back(static_cast<uint32_t>(r));
      accs.push_back(acc[r]);
      elements.push_back(l.as_list()[k]);
    }
    std::vector<Values> bound{std::move(accs)};
    // bound must match names in number and order, accumulator first.
    if (element_name) bound.push_back(std::move(elements));
    auto scope = element_chunk(chunk, parent, names, bound);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto body = evaluate_values(evaluator, lambda_body(lambda), scope->chunk);
    if (!body) return std::unexpected(std::move(body.error()));
    // The next step reads acc, so the results must be stored before k advances.
    for (size_t i = 0; i < parent.size(); ++i) acc[parent[i]] = std::move((*body)[i]);
  }
  return acc;
}

ExecResult<Values> lambda_call(const ExpressionEvaluator& evaluator, std::string_view name, std::span<const Bound> args,
                               const DataChunk& chunk) {
  const bool transform = name_is(name, "list_transform");
  const bool filter = name_is(name, "list_filter");
  // Any name but the first two is handled as list_reduce.
  const std::string canonical = transform ? "list_transform" : filter ? "list_filter" : "list_reduce";
  const Bound* lambda = nullptr;
  std::vector<const Bound*> others;
  // The lambda may stand anywhere among the arguments; later lambdas are ignored.
  for (const auto& a : args) {
    if (a.is<Bound::Lambda>()) {
      if (lambda == nullptr) lambda = &a;
    } else {
      others.push_back(&a);
    }
  }
  if (others.empty()) return std::unexpected(execution_error(fmt::format("{} requires a list argument", canonical)));
  const bool reduce = !transform && !filter;
  if (reduce && others.size() < 2) {
    return std::unexpected(execution_error("list_reduce requires an initial value argument"));
  }
  auto lists = evaluate_row(evaluator, *others[0], chunk);
  if (!lists) return std::unexpected(std::move(lists.error()));
  if (!reduce) return transform_or_filter(evaluator, *lambda, *lists, chunk, transform);
  // Only a reduction evaluates a second argument; for the others it is ignored.
  auto initial = evaluate_row(evaluator, *others[1], chunk);
  if (!initial) return std::unexpected(std::move(initial.error()));
  return reduce_lists(evaluator, *lambda, *lists, *initial, chunk);
}

}  // namespace

ExecResult<Values> call_lambda_function(const ExpressionEvaluator& evaluator, std::string_view name,
                                        std::span<const Bound> args, const DataChunk& chunk) {
  return lambda_call(evaluator, name, args, chunk);
}

}  // namespace tolv::processor
