#include "core/processor/join/join_keys.h"

#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/operator/read_positions.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

}  // namespace

std::shared_ptr<const ReferencePositions> point_at_unplaced(ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                            std::span<const binder::BoundExpr* const> reads,
                                                            const DataChunk& chunk) {
  const bool placed = placed_once(slot, reads.empty() ? nullptr : reads.front(), [reads] {
    return std::ranges::all_of(reads, [](const binder::BoundExpr* read) { return reads_placed(*read); });
  });
  if (!placed) return point_at_positions(evaluator, slot, reads, chunk);
  evaluator.positions = nullptr;
  evaluator.positions_chunk = nullptr;
  return nullptr;
}

ExecResult<std::shared_ptr<arrow::Array>> evaluate_whole_column(const binder::BoundExpr& expression,
                                                                const std::vector<DataChunk>& chunks,
                                                                const ExpressionEvaluator& evaluator,
                                                                ReferenceSlot* slot) {
  ExpressionEvaluator at_positions = evaluator;
  ReferenceSlot own;
  if (slot == nullptr) slot = &own;
  const binder::BoundExpr* const roots[] = {&expression};
  arrow::ArrayVector parts;
  for (const DataChunk& chunk : chunks) {
    const auto positions = point_at_unplaced(at_positions, slot, roots, chunk);
    auto column = evaluate_expression(at_positions, expression, chunk);
    if (!column) return std::unexpected(column.error());
    parts.push_back(std::move(column->array));
  }
  return join_array_pieces(parts);
}

ExecResult<KeyColumn> evaluate_key_column(const binder::BoundExpr& expression, const std::vector<DataChunk>& chunks,
                                          const ExpressionEvaluator& evaluator, ReferenceSlot* slot) {
  auto column = evaluate_whole_column(expression, chunks, evaluator, slot);
  if (!column) return std::unexpected(column.error());
  return KeyColumn(std::move(*column));
}

ExecResult<std::vector<std::pair<const B*, const B*>>> join_key_operands(std::span<const binder::BoundExprHandle> keys,
                                                                        const std::vector<std::string>& build_fields,
                                                                        const std::vector<std::string>& probe_fields) {
  std::vector<std::pair<const B*, const B*>> out;
  out.reserve(keys.size());
  for (const binder::BoundExprHandle& key : keys) {
    const auto* eq = key->as<B::BinaryOp>();
    if (eq == nullptr || eq->op != binder::BinaryOperator::Equal) {
      return std::unexpected(execution_error(fmt::format("Join key is not an equality: {}", key->debug_string())));
    }
    const B& left = key->children[0];
    const B& right = key->children[1];
    if (names_columns_of(left, build_fields) && names_columns_of(right, probe_fields)) {
      out.emplace_back(&left, &right);
    } else if (names_columns_of(right, build_fields) && names_columns_of(left, probe_fields)) {
      out.emplace_back(&right, &left);
    } else {
      return std::unexpected(
          execution_error(fmt::format("Join key {} does not name columns of both sides", key->debug_string())));
    }
  }
  return out;
}

ExecResult<std::pair<KeyRows, KeyRows>> join_key_rows(const std::vector<binder::BoundExprHandle>& keys,
                                                      const std::vector<DataChunk>& build,
                                                      const std::vector<DataChunk>& probe,
                                                      const ExpressionEvaluator& evaluator) {
  const std::vector<std::string> no_names;
  const auto& build_fields = build.empty() ? no_names : build.front().field_names();
  const auto& probe_fields = probe.empty() ? no_names : probe.front().field_names();
  std::vector<KeyColumn> build_keys;
  std::vector<KeyColumn> probe_keys;
  for (size_t k = 0; k < keys.size(); ++k) {
    // Each key's sides checked before it is evaluated, as the keys come.
    auto operands = join_key_operands(std::span(keys).subspan(k, 1), build_fields, probe_fields);
    if (!operands) return std::unexpected(std::move(operands.error()));
    const auto [on_build, on_probe] = operands->front();
    auto b = evaluate_key_column(*on_build, build, evaluator);
    if (!b) return std::unexpected(b.error());
    auto p = evaluate_key_column(*on_probe, probe, evaluator);
    if (!p) return std::unexpected(p.error());
    build_keys.push_back(std::move(*b));
    probe_keys.push_back(std::move(*p));
  }
  return std::pair{KeyRows(std::move(build_keys)), KeyRows(std::move(probe_keys))};
}

}  // namespace tolv::processor
