#include "core/processor/expand/recursive_extend.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/processor/column_demand.h"
#include "core/common/task_system.h"
#include "core/common/text/float_format.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expand/expand_columns.h"
#include "core/parser/ast/literal_value.h"
#include "core/processor/expand/expansion_graph.h"
#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::ExtendDirection;
using planner::PathSemantic;

constexpr uint32_t kNone = ExpansionGraph::kNoNode;

// The rows found so far, column by column.
struct Rows {
  std::vector<int64_t> source, target, hops;
  std::vector<int64_t> node_offsets{0}, edge_offsets{0};
  std::vector<int64_t> path_nodes, path_edges;
  std::vector<double> cost;
  std::vector<uint32_t> input_rows;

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
void output_names(const planner::LogicalRecursiveExtend& s, Names& names) {
  const std::string& p = s.edge_var && !s.edge_var->empty() ? *s.edge_var : s.target_var;
  const auto put = [](std::string& into, const std::string& var, std::string_view suffix) {
    into.assign(var);
    into.append(suffix);
  };
  put(names.source, s.source_var, "._id");
  put(names.target, s.target_var, "._id");
  put(names.hops, p, "._hops");
  put(names.nodes, p, "._nodes");
  put(names.edges, p, "._rels");
  if (s.cost_output_name) {
    names.cost.assign(*s.cost_output_name);
  } else {
    put(names.cost, p, "._cost");
  }
}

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

}  // namespace

// A search's arrays, kept between the runs of one context's statements
// (`ExecutionContext::walk_scratch`): a point query's arrays would
// otherwise be allocated and regrown from empty on every run. Entries are
// read only under the current epochs, which only ever move on, so nothing
// a run recorded counts in a later one.
struct WalkScratch {
  SearchState state;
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
  Names names;
  Rows rows;
};

void WalkScratchDeleter::operator()(WalkScratch* scratch) const { delete scratch; }

namespace {

// Where row `offset` of `table` is stored; no group when the table holds
// no such row.
NodeRowRef row_ref(const NodeTable& table, uint64_t offset) {
  const uint64_t index = offset / kNodeGroupCapacity;
  if (offset >= table.num_rows() || index >= table.node_groups().size()) return {};
  const NodeGroup& group = table.node_groups()[index];
  if (offset < group.start_row()) return {};
  return NodeRowRef{&group, static_cast<uint32_t>(offset - group.start_row())};
}

class Search {
 public:
  // The destination rows of `reached_rows`: only nodes of that table (and
  // with `stop_at`, only that node) are emitted; `keeps` also drops rows
  // the table no longer holds as the snapshot sees it.
  struct Targets {
    const NodeTable* table = nullptr;
    std::optional<NodeKey> stop_at;
    const Snapshot* snapshot = nullptr;
    bool keeps(NodeKey key) const {
      if (key.table != table->table_id() || key.offset >= table->num_rows()) return false;
      if (stop_at && key != *stop_at) return false;
      const NodeRowRef row = row_ref(*table, key.offset);
      if (row.group == nullptr) return false;
      const auto pk = table->primary_key_column();
      if (!pk) return true;
      if (snapshot != nullptr && snapshot->view != nullptr && table->before_image_count() != 0) {
        return !snapshot_row_cell(*table, key.offset, *pk, snapshot).is_null();
      }
      // No before-images: the stored row decides, read in place.
      return !row.group->is_deleted(row.pos) && *pk < row.group->chunks().size() &&
             !row.group->chunks()[*pk].is_null(row.pos);
    }
  };

  // Searches with `scratch`'s arrays when given (see `take_scratch`), else
  // with arrays of its own.
  Search(ExpansionGraph& g, const planner::LogicalRecursiveExtend& s, std::optional<Targets> targets,
         WalkScratchPtr scratch = nullptr)
      : g_(g), s_(s), weighted_(s.weight_property.has_value()), targets_(std::move(targets)), w_(std::move(scratch)) {
    if (!w_) w_.reset(new WalkScratch());
    // No trail holds more edges than the graph: the cap ends Trail searches
    // that keep re-entering a cycle.
    upper_ = s.upper_bound;
    if (!weighted_ && s.semantic == PathSemantic::Trail) upper_ = std::min<uint64_t>(upper_, g.num_edges());
    for (auto* v : {&w_->front, &w_->back, &w_->next, &w_->layer, &w_->meet}) v->reserve(kFirstNodes);
    w_->queue.reserve(kFirstNodes);
    w_->path_nodes.reserve(kFirstPath);
    w_->path_edges.reserve(kFirstPath);
  }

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
  ExecResult<void> run(uint32_t source) {
    w_->state.start();
    w_->state.record(source, kNone, EdgeRef{}, 0, 0.0);
    return weighted_ ? shortest_paths(source) : breadth_first(source);
  }

  // Appends one row per recorded node within the bounds (with reached
  // rows, only the nodes they keep); a head (node offset, edge index)
  // begins each path.
  void emit(uint32_t source, uint32_t input_row, Rows& rows,
            std::optional<std::pair<int64_t, int64_t>> head = std::nullopt) {
    for (uint32_t v : w_->state.reached()) {
      if (row_target_ && g_.key(v) != *row_target_) continue;
      if (!targets_ || targets_->keeps(g_.key(v))) emit_one(source, v, input_row, rows, head);
    }
  }

