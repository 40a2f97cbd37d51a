#include "core/processor/scan/node_scan.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/task_system.h"
#include "core/processor/column_demand.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/fts/fts_scan.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/operator/read_positions_scans.h"
#include "core/processor/scan/key_lookup.h"
#include "core/processor/scan/node_scan_parts.h"
#include "core/processor/scan/row_selection.h"
#include "core/processor/scan/scan_conditions.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/storage/fail_point.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

using node_scan_parts::build_held;
using node_scan_parts::Chunks;
using node_scan_parts::GroupPart;
using node_scan_parts::HeldSelection;
using node_scan_parts::hold_selection;
using node_scan_parts::holdable;
using node_scan_parts::scan_top_k_rows;
using node_scan_parts::ScannedGroup;
using node_scan_parts::take_before_images;

// Appends the rows set in `bits`, in position order.
void append_bit_rows(const NodeGroup* group, const RowBits& bits, std::vector<NodeRowRef>& out) {
  for (size_t w = 0; w < bits.size(); ++w) {
    uint64_t word = bits[w];
    const auto base = static_cast<uint32_t>(w * 64);
    if (word == ~uint64_t{0}) {
      for (uint32_t b = 0; b < 64; ++b) out.push_back({group, base + b});
      continue;
    }
    while (word != 0) {
      out.push_back({group, base + static_cast<uint32_t>(std::countr_zero(word))});
      word &= word - 1;
    }
  }
}

ExecResult<std::vector<uint64_t>> fts_document_ids(const planner::LogicalFtsScan& fts, OperatorContext& context) {
  // The full-text component's own call point (fts/fts_scan.h): catch-up,
  // scoring and the live-document test over the database's term cache.
  return fts_document_rows(fts, context);
}

// The visible rows named by document ids, in the ids' order (repeats kept).
std::vector<NodeRowRef> rows_of_ids(const NodeTable& table, std::span<const uint64_t> ids, const Snapshot& snapshot) {
  std::vector<NodeRowRef> all;
  for (const NodeGroup& group : table.node_groups()) append_visible_rows(group, snapshot, all);
  std::vector<int64_t> index_of(table.num_rows(), -1);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].offset() < index_of.size()) index_of[all[i].offset()] = static_cast<int64_t>(i);
  }
  std::vector<NodeRowRef> rows;
  for (uint64_t id : ids) {
    if (id < index_of.size() && index_of[id] >= 0) rows.push_back(all[static_cast<size_t>(index_of[id])]);
  }
  return rows;
}

// The rows of the keys a hash join on the key handed this scan, when they
// are all found; the hand-over is used up either way.
std::optional<std::vector<NodeRowRef>> join_key_rows_for(const planner::LogicalScanNode& scan,
                                                         const std::string& prefix, const NodeTable& table,
                                                         const Snapshot& snapshot, ExecutionContext& context) {
  if (!context.join_keys || context.join_keys->table_name != scan.table_name ||
      context.join_keys->variable != prefix) {
    return std::nullopt;
  }
  const std::vector<Value> keys = std::move(context.join_keys->keys);
  context.join_keys.reset();
  auto rows = rows_of_keys(table, keys, snapshot);
  if (rows) note_join_key_lookup();
  return rows;
}

// The struct fields to build of each of `columns` (scan_column.h:
// StructFields): for a struct column that `demand` reads only through
// fields of its structs, those fields; every field otherwise.
struct StructFieldPicks {
  std::vector<std::vector<std::string>> names;  // one per struct column read by fields
  std::vector<StructFields> fields;             // one per column, empty when no column is
};

StructFieldPicks struct_field_picks(const ColumnDemand* demand, const NodeTable& table, const std::string& prefix,
                                    std::span<const size_t> columns) {
  StructFieldPicks out;
  if (demand == nullptr || demand->all_read() || demand->fields.empty()) return out;
  std::vector<std::optional<size_t>> at(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) {
    const StorageColumn& column = table.columns()[columns[k]];
    if (typed_chunk_kind(column.logical_type) != ValueKind::Struct) continue;
    if (auto fields = demand->struct_fields(prefix, column.name)) {
      at[k] = out.names.size();
      out.names.push_back(std::move(*fields));
    }
  }
  if (out.names.empty()) return out;
  out.fields.resize(columns.size(), nullptr);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (at[k]) out.fields[k] = &out.names[*at[k]];
  }
  return out;
}


