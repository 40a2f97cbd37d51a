#include "core/processor/scan/node_scan.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/task_system.h"
#include "core/processor/column_demand.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/fts/fts_scan.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/scan/key_lookup.h"
#include "core/processor/scan/row_selection.h"
#include "core/processor/scan/scan_conditions.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/storage/fail_point.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

// A cell of a built column that a snapshot reads from the group's
// before-images rather than from the stored chunk.
struct CellPatch {
  uint32_t pos = 0;
  uint32_t column = 0;
  Value before;
};

// A group of a plain scan: decided on its bits (row_selection.h), or row
// by row through the scan's rows. A group keeping before-images that the
// snapshot reads is decided on its bits only when the columns are built
// from copies of its chunks: `patches` are then the cells of the built
// columns that the copies take from the before-images.
struct ScannedGroup {
  const NodeGroup* group = nullptr;
  bool by_bits = false;
  bool versioned = false;
  RowBits bits{};
  std::vector<CellPatch> patches;
};

// For a group whose before-images `snapshot` may read, after its bits took
// the visible rows (`visible`) and the key's non-null test on the stored
// cells: the key test is taken again on the key's before-images, and the
// before-images of the built columns `wanted` of visible rows become
// `out.patches`. False (the group goes row by row) when a compared column
// of a visible row has one: the comparisons read the stored cells.
bool take_before_images(const NodeGroup& group, const Snapshot& snapshot, std::optional<size_t> pk,
                        std::span<const CellComparison> comparisons, std::span<const size_t> wanted,
                        const RowBits& visible, ScannedGroup& out) {
  bool decided = true;
  group.cell_versions()->for_each([&](uint64_t pos, size_t column, const CellVersions::Chain& chain) {
    if (!decided || pos >= kNodeGroupCapacity) return;
    const bool seen = ((visible[pos / 64] >> (pos % 64)) & 1) != 0;
    if (!seen) return;
    const Value* before = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (snapshot_counts(snapshot, it->txn)) break;
      before = &it->before;
    }
    if (before == nullptr) return;
    for (const CellComparison& c : comparisons) {
      if (c.column == column) decided = false;
    }
    if (pk && *pk == column) {
      const uint64_t bit = uint64_t{1} << (pos % 64);
      out.bits[pos / 64] = before->is_null() ? out.bits[pos / 64] & ~bit : out.bits[pos / 64] | bit;
    }
    if (std::find(wanted.begin(), wanted.end(), column) != wanted.end()) {
      out.patches.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(column), *before});
    }
  });
  if (!decided) out.patches.clear();
  return decided;
}

// Appends the rows set in `bits`, in position order.
void append_bit_rows(const NodeGroup* group, const RowBits& bits, std::vector<NodeRowRef>& out) {
  for (size_t w = 0; w < bits.size(); ++w) {
    uint64_t word = bits[w];
    const auto base = static_cast<uint32_t>(w * 64);
    if (word == ~uint64_t{0}) {
      for (uint32_t b = 0; b < 64; ++b) out.push_back({group, base + b});
      continue;
    }
    while (word != 0) {
      out.push_back({group, base + static_cast<uint32_t>(std::countr_zero(word))});
      word &= word - 1;
    }
  }
}

ExecResult<std::vector<uint64_t>> fts_document_ids(const planner::LogicalFtsScan& fts, OperatorContext& context) {
  // The full-text component's own call point (fts/fts_scan.h): catch-up,
  // scoring and the live-document test over the database's term cache.
  return fts_document_rows(fts, context);
}

// The visible rows named by document ids, in the ids' order (repeats kept).
std::vector<NodeRowRef> rows_of_ids(const NodeTable& table, std::span<const uint64_t> ids, const Snapshot& snapshot) {
  std::vector<NodeRowRef> all;
  for (const NodeGroup& group : table.node_groups()) append_visible_rows(group, snapshot, all);
  std::vector<int64_t> index_of(table.num_rows(), -1);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].offset() < index_of.size()) index_of[all[i].offset()] = static_cast<int64_t>(i);
  }
  std::vector<NodeRowRef> rows;
  for (uint64_t id : ids) {
    if (id < index_of.size() && index_of[id] >= 0) rows.push_back(all[static_cast<size_t>(index_of[id])]);
  }
  return rows;
}

