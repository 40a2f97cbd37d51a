/*
 * Evaluates an expression for one row by cutting that row out as a one-row chunk, so the
 * whole-chunk evaluator serves unchanged; a row past the end and each failure on the way come back
 * as Null.
 */
#include "core/processor/write/eval_set_value.h"

#include "core/processor/chunk_take.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor::write {

Value eval_set_value(const ast::Expression& expression, const DataChunk& chunk, uint64_t row) {
  if (row >= chunk.num_rows()) return Value::null();
  const uint32_t position = static_cast<uint32_t>(row);
  auto one = take_chunk(chunk, std::span<const uint32_t>(&position, 1));
  if (!one) return Value::null();
  const ExpressionEvaluator evaluator{builtin_function_registry(), nullptr, nullptr, nullptr, nullptr};
  auto values = evaluate_values(evaluator, expression, *one);
  if (!values || values->empty()) return Value::null();
  return std::move(values->front());
}

}  // namespace tolv::processor::write
