// Small chunks built from values, and a context for driving the row-shaping
// operators directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/processor/execution_context.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/row_conversions.h"
#include "core/processor/value_column.h"

namespace tolv::processor::testing {

// One chunk whose columns hold `columns` (each a list of values) named `names`.
inline DataChunk chunk_of(const std::vector<std::vector<Value>>& columns, std::vector<std::string> names) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const auto& values : columns) {
    Column c = values_to_column(values);
    arrays.push_back(c.array);
    types.push_back(c.type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Int64 values from..from+n-1 (or the given ones) in a column named "x".
inline std::vector<Value> ints(std::vector<int64_t> xs) {
  std::vector<Value> out;
  for (int64_t x : xs) out.push_back(Value::int64(x));
  return out;
}

inline ast::Expression var(std::string name) { return ast::Expression(ast::Expression::Variable{std::move(name)}); }

// Bound trees as binding builds them: a variable's reference, and a list
// of Int64 constants.
inline binder::BoundExprHandle bound_var(std::string name) {
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{std::move(name)});
}
inline binder::BoundExprHandle bound_ints(const std::vector<int64_t>& xs) {
  binder::BoundExpr::Children items;
  for (int64_t x : xs) {
    items.push_back(binder::BoundExpr(binder::BoundExpr::Constant{Value::int64(x)}, {}, LogicalType::Int64, true));
  }
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::List{}, std::move(items), LogicalType::List, true);
}

// A constant, a property of a variable and a binary operator (its function
// looked up by the evaluator), as binding builds them.
inline binder::BoundExprHandle bound_constant(Value value, LogicalType type) {
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::Constant{std::move(value)},
                                                   binder::BoundExpr::Children{}, type, true);
}
inline binder::BoundExprHandle bound_property(std::string variable, std::string key) {
  binder::BoundExpr::Children object;
  object.push_back(*bound_var(std::move(variable)));
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::PropertyRef{std::move(key)}, std::move(object));
}
inline binder::BoundExprHandle bound_binary(binder::BinaryOperator op, const binder::BoundExprHandle& left,
                                            const binder::BoundExprHandle& right) {
  binder::BoundExpr::Children operands;
  operands.push_back(*left);
  operands.push_back(*right);
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::BinaryOp{op}, std::move(operands));
}

inline std::vector<uint64_t> row_counts(const std::vector<DataChunk>& chunks) {
  std::vector<uint64_t> out;
  for (const auto& c : chunks) out.push_back(c.num_rows());
  return out;
}

// Column c of every chunk, in order.
inline std::vector<Value> column_of(const std::vector<DataChunk>& chunks, size_t c) {
  std::vector<Value> out;
  for (const auto& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) out.push_back(row.at(c));
  }
  return out;
}

class OperatorTest : public ::testing::Test {
 protected:
  ExecutionContext context_{make_function_registry(), nullptr, nullptr};

  ExecResult<std::vector<DataChunk>> apply(const planner::LogicalOperator& op, std::vector<DataChunk> input) {
    OperatorContext oc(context_);
    return map_projection(op, std::move(input), oc);
  }
  std::vector<DataChunk> applied(const planner::LogicalOperator& op, std::vector<DataChunk> input) {
    auto r = apply(op, std::move(input));
    if (!r) {
      ADD_FAILURE() << r.error().to_string();
      return {};
    }
    return std::move(*r);
  }
};

}  // namespace tolv::processor::testing