// The rows of the keys a hash join on the key handed this scan, when they
// are all found; the hand-over is used up either way.
std::optional<std::vector<NodeRowRef>> join_key_rows_for(const planner::LogicalScanNode& scan,
                                                         const std::string& prefix, const NodeTable& table,
                                                         const Snapshot& snapshot, ExecutionContext& context) {
  if (!context.join_keys || context.join_keys->table_name != scan.table_name ||
      context.join_keys->variable != prefix) {
    return std::nullopt;
  }
  const std::vector<Value> keys = std::move(context.join_keys->keys);
  context.join_keys.reset();
  auto rows = rows_of_keys(table, keys, snapshot);
  if (rows) note_join_key_lookup();
  return rows;
}

// The column an item reads of the scanned variable `prefix`: `prefix.k`
// as a property reference or as one column name.
std::optional<std::string> projected_property(const binder::BoundExpr& e, const std::string& prefix) {
  if (const auto* p = e.as<binder::BoundExpr::PropertyRef>()) {
    const auto* v = e.children.front().as<binder::BoundExpr::ColumnRef>();
    if (v != nullptr && v->name == prefix) return p->key;
    return std::nullopt;
  }
  if (const auto* v = e.as<binder::BoundExpr::ColumnRef>()) {
    const size_t dot = v->name.rfind('.');
    if (dot != std::string::npos && dot == prefix.size() && v->name.compare(0, dot, prefix) == 0) {
      return v->name.substr(dot + 1);
    }
  }
  return std::nullopt;
}

// The table columns of a TopK's keys seen through the projection before it:
// each key names (as the TopK resolves it over the projection's output) an
// item that reads one column of the scanned variable. None otherwise, and
// when an item is a variable (a whole node stands for several columns).
std::optional<std::vector<size_t>> top_k_key_columns(const planner::LogicalProjection& projection,
                                                     const planner::LogicalTopK& top_k, const NodeTable& table,
                                                     const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& item : projection.expressions) {
    if (item.bound->is<binder::BoundExpr::ColumnRef>()) return std::nullopt;
    names.push_back(projection_column_name(item));
  }
  std::vector<size_t> out;
  for (const auto& [expression, ascending] : top_k.sort_keys) {
    const auto at = resolve_column_index(*expression, names);
    if (!at || *at >= names.size()) return std::nullopt;
    const auto property = projected_property(*projection.expressions[*at].bound, prefix);
    if (!property) return std::nullopt;
    const auto& columns = table.columns();
    const auto column = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == *property; });
    if (column == columns.end()) return std::nullopt;
    out.push_back(static_cast<size_t>(column - columns.begin()));
  }
  return out;
}

// The struct fields to build of each of `columns` (scan_column.h:
// StructFields): for a struct column that `demand` reads only through
// fields of its structs, those fields; every field otherwise.
struct StructFieldPicks {
  std::vector<std::vector<std::string>> names;  // one per struct column read by fields
  std::vector<StructFields> fields;             // one per column, empty when no column is
};

StructFieldPicks struct_field_picks(const ColumnDemand* demand, const NodeTable& table, const std::string& prefix,
                                    std::span<const size_t> columns) {
  StructFieldPicks out;
  if (demand == nullptr || demand->everything || demand->fields.empty()) return out;
  std::vector<std::optional<size_t>> at(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) {
    const StorageColumn& column = table.columns()[columns[k]];
    if (typed_chunk_kind(column.logical_type) != ValueKind::Struct) continue;
    if (auto fields = demand->struct_fields(prefix, column.name)) {
      at[k] = out.names.size();
      out.names.push_back(std::move(*fields));
    }
  }
  if (out.names.empty()) return out;
  out.fields.resize(columns.size(), nullptr);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (at[k]) out.fields[k] = &out.names[*at[k]];
  }
  return out;
}

// Whether every group's chunk of each of `columns` is typed for its
// declared kind and covers the group, so building those columns converts
// nothing and cannot fail on a cell (an interval can: its nanoseconds may
// overflow).
bool typed_for_declared_kinds(const NodeTable& table, std::span<const SelectedRows> groups,
                              std::span<const size_t> columns) {
  for (size_t c : columns) {
    const auto kind = declared_value_kind(table.columns()[c].logical_type);
    if (!kind || typed_chunk_kind(table.columns()[c].logical_type) != kind) return false;
    if (*kind == ValueKind::Interval) return false;
    for (const SelectedRows& g : groups) {
      const auto& chunks = g.group->chunks();
      if (c >= chunks.size() || !chunks[c].typed() || chunks[c].kind() != *kind ||
          chunks[c].size() < g.group->num_rows()) {
        return false;
      }
    }
  }
  return true;
}