 private:
  void emit_one(uint32_t source, uint32_t v, uint32_t input_row, Rows& rows,
                std::optional<std::pair<int64_t, int64_t>> head) {
    {
      const uint64_t h = w_->state.hops(v);
      if (h < s_.lower_bound || h > s_.upper_bound) return;
      if (rows.source.capacity() == 0) reserve_rows(rows);
      rows.source.push_back(static_cast<int64_t>(g_.key(source).offset));
      rows.target.push_back(static_cast<int64_t>(g_.key(v).offset));
      rows.hops.push_back(static_cast<int64_t>(head ? h + 1 : h));
      if (weighted_) rows.cost.push_back(w_->state.dist(v));
      rows.input_rows.push_back(input_row);
      if (!paths_) return;
      if (head) {
        rows.path_nodes.push_back(head->first);
        rows.path_edges.push_back(head->second);
      }
      // Rebuild from the target; a predecessor cycle (possible under Trail)
      // stops the walk after as many steps as there are reached nodes.
      w_->path_nodes.assign(1, v);
      w_->path_edges.clear();
      uint32_t at = v;
      for (size_t steps = 0; at != source && w_->state.pred(at) != kNone && steps < w_->state.reached().size(); ++steps) {
        w_->path_edges.push_back(w_->state.edge(at));
        at = w_->state.pred(at);
        w_->path_nodes.push_back(at);
      }
      for (auto it = w_->path_nodes.rbegin(); it != w_->path_nodes.rend(); ++it) {
        rows.path_nodes.push_back(static_cast<int64_t>(g_.key(*it).offset));
      }
      for (auto it = w_->path_edges.rbegin(); it != w_->path_edges.rend(); ++it) {
        rows.path_edges.push_back(static_cast<int64_t>(it->index));
      }
      rows.node_offsets.push_back(static_cast<int64_t>(rows.path_nodes.size()));
      rows.edge_offsets.push_back(static_cast<int64_t>(rows.path_edges.size()));
    }
  }

  // Room for the first few rows and their paths at once (a point query's
  // one row would otherwise regrow every list from empty).
  void reserve_rows(Rows& rows) const {
    constexpr size_t kFirstRows = 8;
    constexpr size_t kFirstPathEntries = 64;
    for (auto* v : {&rows.source, &rows.target, &rows.hops}) v->reserve(kFirstRows);
    rows.input_rows.reserve(kFirstRows);
    if (weighted_) rows.cost.reserve(kFirstRows);
    if (!paths_) return;
    rows.node_offsets.reserve(kFirstRows + 1);
    rows.edge_offsets.reserve(kFirstRows + 1);
    rows.path_nodes.reserve(kFirstPathEntries);
    rows.path_edges.reserve(kFirstPathEntries);
  }

  // Calls f(neighbour number, edge, weight) for each step from v in neighbour
  // order; false when a neighbour could not be numbered.
  template <typename F>
  bool for_neighbours(uint32_t v, F&& f) {
    return g_.for_each_step(v, s_.direction != ExtendDirection::Bwd, s_.direction != ExtendDirection::Fwd, f);
  }

  static ExecResult<void> too_many_nodes() {
    return std::unexpected(execution_error("RecursiveExtend graph exceeds 2^32 nodes"));
  }

  ExecResult<void> breadth_first(uint32_t source) {
    const bool trail = s_.semantic == PathSemantic::Trail;
    // A node keeps its first discovery (but under Trail): a search for one
    // pinned or bound destination is done once it meets it.
    std::optional<NodeKey> stop = row_target_;
    if (!stop && targets_) stop = targets_->stop_at;
    if (trail) stop.reset();
    if (stop && g_.key(source) == *stop) return {};
    if (stop) {
      const uint32_t target = g_.intern(*stop);
      if (target == kNone) return too_many_nodes();
      auto near = within_bound(source, target);
      if (!near) return std::unexpected(near.error());
      if (!*near) return {};  // nothing to emit: the search would only cover the bound
    }
    // With a destination in reach, the search keeps to the nodes on shortest
    // paths to it: each of those is met as the whole search meets it (all
    // its predecessors one level nearer the source are on such paths too),
    // so the destination is reached by the same path.
    bool found = false;
    w_->queue.clear();
    w_->queue.push_back({source, 0});
    for (size_t head = 0; head < w_->queue.size() && !found; ++head) {
      const auto [v, h] = w_->queue[head];
      if (h >= upper_) continue;
      if (trail) collect_path_edges(v);
      const bool ok = for_neighbours(v, [&](uint32_t n, EdgeRef edge, double) {
        if (found || (stop && !on_path(n))) return;
        if (w_->state.has(n)) {
          if (!trail) return;
          if (std::find(w_->trail_edges.begin(), w_->trail_edges.end(), edge) != w_->trail_edges.end()) return;
        }
        w_->state.record(n, v, edge, h + 1, 0.0);
        w_->queue.push_back({n, h + 1});
        if (stop && g_.key(n) == *stop) found = true;
      });
      if (!ok) return too_many_nodes();
    }
    return {};
  }

