// Operators on whole columns with Arrow compute kernels (the remainder,
// which Arrow lacks, is a loop of its own).
//
// `binary_kernel` and `unary_kernel` run the kernel named by the short
// names "eq", "neq", "lt", "lt_eq", "gt", "gt_eq", "add", "sub", "mul",
// "div", "mod", "and", "or", "xor" and "not", "negate", "is_null", "is_not_null".
// A kernel is only run where its result equals the scalar functions' (see
// `kernel_agrees`); callers compute every other case on the row path.
// Operands are arrays or scalars (constants stay scalars); a result that is
// a scalar (two constant operands) is broadcast to `rows`.
//
// Errors (ExecutionError, Execution kind): "Unknown binary kernel: {}",
// "Unknown unary kernel: {}", "Arrow {}: expected BooleanArray, got {}",
// "Arrow {} failed: {}" (the kernel name and Arrow's text).
//
// Thread safety: pure functions over immutable arrays.
#pragma once

#include <string_view>

#include <arrow/datum.h>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// An operand of a kernel: an array of the chunk's length or a scalar.
struct Operand {
  arrow::Datum datum;
  PhysicalType type = PhysicalType::Any;
};

// Whether the kernel computes what the scalar function of the same meaning
// computes for these operands: same Arrow types (narrow signed integers
// widened to Int64 first, see `widen_operand`), no NaN among float operands
// of comparisons, no zero float divisor, Int64/UInt64/Double arithmetic only,
// booleans for the logic kernels.
bool kernel_agrees(std::string_view name, const Operand& left, const Operand& right);

// Int32, Int16 and Int8 operands as Int64 (exact); others unchanged.
ExecResult<Operand> widen_operand(Operand operand);

ExecResult<Column> binary_kernel(std::string_view name, const Operand& left, const Operand& right, int64_t rows);
ExecResult<Column> unary_kernel(std::string_view name, const Operand& operand, int64_t rows);

ExecResult<Column> evaluate_in_list(const ExpressionEvaluator& evaluator, bool negated, const binder::BoundExpr& left,
                                    const binder::BoundExpr& right, const DataChunk& chunk);

}  // namespace tolv::processor
