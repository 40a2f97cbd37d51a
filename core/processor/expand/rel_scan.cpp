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
using ast::Direction;
using extend_parts::add_rel_columns;
using extend_parts::rel_prefix;

}  // namespace

ExecResult<Chunks> execute_rel_scan(const planner::LogicalScanRel& scan, const TableRegistry& tables,
                                    const Snapshot* snapshot, const ColumnDemand* demand,
                                    const binder::BoundExpr* filter) {
  auto rel_guard = tables.rel_table(scan.table_id);
  if (!rel_guard) return Chunks(1);
  const RelTable& rel = **rel_guard;
  const std::string prefix = rel_prefix(scan.rel_var, scan.table_name);
  std::vector<size_t> rel_cols;
  for (size_t c = 0; c < rel.columns().size(); ++c) {
    if (demand == nullptr || demand->reads(prefix, rel.columns()[c].name)) rel_cols.push_back(c);
  }
  const bool with_edge_id = !scan.rel_var.empty() && (demand == nullptr || demand->reads(prefix, "_id"));
  const bool count_only = rel_cols.empty() && !with_edge_id;
  // Under Both every edge is met from each of its ends.
  const int copies = scan.direction == Direction::Both ? 2 : 1;

  const EdgeVersions* versions = rel.edge_versions();
  const bool versioned = versions != nullptr && snapshot != nullptr && snapshot->view != nullptr;
  const auto seen = [&](uint64_t edge) {
    if (!versioned) return true;
    const auto inserter = versions->inserted_by(edge);
    return !inserter || snapshot_counts(*snapshot, *inserter);
  };
  const auto& ends = rel.edges();

  Chunks out;
  std::vector<int64_t> edges;
  const auto emit = [&]() -> ExecResult<void> {
    ColumnSet cols;
    if (!count_only) {
      const bool whole_chunk = !edges.empty() && edges.front() % static_cast<int64_t>(kRelChunkRows) == 0 &&
                               edges.back() - edges.front() + 1 == static_cast<int64_t>(edges.size());
      add_rel_columns(rel, prefix, edges, {}, rel_cols, cols, snapshot, whole_chunk);
      if (with_edge_id) cols.add(int64_column(edges), PhysicalType::Int64, fmt::format("{}._id", prefix));
    }
    DataChunk chunk = std::move(cols).into_chunk(edges.size());
    for (int k = 1; k < copies; ++k) out.push_back(chunk);
    out.push_back(std::move(chunk));
    return {};
  };
  if (count_only && !versioned) {
    // Only the rows count: the table keeps its live edge count.
    DataChunk chunk = ColumnSet{}.into_chunk(rel.live_edge_count());
    for (int k = 1; k < copies; ++k) out.push_back(chunk);
    out.push_back(std::move(chunk));
    return out;
  }
  // A comparison the chunks' zone maps can decide. They only widen as
  // cells change, so they also cover the older values a snapshot reads.
  const std::optional<ScanPredicate> prune =
      filter != nullptr ? pruning_comparison(*filter, rel.columns(), prefix) : std::nullopt;
  const RelColumn* pruned = prune && prune->column < rel.columns().size() ? &rel.property(prune->column) : nullptr;
  const auto ruled_out = [&](uint64_t first) {
    const size_t chunk = static_cast<size_t>(first >> kRelChunkBits);
    return pruned != nullptr && chunk < pruned->chunks().size() &&
           pruned->chunks()[chunk].zone_map().can_skip(prune->op, prune->constant);
  };
  // Live edges in edge order, a chunk of rel-column cells at a time. With
  // no edge deleted and every one seen, the chunk's edges are its range
  // (the endpoints need not be read).
  const bool all_live = !versioned && rel.live_edge_count() == ends.size();
  for (uint64_t first = 0; first < ends.size(); first += kRelChunkRows) {
    const uint64_t end = std::min<uint64_t>(ends.size(), first + kRelChunkRows);
    if (ruled_out(first)) continue;
    edges.clear();
    if (all_live) {
      edges.resize(end - first);
      std::iota(edges.begin(), edges.end(), static_cast<int64_t>(first));
    } else {
      for (uint64_t e = first; e < end; ++e) {
        if (ends[e].first == kDeletedEndpoint || !seen(e)) continue;
        edges.push_back(static_cast<int64_t>(e));
      }
    }
    if (edges.empty()) continue;
    if (auto ok = emit(); !ok) return std::unexpected(std::move(ok.error()));
  }
  // Then the edges deleted by writers the snapshot does not count yet, in
  // edge order.
  if (versioned) {
    edges.clear();
    versions->for_each_deleted(true, [&](uint64_t, const EdgeVersions::DeletedList& list) {
      for (const EdgeVersions::Deleted& d : list) {
        if (!snapshot_counts(*snapshot, d.txn) && seen(d.edge)) edges.push_back(static_cast<int64_t>(d.edge));
      }
    });
    std::sort(edges.begin(), edges.end());
    if (!edges.empty()) {
      if (auto ok = emit(); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  if (out.empty()) {
    // No edge: the step's columns without rows.
    edges.clear();
    if (auto ok = emit(); !ok) return std::unexpected(std::move(ok.error()));
    out.resize(1);
  }
  return out;
}

}  // namespace tolv::processor