  // Whether `target` lies within `upper_` steps of `source`: breadth-first
  // from both ends, a level at a time on the smaller frontier, until the
  // two meet or their depths add up to the bound. Far cheaper than the
  // one-sided search that finds the same answer by covering the bound.
  // When they meet, the level that met is completed and the nodes on
  // shortest paths between the two are marked (`on_path`): from the
  // meeting nodes back through the levels of either side.
  ExecResult<bool> within_bound(uint32_t source, uint32_t target) {
    if (++w_->mark_epoch == 0) {
      std::fill(w_->marks.begin(), w_->marks.end(), std::pair<uint32_t, uint32_t>{0, 0});
      std::fill(w_->on_path.begin(), w_->on_path.end(), 0);
      w_->mark_epoch = 1;
    }
    const auto mark = [&](uint32_t v, bool back, uint32_t level) -> bool {  // true when the other side holds v
      if (v >= w_->marks.size()) {
        const size_t n = std::max({size_t{v} + 1, w_->marks.size() * 2, kFirstNodes});
        w_->marks.resize(n, {0, 0});
        w_->levels.resize(n);
        w_->on_path.resize(n, 0);
      }
      auto& [f, b] = w_->marks[v];
      (back ? b : f) = w_->mark_epoch;
      (back ? w_->levels[v].second : w_->levels[v].first) = level;
      return (back ? f : b) == w_->mark_epoch;
    };
    const auto marked = [&](uint32_t v, bool back) {
      return v < w_->marks.size() && (back ? w_->marks[v].second : w_->marks[v].first) == w_->mark_epoch;
    };
    const bool fwd = s_.direction != ExtendDirection::Bwd;
    const bool bwd = s_.direction != ExtendDirection::Fwd;
    mark(source, false, 0);
    w_->meet.clear();
    if (mark(target, true, 0)) w_->meet.push_back(target);
    w_->front.assign(1, source);
    w_->back.assign(1, target);
    uint32_t depths[2] = {0, 0};  // forward, backward
    while (w_->meet.empty() && depths[0] + uint64_t{depths[1]} < upper_ && !w_->front.empty() && !w_->back.empty()) {
      const bool back = w_->back.size() < w_->front.size();
      std::vector<uint32_t>& frontier = back ? w_->back : w_->front;
      const uint32_t level = depths[back ? 1 : 0] + 1;
      w_->next.clear();
      for (uint32_t v : frontier) {
        const bool ok = g_.for_each_step(v, back ? bwd : fwd, back ? fwd : bwd, [&](uint32_t n, EdgeRef, double) {
          if (marked(n, back)) return;
          if (mark(n, back, level)) w_->meet.push_back(n);
          w_->next.push_back(n);
        });
        if (!ok) return std::unexpected(too_many_nodes().error());
      }
      frontier.swap(w_->next);
      depths[back ? 1 : 0] = level;
    }
    if (w_->meet.empty()) return false;
    // Every meeting node lies at the same level of either side; a node one
    // level nearer an end with a step to a marked node is on a shortest path.
    for (uint32_t m : w_->meet) w_->on_path[m] = w_->mark_epoch;
    for (const bool back : {false, true}) {
      w_->layer = w_->meet;
      for (uint32_t level = back ? w_->levels[w_->meet.front()].second : w_->levels[w_->meet.front()].first; level > 0; --level) {
        w_->next.clear();
        for (uint32_t v : w_->layer) {
          // Toward the source: steps taken in reverse; toward the target: as searched.
          const bool ok = g_.for_each_step(v, back ? fwd : bwd, back ? bwd : fwd, [&](uint32_t n, EdgeRef, double) {
            if (!marked(n, back) || (back ? w_->levels[n].second : w_->levels[n].first) != level - 1) return;
            if (w_->on_path[n] == w_->mark_epoch) return;
            w_->on_path[n] = w_->mark_epoch;
            w_->next.push_back(n);
          });
          if (!ok) return std::unexpected(too_many_nodes().error());
        }
        w_->layer.swap(w_->next);
      }
    }
    return true;
  }

  bool on_path(uint32_t v) const { return v < w_->on_path.size() && w_->on_path[v] == w_->mark_epoch; }

  // The edges recorded on v's path, bounded as the rebuild is.
  void collect_path_edges(uint32_t v) {
    w_->trail_edges.clear();
    for (size_t steps = 0; w_->state.pred(v) != kNone && steps < w_->state.reached().size(); ++steps) {
      w_->trail_edges.push_back(w_->state.edge(v));
      v = w_->state.pred(v);
    }
  }