// The rows at `positions` of the selection (its set bits, group by group).
std::vector<NodeRowRef> selected_rows_at(std::span<const SelectedRows> groups, std::span<const uint32_t> positions) {
  std::vector<uint64_t> firsts;
  uint64_t total = 0;
  for (const SelectedRows& g : groups) {
    firsts.push_back(total);
    total += g.count;
  }
  std::vector<NodeRowRef> out;
  out.reserve(positions.size());
  for (uint32_t p : positions) {
    const auto k = static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), uint64_t{p}) - firsts.begin()) - 1;
    uint64_t left = p - firsts[k];
    const RowBits& bits = *groups[k].bits;
    for (size_t w = 0; w < bits.size(); ++w) {
      const auto here = static_cast<uint64_t>(std::popcount(bits[w]));
      if (left >= here) {
        left -= here;
        continue;
      }
      uint64_t word = bits[w];
      for (; left > 0; --left) word &= word - 1;
      out.push_back({groups[k].group, static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)))});
      break;
    }
  }
  return out;
}

// The TopK's positions over one STRING key whose cells are read from the
// chunks in place, when every selected group takes all its rows (the key
// columns are typed for their declared kinds: `typed_for_declared_kinds`);
// none otherwise (the key column is built then).
std::optional<std::vector<uint32_t>> text_key_top_k(const planner::LogicalTopK& top_k, const NodeTable& table,
                                                    std::span<const size_t> keys, std::span<const SelectedRows> groups,
                                                    WorkerPool* pool) {
  if (keys.size() != 1 || typed_chunk_kind(table.columns()[keys[0]].logical_type) != ValueKind::String) {
    return std::nullopt;
  }
  std::vector<TextKeyChunk> chunks;
  chunks.reserve(groups.size());
  for (const SelectedRows& g : groups) {
    const ColumnChunk& chunk = g.group->chunks()[keys[0]];
    if (g.count != g.group->num_rows() || chunk.size() != g.count) return std::nullopt;
    chunks.push_back({&chunk, g.count});
  }
  return top_k_text_positions(top_k.limit, top_k.offset, top_k.sort_keys[0].second, chunks, pool);
}

// The TopK after the scan, run on its key columns alone, and the scan's
// columns built for the kept rows only, in the TopK's order and cut as it
// cuts them. None (the scan goes on as usual) when the keys are not
// columns read in place or no row is kept.
ExecResult<std::optional<Chunks>> scan_top_k_rows(const ExecutionContext::ScanTopK& hint, const NodeTable& table,
                                                  const std::string& prefix, std::span<const SelectedRows> selected,
                                                  std::span<const size_t> wanted, bool with_id, const Snapshot& snapshot,
                                                  OperatorContext& context) {
  const auto keys = top_k_key_columns(*hint.projection, *hint.top_k, table, prefix);
  if (!keys || !typed_for_declared_kinds(table, selected, wanted)) return std::nullopt;
  for (size_t c : *keys) {
    if (std::find(wanted.begin(), wanted.end(), c) == wanted.end()) return std::nullopt;
  }
  WorkerPool* pool = context.parent.worker_pool.get();
  std::optional<std::vector<uint32_t>> positions = text_key_top_k(*hint.top_k, table, *keys, selected, pool);
  if (!positions) {
    auto key_chunk = node_selected_chunk(table, selected, *keys, false, pool, &snapshot);
    if (!key_chunk) return std::nullopt;
    planner::LogicalTopK on_keys{{}, hint.top_k->limit, hint.top_k->offset, {}, 0};
    std::vector<std::string> names;
    for (size_t k = 0; k < keys->size(); ++k) {
      names.push_back(fmt::format("key{}", k));
      on_keys.sort_keys.push_back(
          {std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{names.back()}),
           hint.top_k->sort_keys[k].second});
    }
    key_chunk->set_field_names(std::move(names));
    Chunks input;
    input.push_back(std::move(*key_chunk));
    auto found = top_k_positions(on_keys, std::move(input), context);
    if (!found) return std::unexpected(std::move(found.error()));
    positions = std::move(*found);
  }
  if (positions->empty()) return std::nullopt;
  const std::vector<NodeRowRef> kept = selected_rows_at(selected, *positions);
  auto chunk = node_rows_chunk(table, kept, wanted, with_id, pool, &snapshot);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  const auto rows = static_cast<int64_t>(chunk->num_rows());
  for (int64_t from = 0; from < rows; from += static_cast<int64_t>(kSortOutputRows)) {
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(kSortOutputRows), rows - from);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& c : chunk->columns()) columns.push_back(c->Slice(from, length));
    DataChunk part = columns.empty() ? DataChunk::without_columns(static_cast<uint64_t>(length))
                                     : DataChunk(std::move(columns), chunk->column_types());
    part.set_field_names(chunk->field_names());
    out.push_back(std::move(part));
  }
  prefix_field_names(out, prefix);
  return std::optional<Chunks>(std::move(out));
}