// The columns a scan builds: only those the operators after the scan read;
// the others would be dropped unread (column_demand.h). Struct columns
// read only through some of their fields build only those.
struct ScanColumns {
  absl::InlinedVector<size_t, 16> wanted;
  StructFieldPicks picks;
  bool with_id = true;
};

ScanColumns scan_columns(const ColumnDemand* demand, const NodeTable& table, const std::string& prefix) {
  ScanColumns out;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    if (demand == nullptr || demand->reads(prefix, table.columns()[c].name)) out.wanted.push_back(c);
  }
  out.picks = struct_field_picks(demand, table, prefix, out.wanted);
  out.with_id = demand == nullptr || demand->reads(prefix, "_id");
  return out;
}

// The rows the full-text scorer, a key lookup or a join's keys name, the
// first that applies; none for a plain scan. `decided` is set when the
// key lookup alone decides the predicate.
std::optional<std::vector<NodeRowRef>> named_rows(const planner::LogicalScanNode& scan,
                                                  const planner::LogicalOperator* next, OperatorContext& context,
                                                  const NodeTable& table, const std::string& prefix,
                                                  const Snapshot& snapshot,
                                                  const std::optional<std::vector<uint64_t>>& fts_ids, bool& decided) {
  std::optional<std::vector<NodeRowRef>> found;
  if (fts_ids) found = rows_of_ids(table, *fts_ids, snapshot);
  if (!found) {
    if (auto keyed = key_lookup_rows(scan, next, table, prefix, snapshot, context.parent.parameters.get(), &decided)) {
      found.emplace(keyed->begin(), keyed->end());
    }
  }
  if (!found) found = join_key_rows_for(scan, prefix, table, snapshot, context.parent);
  return found;
}

// A plain scan's groups in order. Where the predicate is a conjunction of
// comparisons the stored cells decide (or there is none), a group without
// before-images the snapshot reads is decided on bits; the rows of the
// other groups go through the scan's rows and its checks. `copies`: the
// columns may be built from copies of the chunks, which can take the
// cells a snapshot reads from before-images; the other builds read the
// stored cells.
std::vector<ScannedGroup> plain_groups(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                                       OperatorContext& context, const NodeTable& table, const std::string& prefix,
                                       const Snapshot& snapshot,
                                       std::optional<ExecutionContext::ScanGroupWindow>& window, GroupPart part,
                                       bool copies, const ScanColumns& columns) {
  std::vector<CellComparison> comparisons;
  const bool by_bits = !scan.predicate || cell_conjuncts(*scan.predicate, table, prefix, comparisons);
  const auto pk = table.primary_key_column();
  // A window counts the table's groups by position, pruned or not: a
  // write between two windows may change which groups a zone map rules
  // out, never their positions.
  if (window) {
    window->applied = true;
    window->groups = table.node_groups().size();
    part.begin = window->begin;
    part.end = window->begin + window->count;
  }
  std::vector<const NodeGroup*> groups =
      table.groups_for_scan(pruning_predicate(scan, next, table, prefix), part.begin, part.end);
  std::vector<ScannedGroup> plain(groups.size());
  const std::span<const size_t> wanted = columns.wanted;
  // Each group's bits are its own: with a worker pool, ranges of groups
  // are decided in parallel.
  const auto decide = [&](size_t begin, size_t end) {
    std::vector<NodeRowRef> scratch;
    for (size_t g = begin; g < end; ++g) {
      const NodeGroup& group = *groups[g];
      ScannedGroup& out = plain[g];
      out.group = &group;
      out.versioned = snapshot.view != nullptr && group.cell_versions() != nullptr;
      if (!by_bits || (out.versioned && !copies)) continue;
      visible_row_bits(group, snapshot, out.bits, scratch);
      const RowBits visible = out.bits;
      if (pk) clear_null_cells(group, *pk, out.bits);
      if (out.versioned && !take_before_images(group, snapshot, pk, comparisons, wanted, visible, out)) continue;
      out.by_bits = apply_cell_comparisons(group, comparisons, out.bits);
      if (!out.by_bits) out.patches.clear();
    }
  };
  WorkerPool* pool = context.parent.worker_pool.get();
  constexpr size_t kGroupsPerTask = kParallelColumnRows / kNodeGroupCapacity;
  if (by_bits && pool != nullptr && groups.size() > kGroupsPerTask) {
    pool->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, groups.size(), kGroupsPerTask),
                                [&](const auto& range) { decide(range.begin(), range.end()); });
    });
  } else {
    decide(0, groups.size());
  }
  // Groups whose bits took before-images stay on them only where the
  // columns are built from patched copies (or only the count is read).
  if (copies && !(wanted.empty() && !columns.with_id) && !holdable(table, plain, wanted)) {
    for (ScannedGroup& g : plain) {
      if (!g.versioned || !g.by_bits) continue;
      g.by_bits = false;
      g.patches.clear();
    }
  }
  return plain;
}