  ExecResult<void> shortest_paths(uint32_t source) {
    // (distance, node offset, node table, node): smallest distance first,
    // ties by offset, then table (never by node number, whose order is not
    // defined once the graph is copied).
    using Entry = std::tuple<double, uint64_t, uint64_t, uint32_t>;
    w_->heap.clear();
    const auto cmp = std::greater<>();
    w_->heap.push_back({0.0, g_.key(source).offset, g_.key(source).table, source});
    std::optional<double> bad_weight;
    while (!w_->heap.empty()) {
      std::pop_heap(w_->heap.begin(), w_->heap.end(), cmp);
      const auto [d, offset, table, v] = w_->heap.back();
      w_->heap.pop_back();
      if (d > w_->state.dist(v)) continue;  // stale: a shorter distance was recorded after the push
      const uint64_t h = w_->state.hops(v);
      if (h >= upper_) continue;
      const double base = w_->state.dist(v);
      const bool ok = for_neighbours(v, [&](uint32_t n, EdgeRef edge, double w) {
        if (!(w >= 0.0)) {
          if (!bad_weight) bad_weight = w;
          return;
        }
        const double nd = base + w;
        if (w_->state.has(n) && !(nd < w_->state.dist(n) - 1e-9)) return;
        w_->state.record(n, v, edge, h + 1, nd);
        w_->heap.push_back(Entry{nd, g_.key(n).offset, g_.key(n).table, n});
        std::push_heap(w_->heap.begin(), w_->heap.end(), cmp);
      });
      if (!ok) return too_many_nodes();
      if (bad_weight) {
        std::string text = "RecursiveExtend weight must be a non-negative number, got ";
        append_float_display(text, *bad_weight);
        return std::unexpected(execution_error(std::move(text)));
      }
    }
    return {};
  }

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

std::shared_ptr<arrow::Buffer> buffer_of(const void* data, size_t bytes) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(bytes));
  if (!buffer.ok()) throw std::bad_alloc();
  if (bytes != 0) std::memcpy((*buffer)->mutable_data(), data, bytes);
  return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

// A list<int64> column; list columns address items with 32-bit offsets.
ExecResult<std::shared_ptr<arrow::Array>> int64_list_column(const std::vector<int64_t>& offsets,
                                                            const std::vector<int64_t>& values) {
  if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(execution_error("RecursiveExtend result holds too many path entries for one chunk"));
  }
  // One type for every run (a type is immutable); the offsets narrowed
  // straight into their buffer.
  static const std::shared_ptr<arrow::DataType> type = arrow::list(arrow::int64());
  auto narrow = arrow::AllocateBuffer(static_cast<int64_t>(offsets.size() * sizeof(int32_t)));
  if (!narrow.ok()) throw std::bad_alloc();
  auto* at = reinterpret_cast<int32_t*>((*narrow)->mutable_data());
  for (size_t i = 0; i < offsets.size(); ++i) at[i] = static_cast<int32_t>(offsets[i]);
  return std::make_shared<arrow::ListArray>(type, static_cast<int64_t>(offsets.size() - 1),
                                            std::shared_ptr<arrow::Buffer>(std::move(*narrow)), int64_column(values));
}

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

// Whether a consumer with `demand` reads the input field `name`; names
// without a "." (a bare variable, a computed column) are always kept.
ExecResult<DataChunk> build_chunk(const Names& names, bool weighted, Rows& rows, const DataChunk* input,
                                  const TargetColumns* target = nullptr, const ColumnDemand* demand = nullptr) {
  ColumnSet cols;
  const size_t count = 6 + (input != nullptr ? input->num_columns() : 0) +
                       (target != nullptr ? target->columns.size() + 1 : 0);
  cols.arrays.reserve(count);
  cols.types.reserve(count);
  cols.names.reserve(count);
  cols.add(int64_column(rows.source), PhysicalType::Int64, names.source);
  // The destination's offsets, also its "_id" column below.
  const std::shared_ptr<arrow::Array> targets = int64_column(rows.target);
  cols.add(targets, PhysicalType::Int64, names.target);
  cols.add(int64_column(rows.hops), PhysicalType::Int64, names.hops);
  if (names.paths) {
    auto nodes = int64_list_column(rows.node_offsets, rows.path_nodes);
    if (!nodes) return std::unexpected(nodes.error());
    auto edges = int64_list_column(rows.edge_offsets, rows.path_edges);
    if (!edges) return std::unexpected(edges.error());
    cols.add(std::move(*nodes), PhysicalType::List, names.nodes);
    cols.add(std::move(*edges), PhysicalType::List, names.edges);
  }
  if (weighted) {
    cols.add(std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(rows.cost.size()),
                                                  buffer_of(rows.cost.data(), rows.cost.size() * sizeof(double))),
             PhysicalType::Double, names.cost);
  }
  if (input != nullptr) {
    // Only the input columns read after the expansion are carried.
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    std::vector<std::string> kept;
    for (size_t i = 0; i < input->num_columns(); ++i) {
      std::string name = output_field_name(*input, i);
      if (!reads_field(demand, name)) continue;
      if (std::find(cols.names.begin(), cols.names.end(), name) != cols.names.end()) continue;
      arrays.push_back(input->column(i));
      types.push_back(input->column_type(i));
      kept.push_back(std::move(name));
    }
    if (!arrays.empty()) {
      DataChunk part(std::move(arrays), std::move(types));
      part.set_field_names(std::move(kept));
      ColumnSet carried;
      if (auto ok = gather_input(part, rows.input_rows, carried); !ok) return std::unexpected(ok.error());
      for (size_t i = 0; i < carried.arrays.size(); ++i) {
        cols.add(std::move(carried.arrays[i]), carried.types[i], std::move(carried.names[i]));
      }
    }
  }
  if (target != nullptr) {
    // Emitted targets are rows the table holds: their cells are read in
    // place, column by column.
    std::vector<NodeRowRef> refs(rows.target.size());
    for (size_t i = 0; i < refs.size(); ++i) refs[i] = row_ref(*target->table, static_cast<uint64_t>(rows.target[i]));
    for (size_t c : target->columns) {
      auto column = build_declared_column(target->table->columns()[c], refs, c, target->snapshot);
      if (!column) return std::unexpected(std::move(column.error()));
      cols.add(std::move(column->array), column->type,
               fmt::format("{}.{}", target->node_var, target->table->columns()[c].name));
    }
    if (target->with_id) cols.add(targets, PhysicalType::Int64, target->node_var + "._id");
  }
  const uint64_t n = rows.source.size();
  return std::move(cols).into_chunk(n);
}

