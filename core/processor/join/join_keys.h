// Join keys: each key of a HashJoin is an equality `l = r`; one operand is
// evaluated on the build input and the other on the probe input, whichever
// way round the key is written (an operand belongs to a side when every
// name it reads is a column of that side). Operands are evaluated with the
// expression evaluator, so a key may be any expression (`a.x + 1 = b.y`),
// and every key pair must be equal for two rows to match.
//
// Errors (ExecutionError, Execution kind): "Join key is not an equality:
// {}", "Join key {} does not name columns of both sides" (the key's debug
// text), and the evaluator's errors.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/join/key_column.h"
#include "core/processor/operator/key_sides.h"

namespace tolv::processor {

// Key rows for the build and probe inputs (chunks holding rows, all with
// the columns of their first chunk).
ExecResult<std::pair<KeyRows, KeyRows>> join_key_rows(const std::vector<binder::BoundExprHandle>& keys,
                                                      const std::vector<DataChunk>& build,
                                                      const std::vector<DataChunk>& probe,
                                                      const ExpressionEvaluator& evaluator,
                                                      const std::vector<bool>& turned = {});

// Each key's operand on the build side and its operand on the probe side,
// by the names of the sides' columns; where the plan decided it before it
// ran (`turned`: one entry per key, whether its right operand is the build
// side's) and both sides have columns, as decided, comparing no names. In
// check mode a decided key the names read the other way (or not at all)
// fails with "Internal error: the join key {} is placed as written|turned
// where the sides have [..] and [..]". Errors: as `join_key_rows` (the
// evaluator's aside).
ExecResult<std::vector<std::pair<const binder::BoundExpr*, const binder::BoundExpr*>>> join_key_operands(
    std::span<const binder::BoundExprHandle> keys, const std::vector<std::string>& build_fields,
    const std::vector<std::string>& probe_fields, const std::vector<bool>& turned = {});

// An expression evaluated on every chunk, the pieces joined into one array
// in chunk order (pieces of different types are joined through their
// values). Reads placed before the plan ran (read_positions_joins.h) are
// read at their positions; when every read is, nothing is mapped. Else its
// reads are mapped to column positions once per column layout of the chunks
// (column_lookup.h), kept in `slot` across calls when given (an operand
// evaluated chunk by chunk as its side streams).
ExecResult<std::shared_ptr<arrow::Array>> evaluate_whole_column(const binder::BoundExpr& expression,
                                                                const std::vector<DataChunk>& chunks,
                                                                const ExpressionEvaluator& evaluator,
                                                                ReferenceSlot* slot = nullptr);

// One key column over every chunk of an input: the expression evaluated on
// each chunk, the pieces joined in order.
ExecResult<KeyColumn> evaluate_key_column(const binder::BoundExpr& expression, const std::vector<DataChunk>& chunks,
                                          const ExpressionEvaluator& evaluator, ReferenceSlot* slot = nullptr);

// Points `evaluator` at the positions of `reads` in `chunk`
// (`point_at_positions`, kept in `slot`), unless every read was placed
// before the plan ran (read_positions.h): then at nothing, the reads
// carrying their columns. Whether they all were is decided once per slot
// for the same reads.
std::shared_ptr<const ReferencePositions> point_at_unplaced(ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                            std::span<const binder::BoundExpr* const> reads,
                                                            const DataChunk& chunk);

}  // namespace tolv::processor
