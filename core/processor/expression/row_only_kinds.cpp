// CASE, list predicates and EXISTS: the kinds evaluated from whole-row
// values rather than by kernels.
#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expression/element_chunk.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

namespace {

bool is_true(const Value& v) { return v.kind() == ValueKind::Bool && v.as_bool(); }

// Evaluates `e` over the rows `positions` of `chunk` only, so a branch is
// computed for (and can fail on) exactly the rows that take it.
ExecResult<Values> evaluate_on(const ExpressionEvaluator& evaluator, const ast::Expression& e, const DataChunk& chunk,
                               const std::vector<uint32_t>& positions) {
  if (positions.size() == chunk.num_rows()) return evaluate_values(evaluator, e, chunk);
  auto sub = take_chunk(chunk, positions);
  if (!sub) return std::unexpected(execution_error(std::move(sub.error())));
  return evaluate_values(evaluator, e, *sub);
}

}  // namespace

ExecResult<Column> evaluate_case(const ExpressionEvaluator& evaluator, const ast::CaseExpr& expr,
                                 const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  Values out(n);
  std::vector<uint32_t> remaining;
  Values subject;
  if (expr.subject) {
    auto s = evaluate_row(evaluator, **expr.subject, chunk);
    if (!s) return std::unexpected(std::move(s.error()));
    subject = std::move(*s);
  }
  // A Null subject matches no WHEN: those rows go straight to ELSE.
  std::vector<uint32_t> null_subject;
  for (uint64_t r = 0; r < n; ++r) {
    if (expr.subject && subject[r].is_null()) {
      null_subject.push_back(static_cast<uint32_t>(r));
    } else {
      remaining.push_back(static_cast<uint32_t>(r));
    }
  }
  for (const ast::CaseAlternative& alt : expr.alternatives) {
    if (remaining.empty()) break;
    auto when = evaluate_on(evaluator, alt.when, chunk, remaining);
    if (!when) return std::unexpected(std::move(when.error()));
    std::vector<uint32_t> matched;
    std::vector<uint32_t> rest;
    for (size_t i = 0; i < remaining.size(); ++i) {
      const Value& w = (*when)[i];
      const bool hit = expr.subject ? !w.is_null() && structurally_equal(subject[remaining[i]], w) : is_true(w);
      (hit ? matched : rest).push_back(remaining[i]);
    }
    if (!matched.empty()) {
      auto then = evaluate_on(evaluator, alt.then, chunk, matched);
      if (!then) return std::unexpected(std::move(then.error()));
      for (size_t i = 0; i < matched.size(); ++i) out[matched[i]] = std::move((*then)[i]);
    }
    remaining = std::move(rest);
  }
  remaining.insert(remaining.end(), null_subject.begin(), null_subject.end());
  std::sort(remaining.begin(), remaining.end());
  if (expr.else_expr && !remaining.empty()) {
    auto other = evaluate_on(evaluator, **expr.else_expr, chunk, remaining);
    if (!other) return std::unexpected(std::move(other.error()));
    for (size_t i = 0; i < remaining.size(); ++i) out[remaining[i]] = std::move((*other)[i]);
  }
  return values_to_column(out);
}

ExecResult<Column> evaluate_list_predicate(const ExpressionEvaluator& evaluator,
                                           const ast::Expression::ListPredicate& predicate, const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  auto lists = evaluate_row(evaluator, *predicate.list, chunk);
  if (!lists) return std::unexpected(std::move(lists.error()));
  std::vector<uint32_t> parent;
  Values elements;
  for (uint64_t r = 0; r < n; ++r) {
    const Value& l = (*lists)[r];
    if (l.kind() != ValueKind::List) continue;
    for (const Value& e : l.as_list()) {
      parent.push_back(static_cast<uint32_t>(r));
      elements.push_back(e);
    }
  }
  std::vector<uint64_t> count(n, 0);
  std::vector<uint64_t> size(n, 0);
  if (!parent.empty()) {
    auto scope = element_chunk(chunk, parent, {predicate.var_name}, {elements});
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto held = evaluate_values(evaluator, *predicate.predicate, scope->chunk);
    if (!held) return std::unexpected(std::move(held.error()));
    for (size_t i = 0; i < parent.size(); ++i) {
      ++size[parent[i]];
      if (is_true((*held)[i])) ++count[parent[i]];
    }
  }
  Values out(n);
  for (uint64_t r = 0; r < n; ++r) {
    bool result = false;
    if ((*lists)[r].kind() == ValueKind::List) {
      switch (predicate.quantifier) {
        case ast::Quantifier::Any: result = count[r] > 0; break;
        case ast::Quantifier::All: result = size[r] > 0 && count[r] == size[r]; break;
        case ast::Quantifier::None: result = count[r] == 0; break;
        case ast::Quantifier::Single: result = count[r] == 1; break;
      }
    }
    out[r] = Value::boolean(result);
  }
  return values_to_column(out);
}

ExecResult<Column> evaluate_exists(const ExpressionEvaluator& evaluator, const ast::Expression::ExistsSubquery& exists,
                                   const DataChunk& chunk) {
  if (!evaluator.subquery_executor) return std::unexpected(execution_error("No subquery executor configured"));
  const uint64_t n = chunk.num_rows();
  Values out(n);
  if (n == 0) return values_to_column(out);
  // One call for the whole chunk: the runner correlates by the rows' keys.
  auto found = (*evaluator.subquery_executor)(*exists.query, chunk, evaluator.subquery_memo.get());
  if (!found) return std::unexpected(execution_error(std::move(found.error())));
  if (found->size() != n) {
    return std::unexpected(execution_error(
        fmt::format("EXISTS subquery answered {} rows for {} enclosing rows", found->size(), n)));
  }
  for (uint64_t r = 0; r < n; ++r) out[r] = Value::boolean((*found)[r] != 0);
  return values_to_column(out);
}

}  // namespace tolv::processor