// The node table source offsets belong to: the record's table when it is
// known (a node of a table the walk does not start from reaches only
// itself), else the only table the expansion starts from.
uint64_t source_table(const ExpansionGraph& g, const planner::LogicalRecursiveExtend& s) {
  if (s.source_table_id != kNoTableId) return s.source_table_id;
  std::vector<uint64_t> starts;
  if (s.direction != ExtendDirection::Bwd) starts = g.src_tables();
  if (s.direction != ExtendDirection::Fwd) {
    const std::vector<uint64_t> ends = g.dst_tables();
    starts.insert(starts.end(), ends.begin(), ends.end());
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (starts.size() == 1 && starts.front() != s.source_table_id) return starts.front();
  return s.source_table_id;
}

// Where a walk's head (see `head_node_var`) is read: the node's id column,
// and the edge's id column or one-edge path column (`edge_is_list`).
struct HeadColumns {
  size_t node;
  size_t edge;
  bool edge_is_list;
};

// The input columns a walk reads by variable, each found once per input
// layout: the source's and a bound target's ids, the head node's id and the
// head edge's index (a step's "{e}._id") or one-edge path ("{e}._rels").
struct InputIds {
  IdColumn source, target, head_node, head_edge, head_path;

  explicit InputIds(const planner::LogicalRecursiveExtend& s) : source(s.source_var) {
    if (s.bound_target_var) target = IdColumn(*s.bound_target_var);
    if (s.head_node_var) head_node = IdColumn(*s.head_node_var);
    if (s.head_edge_var) {
      head_edge = IdColumn(*s.head_edge_var);
      head_path = IdColumn(*s.head_edge_var, "._rels");
    }
  }
};

ExecResult<std::optional<HeadColumns>> head_columns(const planner::LogicalRecursiveExtend& s, InputIds& ids,
                                                    const DataChunk& chunk) {
  if (!s.head_node_var || !s.head_edge_var) return std::nullopt;
  auto node = ids.head_node.in(chunk);
  auto edge = ids.head_edge.in(chunk);
  bool edge_is_list = false;
  if (!edge) {
    edge = ids.head_path.in(chunk);
    edge_is_list = true;
  }
  if (!node || !edge) {
    return std::unexpected(execution_error(fmt::format(
        "Path head {} / {} not found in RecursiveExtend input. Available fields: {}", *s.head_node_var,
        *s.head_edge_var, field_list_text(chunk))));
  }
  return HeadColumns{*node, *edge, edge_is_list};
}

// The head node offset and edge index of one input row; none when either
// is null.
std::optional<std::pair<int64_t, int64_t>> read_head(const DataChunk& chunk, const HeadColumns& head, uint64_t row) {
  auto node = read_offset(chunk, head.node, row);
  if (!node) return std::nullopt;
  std::optional<int64_t> edge;
  const arrow::Array& column = *chunk.columns()[head.edge];
  if (!head.edge_is_list) {
    if (auto e = read_offset(chunk, head.edge, row)) edge = static_cast<int64_t>(*e);
  } else if (column.type_id() == arrow::Type::LIST && !column.IsNull(static_cast<int64_t>(row)) &&
             static_cast<const arrow::ListArray&>(column).values()->type_id() == arrow::Type::INT64) {
    const auto& list = static_cast<const arrow::ListArray&>(column);
    const auto& items = static_cast<const arrow::Int64Array&>(*list.values());
    const int64_t begin = list.value_offset(static_cast<int64_t>(row));
    if (list.value_length(static_cast<int64_t>(row)) == 1 && items.IsValid(begin)) edge = items.Value(begin);
  }
  if (!edge) return std::nullopt;
  return std::pair<int64_t, int64_t>{static_cast<int64_t>(*node), *edge};
}

// Whether the snapshot may see a row of `table` as it was before a
// transaction's writes (a deleted row, an old value): the table keeps
// before-images of such writes.
bool may_see_other_rows(const NodeTable& table, const Snapshot* snapshot) {
  return snapshot != nullptr && snapshot->view != nullptr && table.before_image_count() != 0;
}

// Where one input chunk's searches read their sources.
struct SourceColumns {
  size_t id;
  std::optional<HeadColumns> head;
  std::optional<size_t> target;
};

// Searches from rows [begin, end) of `chunk` (nodes of `table`) in row
// order, appending their rows.
ExecResult<void> search_rows(ExpansionGraph& g, Search& search, const planner::LogicalRecursiveExtend& settings,
                             const DataChunk& chunk, const SourceColumns& cols, uint64_t table, uint64_t begin,
                             uint64_t end, const Interrupt* interrupt, Rows& rows,
                             const std::function<ExecResult<void>()>& full = {}, uint64_t piece_rows = UINT64_MAX) {
  for (uint64_t r = begin; r < end; ++r) {
    if ((r - begin) % 256 == 0 && interrupted(interrupt)) return std::unexpected(execution_error(kInterruptedMessage));
    auto offset = read_offset(chunk, cols.id, r);
    if (!offset) continue;
    std::optional<std::pair<int64_t, int64_t>> path_head;
    if (cols.head) {
      path_head = read_head(chunk, *cols.head, r);
      if (!path_head) continue;
    }
    if (cols.target) {
      // A null destination is no node: nothing reaches it.
      auto target = read_offset(chunk, *cols.target, r);
      if (!target) continue;
      search.set_row_target(NodeKey{settings.bound_target_table, *target});
    }
    // A node without edges is numbered too and reaches only itself.
    const uint32_t v = g.intern({table, *offset});
    if (v == kNone) return std::unexpected(execution_error("RecursiveExtend graph exceeds 2^32 nodes"));
    if (auto ok = search.run(v); !ok) return std::unexpected(ok.error());
    search.emit(v, static_cast<uint32_t>(r), rows, path_head);
    if (full && rows.source.size() >= piece_rows) {
      if (auto ok = full(); !ok) return ok;
    }
  }
  return {};
}

// Appends `part`'s rows after those of `rows`.
void append_rows(Rows& rows, Rows&& part) {
  const auto add = [](auto& into, const auto& from) { into.insert(into.end(), from.begin(), from.end()); };
  add(rows.source, part.source);
  add(rows.target, part.target);
  add(rows.hops, part.hops);
  add(rows.cost, part.cost);
  add(rows.input_rows, part.input_rows);
  const int64_t nodes = static_cast<int64_t>(rows.path_nodes.size());
  const int64_t edges = static_cast<int64_t>(rows.path_edges.size());
  for (size_t i = 1; i < part.node_offsets.size(); ++i) rows.node_offsets.push_back(part.node_offsets[i] + nodes);
  for (size_t i = 1; i < part.edge_offsets.size(); ++i) rows.edge_offsets.push_back(part.edge_offsets[i] + edges);
  add(rows.path_nodes, part.path_nodes);
  add(rows.path_edges, part.path_edges);
}

// The searches of one chunk as tasks on `pool`: blocks of consecutive rows,
// each searched over its own view of `g`, joined in row order. The first
// failing block's error is the one the rows before it leave standing, as
// in a one-thread run.
ExecResult<void> search_blocks(const ExpansionGraph& g, const planner::LogicalRecursiveExtend& settings,
                               const std::optional<Search::Targets>& targets, bool paths, const DataChunk& chunk,
                               const SourceColumns& cols, uint64_t table, uint64_t begin, uint64_t end,
                               const Interrupt* interrupt, WorkerPool& pool, Rows& rows) {
  const uint64_t n = end - begin;
  const uint64_t blocks = std::max<uint64_t>(1, std::min<uint64_t>(n / 8, uint64_t{pool.num_threads()} * 4));
  std::vector<Rows> parts(blocks);
  std::vector<ExecResult<void>> results(blocks);
  pool.execute([&] {
    oneapi::tbb::parallel_for(uint64_t{0}, blocks, [&](uint64_t b) {
      ExpansionGraph view = g.view();
      Search search(view, settings, targets);
      search.set_paths(paths);
      results[b] = search_rows(view, search, settings, chunk, cols, table, begin + n * b / blocks,
                               begin + n * (b + 1) / blocks, interrupt, parts[b]);
    });
  });
  for (uint64_t b = 0; b < blocks; ++b) {
    if (!results[b]) return std::unexpected(std::move(results[b].error()));
    append_rows(rows, std::move(parts[b]));
  }
  return {};
}

}  // namespace

