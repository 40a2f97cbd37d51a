// List predicates and EXISTS: the kinds evaluated from whole-row values
// rather than by kernels.
#include <fmt/format.h>

#include "core/processor/expression/element_chunk.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

namespace {

// Null, or a non-Bool such as the Int64 1, does not count as held.
bool is_true(const Value& v) { return v.kind() == ValueKind::Bool && v.as_bool(); }

using Bound = binder::BoundExpr;

// Tests the elements of all rows in one predicate evaluation, then answers the quantifier from two
// counts per row. For [1, 2, 3] with x > 1, size is 3 and count is 2: Any is true; All, None and
// Single are false.
ExecResult<Column> list_predicate(const ExpressionEvaluator& evaluator, binder::Quantifier quantifier,
                                  const std::string& var_name, const Bound& list, const Bound& predicate,
                                  const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  auto lists = evaluate_row(evaluator, list, chunk);
  if (!lists) return std::unexpected(std::move(lists.error()));
  std::vector<uint32_t> parent;
  Values elements;
  // The elements move out of the lists: only each row's kind is read after.
  for (uint64_t r = 0; r < n; ++r) {
    Value& l = (*lists)[r];
    if (l.kind() != ValueKind::List) continue;
    for (Value& e : l.as_list()) {
      parent.push_back(static_cast<uint32_t>(r));
      elements.push_back(std::move(e));
    }
  }
  std::vector<uint64_t> count(n, 0);
  std::vector<uint64_t> size(n, 0);
  // With no elements at all the predicate is not evaluated, and the zero counts decide below.
  if (!parent.empty()) {
    auto scope = element_chunk(chunk, parent, {var_name}, {elements});
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto held = evaluate_values(evaluator, predicate, scope->chunk);
    if (!held) return std::unexpected(std::move(held.error()));
    for (size_t i = 0; i < parent.size(); ++i) {
      ++size[parent[i]];
      if (is_true((*held)[i])) ++count[parent[i]];
    }
  }
  Values out(n);
  for (uint64_t r = 0; r < n; ++r) {
    bool result = false;
    // A row whose value is not a List is false under every quantifier, None included.
    if ((*lists)[r].kind() == ValueKind::List) {
      switch (quantifier) {
        case binder::Quantifier::Any: result = count[r] > 0; break;
        // An empty list gives false here, though None gives true for it, since both counts are 0.
        case binder::Quantifier::All: result = size[r] > 0 && count[r] == size[r]; break;
        case binder::Quantifier::None: result = count[r] == 0; break;
        case binder::Quantifier::Single: result = count[r] == 1; break;
      }
    }
    out[r] = Value::boolean(result);
  }
  return values_to_column(out);
}

}  // namespace

ExecResult<Column> evaluate_list_predicate(const ExpressionEvaluator& evaluator, const binder::BoundExpr& predicate,
                                           const DataChunk& chunk) {
  // predicate must be a ListPredicate node, as the result of the cast is dereferenced at once; its
  // children are the list, then the condition tested per element.
  const auto& node = *predicate.as<Bound::ListPredicate>();
  return list_predicate(evaluator, node.quantifier, node.var_name, predicate.children[0], predicate.children[1],
                        chunk);
}

ExecResult<Column> evaluate_exists(const ExpressionEvaluator& evaluator, const binder::BoundExpr::Exists& exists,
                                   const DataChunk& chunk) {
  if (!evaluator.subquery_executor) return std::unexpected(execution_error("No subquery executor configured"));
  const uint64_t n = chunk.num_rows();
  Values out(n);
  // An empty chunk never runs the subquery.
  if (n == 0) return values_to_column(out);
  // One call for the whole chunk: the runner correlates by the rows' keys.
  auto found =
      (*evaluator.subquery_executor)(*exists.subquery, chunk, evaluator.subquery_memo.get(), exists.outer.get());
  if (!found) return std::unexpected(execution_error(std::move(found.error())));
  // Answers are matched to rows by index, so a different length must fail before the loop below
  // reads them.
  if (found->size() != n) {
    return std::unexpected(execution_error(
        fmt::format("EXISTS subquery answered {} rows for {} enclosing rows", found->size(), n)));
  }
  for (uint64_t r = 0; r < n; ++r) out[r] = Value::boolean((*found)[r] != 0);
  return values_to_column(out);
}

}  // namespace tolv::processor
