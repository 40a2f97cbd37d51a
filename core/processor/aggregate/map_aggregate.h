// The mapper of Aggregate, CountRelTable and CountNodeTable.
//
// Aggregate: group keys and aggregate arguments are expressions evaluated
// on the input (a plain column is shared, `n.age * 2` is computed; a name
// matching no column is the evaluator's error). Rows are grouped and each
// aggregate folded by `aggregate_groups` (grouped_aggregate.h), split into
// shards on the statement's worker pool (`ExecutionContext::worker_pool`)
// for large grouped inputs, with the same output as on one thread. Output:
// the key columns, then one column per aggregate, in chunks of
// `kAggregateChunkRows` rows; groups in the order of their first rows. Key
// columns are taken from the key arrays, so they keep their types. Names: a
// key `v` is "v", `v.k` "v.k", a property of another expression its key,
// any other key its debug text; aggregates are named as the planner refers
// to them ("COUNT(*)", "{}({})", "{}({}.{})", "{}(*)", else the name).
// Without group keys the result is one row even over no input (0 for the
// counts, an empty List for COLLECT, else Null); with group keys and no
// input row, one chunk of the output columns without rows (typed as the
// input's columns type them; as `values_to_column` types no values when
// the input has no columns).
//
// CountRelTable: the number of live edges of the rel table (0 for an id
// without table), one Int64 cell named like the COUNT(*) it replaces.
//
// CountNodeTable: the rows of the node table the statement's snapshot
// sees, as a scan would give them (count_visible_rows), in the same form.
//
// Errors (ExecutionError, Execution kind): "Not an aggregate operator: {}",
// "No table catalog for CountRelTable" (and for CountNodeTable), "Aggregate input of {} rows is too
// large" (2^32 rows or more), and the evaluator's errors.
#pragma once

#include <optional>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/aggregate/aggregate_fold.h"
#include "core/processor/aggregate/streamed_groups.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

inline constexpr uint64_t kAggregateChunkRows = 2048;

// Whether `op` is an aggregate without keys whose every call is COUNT(*):
// its result depends on the number of rows it is given alone, so the rows
// may be counted as they arrive, piece by piece, instead of being held.
bool counts_rows_only(const planner::LogicalOperator& op);

// The result of such an aggregate over `rows` rows, as `map_aggregate`
// gives it. Precondition: `counts_rows_only(op)`.
std::vector<DataChunk> counted_rows_result(const planner::LogicalOperator& op, uint64_t rows);

// The column names a Projection after such an aggregate gives its result
// when it only names the count's columns, each in its own place
// (`RETURN count(*)`, `RETURN count(*) AS n`): the projection would keep the
// chunk as it is under these names. None when it does anything else (reads
// a column twice, computes, has a plan of its own). Precondition:
// `counts_rows_only(count)`.
std::optional<std::vector<std::string>> counted_rows_renamed(const planner::LogicalOperator& count,
                                                             const planner::LogicalOperator& projection);
// The one chunk of `counted_rows_result`, under those names.
DataChunk counted_rows_chunk(const planner::LogicalOperator& op, uint64_t rows, std::vector<std::string> names);

// The rows an aggregate counts in `chunk`: its selected rows when it has a
// selection.
uint64_t counted_rows_of(const DataChunk& chunk);

// An Aggregate without group keys or nested plans whose every call names
// a known aggregate, folding its input chunk by chunk as it arrives (a
// pipeline's sink): it holds one running result per call, never the
// input. Its result is `map_aggregate`'s over the same chunks, given at
// least one row (over none, run `map_aggregate`, which types the columns
// by the input's shape); unlike it, the input has no row limit.
class OneGroupAggregate {
 public:
  static bool folds(const planner::LogicalOperator& op);
  // Precondition: `folds(op)`.
  explicit OneGroupAggregate(const planner::LogicalOperator& op);
  // Folds the chunk's rows (its selected rows when it has a selection).
  ExecResult<void> add(DataChunk chunk, const ExpressionEvaluator& evaluator);
  uint64_t rows() const { return rows_; }
  // The one output row. Errors: a refused value ("SUM requires numeric
  // values", ...).
  ExecResult<std::vector<DataChunk>> finish() const;

 private:
  const planner::LogicalAggregate& agg_;
  std::vector<AggregateKind> kinds_;
  std::vector<std::optional<AggregateFold>> folds_;
  uint64_t rows_ = 0;
  // The arguments' reads and their column positions, kept across chunks.
  std::vector<const binder::BoundExpr*> reads_;
  ReferenceSlot slot_;
};

// An Aggregate with group keys (a DISTINCT among them) and no nested
// plans whose every call names a known aggregate, unless the planner
// marked its rows as groups of their own (`unique_rows`), folding its input
// chunk by chunk as it arrives (a pipeline's sink): each chunk's keys go
// into the group index and its arguments into the groups' running results,
// so it holds the groups, never the input. Its result is `map_aggregate`'s
// over the same chunks, given at least one row: groups in the order of
// their first rows, the same types, and float sums added in the order the
// whole input adds them (row by row, or per block of rows when a large
// input with repeating keys is split into blocks: both are kept while that
// may happen). Unlike it, the input has no row limit; when several calls
// fail on different chunks, the error reported may come from another one.
class GroupedAggregate {
 public:
  static bool folds(const planner::LogicalOperator& op);
  // Precondition: `folds(op)`.
  explicit GroupedAggregate(const planner::LogicalOperator& op);
  // Folds the chunk's rows (its selected rows when it has a selection).
  ExecResult<void> add(DataChunk chunk, const ExpressionEvaluator& evaluator);
  uint64_t rows() const { return groups_.rows(); }
  // The groups' rows. Errors: a refused value ("SUM requires numeric
  // values", ...).
  ExecResult<std::vector<DataChunk>> finish();

 private:
  const planner::LogicalAggregate& agg_;
  std::vector<AggregateKind> kinds_;
  // The keys' and arguments' reads and their column positions, kept across
  // chunks.
  std::vector<const binder::BoundExpr*> reads_;
  ReferenceSlot slot_;
  bool started_ = false;
  std::vector<std::string> fields_;
  // Per key, the input columns a whole-variable key carries, and their
  // cells at each group's first row (pieces in group order).
  std::vector<std::vector<size_t>> carried_;
  // Whether `carried_` was placed before the plan ran (read there).
  bool carried_placed_ = false;
  std::vector<std::vector<std::vector<std::shared_ptr<arrow::Array>>>> carried_parts_;
  StreamedGroups groups_;
};

ExecResult<std::vector<DataChunk>> map_aggregate(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                                 OperatorContext& context);

}  // namespace tolv::processor