// The groups one hold of the table's guard reads: [begin, end) of the
// table's groups by position (an end past the last: up to the last).
// `later`: not the first hold of the scan, whose rows come from the groups
// alone.
struct GroupPart {
  size_t begin = 0;
  size_t end = std::numeric_limits<size_t>::max();
  bool later = false;
};

// What a hold of the table's guard leaves a plain scan to build after the
// guard is let go: the rows of the groups decided on their bits, as bits
// and copies of the groups' chunks of the built columns (the copies share
// the buffers; a write copies a shared buffer before changing it, so these
// never change), and the chunks of the other groups, built under the
// guard, each with the place among `selected` where it goes.
struct HeldSelection {
  std::vector<StorageColumn> columns;  // the table's, by position
  absl::InlinedVector<size_t, 16> wanted;
  bool with_id = false;
  std::vector<RowBits> bits;
  std::vector<std::vector<ColumnChunk>> chunks;
  std::vector<std::vector<CellPatch>> patches;  // per copied group, for its copies
  std::vector<SelectedRows> selected;
  std::vector<std::pair<size_t, DataChunk>> built;
};

// Whether the columns of `wanted` can be built from copies of the chunks
// of the groups decided on their bits: each declared as a scalar kind the
// chunks keep typed (no interval, whose cells may not fit Arrow's), every
// such chunk typed for it and covering its group.
bool holdable(const NodeTable& table, std::span<const ScannedGroup> groups, std::span<const size_t> wanted) {
  for (size_t c : wanted) {
    const std::optional<ValueKind> kind = declared_value_kind(table.columns()[c].logical_type);
    if (!kind || typed_chunk_kind(table.columns()[c].logical_type) != kind) return false;
    switch (*kind) {
      case ValueKind::Interval: case ValueKind::List: case ValueKind::Struct: case ValueKind::Map:
      case ValueKind::Union:
        return false;
      default: break;
    }
    for (const ScannedGroup& g : groups) {
      if (!g.by_bits) continue;
      const auto& chunks = g.group->chunks();
      if (c >= chunks.size() || !chunks[c].typed() || chunks[c].kind() != *kind ||
          chunks[c].size() < g.group->num_rows()) {
        return false;
      }
    }
  }
  return true;
}

// Takes what `HeldSelection` says from the groups with rows: `rows` are
// those of the groups not decided on their bits, in group order.
ExecResult<void> hold_selection(const NodeTable& table, std::span<ScannedGroup> groups,
                                std::span<const NodeRowRef> rows, std::span<const size_t> wanted, bool with_id,
                                WorkerPool* pool, const Snapshot& snapshot, HeldSelection& out) {
  out.columns = table.columns();
  out.wanted.assign(wanted.begin(), wanted.end());
  out.with_id = with_id;
  // The copies stand at the columns' positions, up to the last one built;
  // the others hold an empty typed chunk (which reserves nothing).
  const size_t width = wanted.empty() ? 0 : *std::max_element(wanted.begin(), wanted.end()) + 1;
  absl::InlinedVector<bool, 16> built_column(width, false);
  for (size_t c : wanted) built_column[c] = true;
  size_t next_row = 0;
  for (ScannedGroup& g : groups) {
    if (!g.by_bits) {
      const size_t first = next_row;
      while (next_row < rows.size() && rows[next_row].group == g.group) ++next_row;
      if (next_row == first) continue;
      auto chunk = node_rows_chunk(table, rows.subspan(first, next_row - first), wanted, with_id, pool, &snapshot);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      out.built.emplace_back(out.selected.size(), std::move(*chunk));
      continue;
    }
    const uint64_t count = count_rows(g.bits);
    if (count == 0) continue;
    out.bits.push_back(g.bits);
    out.patches.push_back(std::move(g.patches));
    std::vector<ColumnChunk>& copies = out.chunks.emplace_back();
    copies.reserve(width);
    for (size_t c = 0; c < width; ++c) {
      if (built_column[c]) {
        copies.push_back(g.group->chunks()[c]);
      } else {
        copies.emplace_back(ValueKind::Int64);
      }
    }
    out.selected.push_back({nullptr, nullptr, count, nullptr, g.group->num_rows(), g.group->start_row()});
  }
  // Pointers last: the vectors are complete.
  for (size_t i = 0; i < out.selected.size(); ++i) {
    out.selected[i].bits = &out.bits[i];
    out.selected[i].held = &out.chunks[i];
  }
  return {};
}

