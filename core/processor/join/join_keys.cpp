/*
 * Turns equality join keys into two sets of key rows, one for the build side and one for the probe
 * side. For each key it first decides which operand belongs to which side, by the plan's placement
 * when that is usable and otherwise by column names. It then evaluates each operand over all
 * chunks of its side and joins the pieces into one column. Row numbers therefore run across the
 * chunks, and column k on both sides comes from key k.
 */
#include "core/processor/join/join_keys.h"

#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/operator/read_positions.h"
#include "core/processor/plan_fields.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

}  // namespace

// Prepares `evaluator` for one chunk, so it has to run again before the next chunk is evaluated.
// The returned handle is null when the reads are placed; otherwise it is what `point_at_positions`
// gives.
std::shared_ptr<const ReferencePositions> point_at_unplaced(ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                            std::span<const binder::BoundExpr* const> reads,
                                                            const DataChunk& chunk) {
  const bool placed = placed_once(slot, reads.empty() ? nullptr : reads.front(), [reads] {
    return std::ranges::all_of(reads, [](const binder::BoundExpr* read) { return reads_placed(*read); });
  });
  if (!placed) return point_at_positions(evaluator, slot, reads, chunk);
  // Clears what an earlier chunk may have left, so that placed reads are not evaluated with stale
  // positions.
  evaluator.positions = nullptr;
  evaluator.positions_chunk = nullptr;
  return nullptr;
}

ExecResult<std::shared_ptr<arrow::Array>> evaluate_whole_column(const binder::BoundExpr& expression,
                                                                const std::vector<DataChunk>& chunks,
                                                                const ExpressionEvaluator& evaluator,
                                                                ReferenceSlot* slot) {
  // A copy, because preparing each chunk changes the evaluator's positions and the caller's
  // evaluator is const.
  ExpressionEvaluator at_positions = evaluator;
  ReferenceSlot own;
  // The local slot is shared by the chunks of this call; a caller's slot can carry over to further
  // calls.
  if (slot == nullptr) slot = &own;
  const binder::BoundExpr* const roots[] = {&expression};
  arrow::ArrayVector parts;
  for (const DataChunk& chunk : chunks) {
    // Held in a variable so that the handle lives until the chunk has been evaluated.
    const auto positions = point_at_unplaced(at_positions, slot, roots, chunk);
    auto column = evaluate_expression(at_positions, expression, chunk);
    if (!column) return std::unexpected(column.error());
    parts.push_back(std::move(column->array));
  }
  // The pieces are in chunk order: after chunks of 3 and 2 rows, row 1 of the second is entry 4.
  return join_array_pieces(parts);
}

ExecResult<KeyColumn> evaluate_key_column(const binder::BoundExpr& expression, const std::vector<DataChunk>& chunks,
                                          const ExpressionEvaluator& evaluator, ReferenceSlot* slot) {
  auto column = evaluate_whole_column(expression, chunks, evaluator, slot);
  if (!column) return std::unexpected(column.error());
  return KeyColumn(std::move(*column));
}

namespace {

// The key's operands (build's, probe's) by the sides' names.
ExecResult<std::pair<const B*, const B*>> named_operands(const binder::BoundExprHandle& key,
                                                         const std::vector<std::string>& build_fields,
                                                         const std::vector<std::string>& probe_fields) {
  const auto* eq = key->as<B::BinaryOp>();
  if (eq == nullptr || eq->op != binder::BinaryOperator::Equal) {
    return std::unexpected(execution_error(fmt::format("Join key is not an equality: {}", key->debug_string())));
  }
  const B& left = key->children[0];
  const B& right = key->children[1];
  // The written order is tried first, so it wins when both orders fit. With build [a] and probe
  // [b], the key b = a fails here and passes the next test, which puts the build operand first:
  // {a, b}.
  if (names_columns_of(left, build_fields) && names_columns_of(right, probe_fields)) return std::pair{&left, &right};
  if (names_columns_of(right, build_fields) && names_columns_of(left, probe_fields)) return std::pair{&right, &left};
  return std::unexpected(
      execution_error(fmt::format("Join key {} does not name columns of both sides", key->debug_string())));
}

// The key's operands as the plan placed them; in check mode, compared
// with the names.
ExecResult<std::pair<const B*, const B*>> placed_operands(const binder::BoundExprHandle& key, bool turned,
                                                          const std::vector<std::string>& build_fields,
                                                          const std::vector<std::string>& probe_fields) {
  const B& left = key->children[0];
  const B& right = key->children[1];
  const std::pair<const B*, const B*> placed = turned ? std::pair{&right, &left} : std::pair{&left, &right};
  if (plan_fields_checked()) {
    auto named = named_operands(key, build_fields, probe_fields);
    // Pointers are compared, so the names must pick the very same operand nodes in the same order.
    // A key the names cannot resolve counts as a mismatch too.
    if (!named || *named != placed) {
      return std::unexpected(execution_error(fmt::format(
          "Internal error: the join key {} is placed {} where the sides have [{}] and [{}]", key->debug_string(),
          turned ? "turned" : "as written", fmt::join(build_fields, ", "), fmt::join(probe_fields, ", "))));
    }
  }
  return placed;
}

}  // namespace

// Gives one (build, probe) pair per key, in key order, and stops at the first key that fails.
// `turned` is used only when it has one entry per key. The pointers lead into the expressions of
// `keys`, which must outlive the result.
ExecResult<std::vector<std::pair<const B*, const B*>>> join_key_operands(std::span<const binder::BoundExprHandle> keys,
                                                                        const std::vector<std::string>& build_fields,
                                                                        const std::vector<std::string>& probe_fields,
                                                                        const std::vector<bool>& turned) {
  // Sides without columns are not what the plan foresaw: their names decide.
  const bool placed = turned.size() == keys.size() && !build_fields.empty() && !probe_fields.empty();
  std::vector<std::pair<const B*, const B*>> out;
  out.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    auto operands = placed ? placed_operands(keys[k], turned[k], build_fields, probe_fields)
                           : named_operands(keys[k], build_fields, probe_fields);
    if (!operands) return std::unexpected(std::move(operands.error()));
    out.push_back(*operands);
  }
  return out;
}

ExecResult<std::pair<KeyRows, KeyRows>> join_key_rows(const std::vector<binder::BoundExprHandle>& keys,
                                                      const std::vector<DataChunk>& build,
                                                      const std::vector<DataChunk>& probe,
                                                      const ExpressionEvaluator& evaluator,
                                                      const std::vector<bool>& turned) {
  const std::vector<std::string> no_names;
  const auto& build_fields = build.empty() ? no_names : build.front().field_names();
  const auto& probe_fields = probe.empty() ? no_names : probe.front().field_names();
  std::vector<KeyColumn> build_keys;
  std::vector<KeyColumn> probe_keys;
  for (size_t k = 0; k < keys.size(); ++k) {
    // Each key's sides checked before it is evaluated, as the keys come.
    const std::vector<bool> way = turned.size() == keys.size() ? std::vector<bool>{turned[k]} : std::vector<bool>{};
    // A `way` of one entry matches the single key passed, so the placement can be used; an empty
    // one differs in size and leaves the names to decide. For turned = {false, true} and k = 1,
    // `way` is {true}.
    auto operands = join_key_operands(std::span(keys).subspan(k, 1), build_fields, probe_fields, way);
    if (!operands) return std::unexpected(std::move(operands.error()));
    const auto [on_build, on_probe] = operands->front();
    // The build operand is evaluated first, so its error is the one returned when both would fail.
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
