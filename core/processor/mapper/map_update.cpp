/*
 * Runs one graph-changing operator and notes in the operator context which rows it wrote.
 * `map_update_operator` picks the arm, checks that there is a table registry where the arm needs
 * one, and hands the write to `run_arm` as a callable. `run_arm` runs it first and only on success
 * lets `record_written_rows` read row ids out of the result, by the rule the arm names. The
 * recorded pairs of table id and row id gather in `context.written_rows`, which later operators
 * can see; Delete is given that list as well.
 */
#include "core/processor/mapper/map_update.h"

#include <algorithm>

#include <arrow/array.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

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

// The id column rows are written from: where the plan placed it (a
// position within the chunk's named columns), else the column named
// `id_field`. In check mode a placed column the name search finds
// elsewhere is "Internal error: the written rows' column {id_field} is
// placed at column {p} where the output has [..]".
ExecResult<std::optional<size_t>> written_id_column(const DataChunk& chunk, std::string_view id_field,
                                                    std::uint32_t placed) {
  // A position counts only if it lies within both the columns and the names. With 5 columns but 2
  // names, a placement of 3 is ignored and the name search decides.
  const bool foreseen = placed < std::min(chunk.num_columns(), chunk.field_names().size());
  // Outside check mode the planned position is taken on trust, which saves comparing names for
  // each chunk.
  if (foreseen && !plan_fields_checked()) return std::optional<size_t>(placed);
  const std::optional<size_t> found = chunk.find_field(id_field);
  // The name search can hit a name past the last column; that counts as not found, so the caller
  // never reads a column that is not there.
  if (!foreseen) return found && *found < chunk.num_columns() ? found : std::nullopt;
  // A name that is not found at all also differs from the placed position, so check mode reports
  // that case too.
  if (found != std::optional<size_t>(placed)) {
    return std::unexpected(ExecutionError::execution(
        fmt::format("Internal error: the written rows' column {} is placed at column {} where the output has [{}]",
                    id_field, placed, fmt::join(chunk.field_names(), ", "))));
  }
  return std::optional<size_t>(placed);
}

// The order is fixed: the ids exist only in the result, so the write must finish before anything
// is recorded, and a failed write returns its error with nothing recorded here. `run` is called
// exactly once, which matters because the arms' callables move the input away.
template <typename Run>
ExecResult<Chunks> run_arm(OperatorContext& context, uint64_t table_id, WrittenRowsFrom rule, Run run,
                           std::string_view id_field = {}, std::uint32_t placed = binder::kNoPosition) {
  auto result = run();
  if (!result) return result;
  if (auto recorded = record_written_rows(table_id, *result, rule, context, id_field, placed); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return result;
}

// The column a write's result carries its written rows' ids in: the plan's
// variable's, or "_id" for a write without one.
std::string written_id_field(const std::string& variable) {
  return variable.empty() ? std::string("_id") : identity_field(variable);
}

}  // namespace

// Appends a pair of `table_id` and row id for each Int64 cell in the chosen column. For table 3
// and cells 5, Null, 8 it adds (3, 5) and (3, 8). Ids are neither sorted nor made unique, so an id
// that occurs twice is listed twice.
ExecResult<void> record_written_rows(uint64_t table_id, const Chunks& output, WrittenRowsFrom rule,
                                     OperatorContext& context, std::string_view id_field, std::uint32_t placed) {
  if (rule == WrittenRowsFrom::None) return {};
  for (const DataChunk& chunk : output) {
    std::optional<size_t> column;
    if (rule == WrittenRowsFrom::LastColumn) {
      if (chunk.num_columns() > 0) column = chunk.num_columns() - 1;
    } else if (rule == WrittenRowsFrom::FirstColumn) {
      if (chunk.num_columns() > 0) column = 0;
    } else {
      // The column is looked up anew for each chunk, so chunks of one output may hold it at
      // different positions.
      auto found = written_id_column(chunk, id_field, placed);
      if (!found) return std::unexpected(std::move(found.error()));
      column = *found;
    }
    // A chunk without the id column is passed over, and the chunks after it are still read.
    if (!column) continue;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto v = chunk.get_value(*column, r);
      // Cells of another kind, Null among them, name no written row.
      if (v && v->kind() == ValueKind::Int64) {
        context.written_rows.emplace_back(table_id, static_cast<uint64_t>(v->as_int64()));
      }
    }
  }
  return {};
}