// The chunks of `held` in group order, built without the table's guard;
// none when the copies do not give a column (held_selected_chunk).
std::optional<Chunks> build_held(HeldSelection& held, WorkerPool* pool, const std::string& prefix) {
  // The cells the snapshot reads from before-images go into the copies
  // first; a copy changes its buffers only after copying them (they are
  // shared with the table's chunk), so the table never sees these writes.
  for (size_t i = 0; i < held.chunks.size(); ++i) {
    for (CellPatch& patch : held.patches[i]) {
      if (!held.chunks[i][patch.column].set(patch.pos, std::move(patch.before))) return std::nullopt;
    }
  }
  Chunks out;
  size_t from = 0;
  const auto copied_up_to = [&](size_t to) {
    if (to == from) return true;
    const std::span<const SelectedRows> part = std::span<const SelectedRows>(held.selected).subspan(from, to - from);
    auto chunk = held_selected_chunk(held.columns, part, held.wanted, held.with_id, pool);
    if (!chunk) return false;
    out.push_back(std::move(*chunk));
    from = to;
    return true;
  };
  for (auto& [at, chunk] : held.built) {
    if (!copied_up_to(at)) return std::nullopt;
    out.push_back(std::move(chunk));
  }
  if (!copied_up_to(held.selected.size())) return std::nullopt;
  if (out.empty()) {
    // No row: the columns alone.
    auto none = held_selected_chunk(held.columns, {}, held.wanted, held.with_id, pool);
    if (!none) return std::nullopt;
    out.push_back(std::move(*none));
  }
  prefix_field_names(out, prefix);
  return out;
}

