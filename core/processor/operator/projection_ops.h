// The row-shaping operators of `map_projection`, one function per operator.
// Each takes the running input by value and returns its complete output,
// or the first error (texts in map_projection.h).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/planner/projection_planner.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv {
class ColumnChunk;
class WorkerPool;
}  // namespace tolv

namespace tolv::processor {

using Chunks = std::vector<DataChunk>;

// The position of the column an expression names: a column reference by
// its name (or a decimal position), a property of v by "v.k" (of anything
// else by the access's text or "k" where its variables are gone); none
// otherwise.
std::optional<size_t> resolve_column_index(const binder::BoundExpr& expression, const std::vector<std::string>& fields);

// The name of an item's output column (planner::projection_column_name).
using planner::projection_column_name;

// Keep-flags for the rows of `chunk`: the expression evaluated as a column
// (true and valid keeps; a non-boolean result keeps non-null rows). The
// Filter and every predicate moved into a scan or join use it, so they keep
// the same rows.
ExecResult<std::vector<uint8_t>> evaluate_predicate(const binder::BoundExpr& expression, const DataChunk& chunk,
                                                    const ExpressionEvaluator& evaluator);

ExecResult<Chunks> run_filter(const planner::LogicalFilter& op, Chunks input, OperatorContext& context);
ExecResult<Chunks> run_projection(const planner::LogicalProjection& op, Chunks input, OperatorContext& context);
ExecResult<Chunks> run_unwind(const planner::LogicalUnwind& op, Chunks input, OperatorContext& context);
ExecResult<Chunks> run_order_by(const planner::LogicalOrderBy& op, Chunks input, OperatorContext& context);
ExecResult<Chunks> run_top_k(const planner::LogicalTopK& op, Chunks input, OperatorContext& context);
// The global row positions of `input` that `run_top_k` returns, in order;
// none when it keeps no row.
ExecResult<std::vector<uint32_t>> top_k_positions(const planner::LogicalTopK& op, Chunks input, OperatorContext& context);
// Rows 0..rows-1 of a STRING column's chunk in typed form.
struct TextKeyChunk {
  const ColumnChunk* chunk = nullptr;
  uint64_t rows = 0;
};
// The same positions for a TopK of one STRING key whose cells are the rows
// of `chunks` in order, read in place (no array of the key is built):
// the rows, ties and order of `top_k_positions` over that key's column.
// None for 2^32 - 1 rows or more.
std::optional<std::vector<uint32_t>> top_k_text_positions(uint64_t limit, uint64_t offset, bool ascending,
                                                          std::span<const TextKeyChunk> chunks, WorkerPool* pool);
// TopK over chunks that come one at a time (a pipeline's sink): the rows,
// ties and order `run_top_k` gives over the same chunks, given at least one
// row (over none, run `run_top_k`). It goes on with one heap over every
// row in order, as the plain heap there does, holding the rows in the heap
// (limit + offset at most) and a batch of newer rows: when the batch
// reaches as many rows as the heap's budget (at least
// `kTopKBatchRows`), the heap takes them and the rows it drops are let go.
// Sort keys are evaluated once per row, as they come.
inline constexpr uint64_t kTopKBatchRows = 65536;

class TopKSink {
 public:
  // A TopK with sort keys and no nested plan.
  static bool takes(const planner::LogicalOperator& op);
  TopKSink(const planner::LogicalTopK& op, OperatorContext& context);
  TopKSink(TopKSink&&) noexcept;
  ~TopKSink();
  // Takes the chunk's rows. Errors: the evaluator's (a computed key).
  ExecResult<void> add(DataChunk chunk);
  uint64_t rows() const;
  ExecResult<Chunks> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ExecResult<Chunks> run_limit(const planner::LogicalLimit& op, Chunks input);
ExecResult<Chunks> run_partitioner(const planner::LogicalPartitioner& op, Chunks input, OperatorContext& context);

// Rows per output chunk of OrderBy and TopK; rows per Partitioner piece;
// the block size of the large sort.
inline constexpr size_t kSortOutputRows = 100;
inline constexpr uint64_t kPartitionRows = 1024;
inline constexpr size_t kSortBlockRows = 10000;

}  // namespace tolv::processor