// The most nodes a run may have numbered for its arrays to be kept for the
// next run (a run over much of a large graph leaves them to be freed).
constexpr uint32_t kKeptScratchNodes = 1 << 16;

struct RecursiveExtendStream::State {
  explicit State(const planner::LogicalRecursiveExtend& s) : settings(s), ids(s) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Gives the arrays back to where they came from (when it is empty).
  ~State() {
    if (scratch_home == nullptr || !scratch_home->empty() || !search || !g || g->num_nodes() > kKeptScratchNodes) {
      return;
    }
    WalkScratchPtr scratch = search->take_scratch();
    scratch->numbering = g->release_numbering();
    // Row lists of a run that emitted many rows are not kept either.
    if (scratch->rows.source.capacity() > kKeptScratchNodes ||
        scratch->rows.path_nodes.capacity() > 4 * size_t{kKeptScratchNodes}) {
      scratch->rows = Rows();
    }
    scratch_home->give(std::move(scratch));
  }
  // The plan's record, which outlives the stream (never copied per run).
  const planner::LogicalRecursiveExtend& settings;
  // The destination key a parameter gave, in place of the record's.
  std::optional<Value> key;
  std::shared_ptr<TableRegistry> tables;
  const Interrupt* interrupt = nullptr;
  const ColumnDemand* demand = nullptr;
  const Snapshot* snapshot = nullptr;
  WorkerPool* pool = nullptr;
  uint64_t piece_rows = 0;
  // Where the search's arrays came from and go back to.
  WalkScratchSlot* scratch_home = nullptr;
  std::optional<ExpansionGraph> g;
  bool weighted = false;
  bool searchable = true;
  // The destination's rows, read in place (under a read guard until the
  // stream ends).
  std::optional<ReadGuard<NodeTable>> target_guard;
  std::optional<Search::Targets> targets;
  TargetColumns target_columns;
  std::optional<Search> search;
  // Set by the first chunk with rows: whether the searches start from every
  // node (rows without columns, the start of a plan).
  std::optional<bool> from_every_node;
  InputIds ids;

