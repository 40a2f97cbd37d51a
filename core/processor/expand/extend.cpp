#include "core/processor/expand/extend.h"

#include <algorithm>
#include <numeric>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/column_demand.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/extend_parts.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/read_positions_scans.h"
#include "core/processor/scan/node_scan.h"
#include "core/processor/scan/rel_column_gather.h"
#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor {

using List = AdjacencyLists::List;

// Named (not in the anonymous namespace): the stream's state holds it.
namespace extend_internal {

// The adjacency lists of one direction by node offset. An input with at
// least a quarter as many rows as there are nodes with lists is dense
// (unless the offsets are sparse): its steps may read per-node counts, and
// lists changed since the base was made (kept in a hash map) are gathered
// into an array by offset, so a whole-graph step does not probe the map
// once per row.
class AdjacencyIndex {
 public:
  AdjacencyIndex(const AdjacencyLists& lists, uint64_t input_rows) : lists_(lists) {
    if (lists.empty() || input_rows < lists.size() / 4) return;
    const uint64_t top = lists.max_key();
    if (top / 4 > lists.size()) return;
    keys_ = top + 1;
    if (lists.has_overlay()) {
      dense_.assign(keys_, List());
      lists.for_each([&](uint64_t key, List list) { dense_[key] = list; });
    }
  }
  List find(uint64_t node) const {
    if (dense_.empty()) return lists_.find(node);
    return node < dense_.size() ? dense_[node] : List();
  }
  bool dense() const { return keys_ != 0; }
  // The number of neighbours of each node that `counts` accepts, by offset
  // (dense index only), worked out on the first call: a step that only
  // counts reads one number per row instead of the row's list.
  template <typename Accept>
  const std::vector<uint32_t>& degrees(Accept&& counts) {
    if (degrees_.empty()) {
      degrees_.assign(keys_, 0);
      for (uint64_t v = 0; v < keys_; ++v) {
        uint32_t n = 0;
        for (const auto& pair : find(v)) n += counts(pair.first) ? 1 : 0;
        degrees_[v] = n;
      }
    }
    return degrees_;
  }

 private:
  const AdjacencyLists& lists_;
  uint64_t keys_ = 0;
  std::vector<List> dense_;
  std::vector<uint32_t> degrees_;
};

}  // namespace extend_internal

namespace {

using Chunks = std::vector<DataChunk>;
using List = AdjacencyLists::List;
using planner::Direction;
using extend_parts::add_rel_columns;
using extend_parts::declared_empty;
using extend_parts::Pairs;
using extend_parts::rel_prefix;
using extend_parts::visible_list;

// A node cell as the snapshot sees it (a row deleted by a transaction it
// does not count keeps its values).
Value node_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot) {
  return snapshot_row_cell(table, row, column, snapshot);
}

// Where the live row `offset` of `table` is held in memory; no group for a
// row the table does not hold there or has marked deleted (`node_cell`
// reads those).
NodeRowRef stored_row(const NodeTable& table, uint64_t offset) {
  const uint64_t index = offset / kNodeGroupCapacity;
  if (offset >= table.num_rows() || index >= table.node_groups().size()) return {};
  const NodeGroup& group = table.node_groups()[index];
  if (offset < group.start_row()) return {};
  const uint64_t pos = offset - group.start_row();
  if (pos >= group.num_rows() || (group.has_deleted() && group.is_deleted(pos))) return {};
  return NodeRowRef{&group, static_cast<uint32_t>(pos)};
}

// The group `offsets` cover, when they are all its rows in order, none is
// deleted and no cell of it reads as before a write for `snapshot`.
const NodeGroup* whole_group(const NodeTable& table, std::span<const uint64_t> offsets, const Snapshot* snapshot) {
  if (offsets.empty()) return nullptr;
  const NodeRowRef first = stored_row(table, offsets.front());
  if (first.group == nullptr || first.pos != 0 || first.group->num_rows() != offsets.size()) return nullptr;
  const NodeGroup& group = *first.group;
  if (group.has_deleted()) return nullptr;
  if (snapshot != nullptr && snapshot->view != nullptr && group.cell_versions() != nullptr) return nullptr;
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] != offsets.front() + i) return nullptr;
  }
  return &group;
}

