// OptionalExtend: a MATCH step that keeps every input row, with null edge
// columns where the row's node has no matching edge.
#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/extend_parts.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::Direction;
using extend_parts::add_rel_columns;
using extend_parts::all_columns;
using extend_parts::Pairs;
using extend_parts::rel_prefix;
using extend_parts::visible_list;

}  // namespace

// The stream's working state: `open` fills the settings once and `run` uses them for each chunk.
// `rows`, `edges` and `found` run in parallel, one entry for each output row of the current piece,
// and are always extended and cleared together. The guard is held as long as the state lives, so
// the edge lists can be read between chunks without taking it again.
struct OptionalExtendStream::State {
  const planner::LogicalOptionalExtend* extend = nullptr;
  std::optional<ReadGuard<RelTable>> rel_guard;
  const Snapshot* snapshot = nullptr;
  uint64_t piece_rows = 0;
  std::string prefix;
  bool fwd = true;
  bool bwd = false;
  std::vector<size_t> rel_cols;
  // The current piece: input rows, edges and whether each found one.
  std::vector<uint32_t> rows;
  std::vector<int64_t> edges;
  std::vector<uint8_t> found;
  Pairs scratch;
  // The source's and the bound destination's id columns (at their placed
  // positions, else found by name).
  IdColumn src_id, dst_id;

  // Turns the collected entries into one chunk: the input columns repeated by row index, the
  // edge's columns, then its id. With the prefix `r` the id column is `r._id`, and it is null
  // where `found` is 0.
  ExecResult<void> flush(const DataChunk& chunk, const OptionalExtendStream::Consumer& out) {
    const RelTable& rel = **rel_guard;
    ColumnSet cols;
    if (auto ok = gather_input(chunk, rows, cols); !ok) return std::unexpected(ok.error());
    add_rel_columns(rel, prefix, edges, found, rel_cols, cols, snapshot);
    cols.add(nullable_int64_column(edges, found), PhysicalType::Int64, fmt::format("{}._id", prefix));
    DataChunk piece = std::move(cols).into_chunk(rows.size());
    // Cleared only after `into_chunk` has read the row count, and before the piece is handed on,
    // so the next piece starts empty.
    rows.clear();
    edges.clear();
    found.clear();
    return out(std::move(piece));
  }

  ExecResult<void> run(const DataChunk& chunk, const OptionalExtendStream::Consumer& out);
};

ExecResult<void> OptionalExtendStream::State::run(const DataChunk& chunk, const OptionalExtendStream::Consumer& out) {
  // With neither rows nor columns there is no id column to find, and the lookup below would fail.
  // A chunk that has columns but no rows goes on and gives its output columns.
  if (chunk.num_rows() == 0 && chunk.num_columns() == 0) return out(DataChunk(chunk));
  const RelTable& rel = **rel_guard;
  const auto missing = [](const std::string& var, const DataChunk& c) {
    return std::unexpected(execution_error(fmt::format("Node variable {} not found in OptionalExtend input. Available fields: {}",
                                                       var, field_list_text(c))));
  };
  // Two failures are kept apart: an error from the lookup itself, and an empty result, which means
  // the variable has no column in this chunk.
  auto src_col = src_id.in(chunk, extend->src_node_at, "OptionalExtend");
  if (!src_col) return std::unexpected(std::move(src_col.error()));
  if (!*src_col) return missing(extend->src_node_var, chunk);
  std::optional<size_t> dst_col;
  if (!extend->dst_node_var.empty()) {
    auto found = dst_id.in(chunk, extend->dst_node_at, "OptionalExtend");
    if (!found) return std::unexpected(std::move(found.error()));
    dst_col = *found;
    if (!dst_col) return missing(extend->dst_node_var, chunk);
  }
  // A `flush` that failed while gathering returns before it clears, so leftovers of an earlier
  // call are dropped here.
  rows.clear();
  edges.clear();
  found.clear();
  bool gave = false;
  // Adds one output row; a full piece goes on (a node's list is cut too).
  const auto add = [&](uint32_t row, uint64_t edge, bool is_match) -> ExecResult<void> {
    rows.push_back(row);
    edges.push_back(static_cast<int64_t>(edge));
    found.push_back(is_match ? 1 : 0);
    // With `piece_rows` 2, a node with 5 edges gives two full pieces here and leaves one row for
    // the end of the chunk.
    if (rows.size() < piece_rows) return {};
    gave = true;
    return flush(chunk, out);
  };
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    const auto row = static_cast<uint32_t>(r);
    bool matched = false;
    const auto take = [&](uint64_t edge) -> ExecResult<void> {
      matched = true;
      return add(row, edge, true);
    };
    // A null source, or a null bound destination, takes no edge, so the row falls through to the
    // unmatched case below.
    auto src = read_offset(chunk, **src_col, r);
    if (src && dst_col) {
      // Destination bound: the first edge joining the two, forward first.
      if (auto dst = read_offset(chunk, *dst_col, r)) {
        for (const bool forward : {true, false}) {
          // Skips a direction the step does not ask for, and the backward list once the forward
          // one gave an edge.
          if ((forward ? !fwd : !bwd) || matched) continue;
          for (const auto& [nbr, edge] : visible_list(rel, forward, *src, snapshot, scratch)) {
            if (nbr == *dst) {
              if (auto ok = take(edge); !ok) return ok;
              break;
            }
          }
        }
      }
    } else if (src) {
      if (fwd) {
        for (const auto& pair : visible_list(rel, true, *src, snapshot, scratch)) {
          if (auto ok = take(pair.second); !ok) return ok;
        }
      }
      if (bwd) {
        // A self-loop is in both lists of its node: the forward pass took it.
        for (const auto& [other, edge] : visible_list(rel, false, *src, snapshot, scratch)) {
          // A right-to-left step has no forward pass, so there the loop is kept.
          if (fwd && other == *src) continue;
          if (auto ok = take(edge); !ok) return ok;
        }
      }
    }
    if (!matched) {
      // The edge 0 is only a filler that keeps the lists the same length; the flag makes the
      // columns null.
      if (auto ok = add(row, 0, false); !ok) return ok;
    }
  }
  // Gives the rest of the chunk. If no piece went out, an empty one still carries the columns; if
  // the rows filled the last piece exactly, no empty piece follows.
  if (!rows.empty() || !gave) return flush(chunk, out);
  return {};
}

