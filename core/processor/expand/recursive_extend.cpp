#include "core/processor/expand/recursive_extend.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <tuple>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/expansion_graph.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::ExtendDirection;
using planner::PathSemantic;
using Step = ExpansionGraph::Step;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// The rows found so far, column by column.
struct Rows {
  std::vector<int64_t> source, target, hops;
  std::vector<int64_t> node_offsets{0}, edge_offsets{0};
  std::vector<int64_t> path_nodes, path_edges;
  std::vector<double> cost;
  std::vector<uint32_t> input_rows;
};

// Per-source search records in arrays indexed by node, reused across
// sources: an entry counts only when its stamp is the current epoch.
class SearchState {
 public:
  explicit SearchState(uint32_t n) : stamp_(n, 0), pred_(n), edge_(n), hops_(n), dist_(n) {}

  void start() {
    reached_.clear();
    if (++epoch_ == 0) {  // wrapped: clear the stamps once
      std::fill(stamp_.begin(), stamp_.end(), 0);
      epoch_ = 1;
    }
  }
  bool has(uint32_t v) const { return stamp_[v] == epoch_; }
  void record(uint32_t v, uint32_t pred, uint32_t edge, uint64_t hops, double dist) {
    if (!has(v)) {
      stamp_[v] = epoch_;
      reached_.push_back(v);
    }
    pred_[v] = pred;
    edge_[v] = edge;
    hops_[v] = hops;
    dist_[v] = dist;
  }
  uint32_t pred(uint32_t v) const { return pred_[v]; }
  uint32_t edge(uint32_t v) const { return edge_[v]; }
  uint64_t hops(uint32_t v) const { return hops_[v]; }
  double dist(uint32_t v) const { return dist_[v]; }
  const std::vector<uint32_t>& reached() const { return reached_; }

 private:
  std::vector<uint32_t> stamp_;
  uint32_t epoch_ = 0;
  std::vector<uint32_t> pred_, edge_;
  std::vector<uint64_t> hops_;
  std::vector<double> dist_;
  std::vector<uint32_t> reached_;
};

class Search {
 public:
  Search(const ExpansionGraph& g, const planner::LogicalRecursiveExtend& s)
      : g_(g), s_(s), state_(g.num_nodes()), weighted_(s.weight_property.has_value()) {
    // No trail holds more edges than the graph: the cap ends Trail searches
    // that keep re-entering a cycle.
    upper_ = s.upper_bound;
    if (!weighted_ && s.semantic == PathSemantic::Trail) upper_ = std::min<uint64_t>(upper_, g.num_edges());
  }

  void run(uint32_t source) {
    state_.start();
    state_.record(source, kNone, kNone, 0, 0.0);
    if (weighted_) {
      shortest_paths(source);
    } else {
      breadth_first(source);
    }
  }

  // Appends one row per recorded node within the bounds.
  void emit(uint32_t source, uint32_t input_row, Rows& rows) {
    for (uint32_t v : state_.reached()) {
      const uint64_t h = state_.hops(v);
      if (h < s_.lower_bound || h > s_.upper_bound) continue;
      rows.source.push_back(static_cast<int64_t>(g_.key(source).offset));
      rows.target.push_back(static_cast<int64_t>(g_.key(v).offset));
      rows.hops.push_back(static_cast<int64_t>(h));
      // Rebuild from the target; a predecessor cycle (possible under Trail)
      // stops the walk after as many steps as there are reached nodes.
      path_nodes_.assign(1, v);
      path_edges_.clear();
      uint32_t at = v;
      for (size_t steps = 0; at != source && state_.pred(at) != kNone && steps < state_.reached().size(); ++steps) {
        path_edges_.push_back(state_.edge(at));
        at = state_.pred(at);
        path_nodes_.push_back(at);
      }
      for (auto it = path_nodes_.rbegin(); it != path_nodes_.rend(); ++it) {
        rows.path_nodes.push_back(static_cast<int64_t>(g_.key(*it).offset));
      }
      for (auto it = path_edges_.rbegin(); it != path_edges_.rend(); ++it) {
        rows.path_edges.push_back(static_cast<int64_t>(g_.edge_index(*it)));
      }
      rows.node_offsets.push_back(static_cast<int64_t>(rows.path_nodes.size()));
      rows.edge_offsets.push_back(static_cast<int64_t>(rows.path_edges.size()));
      if (weighted_) rows.cost.push_back(state_.dist(v));
      rows.input_rows.push_back(input_row);
    }
  }

