// Filter and the predicate mask it shares with the node scan.
#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

// Whether row `i` of `a` is valid, as Array::IsValid says, with the array's
// checks made once instead of per row: the validity bitmap when there is
// one; without one, every row alike except in a union or a run-end-encoded
// array, whose rows ask their children.
class RowValidity {
 public:
  explicit RowValidity(const arrow::Array& a)
      : array_(a), bitmap_(a.null_bitmap_data()), offset_(a.offset()),
        per_row_(bitmap_ == nullptr && (a.type_id() == arrow::Type::SPARSE_UNION ||
                                        a.type_id() == arrow::Type::DENSE_UNION ||
                                        a.type_id() == arrow::Type::RUN_END_ENCODED)),
        all_(a.data()->null_count != a.length()) {}
  bool operator()(int64_t i) const {
    if (bitmap_ != nullptr) return arrow::bit_util::GetBit(bitmap_, offset_ + i);
    return per_row_ ? array_.IsValid(i) : all_;
  }

 private:
  const arrow::Array& array_;
  const uint8_t* bitmap_;
  int64_t offset_;
  bool per_row_;
  bool all_;
};

// True and valid keeps; a non-boolean result keeps non-null rows.
std::vector<uint8_t> predicate_mask(const Column& column) {
  const arrow::Array& a = *column.array;
  std::vector<uint8_t> mask(static_cast<size_t>(a.length()));
  const RowValidity valid(a);
  if (column.type == PhysicalType::Bool && a.type_id() == arrow::Type::BOOL) {
    const auto& b = static_cast<const arrow::BooleanArray&>(a);
    for (int64_t i = 0; i < a.length(); ++i) mask[static_cast<size_t>(i)] = valid(i) && b.Value(i);
  } else {
    for (int64_t i = 0; i < a.length(); ++i) mask[static_cast<size_t>(i)] = valid(i);
  }
  return mask;
}

}  // namespace

ExecResult<std::vector<uint8_t>> evaluate_predicate(const binder::BoundExpr& expression, const DataChunk& chunk,
                                                    const ExpressionEvaluator& evaluator) {
  auto column = evaluate_expression(evaluator, expression, chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  return predicate_mask(*column);
}

ExecResult<Chunks> run_filter(const planner::LogicalFilter& op, Chunks input, OperatorContext& context) {
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  ReferenceSlot* const slot = context.parent.reference_slot;
  const binder::BoundExpr& condition = *op.expression;
  const binder::BoundExpr* const roots[] = {&condition};
  // Reads placed before the plan ran need no mapping per input shape.
  const bool placed = placed_once(slot, &condition, [&condition] { return reads_placed(condition); });
  Chunks out;
  out.reserve(input.size());
  for (DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) {
      // Nothing to decide: the chunk passes with its columns.
      out.push_back(std::move(chunk));
      continue;
    }
    // The predicate's other reads at their columns, found once per input
    // shape.
    const std::shared_ptr<const ReferencePositions> positions =
        placed ? nullptr : positions_for(slot, roots, chunk);
    evaluator.positions = positions.get();
    evaluator.positions_chunk = &chunk;
    if (chunk.num_columns() > 0) {
      // A boolean result filters every column with one kernel call each.
      auto column = evaluate_expression(evaluator, condition, chunk);
      if (!column) return std::unexpected(std::move(column.error()));
      if (column->type == PhysicalType::Bool && column->array->type_id() == arrow::Type::BOOL &&
          static_cast<uint64_t>(column->array->length()) == chunk.num_rows()) {
        const auto& flags = static_cast<const arrow::BooleanArray&>(*column->array);
        if (static_cast<uint64_t>(flags.true_count()) == chunk.num_rows()) {
          out.push_back(std::move(chunk));
          continue;
        }
        auto filtered = filter_chunk(chunk, column->array);
        if (!filtered) return std::unexpected(execution_error(std::move(filtered.error())));
        out.push_back(std::move(*filtered));
        continue;
      }
    }
    auto mask = evaluate_predicate(condition, chunk, evaluator);
    if (!mask) return std::unexpected(std::move(mask.error()));
    std::vector<uint32_t> kept;
    kept.reserve(mask->size());
    for (size_t i = 0; i < mask->size() && i < chunk.num_rows(); ++i) {
      if ((*mask)[i]) kept.push_back(static_cast<uint32_t>(i));
    }
    if (kept.size() == chunk.num_rows()) {
      out.push_back(std::move(chunk));
      continue;
    }
    auto taken = take_chunk(chunk, kept);
    if (!taken) return std::unexpected(execution_error(std::move(taken.error())));
    out.push_back(std::move(*taken));
  }
  return out;
}

}  // namespace tolv::processor