// Defaulted here and not in the header, because destroying the owned `State` needs its full
// definition.
OptionalExtendStream::OptionalExtendStream() = default;
OptionalExtendStream::~OptionalExtendStream() = default;
OptionalExtendStream::OptionalExtendStream(OptionalExtendStream&&) noexcept = default;
OptionalExtendStream& OptionalExtendStream::operator=(OptionalExtendStream&&) noexcept = default;

ExecResult<OptionalExtendStream> OptionalExtendStream::open(const planner::LogicalOptionalExtend& extend,
                                                            const TableRegistry& tables, const Snapshot* snapshot,
                                                            uint64_t piece_rows) {
  auto rel_guard = tables.rel_table(extend.rel_table_id);
  if (!rel_guard) return std::unexpected(execution_error(fmt::format("Rel table {} not found", extend.rel_table_name)));
  OptionalExtendStream stream;
  stream.state_ = std::make_unique<State>();
  State& s = *stream.state_;
  // The plan's record and the snapshot are kept as pointers, so both must outlive the stream.
  s.extend = &extend;
  s.src_id = IdColumn(extend.src_node_var);
  if (!extend.dst_node_var.empty()) s.dst_id = IdColumn(extend.dst_node_var);
  // Read before the guard is moved into the state on the next line.
  s.rel_cols = all_columns(**rel_guard);
  s.rel_guard.emplace(std::move(*rel_guard));
  s.snapshot = snapshot;
  s.piece_rows = std::max<uint64_t>(piece_rows, 1);
  s.prefix = rel_prefix(extend.rel_var, extend.rel_table_name);
  // Left to right sets only `fwd`, right to left only `bwd`, and any other direction sets both.
  s.fwd = extend.direction != Direction::RightToLeft;
  s.bwd = extend.direction != Direction::LeftToRight;
  return stream;
}

// Needs a stream that came from `open`; a default-made or moved-from one has no state.
ExecResult<void> OptionalExtendStream::run(const DataChunk& chunk, const Consumer& out) {
  return state_->run(chunk, out);
}

ExecResult<Chunks> execute_optional_extend(const planner::LogicalOptionalExtend& extend, const TableRegistry& tables,
                                           Chunks input, const Snapshot* snapshot) {
  input = rows_or_shape(std::move(input));
  // No chunks in means none out, and the rel table is not looked up, so a missing table is no
  // error here.
  if (input.empty()) return input;
  // With no limit on a piece, each input chunk gives one output chunk: three rows with 2, 0 and 1
  // edges come out as one chunk of 4 rows.
  auto stream = OptionalExtendStream::open(extend, tables, snapshot, std::numeric_limits<uint64_t>::max());
  if (!stream) return std::unexpected(std::move(stream.error()));
  Chunks out;
  out.reserve(input.size());
  const OptionalExtendStream::Consumer keep = [&out](DataChunk chunk) -> ExecResult<void> {
    out.push_back(std::move(chunk));
    return {};
  };
  for (const DataChunk& chunk : input) {
    if (auto ok = stream->run(chunk, keep); !ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

}  // namespace tolv::processor
