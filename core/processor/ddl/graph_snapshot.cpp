#include "core/processor/ddl/graph_snapshot.h"

#include <algorithm>

namespace tolv::processor {

GraphEdges collect_graph_edges(const TableRegistry* registry) {
  GraphEdges out;
  if (registry == nullptr) return out;
  {
    const auto nodes = registry->node_table_entries();
    for (const auto& [id, table] : nodes) out.num_nodes = std::max(out.num_nodes, table->num_rows());
  }
  const auto rels = registry->rel_table_entries();
  for (const auto& [id, table] : rels) {
    const auto& edges = table->edges();
    for (uint64_t position = 0; position < edges.size(); ++position) {
      const auto [source, destination] = edges[position];
      if (source == kDeletedEndpoint || destination == kDeletedEndpoint) continue;
      out.edges.push_back(GraphEdge{source, destination, position, table->table_id()});
      // Offsets below all ones, so the + 1 cannot wrap.
      out.num_nodes = std::max({out.num_nodes, source + 1, destination + 1});
    }
  }
  return out;
}

}  // namespace tolv::processor