// Keeps the rows whose key cell is not Null. The key cells are read in
// place, group by group; with a worker pool, ranges of rows in parallel
// (each task writes only its own flags).
void keep_keyed_rows(std::vector<NodeRowRef>& rows, size_t pk, const Snapshot& snapshot, WorkerPool* pool) {
  std::vector<uint8_t> keyed(rows.size());
  const auto check = [&](size_t begin, size_t end) {
    const NodeGroup* last = nullptr;
    const ColumnChunk* keys = nullptr;
    for (size_t i = begin; i < end; ++i) {
      const NodeRowRef row = rows[i];
      if (row.group != last) {
        last = row.group;
        const auto& chunks = row.group->chunks();
        keys = pk < chunks.size() ? &chunks[pk] : nullptr;
      }
      // A row deleted by a transaction the snapshot does not count keeps
      // its key in the before-images.
      if (const Value* before = snapshot_before(*row.group, row.pos, pk, &snapshot)) {
        keyed[i] = before->is_null() ? 0 : 1;
      } else {
        keyed[i] = keys != nullptr && row.pos < keys->size() && !keys->is_null(row.pos) ? 1 : 0;
      }
    }
  };
  if (pool != nullptr && rows.size() >= kParallelColumnRows) {
    pool->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, rows.size(), kParallelColumnRows),
                                [&](const auto& range) { check(range.begin(), range.end()); });
    });
  } else {
    check(0, rows.size());
  }
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (keyed[i] != 0) rows[kept++] = rows[i];
  }
  rows.resize(kept);
}

// Keeps the rows the scan's predicate holds for.
ExecResult<void> keep_predicate_rows(const planner::LogicalScanNode& scan, OperatorContext& context,
                                     const NodeTable& table, const std::string& prefix, const Snapshot& snapshot,
                                     std::vector<NodeRowRef>& rows) {
  // Every column the predicate can read, in table order: the rows its
  // placed reads were placed among (read_positions_scans.h).
  const ColumnDemand reads = scan_predicate_reads(*scan.predicate);
  std::vector<size_t> columns;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    if (reads.reads(prefix, table.columns()[c].name)) columns.push_back(c);
  }
  const StructFieldPicks read_picks = struct_field_picks(&reads, table, prefix, columns);
  auto input = node_rows_chunk(table, rows, columns, reads.reads(prefix, "_id"), context.parent.worker_pool.get(),
                               &snapshot, prefix, read_picks.fields);
  if (!input) return std::unexpected(std::move(input.error()));
  std::vector<DataChunk> one{std::move(*input)};
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  // Reads placed before the plan ran are read there; others are found once
  // per layout of the rows read for them (the scan's holds read the same
  // columns).
  const binder::BoundExpr& predicate = *scan.predicate;
  ReferenceSlot* const slot = context.parent.reference_slot;
  const bool placed = placed_once(slot, &predicate, [&predicate] { return reads_placed(predicate); });
  const binder::BoundExpr* const roots[] = {&predicate};
  const auto positions = placed ? nullptr : point_at_positions(evaluator, slot, roots, one[0]);
  auto keep = evaluate_predicate(*scan.predicate, one[0], evaluator);
  if (!keep) {
    return std::unexpected(execution_error(fmt::format("Scan predicate evaluation failed: {}", keep.error().to_string())));
  }
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if ((*keep)[i] != 0) rows[kept++] = rows[i];
  }
  rows.resize(kept);
  return {};
}

