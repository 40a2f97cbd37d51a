#include "core/processor/expression/lambda.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/parser/ast/reduce_element.h"
#include "core/processor/expression/element_chunk.h"
#include "core/processor/expression/function_call.h"

namespace tolv::processor {

namespace {

using Lambda = ast::Expression::Lambda;

bool keeps(const Value& v) {
  if (v.kind() == ValueKind::Bool) return v.as_bool();
  if (v.kind() == ValueKind::Int64) return v.as_int64() != 0;
  return false;
}

}  // namespace

ExecResult<Values> call_lambda_function(const ExpressionEvaluator& evaluator, std::string_view name,
                                        std::span<const ast::Expression> args, const DataChunk& chunk) {
  const bool transform = name_is(name, "list_transform");
  const bool filter = name_is(name, "list_filter");
  const std::string canonical = transform ? "list_transform" : filter ? "list_filter" : "list_reduce";
  const Lambda* lambda = nullptr;
  std::vector<const ast::Expression*> others;
  for (const auto& a : args) {
    if (const auto* l = a.as<Lambda>()) {
      if (lambda == nullptr) lambda = l;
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
  const uint64_t n = chunk.num_rows();

  if (!reduce) {
    // One body evaluation over every element of every row.
    std::vector<uint32_t> parent;
    Values elements;
    for (uint64_t r = 0; r < n && r < lists->size(); ++r) {
      const Value& l = (*lists)[r];
      if (l.kind() != ValueKind::List) continue;
      for (const Value& e : l.as_list()) {
        parent.push_back(static_cast<uint32_t>(r));
        elements.push_back(e);
      }
    }
    auto scope = element_chunk(chunk, parent, {lambda->var_name}, {elements});
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto body = evaluate_values(evaluator, *lambda->body, scope->chunk);
    if (!body) return std::unexpected(std::move(body.error()));
    std::vector<ValueList> rows(n);
    for (size_t i = 0; i < parent.size(); ++i) {
      if (transform) {
        rows[parent[i]].push_back(std::move((*body)[i]));
      } else if (keeps((*body)[i])) {
        rows[parent[i]].push_back(std::move(elements[i]));
      }
    }
    Values out(n);
    for (uint64_t r = 0; r < n; ++r) out[r] = Value::list(std::move(rows[r]));
    return out;
  }

  auto initial = evaluate_row(evaluator, *others[1], chunk);
  if (!initial) return std::unexpected(std::move(initial.error()));
  Values acc(n);
  size_t longest = 0;
  for (uint64_t r = 0; r < n; ++r) {
    const Value& l = r < lists->size() ? (*lists)[r] : Value();
    if (l.kind() != ValueKind::List) continue;
    acc[r] = r < initial->size() ? (*initial)[r] : Value();
    longest = std::max(longest, l.as_list().size());
  }
  const auto element_name = ast::reduce_element_name(*lambda);
  std::vector<std::string> names{lambda->var_name};
  if (element_name) names.push_back(*element_name);
  // Step k folds element k of every row that has one, all rows at once.
  for (size_t k = 0; k < longest; ++k) {
    std::vector<uint32_t> parent;
    Values accs;
    Values elements;
    for (uint64_t r = 0; r < n; ++r) {
      const Value& l = (*lists)[r];
      if (l.kind() != ValueKind::List || l.as_list().size() <= k) continue;
      parent.push_back(static_cast<uint32_t>(r));
      accs.push_back(acc[r]);
      elements.push_back(l.as_list()[k]);
    }
    std::vector<Values> bound{std::move(accs)};
    if (element_name) bound.push_back(std::move(elements));
    auto scope = element_chunk(chunk, parent, names, bound);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto body = evaluate_values(evaluator, *lambda->body, scope->chunk);
    if (!body) return std::unexpected(std::move(body.error()));
    for (size_t i = 0; i < parent.size(); ++i) acc[parent[i]] = std::move((*body)[i]);
  }
  return acc;
}

}  // namespace tolv::processor
