// OPTIONAL MATCH: every left row survives, extended by the right rows that
// match it or, when none does, by nulls under the right side's names.
//
// The key is the first node identity name ("{v}._id") of the left side
// (first left chunk) that the right side (first right chunk) also has, else
// the first left name equal to a right name; rows match when their key cells are equal (hashed by
// representation, so 0.0 and -0.0 differ, confirmed by IEEE equality; a
// null key matches nothing). Without a common name every pair matches.
// `condition`, when given (not null), must also hold on the combined row (evaluated on
// a chunk of the candidate pairs, left names then right names). Output:
// the left columns then the right columns whose names the left side does
// not already carry (a bound node's columns on both sides appear once), gathered with Arrow take (right
// cells of padded rows are nulls of the right column's type), one chunk
// per left chunk with rows; rows in left order, each left row's matches in
// right order.
// Chunks without rows are set aside unless a side has no rows: then its
// first chunk with columns stands for it (`rows_or_shape`, chunk_take.h).
// No left chunk: nothing; no left row: one chunk of the output columns
// without rows; no right chunk, or right chunks without columns: the left
// side unchanged.
//
// Where the plan decided the sides' columns before it ran
// (`LogicalOptionalMatch::columns`, read_positions_joins.h), a left chunk
// and a right side of the widths it foresaw take the key and the kept
// right columns from there, comparing no names; in check mode the name
// lookup (key_sides.h) must find the same, else "Internal error: the key of
// OptionalMatch is placed at {..} where the sides have [..] and [..]" (or
// "the right columns OptionalMatch keeps are placed at [..] where ...").
//
// Errors: the condition's evaluation errors and the gather kernels' texts.
// Thread safety: pure function over its inputs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/planner/logical_operator.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// The same merge with the left side coming chunk by chunk: `open` takes
// the right side's complete output (joined into one chunk, its rows hashed
// by key at the first left chunk, whose names choose the key); `run` hands
// one left chunk's output (a chunk with rows) to `out` in pieces of at most
// `piece_rows` rows, in the order the whole merge gives them (a left row
// with many matches is cut too; the condition is evaluated per piece).
// `shape` is the output columns without rows for a left side without rows.
// The probe keeps `condition` and a copy of the evaluator; the condition's
// reads are mapped to column positions once per layout of the candidate
// pairs.
class OptionalMatchProbe {
 public:
  using Consumer = std::function<ExecResult<void>(DataChunk)>;

  static ExecResult<OptionalMatchProbe> open(std::vector<DataChunk> right,
                                             binder::BoundExprHandle condition,
                                             const ExpressionEvaluator& evaluator, uint64_t piece_rows,
                                             const planner::OptionalMatchColumns* placed = nullptr);
  ExecResult<void> run(const DataChunk& left, const Consumer& out);
  ExecResult<DataChunk> shape(const DataChunk& left) const;

  OptionalMatchProbe(OptionalMatchProbe&&) noexcept;
  OptionalMatchProbe& operator=(OptionalMatchProbe&&) noexcept;
  ~OptionalMatchProbe();

 private:
  OptionalMatchProbe();
  struct State;
  std::unique_ptr<State> state_;
};

ExecResult<std::vector<DataChunk>> merge_optional_match(std::vector<DataChunk> left, std::vector<DataChunk> right,
                                                        const binder::BoundExprHandle& condition,
                                                        const ExpressionEvaluator& evaluator,
                                                        const planner::OptionalMatchColumns* placed = nullptr);

}  // namespace tolv::processor
