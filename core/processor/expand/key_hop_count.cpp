#include "core/processor/expand/key_hop_count.h"

#include <atomic>

#include <absl/container/inlined_vector.h>

#include "core/processor/expand/extend.h"
#include "core/processor/scan/key_lookup.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {
std::atomic<std::uint64_t> shortcut_runs{0};
}  // namespace

std::uint64_t key_hop_count_runs() { return shortcut_runs.load(std::memory_order_relaxed); }

namespace {

// The scan and the step of a key-bound count, when `operators` begins with
// that shape; none otherwise.
std::optional<std::pair<const planner::LogicalScanNode*, const planner::LogicalExtend*>> hop_shape(
    std::span<const planner::LogicalOperator> operators) {
  if (operators.size() < 2) return std::nullopt;
  const auto* scan = operators[0].as<planner::LogicalScanNode>();
  const auto* extend = operators[1].as<planner::LogicalExtend>();
  if (scan == nullptr || extend == nullptr || scan->fts_query || !scan->predicate || extend->dst_predicate ||
      extend->degree_column) {
    return std::nullopt;
  }
  const std::string& prefix = scan->alias ? *scan->alias : scan->table_name;
  if (extend->bound_node_var != prefix) return std::nullopt;
  return std::pair{scan, extend};
}

// The count itself, once the shape is known; `interrupted` is asked once,
// between the lookup and the count.
template <typename Interrupted>
std::optional<ExecResult<uint64_t>> count_hops(TableRegistry& registry,
                                               std::span<const planner::LogicalOperator> operators,
                                               const KeyEquality* equality, const Snapshot& snapshot,
                                               const EnclosingValues* parameters, Interrupted interrupted) {
  const auto shape = hop_shape(operators);
  if (!shape) return std::nullopt;
  const auto [scan, extend] = *shape;
  const std::string& prefix = scan->alias ? *scan->alias : scan->table_name;
  // Taken as the step takes them (the rel table, then the node table), so
  // that a step back to the scanned table reads it under the guard the
  // lookup holds instead of locking its shard again.
  auto rel_guard = registry.rel_table(extend->rel_table_id);
  auto guard = registry.node_table(scan->table_id);
  if (!guard) return std::nullopt;
  absl::InlinedVector<uint64_t, 4> offsets;
  if (equality != nullptr) {
    // Decides as the general lookup below does for a predicate that is one
    // key equality, without reading the predicate again.
    const auto row = key_equality_row(*equality, **guard, snapshot, parameters);
    if (!row) return std::nullopt;
    offsets.push_back(row->offset());
  } else {
    bool decided = false;
    auto rows = key_lookup_rows(*scan, &operators[1], **guard, prefix, snapshot, parameters, &decided);
    if (!rows || !decided) return std::nullopt;
    for (const NodeRowRef& row : *rows) offsets.push_back(row.offset());
  }
  if (interrupted()) return ExecResult<uint64_t>(std::unexpected(execution_error(kInterruptedMessage)));
  if (!rel_guard || extend->dst_table_id != scan->table_id) {
    guard.reset();
    rel_guard.reset();
    auto counted = count_extend_matches(*extend, registry, offsets, &snapshot);
    if (!counted) return ExecResult<uint64_t>(std::unexpected(std::move(counted.error())));
    shortcut_runs.fetch_add(1, std::memory_order_relaxed);
    return ExecResult<uint64_t>(*counted);
  }
  const uint64_t counted = count_extend_matches_in(*extend, **rel_guard, **guard, offsets, &snapshot);
  shortcut_runs.fetch_add(1, std::memory_order_relaxed);
  return ExecResult<uint64_t>(counted);
}

}  // namespace

std::optional<ExecResult<uint64_t>> count_key_hops(ExecutionContext& context,
                                                   std::span<const planner::LogicalOperator> operators,
                                                   const std::vector<DataChunk>& input,
                                                   const KeyEquality* equality) {
  if (input.size() != 1 || input.front().num_columns() != 0 || input.front().num_rows() != 1 ||
      !context.table_catalog) {
    return std::nullopt;
  }
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  return count_hops(*context.table_catalog, operators, equality, snapshot, context.parameters.get(),
                    [&] { return context.interrupted(); });
}

std::optional<ExecResult<uint64_t>> count_key_hops_at(TableRegistry& registry,
                                                      std::span<const planner::LogicalOperator> operators,
                                                      const KeyEquality& equality, const Snapshot& snapshot,
                                                      const EnclosingValues* parameters) {
  return count_hops(registry, operators, &equality, snapshot, parameters, [] { return false; });
}

}  // namespace tolv::processor