// The scan's rows from `table` (whose guard the caller holds): the rows a
// key lookup, the full-text scorer or a join's keys name, or else the rows
// of the groups of `part`; `by_groups` says which.
ExecResult<Chunks> scan_table(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                              OperatorContext& context, const NodeTable& table, const std::string& prefix,
                              const Snapshot& snapshot, const std::optional<std::vector<uint64_t>>& fts_ids,
                              const std::optional<ExecutionContext::ScanTopK>& top_k,
                              std::optional<ExecutionContext::ScanGroupWindow>& window, GroupPart part,
                              bool& by_groups, std::optional<HeldSelection>* held = nullptr) {
  by_groups = false;
  // Only the columns the operators after the scan read are built; the
  // others would be dropped unread (column_demand.h).
  const ColumnDemand* demand = context.parent.output_demand;
  absl::InlinedVector<size_t, 16> wanted;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    if (demand == nullptr || demand->reads(prefix, table.columns()[c].name)) wanted.push_back(c);
  }
  // Struct columns read only through some of their fields build only those.
  const StructFieldPicks picks = struct_field_picks(demand, table, prefix, wanted);
  const bool with_id = demand == nullptr || demand->reads(prefix, "_id");

  std::vector<NodeRowRef> rows;
  // Set when the key lookup alone decides the predicate.
  bool decided = false;
  // A plain scan's groups in order. Where the predicate is a conjunction of
  // comparisons the stored cells decide (or there is none), a group
  // without before-images the snapshot reads is decided on bits; the rows
  // of the other groups go through `rows` and the checks below.
  std::vector<ScannedGroup> plain;
  bool any_bits = false;
  std::optional<std::vector<NodeRowRef>> found;
  if (!part.later) {
    if (fts_ids) found = rows_of_ids(table, *fts_ids, snapshot);
    if (!found) {
      if (auto keyed = key_lookup_rows(scan, next, table, prefix, snapshot, context.parent.parameters.get(), &decided)) {
        found.emplace(keyed->begin(), keyed->end());
      }
    }
    if (!found) found = join_key_rows_for(scan, prefix, table, snapshot, context.parent);
  }
  if (found) {
    rows = std::move(*found);
  } else {
    by_groups = true;
    std::vector<CellComparison> comparisons;
    const bool by_bits = !scan.predicate || cell_conjuncts(*scan.predicate, table, prefix, comparisons);
    const auto pk = table.primary_key_column();
    // A window counts the table's groups by position, pruned or not: a
    // write between two windows may change which groups a zone map rules
    // out, never their positions.
    if (window) {
      window->applied = true;
      window->groups = table.node_groups().size();
      part.begin = window->begin;
      part.end = window->begin + window->count;
    }
    // Copies of the chunks can take the cells a snapshot reads from
    // before-images; the other builds read the stored cells.
    const bool copies = held != nullptr && !top_k;
    std::vector<const NodeGroup*> groups =
        table.groups_for_scan(pruning_predicate(scan, next, table, prefix), part.begin, part.end);
    plain.resize(groups.size());
    // Each group's bits are its own: with a worker pool, ranges of groups
    // are decided in parallel.
    const auto decide = [&](size_t begin, size_t end) {
      std::vector<NodeRowRef> scratch;
      for (size_t g = begin; g < end; ++g) {
        const NodeGroup& group = *groups[g];
        ScannedGroup& out = plain[g];
        out.group = &group;
        out.versioned = snapshot.view != nullptr && group.cell_versions() != nullptr;
        if (!by_bits || (out.versioned && !copies)) continue;
        visible_row_bits(group, snapshot, out.bits, scratch);
        const RowBits visible = out.bits;
        if (pk) clear_null_cells(group, *pk, out.bits);
        if (out.versioned && !take_before_images(group, snapshot, pk, comparisons, wanted, visible, out)) continue;
        out.by_bits = apply_cell_comparisons(group, comparisons, out.bits);
        if (!out.by_bits) out.patches.clear();
      }
    };
    WorkerPool* pool = context.parent.worker_pool.get();
    constexpr size_t kGroupsPerTask = kParallelColumnRows / kNodeGroupCapacity;
    if (by_bits && pool != nullptr && groups.size() > kGroupsPerTask) {
      pool->execute([&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, groups.size(), kGroupsPerTask),
                                  [&](const auto& range) { decide(range.begin(), range.end()); });
      });
    } else {
      decide(0, groups.size());
    }
    // Groups whose bits took before-images stay on them only where the
    // columns are built from patched copies (or only the count is read).
    if (copies && !(wanted.empty() && !with_id) && !holdable(table, plain, wanted)) {
      for (ScannedGroup& g : plain) {
        if (!g.versioned || !g.by_bits) continue;
        g.by_bits = false;
        g.patches.clear();
      }
    }
    for (const ScannedGroup& g : plain) {
      if (g.by_bits) {
        any_bits = true;
      } else {
        append_visible_rows(*g.group, snapshot, rows);
      }
    }
  }
  if (const auto pk = table.primary_key_column()) {
    // The key cells are read in place, group by group; with a worker pool,
    // ranges of rows in parallel (each task writes only its own flags).
    std::vector<uint8_t> keyed(rows.size());
    const auto check = [&](size_t begin, size_t end) {
      const NodeGroup* last = nullptr;
      const ColumnChunk* keys = nullptr;
      for (size_t i = begin; i < end; ++i) {
        const NodeRowRef row = rows[i];
        if (row.group != last) {
          last = row.group;
          const auto& chunks = row.group->chunks();
          keys = *pk < chunks.size() ? &chunks[*pk] : nullptr;
        }
        // A row deleted by a transaction the snapshot does not count keeps
        // its key in the before-images.
        if (const Value* before = snapshot_before(*row.group, row.pos, *pk, &snapshot)) {
          keyed[i] = before->is_null() ? 0 : 1;
        } else {
          keyed[i] = keys != nullptr && row.pos < keys->size() && !keys->is_null(row.pos) ? 1 : 0;
        }
      }
    };
    WorkerPool* pool = context.parent.worker_pool.get();
    if (pool != nullptr && rows.size() >= kParallelColumnRows) {
      pool->execute([&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, rows.size(), kParallelColumnRows),
                                  [&](const auto& range) { check(range.begin(), range.end()); });
      });
    } else {
      check(0, rows.size());
    }
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (keyed[i] != 0) rows[kept++] = rows[i];
    }
    rows.resize(kept);
  }
  if (scan.predicate && !rows.empty() && !decided) {
    // Every column the predicate can read, found as the operators after
    // the scan find theirs (the variable itself, `id(n)`, needs them all).
    ColumnDemand reads;
    reads.everything = false;
    reads.add_expression(*scan.predicate);
    reads.normalize();
    std::vector<size_t> columns;
    for (size_t c = 0; c < table.columns().size(); ++c) {
      if (reads.reads(prefix, table.columns()[c].name)) columns.push_back(c);
    }
    const StructFieldPicks read_picks = struct_field_picks(&reads, table, prefix, columns);
    auto input = node_rows_chunk(table, rows, columns, reads.reads(prefix, "_id"),
                                 context.parent.worker_pool.get(), &snapshot, prefix, read_picks.fields);
    if (!input) return std::unexpected(std::move(input.error()));
    std::vector<DataChunk> one{std::move(*input)};
    ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
    // The predicate's reads at their columns, found once per layout of the
    // rows read for it (the scan's holds read the same columns).
    const binder::BoundExpr* const roots[] = {scan.predicate.get()};
    const auto positions = point_at_positions(evaluator, context.parent.reference_slot, roots, one[0]);
    auto keep = evaluate_predicate(*scan.predicate, one[0], evaluator);
    if (!keep) {
      return std::unexpected(execution_error(fmt::format("Scan predicate evaluation failed: {}", keep.error().to_string())));
    }
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if ((*keep)[i] != 0) rows[kept++] = rows[i];
    }
    rows.resize(kept);
  }
  if (any_bits) {
    if (wanted.empty() && !with_id) {
      // Only the count is read.
      uint64_t count = rows.size();
      for (const ScannedGroup& g : plain) count += g.by_bits ? count_rows(g.bits) : 0;
      Chunks out;
      out.push_back(DataChunk::without_columns(count));
      return out;
    }
    if (!top_k && held != nullptr && holdable(table, plain, wanted)) {
      // The columns of the groups decided on their bits can be copied from
      // their buffers after the guard is let go: the caller builds them
      // from `held` (no chunk here).
      auto taken = hold_selection(table, plain, rows, wanted, with_id, context.parent.worker_pool.get(), snapshot,
                                  held->emplace());
      if (!taken) return std::unexpected(std::move(taken.error()));
      return Chunks{};
    }
    if (rows.empty()) {
      // Every group decided on its bits: the columns are copied from them.
      std::vector<SelectedRows> selected;
      for (const ScannedGroup& g : plain) {
        const uint64_t count = g.by_bits ? count_rows(g.bits) : 0;
        if (count > 0) selected.push_back({g.group, &g.bits, count});
      }
      if (top_k) {
        auto chosen = scan_top_k_rows(*top_k, table, prefix, selected, wanted, with_id, snapshot, context);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (*chosen) {
          context.parent.scan_top_k = ExecutionContext::ScanTopK{top_k->projection, top_k->top_k, true};
          return std::move(**chosen);
        }
      }
      auto chunk = node_selected_chunk(table, selected, wanted, with_id, context.parent.worker_pool.get(), &snapshot,
                                       picks.fields);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      Chunks out;
      out.push_back(std::move(*chunk));
      prefix_field_names(out, prefix);
      return out;
    }
    // The groups' rows in scan order: the decided groups' from their bits,
    // the others' as the checks above left them.
    std::vector<NodeRowRef> merged;
    size_t total = rows.size();
    for (const ScannedGroup& g : plain) total += g.by_bits ? count_rows(g.bits) : 0;
    merged.reserve(total);
    size_t next_row = 0;
    for (const ScannedGroup& g : plain) {
      if (g.by_bits) {
        append_bit_rows(g.group, g.bits, merged);
        continue;
      }
      while (next_row < rows.size() && rows[next_row].group == g.group) merged.push_back(rows[next_row++]);
    }
    rows = std::move(merged);
  }
  auto chunk = node_rows_chunk(table, rows, wanted, with_id, context.parent.worker_pool.get(), &snapshot, prefix,
                               picks.fields);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  out.push_back(std::move(*chunk));
  return out;
}

}  // namespace