// The columns of a plain scan whose every group with rows was decided on
// its bits, copied from them (after the TopK on the keys alone, when it
// applies).
ExecResult<Chunks> decided_groups_chunks(OperatorContext& context, const NodeTable& table, const std::string& prefix,
                                         const Snapshot& snapshot, std::span<const ScannedGroup> plain,
                                         const ScanColumns& columns,
                                         const std::optional<ExecutionContext::ScanTopK>& top_k) {
  std::vector<SelectedRows> selected;
  for (const ScannedGroup& g : plain) {
    const uint64_t count = g.by_bits ? count_rows(g.bits) : 0;
    if (count > 0) selected.push_back({g.group, &g.bits, count});
  }
  if (top_k) {
    auto chosen = scan_top_k_rows(*top_k, table, prefix, selected, columns.wanted, columns.with_id, snapshot, context);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (*chosen) {
      context.parent.scan_top_k = ExecutionContext::ScanTopK{top_k->projection, top_k->top_k, true};
      return std::move(**chosen);
    }
  }
  auto chunk = node_selected_chunk(table, selected, columns.wanted, columns.with_id, context.parent.worker_pool.get(),
                                   &snapshot, columns.picks.fields);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  out.push_back(std::move(*chunk));
  prefix_field_names(out, prefix);
  return out;
}

// What a plain scan with groups decided on their bits gives without
// merging rows: the count alone, a hold the caller builds from `held` (no
// chunk), or, when no row is left to merge, the columns copied from the
// groups. None otherwise.
ExecResult<std::optional<Chunks>> bit_group_chunks(OperatorContext& context, const NodeTable& table,
                                                   const std::string& prefix, const Snapshot& snapshot,
                                                   std::span<ScannedGroup> plain, std::span<const NodeRowRef> rows,
                                                   const ScanColumns& columns,
                                                   const std::optional<ExecutionContext::ScanTopK>& top_k,
                                                   std::optional<HeldSelection>* held) {
  if (columns.wanted.empty() && !columns.with_id) {
    // Only the count is read.
    uint64_t count = rows.size();
    for (const ScannedGroup& g : plain) count += g.by_bits ? count_rows(g.bits) : 0;
    Chunks out;
    out.push_back(DataChunk::without_columns(count));
    return std::optional<Chunks>(std::move(out));
  }
  if (!top_k && held != nullptr && holdable(table, plain, columns.wanted)) {
    // The columns of the groups decided on their bits can be copied from
    // their buffers after the guard is let go.
    auto taken = hold_selection(table, plain, rows, columns.wanted, columns.with_id, context.parent.worker_pool.get(),
                                snapshot, held->emplace());
    if (!taken) return std::unexpected(std::move(taken.error()));
    return std::optional<Chunks>(Chunks{});
  }
  if (!rows.empty()) return std::nullopt;
  auto chunks = decided_groups_chunks(context, table, prefix, snapshot, plain, columns, top_k);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  return std::optional<Chunks>(std::move(*chunks));
}

// The groups' rows in scan order: the decided groups' from their bits,
// the others' as `rows` has them.
void merge_bit_rows(std::span<const ScannedGroup> plain, std::vector<NodeRowRef>& rows) {
  std::vector<NodeRowRef> merged;
  size_t total = rows.size();
  for (const ScannedGroup& g : plain) total += g.by_bits ? count_rows(g.bits) : 0;
  merged.reserve(total);
  size_t next_row = 0;
  for (const ScannedGroup& g : plain) {
    if (g.by_bits) {
      append_bit_rows(g.group, g.bits, merged);
      continue;
    }
    while (next_row < rows.size() && rows[next_row].group == g.group) merged.push_back(rows[next_row++]);
  }
  rows = std::move(merged);
}