 private:
  template <typename F>
  void for_neighbours(uint32_t v, F&& f) const {
    if (s_.direction != ExtendDirection::Bwd) {
      for (const Step& st : g_.out(v)) f(st);
    }
    if (s_.direction != ExtendDirection::Fwd) {
      for (const Step& st : g_.in(v)) f(st);
    }
  }

  void breadth_first(uint32_t source) {
    const bool trail = s_.semantic == PathSemantic::Trail;
    queue_.clear();
    queue_.push_back({source, 0});
    for (size_t head = 0; head < queue_.size(); ++head) {
      const auto [v, h] = queue_[head];
      if (h >= upper_) continue;
      if (trail) collect_path_edges(v);
      for_neighbours(v, [&](const Step& st) {
        if (state_.has(st.node)) {
          if (!trail) return;
          if (std::find(trail_edges_.begin(), trail_edges_.end(), st.edge) != trail_edges_.end()) return;
        }
        state_.record(st.node, v, st.edge, h + 1, 0.0);
        queue_.push_back({st.node, h + 1});
      });
    }
  }

  // The edges recorded on v's path, bounded as the rebuild is.
  void collect_path_edges(uint32_t v) {
    trail_edges_.clear();
    for (size_t steps = 0; state_.pred(v) != kNone && steps < state_.reached().size(); ++steps) {
      trail_edges_.push_back(state_.edge(v));
      v = state_.pred(v);
    }
  }

  void shortest_paths(uint32_t source) {
    // (distance, node offset, node): smallest distance first, ties by offset.
    using Entry = std::tuple<double, uint64_t, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    heap.push({0.0, g_.key(source).offset, source});
    while (!heap.empty()) {
      const auto [d, offset, v] = heap.top();
      heap.pop();
      if (d > state_.dist(v)) continue;  // stale: a shorter distance was recorded after the push
      const uint64_t h = state_.hops(v);
      if (h >= upper_) continue;
      const double base = state_.dist(v);
      for_neighbours(v, [&](const Step& st) {
        const double nd = base + g_.weight(st.edge);
        if (state_.has(st.node) && !(nd < state_.dist(st.node) - 1e-9)) return;
        state_.record(st.node, v, st.edge, h + 1, nd);
        heap.push({nd, g_.key(st.node).offset, st.node});
      });
    }
  }

  const ExpansionGraph& g_;
  const planner::LogicalRecursiveExtend& s_;
  SearchState state_;
  bool weighted_;
  uint64_t upper_;
  std::vector<std::pair<uint32_t, uint64_t>> queue_;
  std::vector<uint32_t> trail_edges_;
  std::vector<uint32_t> path_nodes_, path_edges_;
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
  std::vector<int32_t> narrow(offsets.begin(), offsets.end());
  return std::make_shared<arrow::ListArray>(arrow::list(arrow::int64()), static_cast<int64_t>(offsets.size() - 1),
                                            buffer_of(narrow.data(), narrow.size() * sizeof(int32_t)),
                                            int64_column(values));
}

struct Names {
  std::string source, target, hops, nodes, edges, cost;
};

Names output_names(const planner::LogicalRecursiveExtend& s) {
  const std::string& p = s.edge_var && !s.edge_var->empty() ? *s.edge_var : s.target_var;
  return {fmt::format("{}._id", s.source_var), fmt::format("{}._id", s.target_var), fmt::format("{}._hops", p),
          fmt::format("{}._nodes", p),         fmt::format("{}._edges", p),
          s.cost_output_name ? *s.cost_output_name : fmt::format("{}._cost", p)};
}

ExecResult<DataChunk> build_chunk(const Names& names, bool weighted, Rows& rows, const DataChunk* input) {
  ColumnSet cols;
  cols.add(int64_column(rows.source), PhysicalType::Int64, names.source);
  cols.add(int64_column(rows.target), PhysicalType::Int64, names.target);
  cols.add(int64_column(rows.hops), PhysicalType::Int64, names.hops);
  auto nodes = int64_list_column(rows.node_offsets, rows.path_nodes);
  if (!nodes) return std::unexpected(nodes.error());
  auto edges = int64_list_column(rows.edge_offsets, rows.path_edges);
  if (!edges) return std::unexpected(edges.error());
  cols.add(std::move(*nodes), PhysicalType::List, names.nodes);
  cols.add(std::move(*edges), PhysicalType::List, names.edges);
  if (weighted) {
    cols.add(std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(rows.cost.size()),
                                                  buffer_of(rows.cost.data(), rows.cost.size() * sizeof(double))),
             PhysicalType::Double, names.cost);
  }
  if (input != nullptr) {
    ColumnSet carried;
    if (auto ok = gather_input(*input, rows.input_rows, carried); !ok) return std::unexpected(ok.error());
    for (size_t i = 0; i < carried.arrays.size(); ++i) {
      if (std::find(cols.names.begin(), cols.names.end(), carried.names[i]) != cols.names.end()) continue;
      cols.add(std::move(carried.arrays[i]), carried.types[i], std::move(carried.names[i]));
    }
  }
  const uint64_t n = rows.source.size();
  return std::move(cols).into_chunk(n);
}

