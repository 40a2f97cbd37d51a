#include "core/processor/ddl/graph_snapshot.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"

namespace tolv::processor {

GraphEdges collect_graph_edges(const TableRegistry* registry, const Snapshot* snapshot) {
  GraphEdges out;
  if (registry == nullptr) return out;
  {
    const auto nodes = registry->node_table_entries();
    for (const auto& [id, table] : nodes) out.num_nodes = std::max(out.num_nodes, table->num_rows());
  }
  const auto rels = registry->rel_table_entries();
  absl::flat_hash_map<uint64_t, std::pair<uint64_t, uint64_t>> deleted;
  for (const auto& [id, table] : rels) {
    const auto& edges = table->edges();
    const EdgeVersions* versions = snapshot != nullptr && snapshot->view != nullptr ? table->edge_versions() : nullptr;
    const auto sees = [&](uint64_t edge) {
      const auto inserter = versions->inserted_by(edge);
      return !inserter || snapshot_counts(*snapshot, *inserter);
    };
    // Edges deleted by transactions the snapshot does not count, by
    // position, with their endpoints as they were.
    deleted.clear();
    if (versions != nullptr) {
      versions->for_each_deleted(true, [&](uint64_t source, const EdgeVersions::DeletedList& list) {
        for (const EdgeVersions::Deleted& d : list) {
          if (!snapshot_counts(*snapshot, d.txn) && sees(d.edge)) {
            deleted.insert_or_assign(d.edge, std::pair{source, d.other});
          }
        }
      });
    }
    for (uint64_t position = 0; position < edges.size(); ++position) {
      auto [source, destination] = edges[position];
      if (source == kDeletedEndpoint || destination == kDeletedEndpoint) {
        if (deleted.empty()) continue;
        const auto it = deleted.find(position);
        if (it == deleted.end()) continue;
        std::tie(source, destination) = it->second;
      } else if (versions != nullptr && !sees(position)) {
        continue;
      }
      out.edges.push_back(GraphEdge{source, destination, position, table->table_id()});
      // Offsets below all ones, so the + 1 cannot wrap.
      out.num_nodes = std::max({out.num_nodes, source + 1, destination + 1});
    }
  }
  return out;
}

}  // namespace tolv::processor
