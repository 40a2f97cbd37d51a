// Single-hop expansion: Extend (a MATCH step) and OptionalExtend (an
// OPTIONAL MATCH step that never loses an input row), and ScanRel, the
// rows of a step over every edge of a rel table read in edge order.
//
// Both read the rel table (and Extend the destination node table) in place
// under the registry's read guards, held for the whole run; adjacency is
// probed by row offset and output columns are gathered per column (input
// columns with Arrow take, properties and destination cells into columns
// that keep each value's kind). No snapshot filter applies: deleted edges
// are absent from the adjacency lists. Nothing is written.
//
// Extend output, per input chunk (one output chunk each): the input
// columns (unnamed ones as "field_{i}"), one "{prefix}.{column}" per rel
// property, "{rel_var}._id" (the edge index) when `rel_var` is set, one
// "{dst}.{column}" per destination column, and "{dst}._id". The prefix is
// `rel_var`, else the rel table's name. A chunk without a match keeps these
// columns with zero rows (the step's own columns typed by their declared
// types). Under Both a self-loop gives two rows. Chunks without rows are
// dropped unless no chunk has rows: then the first chunk with columns
// gives one chunk of the output columns without rows. Input that has no
// chunk gives none.
//
// A `dst_predicate` is evaluated (with `evaluator`) on the destination
// table's columns, typed by their declared types (gathered from the
// chunks in place): once per table row when the input has at least an
// eighth as many rows as the table, or once the neighbours tested one by
// one reach that share, else once per candidate neighbour; a neighbour
// whose row does not pass is no match.
// Its failure is the predicate's error ("No evaluator for the Extend
// destination predicate" without an evaluator).
//
// With a `demand` (what the operators after the step read; column_demand.h)
// only the read columns are built or carried: input columns whose names
// hold a "." and are not read are left out, and so are rel properties,
// destination properties and ids nothing reads. A step whose output no one
// reads (a COUNT(*) after it) only counts: its chunks have rows and no
// columns, and no adjacency entry is copied (over an input covering much
// of the graph, per-node counts are worked out once and summed per row).
//
// With a `degree_column` the step gives, per input chunk, one row per input
// row with at least one match: the input columns it keeps (as above) and
// the number of matches as that Int64 column; no list is copied (over an
// input covering much of the graph, per-node counts are read).
//
// OptionalExtend output: the input columns, the rel properties and
// "{prefix}._id", one row per edge found and one row with nulls for a row
// that found none. A self-loop under Both counts once. Input without rows
// gives these columns without rows, as Extend does.
//
// Errors (ExecutionError): "Rel table {} not found", "Node table {} not
// found", "Bound node variable {} not found in Extend input. Available
// fields: {}", "Node variable {} not found in OptionalExtend input.
// Available fields: {}", and the take kernel's failure text.
//
// Thread safety: runs on the caller's thread; read guards only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/planner/plan_records.h"
#include "core/processor/column_demand.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

// With a snapshot, edges and their properties, and the neighbours' cells,
// are read as the snapshot sees them (edge_versions.h, cell_versions.h):
// edges of transactions it does not count are left out, edges they deleted
// are walked, values they overwrote read as before.
ExecResult<std::vector<DataChunk>> execute_extend(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                                  std::vector<DataChunk> input, const Snapshot* snapshot = nullptr,
                                                  const ColumnDemand* demand = nullptr,
                                                  const ExpressionEvaluator* evaluator = nullptr);

// The rows Extend gives over input rows bound to the nodes `bound` (offsets
// into the bound table) when nothing of them is read (a COUNT(*) after the
// step): the edges the snapshot sees from each node, in the directions the
// step walks, to rows the destination table holds. Requires no
// `dst_predicate` and no `degree_column`. Errors: those of `open`.
ExecResult<uint64_t> count_extend_matches(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                          std::span<const uint64_t> bound, const Snapshot* snapshot);
// The same count over tables whose read guards the caller holds.
uint64_t count_extend_matches_in(const planner::LogicalExtend& extend, const RelTable& rel, const NodeTable& dst,
                                 std::span<const uint64_t> bound, const Snapshot* snapshot);