// The scan's rows from `table` (whose guard the caller holds): the rows a
// key lookup, the full-text scorer or a join's keys name, or else the rows
// of the groups of `part`; `by_groups` says which.
ExecResult<Chunks> scan_table(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                              OperatorContext& context, const NodeTable& table, const std::string& prefix,
                              const Snapshot& snapshot, const std::optional<std::vector<uint64_t>>& fts_ids,
                              const std::optional<ExecutionContext::ScanTopK>& top_k,
                              std::optional<ExecutionContext::ScanGroupWindow>& window, GroupPart part,
                              bool& by_groups, std::optional<HeldSelection>* held = nullptr) {
  by_groups = false;
  const ScanColumns columns = scan_columns(context.parent.output_demand, table, prefix);
  std::vector<NodeRowRef> rows;
  // Set when the key lookup alone decides the predicate.
  bool decided = false;
  std::vector<ScannedGroup> plain;
  bool any_bits = false;
  std::optional<std::vector<NodeRowRef>> found;
  if (!part.later) found = named_rows(scan, next, context, table, prefix, snapshot, fts_ids, decided);
  if (found) {
    rows = std::move(*found);
  } else {
    by_groups = true;
    const bool copies = held != nullptr && !top_k;
    plain = plain_groups(scan, next, context, table, prefix, snapshot, window, part, copies, columns);
    for (const ScannedGroup& g : plain) {
      if (g.by_bits) {
        any_bits = true;
      } else {
        append_visible_rows(*g.group, snapshot, rows);
      }
    }
  }
  WorkerPool* pool = context.parent.worker_pool.get();
  if (const auto pk = table.primary_key_column()) keep_keyed_rows(rows, *pk, snapshot, pool);
  if (scan.predicate && !rows.empty() && !decided) {
    auto kept = keep_predicate_rows(scan, context, table, prefix, snapshot, rows);
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  if (any_bits) {
    auto given = bit_group_chunks(context, table, prefix, snapshot, plain, rows, columns, top_k, held);
    if (!given) return std::unexpected(std::move(given.error()));
    if (*given) return std::move(**given);
    merge_bit_rows(plain, rows);
  }
  auto chunk = node_rows_chunk(table, rows, columns.wanted, columns.with_id, pool, &snapshot, prefix,
                               columns.picks.fields);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  out.push_back(std::move(*chunk));
  return out;
}

// Says which groups a windowed scan read once the scan is done.
struct WindowReport {
  ExecutionContext& context;
  std::optional<ExecutionContext::ScanGroupWindow>& window;
  ~WindowReport() {
    if (window && window->applied) context.scan_group_window = window;
  }
};

// A name that is a rel table's gives its properties; a missing table
// gives one chunk without columns or rows.
ExecResult<Chunks> rel_table_scan(const TableRegistry& registry, uint64_t table_id, const std::string& prefix) {
  auto rel = registry.rel_table(table_id);
  if (!rel) return empty_result();
  auto chunks = rel_properties_chunks(**rel);
  if (chunks) prefix_field_names(*chunks, prefix);
  return chunks;
}

// A node scan's holds of the table's guard (`guard`, held between them).
struct NodeScanRun {
  const planner::LogicalScanNode& scan;
  const planner::LogicalOperator* next;
  OperatorContext& context;
  const std::string& prefix;
  const Snapshot& snapshot;
  const std::optional<std::vector<uint64_t>>& fts_ids;
  const std::optional<ExecutionContext::ScanTopK>& top_k;
  std::optional<ExecutionContext::ScanGroupWindow>& window;
  TableRegistry& registry;
  std::optional<ReadGuard<NodeTable>> guard;
  // An empty table (or one whose rows are all hidden or filtered out)
  // still gives its columns, without rows.
  bool by_groups = false;
  // The table's groups as the last hold found them.
  size_t table_groups = 0;

  // One hold's rows. Where the hold took copies of the chunks to build
  // (HeldSelection), the guard is let go before the columns are built from
  // them (hold point "scan.groups_copied"); should
  // the copies not give a column, those groups are read again under a new
  // hold as before (the snapshot is the same).
  ExecResult<Chunks> read_part(GroupPart part, bool copies) {
    std::optional<HeldSelection> held;
    auto chunks = scan_table(scan, next, context, **guard, prefix, snapshot, fts_ids, top_k, window, part, by_groups,
                             copies ? &held : nullptr);
    table_groups = (*guard)->node_groups().size();
    if (!chunks || !held) return chunks;
    guard.reset();
    hold_point("scan.groups_copied");
    auto built = build_held(*held, context.parent.worker_pool.get(), prefix);
    if (!built) {
      guard = registry.node_table(scan.table_id);
      if (!guard) return empty_result();
      chunks = scan_table(scan, next, context, **guard, prefix, snapshot, fts_ids, top_k, window, part, by_groups);
      table_groups = (*guard)->node_groups().size();
      return chunks;
    }
    return std::move(*built);
  }

  // A plain scan holds the table's guard for a few groups at a time, so
  // that writers of the table get in between: each hold reads its groups as
  // the snapshot sees them (versions and before-images, which the
  // statement's registered view keeps from pruning), and a write holds the
  // guard for whole slices, so no hold sees half of one. Groups are found
  // again by position under each hold (appends may move them); trailing
  // groups whose deletes the view does not count keep before-images, so no
  // checkpoint gives them back meanwhile. A key lookup takes its rows in
  // one hold.
  ExecResult<Chunks> read_by_holds() {
    Chunks out;
    for (size_t begin = 0;; begin += kScanGroupsPerHold) {
      auto part = read_part(GroupPart{begin, begin + kScanGroupsPerHold, begin > 0}, true);
      if (!part || !by_groups) return part;
      for (DataChunk& chunk : *part) {
        // Holds that found no row add nothing (the first one's chunk keeps
        // the columns for a scan without rows).
        if (chunk.num_rows() == 0 && !out.empty()) continue;
        if (out.size() == 1 && out[0].num_rows() == 0) out.clear();
        out.push_back(std::move(chunk));
      }
      if (begin + kScanGroupsPerHold >= table_groups) break;
      guard.reset();
      hold_point("scan.groups_read");
      guard = registry.node_table(scan.table_id);
      if (!guard) break;
    }
    return out;
  }
};

}  // namespace