// Column `index` of a whole group as the chunk's own array, when its
// layout is the declared type's (as a scan of the group lends it).
std::optional<ArrowColumn> lent_column(const StorageColumn& column, const NodeGroup& group, size_t index) {
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  if (!kind || typed_chunk_kind(column.logical_type) != kind || index >= group.chunks().size()) return std::nullopt;
  const ColumnChunk& chunk = group.chunks()[index];
  if (!chunk.typed() || chunk.kind() != *kind || chunk.size() != group.num_rows()) return std::nullopt;
  std::shared_ptr<arrow::Array> lent = chunk.lend_array();
  if (lent == nullptr) return std::nullopt;
  return ArrowColumn{std::move(lent), physical_type_of_logical_code(column.logical_type).value_or(PhysicalType::Any)};
}

// Pass flags of the destination predicate for the rows `offsets` of `dst`:
// the columns it reads, named "{var}.{column}" in table order (the rows its
// reads were placed among before the plan ran, read_positions_scans.h),
// then the predicate.
ExecResult<std::vector<uint8_t>> destination_passes(const planner::LogicalExtend& extend, const NodeTable& dst,
                                                    std::span<const uint64_t> offsets,
                                                    const ExpressionEvaluator* evaluator, const Snapshot* snapshot) {
  std::vector<std::string> keys;
  destination_predicate_keys(*extend.dst_predicate, extend.dst_node_var, keys);
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  // Every row of one group: its chunks' arrays, lent where they can be.
  const NodeGroup* whole = whole_group(dst, offsets, snapshot);
  // The rows' cells are gathered from their chunks in place, column by
  // column, as a scan reads them; only a row the table does not hold (or
  // holds deleted) takes the value path.
  std::vector<NodeRowRef> rows;
  bool stored = true;
  const auto locate = [&] {
    if (!rows.empty() || !stored) return;
    rows.resize(offsets.size());
    for (size_t i = 0; i < offsets.size() && stored; ++i) {
      rows[i] = stored_row(dst, offsets[i]);
      stored = rows[i].group != nullptr;
    }
  };
  std::vector<Value> cells;
  for (size_t c = 0; c < dst.columns().size(); ++c) {
    if (std::find(keys.begin(), keys.end(), dst.columns()[c].name) == keys.end()) continue;
    ExecResult<ArrowColumn> column;
    std::optional<ArrowColumn> lent = whole != nullptr ? lent_column(dst.columns()[c], *whole, c) : std::nullopt;
    if (!lent) locate();
    if (lent) {
      column = std::move(*lent);
    } else if (stored && !offsets.empty()) {
      column = build_declared_column(dst.columns()[c], std::span<const NodeRowRef>(rows), c, snapshot);
    } else {
      cells.resize(offsets.size());
      for (size_t i = 0; i < offsets.size(); ++i) cells[i] = node_cell(dst, offsets[i], c, snapshot);
      column = build_declared_column(dst.columns()[c], std::span<const Value>(cells));
    }
    if (!column) return std::unexpected(std::move(column.error()));
    arrays.push_back(std::move(column->array));
    types.push_back(column->type);
    names.push_back(fmt::format("{}.{}", extend.dst_node_var, dst.columns()[c].name));
  }
  if (arrays.empty()) {
    // Only keys the table lacks: the predicate reads nulls.
    arrays.push_back(values_to_column(std::vector<Value>(offsets.size())).array);
    types.push_back(PhysicalType::Any);
    names.push_back(extend.dst_node_var + "._none");
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  if (evaluator == nullptr) return std::unexpected(execution_error("No evaluator for the Extend destination predicate"));
  auto keep = evaluate_predicate(*extend.dst_predicate, chunk, *evaluator);
  if (!keep) return std::unexpected(std::move(keep.error()));
  return std::move(*keep);
}

// The input columns `kept` of `chunk` at `rows`, then `counts` as the
// Int64 column `name`.
ExecResult<DataChunk> degree_chunk(const DataChunk& chunk, const std::vector<size_t>& kept,
                                   const std::vector<uint32_t>& rows, const std::vector<int64_t>& counts,
                                   const std::string& name) {
  ColumnSet cols;
  if (!kept.empty()) {
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t i : kept) {
      arrays.push_back(chunk.column(i));
      types.push_back(chunk.column_type(i));
      names.push_back(output_field_name(chunk, i));
    }
    DataChunk part(std::move(arrays), std::move(types));
    part.set_field_names(std::move(names));
    if (auto ok = gather_input(part, rows, cols); !ok) return std::unexpected(ok.error());
  }
  cols.add(int64_column(counts), PhysicalType::Int64, name);
  return std::move(cols).into_chunk(rows.size());
}

}  // namespace

