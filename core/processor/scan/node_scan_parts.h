// Pieces the node scan shares across its files: the plain scan's groups
// and what a hold of the table's guard leaves to build after it
// (node_scan_held.cpp), and the TopK run on the scan's key columns
// (node_scan_top_k.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "core/processor/execution_context.h"
#include "core/processor/scan/row_selection.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor::node_scan_parts {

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

// For a group whose before-images `snapshot` may read, after its bits took
// the visible rows (`visible`) and the key's non-null test on the stored
// cells: the key test is taken again on the key's before-images, and the
// before-images of the built columns `wanted` of visible rows become
// `out.patches`. False (the group goes row by row) when a compared column
// of a visible row has one: the comparisons read the stored cells.
bool take_before_images(const NodeGroup& group, const Snapshot& snapshot, std::optional<size_t> pk,
                        std::span<const CellComparison> comparisons, std::span<const size_t> wanted,
                        const RowBits& visible, ScannedGroup& out);

// Whether the columns of `wanted` can be built from copies of the chunks
// of the groups decided on their bits: each declared as a scalar kind the
// chunks keep typed (no interval, whose cells may not fit Arrow's), every
// such chunk typed for it and covering its group.
bool holdable(const NodeTable& table, std::span<const ScannedGroup> groups, std::span<const size_t> wanted);

// Takes what `HeldSelection` says from the groups with rows: `rows` are
// those of the groups not decided on their bits, in group order.
ExecResult<void> hold_selection(const NodeTable& table, std::span<ScannedGroup> groups,
                                std::span<const NodeRowRef> rows, std::span<const size_t> wanted, bool with_id,
                                WorkerPool* pool, const Snapshot& snapshot, HeldSelection& out);

// The chunks of `held` in group order, built without the table's guard;
// none when the copies do not give a column (held_selected_chunk).
std::optional<Chunks> build_held(HeldSelection& held, WorkerPool* pool, const std::string& prefix);

// The TopK after the scan, run on its key columns alone, and the scan's
// columns built for the kept rows only, in the TopK's order and cut as it
// cuts them. None (the scan goes on as usual) when the keys are not
// columns read in place or no row is kept.
ExecResult<std::optional<Chunks>> scan_top_k_rows(const ExecutionContext::ScanTopK& hint, const NodeTable& table,
                                                  const std::string& prefix, std::span<const SelectedRows> selected,
                                                  std::span<const size_t> wanted, bool with_id, const Snapshot& snapshot,
                                                  OperatorContext& context);

}  // namespace tolv::processor::node_scan_parts
