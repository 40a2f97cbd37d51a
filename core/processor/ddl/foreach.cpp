#include "core/processor/ddl/foreach.h"

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/parser/ast/literal_value.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;
using E = ast::Expression;

ExecutionError fail(std::string text) { return ExecutionError::execution(std::move(text)); }

// The input row's columns with `variable` set to `value`.
DataChunk iteration_chunk(const DataChunk& row, const std::string& variable, const Value& value) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  const auto& row_names = row.field_names();
  for (size_t c = 0; c < row.num_columns(); ++c) {
    const std::string name = c < row_names.size() ? row_names[c] : fmt::format("field_{}", c);
    if (name == variable) continue;
    columns.push_back(row.column(c));
    types.push_back(row.column_type(c));
    names.push_back(name);
  }
  Column element = values_to_column(std::span<const Value>(&value, 1));
  columns.push_back(std::move(element.array));
  types.push_back(element.type);
  names.push_back(variable);
  DataChunk chunk(std::move(columns), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

}  // namespace

ExecResult<Chunks> run_foreach(const planner::LogicalForeach& op, const Chunks& input,
                               const ExpressionEvaluator& evaluator, const ForeachBodyRunner& body) {
  const auto* list = op.expression.as<E::List>();
  if (list == nullptr) {
    return std::unexpected(fail(fmt::format("FOREACH requires a list expression, got: {}", op.expression.debug_string())));
  }
  if (list->items.empty() || op.sub_plans.empty()) return Chunks{};
  std::vector<Value> values(list->items.size());
  for (const DataChunk& chunk : input) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const uint32_t position = static_cast<uint32_t>(r);
      auto row = take_chunk(chunk, std::span<const uint32_t>(&position, 1));
      if (!row) return std::unexpected(fail(std::move(row.error())));
      for (size_t i = 0; i < list->items.size(); ++i) {
        const E& item = list->items[i];
        if (const auto* constant = item.as<E::Constant>()) {
          values[i] = ast::literal_value(constant->literal);
          continue;
        }
        auto evaluated = evaluate_row(evaluator, item, *row);
        if (!evaluated) return std::unexpected(std::move(evaluated.error()));
        values[i] = evaluated->empty() ? Value::null() : std::move(evaluated->front());
      }
      for (const Value& value : values) {
        const DataChunk bound = iteration_chunk(*row, op.variable, value);
        for (const planner::LogicalPlan& plan : op.sub_plans) {
          auto ran = body(plan, bound);
          if (!ran) return std::unexpected(std::move(ran.error()));
        }
      }
    }
  }
  return Chunks{};
}

ExecResult<Chunks> execute_foreach(const planner::LogicalForeach& op, Chunks input, OperatorContext& context) {
  if (!context.function_registry || !context.table_catalog || !context.vfs) {
    return std::unexpected(fail("FOREACH requires a function registry, a table catalog and a file system"));
  }
  ExecutionContext& statement = context.parent;
  return run_foreach(op, input, ExpressionEvaluator::from(context),
                     [&statement](std::span<const planner::LogicalOperator> plan, DataChunk chunk) {
                       Chunks start;
                       start.push_back(std::move(chunk));
                       return execute_plan_over(statement, plan, std::move(start));
                     });
}

}  // namespace tolv::processor