namespace {

// The directions a step walks (forward, backward). Forward neighbours are
// rows of the relationship's destination table, backward ones of its
// source table: a direction whose neighbours are not rows of `dst` is not
// walked (an undirected step between two tables reads only the adjacency
// its source node is keyed in). Forward lists are keyed by rows of the
// source table, backward ones by rows of the destination table: a bound
// node of another table has no list in them.
std::pair<bool, bool> walked_directions(const planner::LogicalExtend& extend, const RelTable& rel,
                                        const NodeTable& dst) {
  const auto starts_at = [&](uint64_t table) { return !extend.bound_table_id || *extend.bound_table_id == table; };
  return {extend.direction != Direction::RightToLeft && rel.dst_table_id() == dst.table_id() &&
              starts_at(rel.src_table_id()),
          extend.direction != Direction::LeftToRight && rel.src_table_id() == dst.table_id() &&
              starts_at(rel.dst_table_id())};
}

}  // namespace

struct ExtendStream::State {
  const planner::LogicalExtend& extend;
  std::optional<ReadGuard<RelTable>> rel_guard;
  std::optional<ReadGuard<NodeTable>> dst_guard;
  const RelTable* rel = nullptr;
  const NodeTable* dst = nullptr;
  const Snapshot* snapshot = nullptr;
  const ColumnDemand* demand = nullptr;
  const ExpressionEvaluator* evaluator = nullptr;
  uint64_t piece_rows = 0;
  std::string prefix;
  bool fwd = false;
  bool bwd = false;
  std::vector<size_t> rel_cols, dst_cols;
  bool with_edge_id = false;
  bool with_dst_id = false;
  bool versioned = false;
  // The input rows seen so far: the table-wide helpers below are made once
  // they reach a share of the tables, and kept for the chunks after.
  uint64_t seen_rows = 0;
  // Destination rows the predicate tested one by one so far: once they, or
  // the neighbours the rows seen so far are expected to have, reach the
  // same share, testing the whole table costs less than going on.
  uint64_t tested_rows = 0;
  std::vector<uint8_t> table_passes;
  bool per_table = false;
  std::optional<extend_internal::AdjacencyIndex> forward, backward;
  // Per chunk.
  std::vector<uint32_t> rows;
  std::vector<int64_t> nbrs;
  std::vector<int64_t> edges;
  std::vector<size_t> kept_inputs;
  std::vector<uint64_t> candidates;
  Pairs scratch;
  std::vector<uint32_t> degree_rows;
  std::vector<int64_t> degree_counts;
  std::vector<Value> cells;
  // The bound node's id column (at its placed position, else found once
  // per input layout), and the input columns carried on (those the rest of
  // the plan reads), found once per input layout.
  IdColumn bound_id;
  ChunkLayout carried_layout;

  explicit State(const planner::LogicalExtend& e) : extend(e), bound_id(e.bound_node_var) {}

  ExecResult<void> grow(uint64_t chunk_rows);
  // The neighbours an input row is expected to have in the lists walked.
  double expected_degree() const;
  ExecResult<void> run(const DataChunk& chunk, const ExtendStream::Consumer& out);
  ExecResult<void> flush(const DataChunk& chunk, bool per_candidate, bool with_rows, const ExtendStream::Consumer& out);
  // Each row's count read from the per-node counts (of the neighbours
  // `counts` accepts): no list is walked.
  template <typename Counts>
  ExecResult<void> run_degrees(const DataChunk& chunk, size_t id_col, const Counts& counts,
                               const ExtendStream::Consumer& out);
  // The matches of all the chunk's rows, summed from the per-node counts.
  template <typename Counts>
  uint64_t count_from_degrees(const DataChunk& chunk, size_t id_col, const Counts& counts);
};

