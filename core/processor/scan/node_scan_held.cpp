/*
 * Splits a plain scan between the time the table's guard is held and the time after it. Under the
 * guard, each group's bits are first corrected for before-images, then the scan checks that the
 * wanted columns can be built from chunk copies, and the selection is moved into a HeldSelection.
 * The build afterwards reads only that selection, patching the copies and joining them with the
 * chunks already built, in group order. It moves values out as it goes, so a selection can be
 * built once.
 */
#include <algorithm>

#include "core/processor/scan/node_scan_parts.h"
#include "core/processor/scan/scan_chunks.h"

namespace tolv::processor::node_scan_parts {

bool take_before_images(const NodeGroup& group, const Snapshot& snapshot, std::optional<size_t> pk,
                        std::span<const CellComparison> comparisons, std::span<const size_t> wanted,
                        const RowBits& visible, ScannedGroup& out) {
  bool decided = true;
  // The callback cannot end the walk, so once `decided` is false the remaining calls return at
  // once.
  group.cell_versions()->for_each([&](uint64_t pos, size_t column, const CellVersions::Chain& chain) {
    if (!decided || pos >= kNodeGroupCapacity) return;
    const bool seen = ((visible[pos / 64] >> (pos % 64)) & 1) != 0;
    if (!seen) return;
    const Value* before = nullptr;
    // Walks back from the chain's end past the entries the snapshot does not count; the last one
    // passed holds the value it reads. If it counts A but not the later B and C, the walk passes C
    // and B, stops at A and keeps B's before-image.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (snapshot_counts(snapshot, it->txn)) break;
      before = &it->before;
    }
    if (before == nullptr) return;
    for (const CellComparison& c : comparisons) {
      if (c.column == column) decided = false;
    }
    if (pk && *pk == column) {
      // Position 70 is bit 6 of word 1. The bit can be set again as well as cleared, so this must
      // run before comparisons narrow the bits, or a rejected row would return.
      const uint64_t bit = uint64_t{1} << (pos % 64);
      out.bits[pos / 64] = before->is_null() ? out.bits[pos / 64] & ~bit : out.bits[pos / 64] | bit;
    }
    if (std::find(wanted.begin(), wanted.end(), column) != wanted.end()) {
      out.patches.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(column), *before});
    }
  });
  // Key bits already changed in `out.bits` stay changed, so after false the caller must not rely
  // on them.
  if (!decided) out.patches.clear();
  return decided;
}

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
      // A chunk shorter than its group would leave selected positions without a cell.
      if (c >= chunks.size() || !chunks[c].typed() || chunks[c].kind() != *kind ||
          chunks[c].size() < g.group->num_rows()) {
        return false;
      }
    }
  }
  return true;
}

// Needs `holdable` to have returned true, since chunks are indexed here unchecked, and an empty
// `out`. On error `out` is left partly filled.
ExecResult<void> hold_selection(const NodeTable& table, std::span<ScannedGroup> groups,
                                std::span<const NodeRowRef> rows, std::span<const size_t> wanted, bool with_id,
                                WorkerPool* pool, const Snapshot& snapshot, HeldSelection& out) {
  out.columns = table.columns();
  out.wanted.assign(wanted.begin(), wanted.end());
  out.with_id = with_id;
  // The copies stand at the columns' positions, up to the last one built;
  // the others hold an empty typed chunk (which reserves nothing).
  const size_t width = wanted.empty() ? 0 : *std::max_element(wanted.begin(), wanted.end()) + 1;
  // With `wanted` {1, 4} the width is 5: positions 1 and 4 take copies, while 0, 2 and 3 take
  // placeholders.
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
      // The place is the number of selected groups so far, so later ones follow this chunk.
      out.built.emplace_back(out.selected.size(), std::move(*chunk));
      continue;
    }
    const uint64_t count = count_rows(g.bits);
    if (count == 0) continue;
    // Bits, patches, chunks and `selected` grow together, one entry per group with rows, so one
    // index serves all four.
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
    // Taken earlier, these addresses would dangle when a vector grew. Moving the HeldSelection
    // keeps them valid; a copy would still point into the source.
    out.selected[i].bits = &out.bits[i];
    out.selected[i].held = &out.chunks[i];
  }
  return {};
}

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
  // Builds the pending run [from, to) as one chunk; an empty run adds none.
  const auto copied_up_to = [&](size_t to) {
    if (to == from) return true;
    const std::span<const SelectedRows> part = std::span<const SelectedRows>(held.selected).subspan(from, to - from);
    auto chunk = held_selected_chunk(held.columns, part, held.wanted, held.with_id, pool);
    if (!chunk) return false;
    out.push_back(std::move(*chunk));
    from = to;
    return true;
  };
  // With five selected groups and one built chunk at place 2, the output is groups 0 to 1, the
  // built chunk, then groups 2 to 4.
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

}  // namespace tolv::processor::node_scan_parts