// Extend as a step of a pipeline: `open` takes the tables' read guards
// (held until the stream is dropped) and works out which columns are
// built; `run` extends one input chunk with rows and hands its output to
// `out` in pieces of at most `piece_rows` rows, in the order the whole run
// gives them (a high-degree node's matches are cut too). A chunk gives at
// least one piece (its columns without rows when nothing matches); a step
// that only counts, or counts per row (`degree_column`), gives one piece
// per chunk. The table-wide helpers (per-node counts, the destination
// predicate over the whole table) are made once the input rows seen so far
// reach the share of the tables `execute_extend` asks of its whole input,
// and kept for the chunks after, so the rows are those of one run over
// the whole input.
class ExtendStream {
 public:
  using Consumer = std::function<ExecResult<void>(DataChunk)>;

  static ExecResult<ExtendStream> open(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                       const Snapshot* snapshot, const ColumnDemand* demand,
                                       const ExpressionEvaluator* evaluator, uint64_t piece_rows);
  ExecResult<void> run(const DataChunk& chunk, const Consumer& out);
  // Makes the table-wide helpers as for an input of `input_rows` rows
  // given at once (a run over a complete list).
  ExecResult<void> expect_rows(uint64_t input_rows);

  ExtendStream(ExtendStream&&) noexcept;
  ExtendStream& operator=(ExtendStream&&) noexcept;
  ~ExtendStream();

 private:
  ExtendStream();
  struct State;
  std::unique_ptr<State> state_;
};

// ScanRel: one row per edge of the rel table the snapshot sees (two under
// Both): each live edge it sees, in edge order, then the edges writers it
// does not count deleted, in edge order. These are the rows of a scan of
// the table the edges start from followed by an Extend to anonymous nodes
// (every edge's ends are rows of its node tables), with the Extend's
// columns: one "{prefix}.{column}" per rel property and, when `rel_var` is
// set, "{rel_var}._id"; the prefix is `rel_var`, else the table's name.
// Without edges, one chunk of those columns without rows. With a `demand`
// only the read columns are built, and with none read the chunks have rows
// and no columns. A missing table gives one empty chunk. `filter`, the
// condition of a Filter that reads the rows next, only prunes: a chunk of
// edges whose zone map rules out one of its comparisons of a property with
// a constant (pruning_comparison, node_scan.h) is left out, as the Filter
// would drop all its rows; the Filter still decides every row given.
ExecResult<std::vector<DataChunk>> execute_rel_scan(const planner::LogicalScanRel& scan, const TableRegistry& tables,
                                                    const Snapshot* snapshot = nullptr,
                                                    const ColumnDemand* demand = nullptr,
                                                    const binder::BoundExpr* filter = nullptr);

// OptionalExtend as a step of a pipeline: `open` takes the rel table's
// read guard (held until the stream is dropped); `run` hands one input
// chunk's output to `out` in pieces of at most `piece_rows` rows, in the
// order the whole run gives them (a node's list is cut too). A chunk gives
// at least one piece.
class OptionalExtendStream {
 public:
  using Consumer = std::function<ExecResult<void>(DataChunk)>;

  static ExecResult<OptionalExtendStream> open(const planner::LogicalOptionalExtend& extend,
                                               const TableRegistry& tables, const Snapshot* snapshot,
                                               uint64_t piece_rows);
  ExecResult<void> run(const DataChunk& chunk, const Consumer& out);

  OptionalExtendStream(OptionalExtendStream&&) noexcept;
  OptionalExtendStream& operator=(OptionalExtendStream&&) noexcept;
  ~OptionalExtendStream();

 private:
  OptionalExtendStream();
  struct State;
  std::unique_ptr<State> state_;
};

ExecResult<std::vector<DataChunk>> execute_optional_extend(const planner::LogicalOptionalExtend& extend,
                                                           const TableRegistry& tables, std::vector<DataChunk> input,
                                                           const Snapshot* snapshot = nullptr);

}  // namespace tolv::processor
