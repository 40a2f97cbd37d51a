// `eval_set_value`: a write operator's expression evaluated on one row of a
// chunk without the function registry (the operators use the expression
// evaluator whenever the statement has a registry; see property_values.h).
//
// Knows constants, the row's columns (a variable is the first field of that
// name; `v.k` is the field "v.k", else field `k` of the struct or map in
// column `v`, else the field "k"), arithmetic, comparison, AND/OR, negation,
// lists and maps. Never fails: what it cannot evaluate is Null.
//
// Arithmetic on two Int64 values is exact 64-bit integer arithmetic that
// wraps on overflow (INT64_MIN / -1 gives INT64_MIN, INT64_MIN % -1 gives 0);
// any other pair of numeric kinds (Int32, Int128, Float, Double) is computed
// in doubles and gives a Double. Division or remainder by zero is Null.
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