ExecResult<Chunks> map_scan_node(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                                 OperatorContext& context) {
  const std::string prefix = scan.alias.value_or(scan.table_name);
  // Taken here, so plans the scan runs inside (a predicate's) never see it.
  const std::optional<ExecutionContext::ScanTopK> top_k = std::exchange(context.parent.scan_top_k, std::nullopt);
  std::optional<ExecutionContext::ScanGroupWindow> window =
      std::exchange(context.parent.scan_group_window, std::nullopt);
  // Says which groups were read once the scan is done.
  struct WindowReport {
    ExecutionContext& context;
    std::optional<ExecutionContext::ScanGroupWindow>& window;
    ~WindowReport() {
      if (window && window->applied) context.scan_group_window = window;
    }
  } window_report{context.parent, window};
  if (!context.table_catalog) {
    if (scan.fts_query) return std::unexpected(execution_error("Table catalog required for FTS scan"));
    return empty_result();
  }
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  // The scorer takes its own table guards: it runs before ours is taken.
  std::optional<std::vector<uint64_t>> fts_ids;
  if (scan.fts_query) {
    auto ids = fts_document_ids(*scan.fts_query, context);
    if (!ids) return std::unexpected(std::move(ids.error()));
    fts_ids = std::move(*ids);
  }
  TableRegistry& registry = *context.table_catalog;
  auto guard = registry.node_table(scan.table_id);
  if (!guard) {
    auto rel = registry.rel_table(scan.table_id);
    if (!rel) return empty_result();
    auto chunks = rel_properties_chunks(**rel);
    if (chunks) prefix_field_names(*chunks, prefix);
    return chunks;
  }
  // An empty table (or one whose rows are all hidden or filtered out) still
  // gives its columns, without rows.
  bool by_groups = false;
  // The table's groups as the last hold found them.
  size_t table_groups = 0;
  // One hold's rows. Where the hold took copies of the chunks to build
  // (HeldSelection), the guard is let go before the columns are built from
  // them (hold point "scan.groups_copied"); should
  // the copies not give a column, those groups are read again under a new
  // hold as before (the snapshot is the same).
  const auto read_part = [&](GroupPart part, bool copies) -> ExecResult<Chunks> {
    std::optional<HeldSelection> held;
    auto chunks = scan_table(scan, next, context, **guard, prefix, snapshot, fts_ids, top_k, window, part, by_groups,
                             copies ? &held : nullptr);
    table_groups = (*guard)->node_groups().size();
    if (!chunks || !held) return chunks;
    guard.reset();
    hold_point("scan.groups_copied");
    auto built = build_held(*held, context.parent.worker_pool.get(), prefix);
    if (!built) {
      guard = registry.node_table(scan.table_id);
      if (!guard) return empty_result();
      chunks = scan_table(scan, next, context, **guard, prefix, snapshot, fts_ids, top_k, window, part, by_groups);
      table_groups = (*guard)->node_groups().size();
      return chunks;
    }
    return std::move(*built);
  };
  if (fts_ids || top_k || window) {
    // The full-text rows and a TopK's choice are made over all the rows at
    // once; a window is a few groups already.
    return read_part(GroupPart{}, window.has_value());
  }
  // A plain scan holds the table's guard for a few groups at a time, so
  // that writers of the table get in between: each hold reads its groups as
  // the snapshot sees them (versions and before-images, which the
  // statement's registered view keeps from pruning), and a write holds the
  // guard for whole slices, so no hold sees half of one. Groups are found
  // again by position under each hold (appends may move them); trailing
  // groups whose deletes the view does not count keep before-images, so no
  // checkpoint gives them back meanwhile. A key lookup takes its rows in
  // one hold.
  Chunks out;
  for (size_t begin = 0;; begin += kScanGroupsPerHold) {
    auto part = read_part(GroupPart{begin, begin + kScanGroupsPerHold, begin > 0}, true);
    if (!part || !by_groups) return part;
    for (DataChunk& chunk : *part) {
      // Holds that found no row add nothing (the first one's chunk keeps
      // the columns for a scan without rows).
      if (chunk.num_rows() == 0 && !out.empty()) continue;
      if (out.size() == 1 && out[0].num_rows() == 0) out.clear();
      out.push_back(std::move(chunk));
    }
    if (begin + kScanGroupsPerHold >= table_groups) break;
    guard.reset();
    hold_point("scan.groups_read");
    guard = registry.node_table(scan.table_id);
    if (!guard) break;
  }
  return out;
}

}  // namespace tolv::processor