  const TargetColumns* target() const { return targets ? &target_columns : nullptr; }
  // The output names and the rows found so far, kept with the search's
  // arrays (from the search's opening on).
  Names& names() { return search->scratch().names; }
  Rows& rows() { return search->scratch().rows; }

  ExecResult<void> open();
  ExecResult<void> run(const DataChunk& chunk, const RecursiveExtendStream::Consumer& out);
  // Hands on the rows found so far as a chunk.
  ExecResult<void> flush(const DataChunk* input, const RecursiveExtendStream::Consumer& out) {
    auto built = build_chunk(names(), weighted, rows(), input, target(), input != nullptr ? demand : nullptr);
    rows().clear();
    if (!built) return std::unexpected(built.error());
    return out(std::move(*built));
  }
};

ExecResult<void> RecursiveExtendStream::State::open() {
  if (!tables) return std::unexpected(execution_error("No table catalog available for RecursiveExtend"));
  // Read guards on the tables until the stream ends: adjacency is read in
  // place, nothing is copied.
  g.emplace(ExpansionGraph::open(*tables, settings.rel_table_ids, settings.weight_property, snapshot));
  WalkScratchPtr scratch;
  if (scratch_home != nullptr) scratch = scratch_home->take();
  if (scratch) {
    g->adopt_numbering(std::move(scratch->numbering));
  } else {
    scratch.reset(new WalkScratch());
  }
  // Rows a failed run left are dropped; the names are written over the
  // last run's (their room kept).
  scratch->rows.clear();
  output_names(settings, scratch->names);
  {
    const std::string& p = settings.edge_var && !settings.edge_var->empty() ? *settings.edge_var : settings.target_var;
    scratch->names.paths = demand == nullptr || demand->reads(p, "_nodes") || demand->reads(p, "_rels");
  }
  weighted = settings.weight_property.has_value();
  // An inverted range matches no path.
  searchable = settings.lower_bound <= settings.upper_bound;
  if (const auto& reached = settings.reached_rows) {
    target_guard = tables->node_table(reached->table_id);
    if (!target_guard) {
      return std::unexpected(execution_error(fmt::format("Node table {} not found", reached->table_name)));
    }
    const NodeTable& table = **target_guard;
    targets = Search::Targets{&table, std::nullopt, snapshot};
    const auto pk = table.primary_key_column();
    if (pk && reached->key_property && reached->key_literal && *reached->key_property == table.columns()[*pk].name) {
      std::optional<Value> given = key;
      if (const auto* c = reached->key_literal->as<ast::Expression::Constant>()) given = ast::literal_value(c->literal);
      if (given) {
        // A key no row holds pins the destination to nothing. The key
        // index follows the stored rows: while the snapshot may see rows
        // deleted since (or not see rows inserted since) under the same
        // key, the search goes unpinned and the Filter after it keeps the
        // key's row.
        if (!may_see_other_rows(table, snapshot)) {
          const auto offset = table.lookup_primary_key(*given);
          if (offset) {
            targets->stop_at = NodeKey{table.table_id(), *offset};
          } else {
            searchable = false;
          }
        }
      }
    }
    target_columns.table = &table;
    target_columns.snapshot = snapshot;
    target_columns.node_var = reached->node_var;
    for (size_t c = 0; c < table.columns().size(); ++c) {
      if (demand == nullptr || demand->reads(reached->node_var, table.columns()[c].name)) {
        target_columns.columns.push_back(c);
      }
    }
    target_columns.with_id = demand == nullptr || demand->reads(reached->node_var, "_id");
  }
  search.emplace(*g, settings, targets, std::move(scratch));
  search->set_paths(names().paths);
  return {};
}