ExtendStream::ExtendStream() = default;
ExtendStream::~ExtendStream() = default;
ExtendStream::ExtendStream(ExtendStream&&) noexcept = default;
ExtendStream& ExtendStream::operator=(ExtendStream&&) noexcept = default;

ExecResult<ExtendStream> ExtendStream::open(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                            const Snapshot* snapshot, const ColumnDemand* demand,
                                            const ExpressionEvaluator* evaluator, uint64_t piece_rows) {
  auto state = std::make_unique<State>(extend);
  State& s = *state;
  s.rel_guard = tables.rel_table(extend.rel_table_id);
  if (!s.rel_guard) return std::unexpected(execution_error(fmt::format("Rel table {} not found", extend.rel_table_name)));
  s.dst_guard = tables.node_table(extend.dst_table_id);
  if (!s.dst_guard) return std::unexpected(execution_error(fmt::format("Node table {} not found", extend.dst_table_name)));
  s.rel = &**s.rel_guard;
  s.dst = &**s.dst_guard;
  const RelTable& rel = *s.rel;
  const NodeTable& dst = *s.dst;
  s.snapshot = snapshot;
  s.demand = demand;
  s.evaluator = evaluator;
  s.piece_rows = std::max<uint64_t>(piece_rows, 1);
  s.prefix = rel_prefix(extend.rel_var, extend.rel_table_name);
  std::tie(s.fwd, s.bwd) = walked_directions(extend, rel, dst);

  const auto reads = [&](const std::string& var, std::string_view column) {
    return demand == nullptr || demand->reads(var, column);
  };
  for (size_t c = 0; c < rel.columns().size(); ++c) {
    if (reads(s.prefix, rel.columns()[c].name)) s.rel_cols.push_back(c);
  }
  for (size_t d = 0; d < dst.columns().size(); ++d) {
    if (reads(extend.dst_node_var, dst.columns()[d].name)) s.dst_cols.push_back(d);
  }
  s.with_edge_id = !extend.rel_var.empty() && reads(s.prefix, "_id");
  s.with_dst_id = reads(extend.dst_node_var, "_id");
  // Edges some transaction has not yet made visible to everyone are read
  // through the snapshot, list by list; otherwise the adjacency is read in
  // place (and indexed by offset for large inputs).
  s.versioned = rel.edge_versions() != nullptr && snapshot != nullptr && snapshot->view != nullptr;
  ExtendStream stream;
  stream.state_ = std::move(state);
  return stream;
}

double ExtendStream::State::expected_degree() const {
  // The mean length of the lists walked (nodes without one left out);
  // none while edges are read through the snapshot.
  if (versioned) return 0.0;
  const auto mean = [](const AdjacencyLists& lists) {
    return lists.empty() ? 0.0 : static_cast<double>(lists.entry_count()) / static_cast<double>(lists.size());
  };
  return (fwd ? mean(rel->forward()) : 0.0) + (bwd ? mean(rel->backward()) : 0.0);
}

ExecResult<void> ExtendStream::State::grow(uint64_t chunk_rows) {
  seen_rows += chunk_rows;
  // The destination predicate over the whole table once the input covers
  // much of it; else per chunk over its candidates.
  const auto share = static_cast<double>(dst->num_rows() / 8);
  if (extend.dst_predicate && !per_table &&
      (static_cast<double>(seen_rows) >= share || static_cast<double>(tested_rows) >= share ||
       static_cast<double>(seen_rows) * expected_degree() >= share)) {
    // Group by group, so that a group's cells may be read in place.
    const uint64_t n = dst->num_rows();
    table_passes.clear();
    table_passes.reserve(n);
    std::vector<uint64_t> offsets;
    for (uint64_t start = 0; start < n;) {
      const uint64_t end = std::min(n, (start / kNodeGroupCapacity + 1) * kNodeGroupCapacity);
      offsets.resize(end - start);
      std::iota(offsets.begin(), offsets.end(), start);
      auto passes = destination_passes(extend, *dst, offsets, evaluator, snapshot);
      if (!passes) return std::unexpected(std::move(passes.error()));
      table_passes.insert(table_passes.end(), passes->begin(), passes->end());
      start = end;
    }
    per_table = true;
  }
  if (!versioned) {
    if (fwd && (!forward || !forward->dense())) forward.emplace(rel->forward(), seen_rows);
    if (bwd && (!backward || !backward->dense())) backward.emplace(rel->backward(), seen_rows);
  }
  return {};
}

