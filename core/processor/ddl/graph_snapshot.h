// `collect_graph_edges`: a snapshot of every live edge of every rel table,
// for table functions that need the whole graph (kind-8 table functions
// run by TableFunctionCall, and the CALL dispatcher).
//
// `num_nodes` is the largest node-table row count, raised to at least
// source + 1 and destination + 1 of every edge: a bound above every node
// offset, not a count of nodes (offsets of different node tables share one
// space). Rel tables are walked by id ascending, edges by position; a
// deleted edge (an endpoint of all ones) is skipped but keeps its
// position counted. With a snapshot, the edges are those it sees
// (edge_versions.h): edges of transactions it does not count are left out,
// edges they deleted are kept at their positions with their endpoints as
// they were. Without a registry: no edges, `num_nodes` 0.
//
// Locks: every node table's shard read-locked for the bound, released
// before the rel tables are read-locked for the edge walk.
#pragma once

#include "core/function/registry/table_function.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

GraphEdges collect_graph_edges(const TableRegistry* registry, const Snapshot* snapshot = nullptr);

}  // namespace tolv::processor
