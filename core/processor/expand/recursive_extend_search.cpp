// The walk's search over the expansion graph: breadth-first (with a
// two-sided reach test when one destination is wanted) or, with weights,
// cheapest-first; and the rows it emits from what it recorded.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "core/common/text/float_format.h"
#include "core/processor/expand/recursive_extend_parts.h"

namespace tolv::processor {

void WalkScratchDeleter::operator()(WalkScratch* scratch) const { delete scratch; }

}  // namespace tolv::processor

namespace tolv::processor::walk_parts {

using planner::ExtendDirection;
using planner::PathSemantic;

// Where row `offset` of `table` is stored; no group when the table holds
// no such row.
NodeRowRef row_ref(const NodeTable& table, uint64_t offset) {
  const uint64_t index = offset / kNodeGroupCapacity;
  if (offset >= table.num_rows() || index >= table.node_groups().size()) return {};
  const NodeGroup& group = table.node_groups()[index];
  if (offset < group.start_row()) return {};
  return NodeRowRef{&group, static_cast<uint32_t>(offset - group.start_row())};
}

bool Search::Targets::keeps(NodeKey key) const {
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
  if (row.group->is_deleted(row.pos) || *pk >= row.group->chunks().size()) return false;
  const ColumnChunk& keys = row.group->chunks()[*pk];
  // A typed chunk without nulls holds a key in each of its rows: its
  // validity is not read (a miss per row on a large table).
  if (keys.typed() && keys.null_count() == 0 && row.pos < keys.size()) return true;
  return !keys.is_null(row.pos);
}

Search::Search(ExpansionGraph& g, const planner::LogicalRecursiveExtend& s, std::optional<Targets> targets,
               WalkScratchPtr scratch)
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

ExecResult<void> Search::run(uint32_t source) {
  w_->state.start();
  w_->state.record(source, kNone, EdgeRef{}, 0, 0.0);
  return weighted_ ? shortest_paths(source) : breadth_first(source);
}

void Search::emit(uint32_t source, uint32_t input_row, Rows& rows,
                  std::optional<std::pair<int64_t, int64_t>> head) {
  for (uint32_t v : w_->state.reached()) {
    if (row_target_ && g_.key(v) != *row_target_) continue;
    if (s_.target_table && g_.key(v).table != *s_.target_table) continue;
    if (!targets_ || targets_->keeps(g_.key(v))) emit_one(source, v, input_row, rows, head);
  }
}

void Search::emit_one(uint32_t source, uint32_t v, uint32_t input_row, Rows& rows,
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

void Search::reserve_rows(Rows& rows) const {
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

ExecResult<void> Search::breadth_first(uint32_t source) {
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
  const bool fwd = s_.direction != ExtendDirection::Bwd;
  const bool bwd = s_.direction != ExtendDirection::Fwd;
  const auto queued = [&](size_t k) { return w_->queue[k].second < upper_ ? w_->queue[k].first : kNone; };
  Ahead ahead;
  for (size_t head = 0; head < w_->queue.size() && !found; ++head) {
    ask_ahead(ahead, head, w_->queue.size(), queued, fwd, bwd);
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
      // Where its lists lie is asked for now, a level before it is read.
      if (h + 1 < upper_) g_.ask_steps(n, fwd, bwd, false);
      if (stop && g_.key(n) == *stop) found = true;
    });
    if (!ok) return too_many_nodes();
  }
  return {};
}

ExecResult<bool> Search::within_bound(uint32_t source, uint32_t target) {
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
    Ahead ahead;
    for (size_t i = 0; i < frontier.size(); ++i) {
      ask_ahead(ahead, i, frontier.size(), [&](size_t k) { return frontier[k]; }, back ? bwd : fwd, back ? fwd : bwd);
      const uint32_t v = frontier[i];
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
      Ahead ahead;
      for (size_t i = 0; i < w_->layer.size(); ++i) {
        ask_ahead(ahead, i, w_->layer.size(), [&](size_t k) { return w_->layer[k]; }, back ? fwd : bwd,
                  back ? bwd : fwd);
        const uint32_t v = w_->layer[i];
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

void Search::collect_path_edges(uint32_t v) {
  w_->trail_edges.clear();
  for (size_t steps = 0; w_->state.pred(v) != kNone && steps < w_->state.reached().size(); ++steps) {
    w_->trail_edges.push_back(w_->state.edge(v));
    v = w_->state.pred(v);
  }
}

ExecResult<void> Search::shortest_paths(uint32_t source) {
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

}  // namespace tolv::processor::walk_parts
