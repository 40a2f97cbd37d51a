// ScanRel: the rows of a step over every edge of a rel table, in edge
// order, a rel column chunk at a time.
#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/extend_parts.h"
#include "core/processor/scan/node_scan.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::Direction;
using extend_parts::add_rel_columns;
using extend_parts::rel_prefix;

// The scan's columns and the chunks it gives: each chunk of edges once, or
// twice under Both (every edge is met from each of its ends).
struct RelScanOutput {
  RelScanOutput(const RelTable& table, const Snapshot* snap, std::string name)
      : rel(table), snapshot(snap), prefix(std::move(name)) {}

  const RelTable& rel;
  const Snapshot* snapshot;
  std::string prefix;
  std::vector<size_t> rel_cols;
  bool with_edge_id = false;
  bool count_only = false;
  int copies = 1;
  Chunks out;

  void emit(const std::vector<int64_t>& edges) {
    ColumnSet cols;
    if (!count_only) {
      const bool whole_chunk = !edges.empty() && edges.front() % static_cast<int64_t>(kRelChunkRows) == 0 &&
                               edges.back() - edges.front() + 1 == static_cast<int64_t>(edges.size());
      add_rel_columns(rel, prefix, edges, {}, rel_cols, cols, snapshot, whole_chunk);
      if (with_edge_id) cols.add(int64_column(edges), PhysicalType::Int64, fmt::format("{}._id", prefix));
    }
    push(std::move(cols).into_chunk(edges.size()));
  }

  void push(DataChunk chunk) {
    for (int k = 1; k < copies; ++k) out.push_back(chunk);
    out.push_back(std::move(chunk));
  }
};

RelScanOutput rel_scan_output(const planner::LogicalScanRel& scan, const RelTable& rel, const Snapshot* snapshot,
                              const ColumnDemand* demand) {
  RelScanOutput output(rel, snapshot, rel_prefix(scan.rel_var, scan.table_name));
  for (size_t c = 0; c < rel.columns().size(); ++c) {
    if (demand == nullptr || demand->reads(output.prefix, rel.columns()[c].name)) output.rel_cols.push_back(c);
  }
  output.with_edge_id = !scan.rel_var.empty() && (demand == nullptr || demand->reads(output.prefix, "_id"));
  output.count_only = output.rel_cols.empty() && !output.with_edge_id;
  output.copies = scan.direction == Direction::Both ? 2 : 1;
  return output;
}

// Which edges the snapshot sees: every one without versions, else those
// inserted by nobody or by a writer it counts.
struct EdgeSight {
  const EdgeVersions* versions;
  const Snapshot* snapshot;
  bool versioned;

  EdgeSight(const RelTable& rel, const Snapshot* snap)
      : versions(rel.edge_versions()),
        snapshot(snap),
        versioned(versions != nullptr && snap != nullptr && snap->view != nullptr) {}
  bool seen(uint64_t edge) const {
    if (!versioned) return true;
    const auto inserter = versions->inserted_by(edge);
    return !inserter || snapshot_counts(*snapshot, *inserter);
  }
};

// A comparison the chunks' zone maps can decide. They only widen as cells
// change, so they also cover the older values a snapshot reads.
struct ZonePrune {
  std::optional<ScanPredicate> prune;
  const RelColumn* pruned = nullptr;

  ZonePrune(const binder::BoundExpr* filter, const RelTable& rel, const std::string& prefix)
      : prune(filter != nullptr ? pruning_comparison(*filter, rel.columns(), prefix) : std::nullopt),
        pruned(prune && prune->column < rel.columns().size() ? &rel.property(prune->column) : nullptr) {}
  bool ruled_out(uint64_t first) const {
    const size_t chunk = static_cast<size_t>(first >> kRelChunkBits);
    return pruned != nullptr && chunk < pruned->chunks().size() &&
           pruned->chunks()[chunk].zone_map().can_skip(prune->op, prune->constant);
  }
};

// Live edges in edge order, a chunk of rel-column cells at a time. With no
// edge deleted and every one seen, the chunk's edges are its range (the
// endpoints need not be read).
void emit_live_edges(RelScanOutput& output, const EdgeSight& sight, const ZonePrune& zones,
                     std::vector<int64_t>& edges) {
  const auto& ends = output.rel.edges();
  const bool all_live = !sight.versioned && output.rel.live_edge_count() == ends.size();
  for (uint64_t first = 0; first < ends.size(); first += kRelChunkRows) {
    const uint64_t end = std::min<uint64_t>(ends.size(), first + kRelChunkRows);
    if (zones.ruled_out(first)) continue;
    edges.clear();
    if (all_live) {
      edges.resize(end - first);
      std::iota(edges.begin(), edges.end(), static_cast<int64_t>(first));
    } else {
      for (uint64_t e = first; e < end; ++e) {
        if (ends[e].first == kDeletedEndpoint || !sight.seen(e)) continue;
        edges.push_back(static_cast<int64_t>(e));
      }
    }
    if (edges.empty()) continue;
    output.emit(edges);
  }
}

// The edges deleted by writers the snapshot does not count yet, in edge
// order.
void emit_unseen_deletions(RelScanOutput& output, const EdgeSight& sight, std::vector<int64_t>& edges) {
  edges.clear();
  sight.versions->for_each_deleted(true, [&](uint64_t, const EdgeVersions::DeletedList& list) {
    for (const EdgeVersions::Deleted& d : list) {
      if (!snapshot_counts(*sight.snapshot, d.txn) && sight.seen(d.edge)) edges.push_back(static_cast<int64_t>(d.edge));
    }
  });
  std::sort(edges.begin(), edges.end());
  if (!edges.empty()) output.emit(edges);
}

}  // namespace

ExecResult<Chunks> execute_rel_scan(const planner::LogicalScanRel& scan, const TableRegistry& tables,
                                    const Snapshot* snapshot, const ColumnDemand* demand,
                                    const binder::BoundExpr* filter) {
  auto rel_guard = tables.rel_table(scan.table_id);
  if (!rel_guard) return Chunks(1);
  const RelTable& rel = **rel_guard;
  RelScanOutput output = rel_scan_output(scan, rel, snapshot, demand);
  rel.read_ahead(output.rel_cols);  // what the scan reads, side by side while held back
  const EdgeSight sight(rel, snapshot);
  if (output.count_only && !sight.versioned) {
    // Only the rows count: the table keeps its live edge count.
    output.push(ColumnSet{}.into_chunk(rel.live_edge_count()));
    return std::move(output.out);
  }
  const ZonePrune zones(filter, rel, output.prefix);
  std::vector<int64_t> edges;
  emit_live_edges(output, sight, zones, edges);
  if (sight.versioned) emit_unseen_deletions(output, sight, edges);
  if (output.out.empty()) {
    // No edge: the step's columns without rows.
    edges.clear();
    output.emit(edges);
    output.out.resize(1);
  }
  return std::move(output.out);
}

}  // namespace tolv::processor
