/*
 * Joins probe rows with several build sides on one shared id, in the manner of a multi-way hash
 * join. The id positions are settled first, by name or from the plan, and intersect_results then
 * takes them as given. It indexes each build side by id hash, walks the probe rows in order and
 * records every surviving combination as row positions only. Cells are copied at the end, column
 * by column, from those position lists. The side tables point into the caller's chunks, so these
 * must stay alive and unchanged during the call.
 */
#include "core/processor/expand/intersect.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/expand/chunk_gather.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/plan_fields.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

// The node the first key reads: a variable, or the object of a property of
// one.
std::optional<std::string> key_variable(std::span<const binder::BoundExprHandle> exprs) {
  using B = binder::BoundExpr;
  // Later key expressions are ignored; an empty list or a first key of another shape gives no
  // variable, which id_index turns into UINT32_MAX.
  if (exprs.empty()) return std::nullopt;
  const B* e = exprs.front().get();
  if (e->is<B::PropertyRef>()) e = &e->children.front();
  if (const auto* v = e->as<B::ColumnRef>()) return v->name;
  return std::nullopt;
}

// The position of "{var}._id" in a side's names (its first chunk's, as
// wide as the side); none (UINT32_MAX, a column no chunk has) without it.
uint32_t id_index(const Chunks* chunks, const std::optional<std::string>& var) {
  if (!var || chunks == nullptr || chunks->empty()) return UINT32_MAX;
  const auto at = chunks->front().find_field(*var + "._id");
  return at ? static_cast<uint32_t>(*at) : UINT32_MAX;
}

// One side's rows by id: chains of positions per hash, in build order.
struct SideTable {
  const Chunks* chunks = nullptr;
  size_t width = 0;
  absl::flat_hash_map<size_t, std::pair<uint32_t, uint32_t>> head_tail;  // hash -> first, last entry
  std::vector<ChunkRow> rows;
  std::vector<uint32_t> next;

  // Appends at the tail, which keeps build order without walking the chain. Adding hashes h, k, h
  // makes entries 0, 1, 2: head_tail[h] ends as (0, 2), next[0] is 2 and next[2] is UINT32_MAX.
  void add(size_t hash, ChunkRow row) {
    const auto entry = static_cast<uint32_t>(rows.size());
    rows.push_back(row);
    next.push_back(UINT32_MAX);
    auto [it, inserted] = head_tail.try_emplace(hash, entry, entry);
    if (!inserted) {
      next[it->second.second] = entry;
      it->second.second = entry;
    }
  }
};

// The width test matters beyond the id: a recorded row is later gathered for every column of its
// side, so its chunk must have them all. An id of UINT32_MAX fails the last test for every chunk.
bool readable(const DataChunk& chunk, size_t width, uint32_t id) {
  return chunk.num_rows() > 0 && chunk.num_columns() >= width && chunk.num_columns() > id;
}

}  // namespace

IdColumns find_id_column(std::span<const binder::BoundExprHandle> build_key_exprs, const Chunks& probe,
                         const std::vector<Chunks>& build_sides) {
  const auto var = key_variable(build_key_exprs);
  return {id_index(&probe, var), id_index(build_sides.empty() ? nullptr : &build_sides.front(), var)};
}

namespace {

// One side's id column: at `placed` when its first chunk holds that many
// columns, else by name.
ExecResult<uint32_t> side_id_column(std::optional<uint32_t> placed, const Chunks* chunks,
                                    const std::optional<std::string>& var) {
  // A planned position is used only if the first chunk reaches it: position 5 in a chunk of 3
  // columns falls back to the name search.
  if (!placed || chunks == nullptr || chunks->empty() || *placed >= chunks->front().num_columns()) {
    return id_index(chunks, var);
  }
  // A name that is not found gives UINT32_MAX, which differs from the placed position and so fails
  // the check too.
  if (plan_fields_checked() && id_index(chunks, var) != *placed) {
    const DataChunk& first = chunks->front();
    return std::unexpected(execution_error(
        fmt::format("Internal error: the column {}._id of Intersect is placed at column {} where the input has [{}]",
                    var.value_or(""), *placed, fmt::join(first.field_names(), ", "))));
  }
  return *placed;
}

}  // namespace

ExecResult<IdColumns> intersect_id_columns(const planner::LogicalIntersect& op, const Chunks& probe,
                                           const std::vector<Chunks>& build_sides) {
  const auto var = key_variable(op.build_key_exprs);
  auto probe_at = side_id_column(op.probe_id_at, &probe, var);
  if (!probe_at) return std::unexpected(std::move(probe_at.error()));
  // One position serves all build sides, so only the first side is looked at.
  auto build_at = side_id_column(op.build_id_at, build_sides.empty() ? nullptr : &build_sides.front(), var);
  if (!build_at) return std::unexpected(std::move(build_at.error()));
  return IdColumns{*probe_at, *build_at};
}