ExecResult<Chunks> map_scan_node(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                                 OperatorContext& context) {
  const std::string prefix = scan.alias.value_or(scan.table_name);
  // Taken here, so plans the scan runs inside (a predicate's) never see it.
  const std::optional<ExecutionContext::ScanTopK> top_k = std::exchange(context.parent.scan_top_k, std::nullopt);
  std::optional<ExecutionContext::ScanGroupWindow> window =
      std::exchange(context.parent.scan_group_window, std::nullopt);
  WindowReport window_report{context.parent, window};
  if (!context.table_catalog) {
    if (scan.fts_query) return std::unexpected(execution_error("Table catalog required for FTS scan"));
    return empty_result();
  }
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  // The scorer takes its own table guards: it runs before ours is taken.
  std::optional<std::vector<uint64_t>> fts_ids;
  if (scan.fts_query) {
    auto ids = fts_document_ids(*scan.fts_query, context);
    if (!ids) return std::unexpected(std::move(ids.error()));
    fts_ids = std::move(*ids);
  }
  TableRegistry& registry = *context.table_catalog;
  NodeScanRun run{scan,   next,   context, prefix, snapshot, fts_ids, top_k, window, registry,
                  registry.node_table(scan.table_id)};
  if (!run.guard) return rel_table_scan(registry, scan.table_id, prefix);
  if (fts_ids || top_k || window) {
    // The full-text rows and a TopK's choice are made over all the rows at
    // once; a window is a few groups already.
    return run.read_part(GroupPart{}, window.has_value());
  }
  return run.read_by_holds();
}

}  // namespace tolv::processor
