// Pieces the recursive extend's files share: the search over the graph
// (recursive_extend_search.cpp), the output columns it fills
// (recursive_extend_rows.cpp) and the operator that runs it
// (recursive_extend.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/processor/column_demand.h"
#include "core/processor/expand/expansion_graph.h"
#include "core/processor/expand/recursive_extend.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor::walk_parts {

constexpr uint32_t kNone = ExpansionGraph::kNoNode;

// The rows found so far, column by column.
struct Rows {
  std::vector<int64_t> source, target, hops;
  std::vector<int64_t> node_offsets{0}, edge_offsets{0};
  std::vector<int64_t> path_nodes, path_edges;
  std::vector<double> cost;
  std::vector<uint32_t> input_rows;
  // Where the destination rows of the rows lie, worked out as a chunk is
  // built (room kept between chunks, not part of the rows).
  std::vector<NodeRowRef> target_refs;

  // No rows (the room kept).
  void clear() {
    for (auto* v : {&source, &target, &hops, &path_nodes, &path_edges}) v->clear();
    node_offsets.assign(1, 0);
    edge_offsets.assign(1, 0);
    cost.clear();
    input_rows.clear();
  }
};

struct Names {
  std::string source, target, hops, nodes, edges, cost;
  // The path lists are built (something after the expansion reads them).
  bool paths = true;
};
// Writes the output names into `names` (over what it held, keeping room).
void output_names(const planner::LogicalRecursiveExtend& s, Names& names);

// The node count the per-node arrays start with: a point query numbers a
// few hundred nodes, which then fit without regrowing.
constexpr size_t kFirstNodes = 256;
// The path length a rebuilt path starts with room for.
constexpr size_t kFirstPath = 16;

// Per-source search records in arrays indexed by node number, reused
// across sources: an entry counts only when its stamp is the current
// epoch. The arrays grow as the graph numbers new nodes.
class SearchState {
 public:
  void start() {
    reached_.clear();
    if (++epoch_ == 0) {  // wrapped: clear the stamps once
      std::fill(stamp_.begin(), stamp_.end(), 0);
      epoch_ = 1;
    }
  }
  bool has(uint32_t v) const { return v < stamp_.size() && stamp_[v] == epoch_; }
  void record(uint32_t v, uint32_t pred, EdgeRef edge, uint64_t hops, double dist) {
    if (v >= stamp_.size()) grow(v);
    if (stamp_[v] != epoch_) {
      stamp_[v] = epoch_;
      reached_.push_back(v);
    }
    pred_[v] = pred;
    edge_[v] = edge;
    hops_[v] = hops;
    dist_[v] = dist;
  }
  uint32_t pred(uint32_t v) const { return pred_[v]; }
  EdgeRef edge(uint32_t v) const { return edge_[v]; }
  uint64_t hops(uint32_t v) const { return hops_[v]; }
  double dist(uint32_t v) const { return dist_[v]; }
  const std::vector<uint32_t>& reached() const { return reached_; }

 private:
  void grow(uint32_t v) {
    const size_t n = std::max({size_t{v} + 1, stamp_.size() * 2, kFirstNodes});
    if (reached_.capacity() < kFirstNodes) reached_.reserve(kFirstNodes);
    stamp_.resize(n, 0);
    pred_.resize(n);
    edge_.resize(n);
    hops_.resize(n);
    dist_.resize(n);
  }

  std::vector<uint32_t> stamp_;
  uint32_t epoch_ = 0;
  std::vector<uint32_t> pred_;
  std::vector<EdgeRef> edge_;
  std::vector<uint64_t> hops_;
  std::vector<double> dist_;
  std::vector<uint32_t> reached_;
};

}  // namespace tolv::processor::walk_parts

namespace tolv::processor {

// A search's arrays, kept between the runs of one context's statements
// (`ExecutionContext::walk_scratch`): a point query's arrays would
// otherwise be allocated and regrown from empty on every run. Entries are
// read only under the current epochs, which only ever move on, so nothing
// a run recorded counts in a later one.
struct WalkScratch {
  walk_parts::SearchState state;
  std::vector<std::pair<uint32_t, uint64_t>> queue;
  std::vector<std::tuple<double, uint64_t, uint64_t, uint32_t>> heap;
  std::vector<EdgeRef> trail_edges;
  std::vector<uint32_t> path_nodes;
  std::vector<EdgeRef> path_edges;
  // within_bound's per-node (forward, backward) stamps and levels, the
  // stamps of nodes on shortest paths, frontiers and meeting nodes.
  std::vector<std::pair<uint32_t, uint32_t>> marks;
  std::vector<std::pair<uint32_t, uint32_t>> levels;
  std::vector<uint32_t> on_path;
  uint32_t mark_epoch = 0;
  std::vector<uint32_t> front, back, next, layer, meet;
  // The graph's node numbering, emptied with its room kept.
  ExpansionGraph::NumberingRoom numbering;
  // The stream's output names and the rows it found and has not handed on.
  walk_parts::Names names;
  walk_parts::Rows rows;
};

}  // namespace tolv::processor

namespace tolv::processor::walk_parts {

// Where row `offset` of `table` is stored; no group when the table holds
// no such row.
NodeRowRef row_ref(const NodeTable& table, uint64_t offset);

class Search {
 public:
  // The destination rows of `reached_rows`: only nodes of that table (and
  // with `stop_at`, only that node) are emitted; `keeps` also drops rows
  // the table no longer holds as the snapshot sees it.
  struct Targets {
    const NodeTable* table = nullptr;
    std::optional<NodeKey> stop_at;
    const Snapshot* snapshot = nullptr;
    bool keeps(NodeKey key) const;
  };

