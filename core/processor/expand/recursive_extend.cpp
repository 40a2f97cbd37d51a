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
#include "core/processor/chunk_take.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/recursive_extend_parts.h"
#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::ExtendDirection;
using walk_parts::append_rows;
using walk_parts::build_chunk;
using walk_parts::kNone;
using walk_parts::Names;
using walk_parts::output_names;
using walk_parts::Rows;
using walk_parts::Search;
using walk_parts::TargetColumns;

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

}  // namespace

// The input columns a walk reads by variable, each at the position the
// plan decided for it, else found once per input layout: the source's and a bound target's ids, the head node's id and the
// head edge's index (a step's "{e}._id") or one-edge path ("{e}._rels").
// Outside the unnamed namespace: the walk state, declared in the header,
// holds one.
struct InputIds {
  // The ids only some walks read (a bound destination, a path head), apart:
  // kept inline they made the stream's state too large (see `State`).
  struct Others {
    IdColumn target, head_node, head_edge, head_path;
  };
  IdColumn source;
  std::unique_ptr<Others> others;

  explicit InputIds(const planner::LogicalRecursiveExtend& s) : source(s.source_var) {
    if (!s.bound_target_var && !s.head_node_var && !s.head_edge_var) return;
    others = std::make_unique<Others>();
    if (s.bound_target_var) others->target = IdColumn(*s.bound_target_var);
    if (s.head_node_var) others->head_node = IdColumn(*s.head_node_var);
    if (s.head_edge_var) {
      others->head_edge = IdColumn(*s.head_edge_var);
      others->head_path = IdColumn(*s.head_edge_var, "._rels");
    }
  }
};

namespace {

ExecResult<std::optional<HeadColumns>> head_columns(const planner::LogicalRecursiveExtend& s, InputIds& ids,
                                                    const DataChunk& chunk) {
  if (!s.head_node_var || !s.head_edge_var) return std::nullopt;
  constexpr std::string_view kReader = "RecursiveExtend";
  auto node = ids.others->head_node.in(chunk, s.head_node_at, kReader);
  if (!node) return std::unexpected(std::move(node.error()));
  // The step's edge id, else the one-edge path; a placed path means the
  // input has no edge id column.
  ExecResult<std::optional<size_t>> edge = std::optional<size_t>{};
  if (!s.head_path_at) edge = ids.others->head_edge.in(chunk, s.head_edge_at, kReader);
  if (!edge) return std::unexpected(std::move(edge.error()));
  bool edge_is_list = false;
  if (!*edge) {
    edge = ids.others->head_path.in(chunk, s.head_path_at, kReader);
    if (!edge) return std::unexpected(std::move(edge.error()));
    edge_is_list = true;
  }
  if (!*node || !*edge) {
    return std::unexpected(execution_error(fmt::format(
        "Path head {} / {} not found in RecursiveExtend input. Available fields: {}", *s.head_node_var,
        *s.head_edge_var, field_list_text(chunk))));
  }
  return HeadColumns{**node, **edge, edge_is_list};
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
  // The search stops at the pinned key's node (`gives_only_key_rows`).
  bool key_rows_only = false;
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
  ExecResult<void> run_from_every_node(const RecursiveExtendStream::Consumer& out);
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
      if (const auto* c = reached->key_literal->as<binder::BoundExpr::Constant>()) given = c->value;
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
            const auto type = static_cast<LogicalType>(table.columns()[*pk].logical_type);
            key_rows_only = given->kind() == ValueKind::Int64
                                ? type == LogicalType::Int64 || type == LogicalType::Serial
                                : given->kind() == ValueKind::String && type == LogicalType::String;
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

// A walk with no source column searches from every node with edges, once.
ExecResult<void> RecursiveExtendStream::State::run_from_every_node(const RecursiveExtendStream::Consumer& out) {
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
  if (from_every_node && *from_every_node) return run_from_every_node(out);
  auto source = ids.source.in(chunk, settings.source_at, "RecursiveExtend");
  if (!source) return std::unexpected(std::move(source.error()));
  const std::optional<size_t> id_col = *source;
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
  if (settings.bound_target_var) {
    auto target = ids.others->target.in(chunk, settings.bound_target_at, "RecursiveExtend");
    if (!target) return std::unexpected(std::move(target.error()));
    target_col = *target;
  }
  const SourceColumns sources{*id_col, *head, target_col};
  const uint64_t table = source_table(*g, settings);
  const uint64_t n = chunk.num_rows();
  bool gave = false;
  if (!searchable) return flush(&chunk, out);
  if (pool == nullptr || pool->num_threads() < 2 || n < kParallelSources) {
    // One source's walks are not cut: a piece goes on once it is full. The
    // call holds one reference (what it reads lies in `piece`), so the
    // function keeps it in place instead of allocating.
    struct Piece {
      State* state;
      const DataChunk* chunk;
      const RecursiveExtendStream::Consumer* out;
      bool* gave;
    } piece{this, &chunk, &out, &gave};
    const std::function<ExecResult<void>()> full = [&piece]() -> ExecResult<void> {
      *piece.gave = true;
      return piece.state->flush(piece.chunk, *piece.out);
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
  // A point query opens a stream per run: a block of 1 KB or more is served
  // from the allocator's large bins, and asking for one first sweeps every
  // freed small block back together (a measurable share of a pair query).
  static_assert(sizeof(State) <= 1000, "the walk stream's state must stay under 1 KB");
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

bool RecursiveExtendStream::gives_only_key_rows() const { return state_->key_rows_only; }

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
