#include "core/processor/write/property_values.h"

#include "core/processor/expression/column_lookup.h"

namespace tolv::processor::write {

ExecResult<std::vector<std::vector<Value>>> evaluate_for_rows(
    const WriteHandles& handles, const std::vector<const binder::BoundExpr*>& expressions, const DataChunk& chunk) {
  std::vector<std::vector<Value>> out;
  out.reserve(expressions.size());
  const uint64_t rows = chunk.num_rows();
  ExpressionEvaluator evaluator{handles.function_registry, handles.subqueries, nullptr, nullptr,
                                handles.subquery_memo, handles.parameters};
  // The reads of every expression at their columns of this chunk's layout,
  // found once while the operator's chunks keep that layout.
  const auto positions = point_at_positions(evaluator, handles.references, expressions, chunk);
  for (const binder::BoundExpr* expression : expressions) {
    auto values = evaluate_values(evaluator, *expression, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    values->resize(rows);  // defensive: one value per counted row
    out.push_back(std::move(*values));
  }
  return out;
}

}  // namespace tolv::processor::write
