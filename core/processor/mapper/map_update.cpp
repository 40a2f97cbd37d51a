#include "core/processor/mapper/map_update.h"

#include <arrow/array.h>
#include <fmt/format.h>

#include "core/processor/write/batch_insert.h"
#include "core/processor/copy/copy_from.h"
#include "core/processor/write/delete.h"
#include "core/processor/write/insert.h"
#include "core/processor/write/merge.h"
#include "core/processor/write/merge_rel.h"
#include "core/processor/write/set.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using write::WriteHandles;

ExecResult<Chunks> no_catalog(std::string_view what) {
  return std::unexpected(ExecutionError::execution(fmt::format("No table catalog available for {}", what)));
}

template <typename Run>
ExecResult<Chunks> run_arm(OperatorContext& context, uint64_t table_id, WrittenRowsFrom rule, Run run,
                           std::string_view id_field = {}) {
  auto result = run();
  if (result) record_written_rows(table_id, *result, rule, context, id_field);
  return result;
}

// The column a write's result carries its written rows' ids in: the plan's
// variable's, or "_id" for a write without one.
std::string written_id_field(const std::string& variable) {
  return variable.empty() ? std::string("_id") : identity_field(variable);
}

}  // namespace

void record_written_rows(uint64_t table_id, const Chunks& output, WrittenRowsFrom rule, OperatorContext& context,
                         std::string_view id_field) {
  if (rule == WrittenRowsFrom::None) return;
  for (const DataChunk& chunk : output) {
    std::optional<size_t> column;
    if (rule == WrittenRowsFrom::LastColumn) {
      if (chunk.num_columns() > 0) column = chunk.num_columns() - 1;
    } else if (rule == WrittenRowsFrom::FirstColumn) {
      if (chunk.num_columns() > 0) column = 0;
    } else if (auto at = chunk.find_field(id_field); at && *at < chunk.num_columns()) {
      column = *at;
    }
    if (!column) continue;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto v = chunk.get_value(*column, r);
      if (v && v->kind() == ValueKind::Int64) {
        context.written_rows.emplace_back(table_id, static_cast<uint64_t>(v->as_int64()));
      }
    }
  }
}

ExecResult<Chunks> map_update_operator(const planner::LogicalOperator& op, Chunks input, OperatorContext& context) {
  const WriteHandles handles = WriteHandles::from(context);
  const bool catalog = handles.registry != nullptr;
  constexpr auto kCount = WrittenRowsFrom::None;
  if (const auto* r = op.as<planner::LogicalInsert>()) {
    return run_arm(context, r->table_id, kCount, [&] { return write::execute_insert(*r, handles); });
  }
  if (const auto* r = op.as<planner::LogicalCreateNode>()) {
    if (!catalog) return no_catalog("CREATE");
    return run_arm(context, r->table_id, WrittenRowsFrom::LastColumn,
                   [&] { return write::execute_create_node(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalCreateRel>()) {
    if (!catalog) return no_catalog("CREATE");
    return run_arm(context, r->table_id, WrittenRowsFrom::None,
                   [&] { return write::execute_create_rel(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalMerge>()) {
    if (!catalog) return no_catalog("MERGE");
    return run_arm(
        context, r->table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_merge(*r, handles, std::move(input)); }, written_id_field(r->variable));
  }
  if (const auto* r = op.as<planner::LogicalMergeRel>()) {
    if (!catalog) return no_catalog("MERGE");
    return run_arm(
        context, r->rel_table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_merge_rel(*r, handles, std::move(input)); }, identity_field(r->edge_var));
  }
  if (const auto* r = op.as<planner::LogicalDelete>()) {
    if (!catalog) return no_catalog("DELETE");
    return run_arm(context, r->table_id, WrittenRowsFrom::FirstColumn,
                   [&] { return write::execute_delete(*r, handles, std::move(input), context.written_rows); });
  }
  if (const auto* r = op.as<planner::LogicalSet>()) {
    if (!catalog) return no_catalog("SET");
    return run_arm(
        context, r->table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_set(*r, handles, std::move(input), context.parent.output_demand); },
        written_id_field(r->variable));
  }
  if (const auto* r = op.as<planner::LogicalBatchInsert>()) {
    if (!catalog) return no_catalog("BATCH INSERT");
    return run_arm(context, r->table_id, kCount, [&] { return write::execute_batch_insert(*r, handles); });
  }
  if (const auto* r = op.as<planner::LogicalCopyFrom>()) {
    if (!catalog) return no_catalog("COPY FROM");
    return run_arm(context, r->table_id, kCount, [&] {
      return write::execute_copy_from(*r, handles, context.vfs, context.parent.worker_pool.get(),
                                      context.parent.interrupt);
    });
  }
  return std::unexpected(ExecutionError::execution(fmt::format("Not an update operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