// The matches gathered so far for `chunk` as one output chunk.
ExecResult<void> ExtendStream::State::flush(const DataChunk& chunk, bool per_candidate, bool with_rows,
                                            const ExtendStream::Consumer& out) {
  if (per_candidate && !nbrs.empty()) {
    candidates.assign(nbrs.begin(), nbrs.end());
    tested_rows += candidates.size();
    auto passes = destination_passes(extend, *dst, candidates, evaluator, snapshot);
    if (!passes) return std::unexpected(std::move(passes.error()));
    size_t kept = 0;
    for (size_t i = 0; i < nbrs.size(); ++i) {
      if ((*passes)[i] == 0) continue;
      if (with_rows) rows[kept] = rows[i];
      nbrs[kept] = nbrs[i];
      edges[kept] = edges[i];
      ++kept;
    }
    if (with_rows) rows.resize(kept);
    nbrs.resize(kept);
    edges.resize(kept);
  }
  if (extend.degree_column) {
    // The matches come grouped by input row, in row order.
    degree_rows.clear();
    degree_counts.clear();
    for (uint32_t row : rows) {
      if (degree_rows.empty() || degree_rows.back() != row) {
        degree_rows.push_back(row);
        degree_counts.push_back(0);
      }
      ++degree_counts.back();
    }
    auto built = degree_chunk(chunk, kept_inputs, degree_rows, degree_counts, *extend.degree_column);
    if (!built) return std::unexpected(std::move(built.error()));
    return out(std::move(*built));
  }

  ColumnSet cols;
  if (kept_inputs.size() == chunk.num_columns()) {
    if (auto ok = gather_input(chunk, rows, cols); !ok) return std::unexpected(ok.error());
  } else if (!kept_inputs.empty()) {
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    for (size_t i : kept_inputs) {
      arrays.push_back(chunk.column(i));
      types.push_back(chunk.column_type(i));
      names.push_back(output_field_name(chunk, i));
    }
    DataChunk kept(std::move(arrays), std::move(types));
    kept.set_field_names(std::move(names));
    if (auto ok = gather_input(kept, rows, cols); !ok) return std::unexpected(ok.error());
  }
  add_rel_columns(*rel, prefix, edges, {}, rel_cols, cols, snapshot);
  if (with_edge_id) cols.add(int64_column(edges), PhysicalType::Int64, fmt::format("{}._id", prefix));
  cells.resize(nbrs.size());
  for (size_t d : dst_cols) {
    if (nbrs.empty()) {
      cols.add(declared_empty(dst->columns()[d]), fmt::format("{}.{}", extend.dst_node_var, dst->columns()[d].name));
      continue;
    }
    for (size_t i = 0; i < nbrs.size(); ++i) cells[i] = node_cell(*dst, static_cast<uint64_t>(nbrs[i]), d, snapshot);
    cols.add(values_to_column(cells), fmt::format("{}.{}", extend.dst_node_var, dst->columns()[d].name));
  }
  if (with_dst_id) cols.add(int64_column(nbrs), PhysicalType::Int64, fmt::format("{}._id", extend.dst_node_var));
  return out(std::move(cols).into_chunk(edges.size()));
}