  // Searches with `scratch`'s arrays when given (see `take_scratch`), else
  // with arrays of its own.
  Search(ExpansionGraph& g, const planner::LogicalRecursiveExtend& s, std::optional<Targets> targets,
         WalkScratchPtr scratch = nullptr);

  // The arrays, for the next run's search (the numbering stays with the graph).
  WalkScratchPtr take_scratch() { return std::move(w_); }
  WalkScratch& scratch() { return *w_; }

  // The node the next searches end at (a destination bound per input row):
  // only it is emitted; none searches for every node.
  void set_row_target(std::optional<NodeKey> target) { row_target_ = target; }
  // Whether emitted rows carry their paths (node and edge lists).
  void set_paths(bool paths) { paths_ = paths; }

  // Searches from `source`; fails when the graph runs out of node numbers
  // or a weighted search meets a negative or NaN weight.
  ExecResult<void> run(uint32_t source);

  // Appends one row per recorded node within the bounds (with reached
  // rows, only the nodes they keep); a head (node offset, edge index)
  // begins each path.
  void emit(uint32_t source, uint32_t input_row, Rows& rows,
            std::optional<std::pair<int64_t, int64_t>> head = std::nullopt);

 private:
  void emit_one(uint32_t source, uint32_t v, uint32_t input_row, Rows& rows,
                std::optional<std::pair<int64_t, int64_t>> head);

  // Room for the first few rows and their paths at once (a point query's
  // one row would otherwise regrow every list from empty).
  void reserve_rows(Rows& rows) const;

  // Calls f(neighbour number, edge, weight) for each step from v in neighbour
  // order; false when a neighbour could not be numbered.
  template <typename F>
  bool for_neighbours(uint32_t v, F&& f) {
    return g_.for_each_step(v, s_.direction != planner::ExtendDirection::Bwd,
                            s_.direction != planner::ExtendDirection::Fwd, f);
  }

  // Cache hints for a loop over nodes that steps from each in turn: the
  // places of the lists of the next kAskPlaces nodes and the first entries
  // of the next kAskLists are asked for before their turn, so the misses
  // on a large graph's adjacency overlap. `at(k)` is the k-th node (kNone
  // for one the loop will not step from), `count` how many the loop holds
  // now (it may grow); `ahead` records how far the hints went.
  static constexpr size_t kAskPlaces = 8;
  static constexpr size_t kAskLists = 4;
  struct Ahead {
    size_t places = 0;
    size_t lists = 0;
  };
  template <typename At>
  void ask_ahead(Ahead& ahead, size_t i, size_t count, At&& at, bool forward, bool backward) const {
    for (const size_t end = std::min(count, i + kAskPlaces); ahead.places < end; ++ahead.places) {
      if (const uint32_t v = at(ahead.places); v != kNone) g_.ask_steps(v, forward, backward, false);
    }
    for (const size_t end = std::min(count, i + kAskLists); ahead.lists < end; ++ahead.lists) {
      if (const uint32_t v = at(ahead.lists); v != kNone) g_.ask_steps(v, forward, backward, true);
    }
  }

  static ExecResult<void> too_many_nodes() {
    return std::unexpected(execution_error("RecursiveExtend graph exceeds 2^32 nodes"));
  }

  ExecResult<void> breadth_first(uint32_t source);

  // Whether `target` lies within `upper_` steps of `source`: breadth-first
  // from both ends, a level at a time on the smaller frontier, until the
  // two meet or their depths add up to the bound. Far cheaper than the
  // one-sided search that finds the same answer by covering the bound.
  // When they meet, the level that met is completed and the nodes on
  // shortest paths between the two are marked (`on_path`): from the
  // meeting nodes back through the levels of either side.
  ExecResult<bool> within_bound(uint32_t source, uint32_t target);

  bool on_path(uint32_t v) const { return v < w_->on_path.size() && w_->on_path[v] == w_->mark_epoch; }

  // The edges recorded on v's path, bounded as the rebuild is.
  void collect_path_edges(uint32_t v);

  ExecResult<void> shortest_paths(uint32_t source);

  ExpansionGraph& g_;
  const planner::LogicalRecursiveExtend& s_;
  bool weighted_;
  std::optional<Targets> targets_;
  std::optional<NodeKey> row_target_;
  bool paths_ = true;
  uint64_t upper_;
  // Held apart from the search (a point query's stream then stays small
  // enough to be allocated without sweeping the allocator's free lists).
  WalkScratchPtr w_;
};

// The destination's columns that `reached_rows` adds (those the operators
// after read), named "{node_var}.{column}", then "{node_var}._id", read
// as the snapshot sees them.
struct TargetColumns {
  const NodeTable* table = nullptr;
  const Snapshot* snapshot = nullptr;
  std::string node_var;
  std::vector<size_t> columns;
  bool with_id = false;
};

// The rows found so far as a chunk: the walk's columns, then the input
// columns a consumer with `demand` reads (names without a "." are always
// kept), then the destination's columns.
ExecResult<DataChunk> build_chunk(const Names& names, bool weighted, Rows& rows, const DataChunk* input,
                                  const TargetColumns* target = nullptr, const ColumnDemand* demand = nullptr);

// Appends `part`'s rows after those of `rows`.
void append_rows(Rows& rows, Rows&& part);

}  // namespace tolv::processor::walk_parts
