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

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using write::WriteHandles;

std::optional<size_t> id_column(const DataChunk& chunk) {
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
    if (names[i] == "_id" || names[i].ends_with("._id")) return i;
  }
  return std::nullopt;
}

ExecResult<Chunks> no_catalog(std::string_view what) {
  return std::unexpected(ExecutionError::execution(fmt::format("No table catalog available for {}", what)));
}

template <typename Run>
ExecResult<Chunks> run_arm(OperatorContext& context, uint64_t table_id, WrittenRowsFrom rule, Run run) {
  auto result = run();
  if (result) record_written_rows(table_id, *result, rule, context);
  return result;
}

}  // namespace

void record_written_rows(uint64_t table_id, const Chunks& output, WrittenRowsFrom rule, OperatorContext& context) {
  if (rule == WrittenRowsFrom::None) return;
  for (const DataChunk& chunk : output) {
    if (rule == WrittenRowsFrom::LastColumn) {
      if (chunk.num_columns() == 0) continue;
      const size_t last = chunk.num_columns() - 1;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        auto v = chunk.get_value(last, r);
        if (v && v->kind() == ValueKind::Int64) {
          context.written_rows.emplace_back(table_id, static_cast<uint64_t>(v->as_int64()));
        }
      }
      continue;
    }
    std::optional<size_t> column = rule == WrittenRowsFrom::FirstColumn ? std::nullopt : id_column(chunk);
    uint64_t rows = chunk.num_rows();
    if (!column) {
      if (rule == WrittenRowsFrom::IdColumnElseSecond) {
        if (chunk.num_columns() < 2) continue;
        column = 1;
        rows = static_cast<uint64_t>(chunk.column(1)->length());
      } else {
        if (chunk.num_columns() == 0) continue;
        column = 0;
      }
    }
    for (uint64_t r = 0; r < rows; ++r) {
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
  constexpr auto kId = WrittenRowsFrom::IdColumnElseSecond;
  if (const auto* r = op.as<planner::LogicalInsert>()) {
    return run_arm(context, r->table_id, kId, [&] { return write::execute_insert(*r, handles); });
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
    return run_arm(context, r->table_id, kId, [&] { return write::execute_merge(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalMergeRel>()) {
    if (!catalog) return no_catalog("MERGE");
    return run_arm(context, r->rel_table_id, kId,
                   [&] { return write::execute_merge_rel(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalDelete>()) {
    if (!catalog) return no_catalog("DELETE");
    return run_arm(context, r->table_id, WrittenRowsFrom::FirstColumn,
                   [&] { return write::execute_delete(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalSet>()) {
    if (!catalog) return no_catalog("SET");
    return run_arm(context, r->table_id, WrittenRowsFrom::IdColumnElseFirst,
                   [&] { return write::execute_set(*r, handles, std::move(input), context.parent.output_demand); });
  }
  if (const auto* r = op.as<planner::LogicalBatchInsert>()) {
    if (!catalog) return no_catalog("BATCH INSERT");
    return run_arm(context, r->table_id, kId, [&] { return write::execute_batch_insert(*r, handles); });
  }
  if (const auto* r = op.as<planner::LogicalCopyFrom>()) {
    if (!catalog) return no_catalog("COPY FROM");
    return run_arm(context, r->table_id, kId, [&] {
      return write::execute_copy_from(*r, handles, context.vfs, context.parent.worker_pool.get(),
                                      context.parent.interrupt);
    });
  }
  return std::unexpected(ExecutionError::execution(fmt::format("Not an update operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