template <typename Counts>
ExecResult<void> ExtendStream::State::run_degrees(const DataChunk& chunk, size_t id_col, const Counts& counts,
                                                 const ExtendStream::Consumer& out) {
  const std::vector<uint32_t>* out_degrees = forward ? &forward->degrees(counts) : nullptr;
  const std::vector<uint32_t>* in_degrees = backward ? &backward->degrees(counts) : nullptr;
  degree_rows.clear();
  degree_counts.clear();
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    auto src = read_offset(chunk, id_col, r);
    if (!src) continue;
    int64_t n = 0;
    for (const auto* degrees : {out_degrees, in_degrees}) {
      if (degrees != nullptr && *src < degrees->size()) n += (*degrees)[*src];
    }
    if (n == 0) continue;
    degree_rows.push_back(static_cast<uint32_t>(r));
    degree_counts.push_back(n);
  }
  auto built = degree_chunk(chunk, kept_inputs, degree_rows, degree_counts, *extend.degree_column);
  if (!built) return std::unexpected(std::move(built.error()));
  return out(std::move(*built));
}

template <typename Counts>
uint64_t ExtendStream::State::count_from_degrees(const DataChunk& chunk, size_t id_col, const Counts& counts) {
  const std::vector<uint32_t>* out_degrees = forward ? &forward->degrees(counts) : nullptr;
  const std::vector<uint32_t>* in_degrees = backward ? &backward->degrees(counts) : nullptr;
  uint64_t matches = 0;
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    auto src = read_offset(chunk, id_col, r);
    if (!src) continue;
    for (const auto* degrees : {out_degrees, in_degrees}) {
      if (degrees != nullptr && *src < degrees->size()) matches += (*degrees)[*src];
    }
  }
  return matches;
}

ExecResult<void> ExtendStream::State::run(const DataChunk& chunk, const ExtendStream::Consumer& out) {
  auto found = bound_id.in(chunk, extend.bound_node_at, "Extend");
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<size_t> id_col = *found;
  if (!id_col) {
    return std::unexpected(execution_error(fmt::format("Bound node variable {} not found in Extend input. Available fields: {}",
                                                       extend.bound_node_var, field_list_text(chunk))));
  }
  if (auto grown = grow(chunk.num_rows()); !grown) return grown;
  const NodeTable& dst_table = *dst;
  if (carried_layout.changed(chunk)) {
    kept_inputs.clear();
    for (size_t i = 0; i < chunk.num_columns(); ++i) {
      if (reads_field(demand, output_field_name(chunk, i))) kept_inputs.push_back(i);
    }
  }
  const bool degrees_only = extend.degree_column.has_value();
  const bool per_candidate = extend.dst_predicate && !per_table;
  // Candidates tested one by one are collected before they are counted.
  const bool count_only = !degrees_only && kept_inputs.empty() && rel_cols.empty() && dst_cols.empty() &&
                          !with_edge_id && !with_dst_id && !per_candidate;
  rows.clear();
  nbrs.clear();
  edges.clear();
  // Input rows are listed only when input columns are carried (or
  // matches are counted per row), neighbours only when read or tested.
  const bool with_rows = degrees_only || !kept_inputs.empty();
  const bool with_nbrs = per_candidate || with_dst_id || !dst_cols.empty();
  // Rows of one input row's count stay in one piece; other matches are
  // handed on in pieces of at most `piece_rows`.
  const bool in_pieces = !count_only && !degrees_only;
  uint64_t matches = 0;
  bool gave = false;
  ExecResult<void> flushed;
  const auto add_matches = [&](uint32_t row, List list) {
    for (const auto& [nbr, edge] : list) {
      if (nbr >= dst_table.num_rows()) continue;  // an endpoint the table does not hold
      if (per_table && table_passes[nbr] == 0) continue;
      ++matches;
      if (count_only) continue;
      if (with_rows) rows.push_back(row);
      if (with_nbrs) nbrs.push_back(static_cast<int64_t>(nbr));
      edges.push_back(static_cast<int64_t>(edge));
      if (in_pieces && edges.size() >= piece_rows) {
        flushed = flush(chunk, per_candidate, with_rows, out);
        gave = true;
        rows.clear();
        nbrs.clear();
        edges.clear();
        if (!flushed) return false;
      }
    }
    return true;
  };
  const auto counts = [&](uint64_t nbr) {
    return nbr < dst_table.num_rows() && (!per_table || table_passes[nbr] != 0);
  };
  const bool dense = !versioned && (!forward || forward->dense()) && (!backward || backward->dense());
  if (degrees_only && dense && !per_candidate) return run_degrees(chunk, *id_col, counts, out);
  if (count_only && dense) return out(ColumnSet{}.into_chunk(count_from_degrees(chunk, *id_col, counts)));
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    auto src = read_offset(chunk, *id_col, r);
    if (!src) continue;
    const auto row = static_cast<uint32_t>(r);
    bool going = true;
    if (versioned) {
      if (fwd) going = add_matches(row, visible_list(*rel, true, *src, snapshot, scratch));
      if (going && bwd) going = add_matches(row, visible_list(*rel, false, *src, snapshot, scratch));
    } else {
      if (forward) going = add_matches(row, forward->find(*src));
      if (going && backward) going = add_matches(row, backward->find(*src));
    }
    if (!going) return flushed;
  }
  if (count_only) return out(ColumnSet{}.into_chunk(matches));
  // The last piece; a chunk that gave nothing yet still gives its columns.
  if (!edges.empty() || !gave) return flush(chunk, per_candidate, with_rows, out);
  return {};
}