ExecResult<Chunks> map_update_operator(const planner::LogicalOperator& op, Chunks input, OperatorContext& context) {
  const WriteHandles handles = WriteHandles::from(context);
  const bool catalog = handles.registry != nullptr;
  // These operators return a count. Read as an id column, a count of 12 would be recorded as row
  // 12, so nothing may be taken from their output.
  constexpr auto kCount = WrittenRowsFrom::None;
  if (const auto* r = op.as<planner::LogicalInsert>()) {
    return run_arm(context, r->table_id, kCount, [&] { return write::execute_insert(*r, handles); });
  }
  if (const auto* r = op.as<planner::LogicalCreateNode>()) {
    if (!catalog) return no_catalog("CREATE");
    // The lambdas here capture by reference and run inside `run_arm`, before this function
    // returns; they must not be stored for later.
    return run_arm(context, r->table_id, WrittenRowsFrom::LastColumn,
                   [&] { return write::execute_create_node(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalCreateRel>()) {
    if (!catalog) return no_catalog("CREATE");
    // Created relationships are not recorded, so `written_rows` gets no entry from this arm.
    return run_arm(context, r->table_id, WrittenRowsFrom::None,
                   [&] { return write::execute_create_rel(*r, handles, std::move(input)); });
  }
  if (const auto* r = op.as<planner::LogicalMerge>()) {
    if (!catalog) return no_catalog("MERGE");
    // The name built for `id_field` is a temporary that `run_arm` sees through a string view. It
    // lives until the whole call ends, which covers the recording; keeping the view any longer
    // would leave it dangling.
    return run_arm(
        context, r->table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_merge(*r, handles, std::move(input)); }, written_id_field(r->variable),
        r->written_id_position);
  }
  if (const auto* r = op.as<planner::LogicalMergeRel>()) {
    if (!catalog) return no_catalog("MERGE");
    // The table id is that of the relationship table, and the id column is always the edge
    // variable's, with no "_id" fallback as in the other two arms that search by name.
    return run_arm(
        context, r->rel_table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_merge_rel(*r, handles, std::move(input)); }, identity_field(r->edge_var),
        r->written_id_position);
  }
  if (const auto* r = op.as<planner::LogicalDelete>()) {
    if (!catalog) return no_catalog("DELETE");
    // The delete gets the rows recorded by the operators before it. Its own rows join the list
    // only after it has finished, as `run_arm` records them from its result.
    return run_arm(context, r->table_id, WrittenRowsFrom::FirstColumn,
                   [&] { return write::execute_delete(*r, handles, std::move(input), context.written_rows); });
  }
  if (const auto* r = op.as<planner::LogicalSet>()) {
    if (!catalog) return no_catalog("SET");
    return run_arm(
        context, r->table_id, WrittenRowsFrom::IdField,
        [&] { return write::execute_set(*r, handles, std::move(input), context.parent.output_demand); },
        written_id_field(r->variable), r->written_id_position);
  }
  if (const auto* r = op.as<planner::LogicalBatchInsert>()) {
    if (!catalog) return no_catalog("BATCH INSERT");
    return run_arm(context, r->table_id, kCount, [&] { return write::execute_batch_insert(*r, handles); });
  }
  if (const auto* r = op.as<planner::LogicalCopyFrom>()) {
    if (!catalog) return no_catalog("COPY FROM");
    return run_arm(context, r->table_id, kCount, [&] {
      // The worker pool is lent as a plain pointer for the length of the call; the parent context
      // keeps its ownership.
      return write::execute_copy_from(*r, handles, context.vfs, context.parent.worker_pool.get(),
                                      context.parent.interrupt);
    });
  }
  return std::unexpected(ExecutionError::execution(fmt::format("Not an update operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