// The node table source offsets belong to: the record's table when the
// expansion reads from it, else the only table the expansion starts from.
uint64_t source_table(const ExpansionGraph& g, const planner::LogicalRecursiveExtend& s) {
  std::vector<uint64_t> starts;
  if (s.direction != ExtendDirection::Bwd) starts = g.src_tables();
  if (s.direction != ExtendDirection::Fwd) starts.insert(starts.end(), g.dst_tables().begin(), g.dst_tables().end());
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (starts.size() == 1 && starts.front() != s.source_table_id) return starts.front();
  return s.source_table_id;
}

}  // namespace

ExecResult<Chunks> recursive_extend(const planner::LogicalRecursiveExtend& settings,
                                    const std::shared_ptr<TableRegistry>& tables, Chunks input) {
  if (!tables) return std::unexpected(execution_error("No table catalog available for RecursiveExtend"));
  auto graph = ExpansionGraph::build(*tables, settings.rel_table_ids, settings.weight_property);
  if (!graph) return std::unexpected(graph.error());
  const ExpansionGraph& g = *graph;
  const Names names = output_names(settings);
  const bool weighted = settings.weight_property.has_value();
  // An inverted range matches no path.
  const bool searchable = settings.lower_bound <= settings.upper_bound;
  Search search(g, settings);
  Chunks out;

  if (input.empty() || input.front().num_columns() == 0) {
    Rows rows;
    if (searchable) {
      std::vector<uint32_t> sources(g.num_nodes());
      for (uint32_t v = 0; v < g.num_nodes(); ++v) sources[v] = v;
      std::sort(sources.begin(), sources.end(), [&](uint32_t a, uint32_t b) {
        return std::tie(g.key(a).table, g.key(a).offset) < std::tie(g.key(b).table, g.key(b).offset);
      });
      for (uint32_t v : sources) {
        search.run(v);
        search.emit(v, 0, rows);
      }
    }
    auto chunk = build_chunk(names, weighted, rows, nullptr);
    if (!chunk) return std::unexpected(chunk.error());
    out.push_back(std::move(*chunk));
    return out;
  }

  const uint64_t table = source_table(g, settings);
  for (const DataChunk& chunk : input) {
    auto id_col = find_node_id_column(chunk, settings.source_var);
    if (!id_col) {
      return std::unexpected(execution_error(fmt::format(
          "Source node variable {} not found in RecursiveExtend input. Available fields: {}", settings.source_var,
          field_list_text(chunk))));
    }
    Rows rows;
    for (uint64_t r = 0; searchable && r < chunk.num_rows(); ++r) {
      auto offset = read_offset(chunk, *id_col, r);
      if (!offset) continue;
      if (auto v = g.find({table, *offset})) {
        search.run(*v);
        search.emit(*v, static_cast<uint32_t>(r), rows);
      } else if (settings.lower_bound == 0) {
        // A node without edges reaches only itself.
        rows.source.push_back(static_cast<int64_t>(*offset));
        rows.target.push_back(static_cast<int64_t>(*offset));
        rows.hops.push_back(0);
        rows.path_nodes.push_back(static_cast<int64_t>(*offset));
        rows.node_offsets.push_back(static_cast<int64_t>(rows.path_nodes.size()));
        rows.edge_offsets.push_back(static_cast<int64_t>(rows.path_edges.size()));
        if (weighted) rows.cost.push_back(0.0);
        rows.input_rows.push_back(static_cast<uint32_t>(r));
      }
    }
    auto built = build_chunk(names, weighted, rows, &chunk);
    if (!built) return std::unexpected(built.error());
    out.push_back(std::move(*built));
  }
  return out;
}

}  // namespace tolv::processor
