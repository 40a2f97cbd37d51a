// `collect_graph_edges`: a snapshot of every live edge of every rel table,
// for table functions that need the whole graph (kind-8 table functions
// run by TableFunctionCall, and the CALL dispatcher).
//
// `num_nodes` is the largest node-table row count, raised to at least
// source + 1 and destination + 1 of every edge: a bound above every node
// offset, not a count of nodes (offsets of different node tables share one
// space). Rel tables are walked by id ascending, edges by position; a
// deleted edge (an endpoint of all ones) is skipped but keeps its
// position counted. Edges are read as stored, with no transaction's
// snapshot applied. Without a registry: no edges, `num_nodes` 0.
//
// Locks: every node table's shard read-locked for the bound, released
// before the rel tables are read-locked for the edge walk.
#pragma once

#include "core/function/registry/table_function.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

GraphEdges collect_graph_edges(const TableRegistry* registry);

}  // namespace tolv::processor