ExecResult<void> ExtendStream::run(const DataChunk& chunk, const Consumer& out) { return state_->run(chunk, out); }

ExecResult<void> ExtendStream::expect_rows(uint64_t input_rows) {
  auto grown = state_->grow(input_rows);
  // The chunks still count as they run; the helpers made stay.
  state_->seen_rows = 0;
  return grown;
}

ExecResult<Chunks> execute_extend(const planner::LogicalExtend& extend, const TableRegistry& tables, Chunks input,
                                  const Snapshot* snapshot, const ColumnDemand* demand,
                                  const ExpressionEvaluator* evaluator) {
  // Input without rows still gives the step's columns, without rows.
  input = rows_or_shape(std::move(input));
  if (input.empty()) return input;
  // One output chunk per input chunk.
  auto stream = ExtendStream::open(extend, tables, snapshot, demand, evaluator, std::numeric_limits<uint64_t>::max());
  if (!stream) return std::unexpected(std::move(stream.error()));
  // The table-wide helpers are sized by the whole input at once.
  uint64_t input_rows = 0;
  for (const DataChunk& chunk : input) input_rows += chunk.num_rows();
  if (auto grown = stream->expect_rows(input_rows); !grown) return std::unexpected(std::move(grown.error()));
  Chunks out;
  out.reserve(input.size());
  const ExtendStream::Consumer keep = [&out](DataChunk chunk) -> ExecResult<void> {
    out.push_back(std::move(chunk));
    return {};
  };
  for (const DataChunk& chunk : input) {
    if (auto ran = stream->run(chunk, keep); !ran) return std::unexpected(std::move(ran.error()));
  }
  return out;
}

ExecResult<uint64_t> count_extend_matches(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                          std::span<const uint64_t> bound, const Snapshot* snapshot) {
  auto rel_guard = tables.rel_table(extend.rel_table_id);
  if (!rel_guard) return std::unexpected(execution_error(fmt::format("Rel table {} not found", extend.rel_table_name)));
  auto dst_guard = tables.node_table(extend.dst_table_id);
  if (!dst_guard) return std::unexpected(execution_error(fmt::format("Node table {} not found", extend.dst_table_name)));
  return count_extend_matches_in(extend, **rel_guard, **dst_guard, bound, snapshot);
}

uint64_t count_extend_matches_in(const planner::LogicalExtend& extend, const RelTable& rel, const NodeTable& dst,
                                 std::span<const uint64_t> bound, const Snapshot* snapshot) {
  const auto [fwd, bwd] = walked_directions(extend, rel, dst);
  const uint64_t dst_rows = dst.num_rows();
  Pairs scratch;
  uint64_t matches = 0;
  for (const uint64_t node : bound) {
    for (const bool forward : {true, false}) {
      if (!(forward ? fwd : bwd)) continue;
      // An endpoint the table does not hold is no match, as in the step.
      for (const auto& pair : visible_list(rel, forward, node, snapshot, scratch)) matches += pair.first < dst_rows ? 1 : 0;
    }
  }
  return matches;
}

}  // namespace tolv::processor