ExecResult<Chunks> intersect_results(IdColumns ids, const std::vector<Chunks>& build_sides, const Chunks& probe) {
  if (probe.empty()) return Chunks{};
  std::vector<SideTable> sides(build_sides.size());
  for (size_t s = 0; s < build_sides.size(); ++s) {
    SideTable& side = sides[s];
    side.chunks = &build_sides[s];
    // Without a first chunk there are no names or width to shape the output, so the result has no
    // chunk at all, unlike a side that merely has no usable row.
    if (build_sides[s].empty()) return Chunks{};
    side.width = build_sides[s].front().num_columns();
    for (size_t c = 0; c < build_sides[s].size(); ++c) {
      const DataChunk& chunk = build_sides[s][c];
      if (!readable(chunk, side.width, ids.build)) continue;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        auto v = chunk.get_value(ids.build, r);
        // Leaving nulls out here and in the probe loop keeps a null id from matching another null.
        if (!v || v->is_null()) continue;
        side.add(v->hash(), {static_cast<uint32_t>(c), static_cast<uint32_t>(r)});
      }
    }
  }
  // A side without rows leaves no match; the output still names its columns.
  bool searchable = true;
  // When false, the probe loop is skipped and the position lists stay empty, so the gathering
  // below yields columns without rows.
  for (const SideTable& side : sides) searchable = searchable && !side.rows.empty();

  const size_t probe_width = probe.front().num_columns();
  std::vector<ChunkRow> probe_rows;
  // Each list in side_rows grows in step with probe_rows: index n in all of them describes output
  // row n.
  std::vector<std::vector<ChunkRow>> side_rows(sides.size());
  std::vector<std::vector<uint32_t>> matches(sides.size());
  std::vector<size_t> pick(sides.size());
  for (size_t c = 0; searchable && c < probe.size(); ++c) {
    const DataChunk& chunk = probe[c];
    if (!readable(chunk, probe_width, ids.probe)) continue;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto v = chunk.get_value(ids.probe, r);
      if (!v || v->is_null()) continue;
      const size_t hash = v->hash();
      bool all = true;
      for (size_t s = 0; s < sides.size() && all; ++s) {
        // The lists are reused between probe rows. After a side without a match the later ones
        // keep old entries, which are not read because the row is skipped.
        matches[s].clear();
        auto it = sides[s].head_tail.find(hash);
        for (uint32_t e = it == sides[s].head_tail.end() ? UINT32_MAX : it->second.first; e != UINT32_MAX;
             e = sides[s].next[e]) {
          const ChunkRow& at = sides[s].rows[e];
          auto candidate = (*sides[s].chunks)[at.chunk].get_value(ids.build, at.row);
          // Equal hashes only nominate a candidate; this comparison drops collisions.
          if (candidate && values_eq(*candidate, *v)) matches[s].push_back(e);
        }
        all = !matches[s].empty();
      }
      if (!all) continue;
      // Odometer over the match lists, the last side turning fastest.
      std::fill(pick.begin(), pick.end(), 0);
      while (true) {
        probe_rows.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r)});
        for (size_t s = 0; s < sides.size(); ++s) side_rows[s].push_back(sides[s].rows[matches[s][pick[s]]]);
        // With match lists of sizes 2 and 3, pick runs (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). A
        // wheel that reaches its size returns to 0 and carries to the side before it; s reaches 0
        // once the first wheel wraps, ending the loop. With no build sides s starts at 0, so the
        // probe row is given once.
        size_t s = sides.size();
        while (s > 0 && ++pick[s - 1] == matches[s - 1].size()) pick[--s] = 0;
        if (s == 0) break;
      }
    }
  }

  ColumnSet cols;
  // Probe columns come before those of the sides, and repeated names are not merged: each side
  // contributes its own id column as well.
  for (size_t i = 0; i < probe_width; ++i) {
    auto column = gather_column(probe, i, probe_rows);
    if (!column) return std::unexpected(column.error());
    cols.add(std::move(*column), output_field_name(probe.front(), i));
  }
  for (size_t s = 0; s < sides.size(); ++s) {
    for (size_t i = 0; i < sides[s].width; ++i) {
      auto column = gather_column(*sides[s].chunks, i, side_rows[s]);
      if (!column) return std::unexpected(column.error());
      cols.add(std::move(*column), output_field_name(sides[s].chunks->front(), i));
    }
  }
  Chunks out;
  out.push_back(std::move(cols).into_chunk(probe_rows.size()));
  return out;
}

}  // namespace tolv::processor