ExecResult<void> RecursiveExtendStream::State::run(const DataChunk& chunk,
                                                   const RecursiveExtendStream::Consumer& out) {
  // A chunk without rows or columns gives the output columns without rows.
  if (chunk.num_rows() == 0 && chunk.num_columns() == 0) return flush(nullptr, out);
  if (chunk.num_rows() > 0) {
    if (!from_every_node) {
      from_every_node = chunk.num_columns() == 0;
    } else if (*from_every_node) {
      return {};  // every node was searched from at the first chunk
    }
  }
  if (from_every_node && *from_every_node) {
    bool gave = false;
    if (searchable) {
      uint64_t searched = 0;
      for (const NodeKey& key : g->nodes_with_edges()) {
        if (++searched % 256 == 0 && interrupted(interrupt)) {
          return std::unexpected(execution_error(kInterruptedMessage));
        }
        const uint32_t v = g->intern(key);
        if (v == kNone) return std::unexpected(execution_error("RecursiveExtend graph exceeds 2^32 nodes"));
        if (auto ok = search->run(v); !ok) return std::unexpected(ok.error());
        search->emit(v, 0, rows());
        if (rows().source.size() >= piece_rows) {
          gave = true;
          if (auto ok = flush(nullptr, out); !ok) return ok;
        }
      }
    }
    if (!rows().source.empty() || !gave) return flush(nullptr, out);
    return {};
  }
  auto id_col = ids.source.in(chunk);
  if (!id_col) {
    return std::unexpected(execution_error(
        fmt::format("Source node variable {} not found in RecursiveExtend input. Available fields: {}",
                    settings.source_var, field_list_text(chunk))));
  }
  auto head = head_columns(settings, ids, chunk);
  if (!head) return std::unexpected(head.error());
  // A destination bound per row: without its column every node is
  // emitted and the Filter after the expansion keeps the right ones.
  std::optional<size_t> target_col;
  if (settings.bound_target_var) target_col = ids.target.in(chunk);
  const SourceColumns sources{*id_col, *head, target_col};
  const uint64_t table = source_table(*g, settings);
  const uint64_t n = chunk.num_rows();
  bool gave = false;
  if (!searchable) return flush(&chunk, out);
  if (pool == nullptr || pool->num_threads() < 2 || n < kParallelSources) {
    // One source's walks are not cut: a piece goes on once it is full.
    const std::function<ExecResult<void>()> full = [&]() -> ExecResult<void> {
      gave = true;
      return flush(&chunk, out);
    };
    auto ok = search_rows(*g, *search, settings, chunk, sources, table, 0, n, interrupt, rows(), full, piece_rows);
    if (!ok) return std::unexpected(std::move(ok.error()));
  } else {
    // A window of sources is searched on the pool, joined, then cut.
    const uint64_t window = piece_rows == UINT64_MAX ? n : std::max(kParallelWindow, kParallelSources);
    for (uint64_t begin = 0; begin < n; begin += window) {
      const uint64_t end = std::min(n, begin + window);
      auto ok = search_blocks(*g, settings, targets, names().paths, chunk, sources, table, begin, end, interrupt, *pool,
                              rows());
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (rows().source.size() < piece_rows) continue;
      gave = true;
      auto built = build_chunk(names(), weighted, rows(), &chunk, target(), demand);
      rows().clear();
      if (!built) return std::unexpected(built.error());
      for (uint64_t at = 0; at < built->num_rows(); at += piece_rows) {
        auto given = out(slice_chunk(*built, at, std::min(piece_rows, built->num_rows() - at)));
        if (!given) return given;
      }
    }
  }
  if (!rows().source.empty() || !gave) return flush(&chunk, out);
  return {};
}

RecursiveExtendStream::RecursiveExtendStream() = default;
RecursiveExtendStream::~RecursiveExtendStream() = default;
RecursiveExtendStream::RecursiveExtendStream(RecursiveExtendStream&&) noexcept = default;
RecursiveExtendStream& RecursiveExtendStream::operator=(RecursiveExtendStream&&) noexcept = default;

ExecResult<RecursiveExtendStream> RecursiveExtendStream::open(const planner::LogicalRecursiveExtend& settings,
                                                              const std::shared_ptr<TableRegistry>& tables,
                                                              const Interrupt* interrupt,
                                                              const ColumnDemand* demand, const Snapshot* snapshot,
                                                              WorkerPool* pool, uint64_t piece_rows,
                                                              std::optional<Value> key, WalkScratchSlot* scratch) {
  RecursiveExtendStream stream;
  stream.state_ = std::make_unique<State>(settings);
  State& s = *stream.state_;
  s.key = std::move(key);
  s.tables = tables;
  s.interrupt = interrupt;
  s.demand = demand;
  s.snapshot = snapshot;
  s.pool = pool;
  s.piece_rows = std::max<uint64_t>(piece_rows, 1);
  s.scratch_home = scratch;
  if (auto ok = s.open(); !ok) return std::unexpected(std::move(ok.error()));
  return stream;
}

ExecResult<void> RecursiveExtendStream::run(const DataChunk& chunk, const Consumer& out) {
  return state_->run(chunk, out);
}

ExecResult<Chunks> recursive_extend(const planner::LogicalRecursiveExtend& settings,
                                    const std::shared_ptr<TableRegistry>& tables, Chunks input,
                                    const Interrupt* interrupt, const ColumnDemand* demand,
                                    const Snapshot* snapshot, WorkerPool* pool, std::optional<Value> key) {
  auto stream = RecursiveExtendStream::open(settings, tables, interrupt, demand, snapshot, pool,
                                            std::numeric_limits<uint64_t>::max(), std::move(key));
  if (!stream) return std::unexpected(std::move(stream.error()));
  Chunks out;
  const RecursiveExtendStream::Consumer keep = [&out](DataChunk chunk) -> ExecResult<void> {
    out.push_back(std::move(chunk));
    return {};
  };
  // Input without rows gives the output columns without rows (nothing is
  // searched); rows without columns (the plan's start) search from every
  // node with edges, once.
  input = rows_or_shape(std::move(input));
  if (input.empty()) {
    if (auto ok = stream->run(DataChunk(), keep); !ok) return std::unexpected(std::move(ok.error()));
    return out;
  }
  for (const DataChunk& chunk : input) {
    if (auto ok = stream->run(chunk, keep); !ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

}  // namespace tolv::processor
