// Variable-length expansion: for each source node, every node reachable
// over the listed rel tables within [lower_bound, upper_bound] hops, one
// row per reached node with the path that reached it. With a weight
// property the search is a shortest-path search on the summed weights.
//
// Sources: every input chunk's rows, read from the source variable's id
// column "{source_var}._id" (found once per input layout); a cell that is not a
// non-negative Int64 (a null from OPTIONAL MATCH) yields no row. Source
// offsets are of the record's `source_table_id`. When the first chunk that
// holds rows has no columns (the start of a plan), the sources are every
// node with an incident edge, in (table, offset) order. Input without rows
// searches nothing and gives the output columns without rows (the input's
// columns too when some chunk has them).
//
// Output: one chunk with the columns
//   "{source_var}._id", "{target_var}._id" (Int64 row offsets),
//   "{p}._hops" (Int64), "{p}._nodes" (list of Int64 offsets, source first),
//   "{p}._rels" (list of Int64 edge indices in path order; the path
//   functions read a walk value by these names),
//   the cost ("{cost_output_name}", else "{p}._cost"; weighted search only),
// where p is `edge_var` when set, else `target_var`; then the source row's
// input columns, less any of the same name. With a head (`head_node_var`,
// `head_edge_var`: a walk back to its start whose first step was taken
// before) each path begins with the input row's head node and edge and
// "_hops" counts that step; a row whose head is null yields nothing. Rows
// come per source in input
// order, targets in discovery order. No match (an inverted range included)
// gives these columns with zero rows.
//
// With a `demand` (what the operators after read; column_demand.h) the
// "{p}._nodes" and "{p}._rels" columns are left out (and no path is
// rebuilt) when neither is read, and so are input columns whose names hold
// a "." and are not read.
//
// With `reached_rows` (the destination's table read in place of a join
// with its scan) only reached nodes of that table holding a key are
// emitted, each with the table's columns that `demand` reads (all without
// a demand) as "{node_var}.{column}" and "{node_var}._id", after the other
// columns. A pinned key that is the table's primary key keeps only the
// node holding it (none when no row does), and an unweighted search other
// than Trail stops when it first meets that node: its first discovery is
// the one emitted, so the rows are the same. Such a search first checks,
// breadth-first from both ends, that the node lies within the upper bound
// at all, and searches nothing when it does not. While the table keeps
// before-images of transactions' writes and the run has a snapshot, the
// key is not looked up (the key index follows the stored rows): the
// search runs unpinned and the Filter after it keeps the key's row.
//
// With `target_table` (a labelled destination that a join ties to the
// target) only reached nodes of that node table are emitted.
//
// With `bound_target_var` (a destination bound by an earlier clause) each
// input row's search emits only the row's destination node (none when its
// id is null) and, unweighted and other than Trail, stops when it first
// meets it, after the same check from both ends as a pinned key; an input
// without that variable's column searches as without it.
//
// Unweighted search is a breadth-first search: Walk and Acyclic keep each
// node's first discovery; Trail re-takes a reached node through an edge
// not already on the recorded path of the node being expanded, with hops
// capped at the graph's edge count (no trail is longer), so it ends on
// cycles; path walks stop after as many steps as there are nodes. Weighted
// search relaxes from the recorded distance (no rounding) and stops with
// an error at the first negative or NaN weight it steps over.
//
// With a snapshot, edges, their weights and the destination's rows are read
// as the snapshot sees them (ExpansionGraph; a reached row deleted by a
// transaction it does not count keeps its values, cell_versions.h).
//
// Cost: adjacency is read in place (see ExpansionGraph), so a run costs
// what its searches reach, not the size of the tables.
//
// Errors: "No table catalog available for RecursiveExtend", "Source node
// variable {} not found in RecursiveExtend input. Available fields: {}",
// "Path head {} / {} not found in RecursiveExtend input. Available fields:
// {}",
// "RecursiveExtend weight must be a non-negative number, got {}",
// "RecursiveExtend graph exceeds 2^32 nodes", the take kernel's text.
//
// Thread safety: the caller's thread; the listed rel tables stay
// read-guarded for the whole run (writers wait), so every search sees one
// state of the tables. A requested `interrupt` stops the run every 256
// searches with "Interrupted". With a `pool` of more than one thread, an
// input chunk of at least `kParallelSources` sources is searched in blocks
// of consecutive rows as tasks, each over its own view of the graph
// (ExpansionGraph::view); the blocks' rows are joined in row order and the
// first failing block's error is the one returned, so the output and the
// error are those of the one-thread run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/interrupt.h"
#include "core/planner/plan_records.h"
#include "core/processor/column_demand.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table_registry.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::processor {

inline constexpr uint64_t kParallelSources = 32;
inline constexpr uint64_t kParallelWindow = 256;

// RecursiveExtend as a step of a pipeline: `open` takes the listed tables'
// read guards (held until the stream is dropped) and keeps one search and
// numbering for every chunk; `run` searches from one input chunk's rows and
// hands their rows to `out` in pieces, in the order the whole run gives
// them. A piece goes on once it holds at least `piece_rows` rows: one
// source's walks are not cut, so a piece holds more only when a source
// reaches more nodes (which its search holds anyway); on a pool, windows
// of `kParallelWindow` sources are searched, joined and cut into pieces of
// at most `piece_rows`. A chunk gives at least one piece; a chunk without
// rows gives the output columns (its own too) without rows. The first chunk
// with rows decides: rows without columns search from every node once,
// and the chunks after add nothing. `settings` is read in place and must
// outlive the stream (the plan does); `key`, when given, is the pinned
// destination key in place of a parameter in `settings` (the statement's
// value for it). `scratch`, when given, is where the search's arrays are
// taken from (when held) and given back to when the stream ends (when
// empty then); it must outlive the stream.
class RecursiveExtendStream {
 public:
  using Consumer = std::function<ExecResult<void>(DataChunk)>;

  static ExecResult<RecursiveExtendStream> open(const planner::LogicalRecursiveExtend& settings,
                                                const std::shared_ptr<TableRegistry>& tables,
                                                const Interrupt* interrupt, const ColumnDemand* demand,
                                                const Snapshot* snapshot, WorkerPool* pool, uint64_t piece_rows,
                                                std::optional<Value> key = std::nullopt,
                                                WalkScratchSlot* scratch = nullptr);
  ExecResult<void> run(const DataChunk& chunk, const Consumer& out);
  // Whether every row the stream gives is of the node holding the pinned
  // key: the search stops at the node the key index gives for it, and the
  // key is an integer of an INT64 or SERIAL key or a text of a STRING
  // key, so the key's equality holds on that row as a Filter reads it.
  bool gives_only_key_rows() const;

  RecursiveExtendStream(RecursiveExtendStream&&) noexcept;
  RecursiveExtendStream& operator=(RecursiveExtendStream&&) noexcept;
  ~RecursiveExtendStream();

 private:
  RecursiveExtendStream();
  struct State;
  std::unique_ptr<State> state_;
};

ExecResult<std::vector<DataChunk>> recursive_extend(const planner::LogicalRecursiveExtend& settings,
                                                    const std::shared_ptr<TableRegistry>& tables,
                                                    std::vector<DataChunk> input,
                                                    const Interrupt* interrupt = nullptr,
                                                    const ColumnDemand* demand = nullptr,
                                                    const Snapshot* snapshot = nullptr,
                                                    WorkerPool* pool = nullptr,
                                                    std::optional<Value> key = std::nullopt);

}  // namespace tolv::processor
