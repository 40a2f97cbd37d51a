// `eval_set_value`: a write operator's expression evaluated on one row of a
// chunk by the expression evaluator with the built-in functions, so it
// follows the rules of every other expression (mixed numbers widen, Double
// division is IEEE 754, Int64 arithmetic wraps as the operators do). Never
// fails: what the evaluator refuses (an unknown name, a function error,
// an integer division by zero) is Null. The write operators themselves
// evaluate whole chunks (property_values.h).
//
// Thread safety: pure function.
#pragma once

#include <cstdint>

#include "core/common/columnar/data_chunk.h"
#include "core/common/value.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor::write {

Value eval_set_value(const ast::Expression& expression, const DataChunk& chunk, uint64_t row);

}  // namespace tolv::processor::write
