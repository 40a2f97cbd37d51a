// `RelTable`: the in-memory storage of one relationship table: edges as
// (source row, destination row) pairs numbered from 0 in insertion order,
// one typed column per property (rel_column.h), and forward (source ->
// [(dst, edge)]) and backward (destination -> [(src, edge)]) adjacency in
// insertion order (adjacency_lists.h).
//
// Edge numbers are stable: deleting an edge sets both endpoints to
// kDeletedEndpoint, its properties to Null, and takes it out of the
// adjacency lists (a key whose edges are all deleted keeps an empty list
// until the lists are rebuilt); the slot and `num_edges` stay, except that
// a checkpoint may give back the deleted edges at the end of the table
// (`give_back_deleted_tail`), whose numbers new edges then take again.
// Endpoints are not checked against the node tables.
//
// A table opened from its files may hold its content back until first use
// (`defer_content`): its edge count is known, but its endpoints and each
// property column are read by the first call that needs them (the
// accessors of edges, properties and adjacency, and every change), which
// raises TableLoadError (table.h) when the read fails. The adjacency lists
// of a table so read are built per direction when that direction is first
// asked for. Readers sharing the registry's read lock may meet a step at
// once: one of them does it, the others wait for it.
//
// Errors are StorageError::Page; every check comes before the first change.
// Not thread-safe otherwise: the table registry's lock covers a table.
#pragma once

#include <cstdint>
#include <algorithm>
#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common/columnar/column_batch.h"
#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/storage/table/adjacency_lists.h"
#include "core/storage/table/changed_cells.h"
#include "core/storage/table/edge_versions.h"
#include "core/storage/table/rel_column.h"
#include "core/storage/table/table.h"

namespace tolv {

class WorkerPool;

struct EdgeInput {
  uint64_t src = 0;
  uint64_t dst = 0;
  std::vector<Value> values;
};

class RelTable {
 public:
  RelTable(uint64_t table_id, std::string name, uint64_t src_table_id, uint64_t dst_table_id,
           std::vector<StorageColumn> columns);

  const std::string& name() const { return name_; }
  const std::vector<StorageColumn>& columns() const { return columns_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& edges() const {
    ensure_endpoints();
    return edges_;
  }
  // One column per property column, each as long as the edge list.
  const std::vector<RelColumn>& properties() const {
    ensure_content();
    return properties_;
  }
  // Property column `column` (< columns().size()) alone: a table whose
  // content is held back reads only that column for it.
  const RelColumn& property(size_t column) const {
    ensure_property(column);
    return properties_[column];
  }
  const AdjacencyLists& forward() const {
    ensure_adjacency(true);
    return forward_;
  }
  const AdjacencyLists& backward() const {
    ensure_adjacency(false);
    return backward_;
  }
  uint64_t table_id() const { return table_id_; }
  uint64_t src_table_id() const { return src_table_id_; }
  uint64_t dst_table_id() const { return dst_table_id_; }
  uint64_t num_edges() const { return num_edges_; }
  // Edges not deleted, kept up to date by every change (no scan).
  uint64_t live_edge_count() const {
    ensure_endpoints();
    return live_edges_;
  }
  bool dirty() const { return dirty_; }
  // The lowest edge changed in place (deleted, updated, restored) or, after
  // a new column, 0, since the flag was last cleared; UINT64_MAX when the
  // table has only grown.
  uint64_t lowest_changed_edge() const { return lowest_changed_edge_; }
  // The cells changed in place since the flag was last cleared, by file
  // column index (0 and 1 the endpoints, property j at j + 2).
  const ChangedCells& changed_cells() const { return changed_cells_; }
  void clear_dirty() {
    dirty_ = false;
    lowest_changed_edge_ = std::numeric_limits<uint64_t>::max();
    changed_cells_.clear();
  }

  // "Column count mismatch: expected {} values, got {}".
  std::expected<void, StorageError> insert_edge(uint64_t src, uint64_t dst, std::vector<Value> values);
  // Checks every entry first ("Rel {} column count mismatch: expected {}
  // values, got {}", entry index in the batch); returns the batch size.
  std::expected<uint64_t, StorageError> insert_edges(std::span<const EdgeInput> batch);
  // The column-wise insert_edges: edge k goes from src[k] to dst[k] and
  // takes its property values from the arrays of `batches` in order, array
  // `first_column + c` of a batch for property column c (read as
  // `append_array_values` reads them). insert_edges' check first: a batch
  // with another number of property arrays fails as "Rel {} column count
  // mismatch: expected {} values, got {}" at its first edge; endpoint lists
  // whose length is not the batches' row count, or an array shorter than
  // its batch, fail as "edge batch of {} rows has {} entries" (an internal
  // fault). Nothing is stored on a failed check. Returns the edge count.
  // The adjacency lists and property columns are filled on `pool` when one
  // is given. `stored` (when given) is called with the first new edge and
  // the count once the endpoints and property values are stored, while the
  // adjacency lists may still be filled on other threads: it may read the
  // edges and properties (encode_edge_row) but not the adjacency lists.
  std::expected<uint64_t, StorageError> append_columns(
      std::span<const uint64_t> src, std::span<const uint64_t> dst, std::span<const ColumnBatch> batches,
      size_t first_column, WorkerPool* pool = nullptr,
      const std::function<void(uint64_t first, uint64_t count)>& stored = {});
  // Appends the edge's log row (`encode_row` of [UInt64 source, UInt64
  // destination, properties...], Null where a property is missing).
  void encode_edge_row(uint64_t edge, std::vector<uint8_t>& out) const;
  // "Edge index {} out of range"; deleting a deleted edge succeeds.
  std::expected<void, StorageError> delete_edge(uint64_t edge);
  // "Column index {} out of range", "Edge index {} out of range". Deleted
  // edges can be updated; no type check.
  std::expected<void, StorageError> update_edge_property(uint64_t edge, size_t column, Value value);
  // Puts a deleted edge back (a rollback's undo of its delete): its
  // endpoints, its places in both adjacency lists, and `values` (one per
  // property column, extra ones ignored, missing ones leaving the column
  // as it is). An edge that is not deleted keeps its endpoints and gets the
  // values only; endpoints equal to kDeletedEndpoint leave it deleted.
  // "Edge index {} out of range".
  std::expected<void, StorageError> restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                                 std::vector<Value> values);
  // Replaces every edge: `edges` (source, destination; a deleted edge has
  // kDeletedEndpoint as source and is in no adjacency list) and one column
  // per property column (a short or missing one is filled with Null).
  // Dirty flag untouched. An allocation that fails throws `std::bad_alloc`
  // with the table as it was. With `pool`, the two directions' lists are
  // built side by side on its threads.
  void load_persisted_edges(std::vector<std::pair<uint64_t, uint64_t>> edges, std::vector<RelColumn> properties,
                            WorkerPool* pool = nullptr);
  // Its two halves: everything built aside (the table is only read, so
  // this may run beside work on other tables), then taken in with moves
  // that cannot fail.
  struct LoadedEdges {
    std::vector<std::pair<uint64_t, uint64_t>> edges;
    std::vector<RelColumn> properties;
    AdjacencyLists forward;
    AdjacencyLists backward;
    uint64_t live = 0;
  };
  LoadedEdges build_loaded_edges(std::vector<std::pair<uint64_t, uint64_t>> edges, std::vector<RelColumn> properties,
                                 WorkerPool* pool = nullptr) const;
  void install_loaded_edges(LoadedEdges loaded) noexcept;
  // Where held-back content comes from: the endpoints (the edge list, a
  // deleted edge's endpoints kDeletedEndpoint) and each property column,
  // each read once, on first use, possibly from several threads at once for
  // different parts.
  class ContentSource {
   public:
    virtual ~ContentSource() = default;
    // The edge list and how many of its edges are live (source not
    // kDeletedEndpoint), counted as the list is filled.
    struct Endpoints {
      std::vector<std::pair<uint64_t, uint64_t>> edges;
      uint64_t live = 0;
    };
    virtual std::expected<Endpoints, IoError> endpoints() const = 0;
    virtual std::expected<RelColumn, IoError> property(size_t column) const = 0;
  };
  // Holds the content of a table of `edge_count` edges back until first
  // use: the endpoints when edges, the live count or an adjacency list are
  // first asked for, a property column when it is (`properties()` asks
  // for all), everything before any change; each adjacency direction is
  // built when first asked for. The table must be empty; `edge_count` is
  // what num_edges answers meanwhile. A read that fails (or an allocation
  // that fails in it, which becomes an OutOfMemory error naming the table)
  // stays: each later use of that part raises it again. The lists are
  // built on `pool`'s threads when one is given (it must outlive the
  // table's use).
  void defer_content(uint64_t edge_count, std::shared_ptr<const ContentSource> source, WorkerPool* pool = nullptr);
  // Whether some part of the content is still held back.
  bool content_deferred() const;
  // Reads every held-back part now (see defer_content).
  void ensure_content() const;
  // Reads the endpoints and property columns `columns` (a column past the
  // end is none), those still held back, side by side on the pool: a reader
  // that will want several waits for the longest read, not for their sum.
  // A part another caller is reading is left to it (its accessor waits).
  // Raises nothing: a part that fails keeps its error for the accessor that
  // asks for it, as a read on first use does.
  void read_ahead(std::span<const size_t> columns) const;
  // Gives back the edges at the end of the table that are all deleted, in
  // whole property chunks (kRelChunkRows edges): the table then ends at
  // the chunk holding its last live edge, and the next edge takes the next
  // number after it. Deleted edges below that stay. Nothing is given back
  // while an edge version is recorded (it is kept by edge number) or while
  // the content is held back. Answers the number of edges given back.
  uint64_t give_back_deleted_tail();
  // Appends deleted edges until the table holds `edge_count` edges.
  void pad_deleted_edges(uint64_t edge_count);
  // One value per column; Null where the edge has none (any edge number).
  std::vector<Value> edge_properties(uint64_t edge) const;
  // Appends a column (Null for every edge slot) unless the name exists.
  void add_column(StorageColumn column);
  // Removes property column `column` (nothing past the end, answering
  // none); every edge counts as changed, so the next checkpoint rewrites
  // the column files. Answers the column taken out, cells included, for
  // `restore_column`.
  struct DroppedColumn {
    size_t index = 0;
    StorageColumn column;
    RelColumn cells;
  };
  std::optional<DroppedColumn> drop_column(size_t column);
  // Puts a column `drop_column` took back at its number with its cells
  // (Null for edges past them). For a table whose edges did not change
  // since; every edge counts as changed again.
  void restore_column(DroppedColumn dropped);
  // Renames property column `column`; nothing past the end.
  void rename_column(size_t column, std::string name);
  void set_name(std::string name) { name_ = std::move(name); }

  // Snapshot reads (edge_versions.h); `edge_versions()` is nullptr while
  // nothing is recorded.
  const EdgeVersions* edge_versions() const { return versions_.empty() ? nullptr : &versions_; }
  EdgeVersions& mutable_edge_versions() { return versions_; }
  // As NodeTable::before_images_due.
  bool edge_versions_due(bool always) const {
    return !versions_.empty() && (always || versions_.count() >= prune_versions_at_);
  }
  // Prunes as NodeTable::prune_before_images does.
  void prune_edge_versions(const std::function<bool(uint64_t)>& drop, bool always) {
    if (versions_.empty() || (!always && versions_.count() < prune_versions_at_)) return;
    versions_.prune(drop);
    prune_versions_at_ = std::max<size_t>(1024, 2 * versions_.count());
  }

 private:
  void append_edge(uint64_t src, uint64_t dst);
  // The held-back content and the adjacency lists still to build. Kept
  // behind pointers so that the table stays movable; set only while the
  // table is held for writing, read under either lock. A copy of the table
  // carries what was read and what is still to read (from the same
  // source).
  struct DeferredPart {
    DeferredPart() = default;
    DeferredPart(const DeferredPart& other) : settled(other.settled.load()), error(other.error) {}
    std::mutex mutex;
    std::atomic<bool> settled{false};  // read, or failed for good
    std::optional<IoError> error;
  };
  struct DeferredContent {
    std::shared_ptr<const ContentSource> source;
    DeferredPart endpoints;
    std::deque<DeferredPart> properties;
  };
  // Reads the part under its mutex unless another caller did; raises the
  // part's error.
  template <typename Read>
  void settle(DeferredPart& part, Read&& read) const;
  // The same, except that a part whose mutex another caller holds is left
  // to it (not waited for), and the part's error is not raised.
  template <typename Read>
  void settle_unless_busy(DeferredPart& part, Read&& read) const;
  // Reads the part unless it is settled; the caller holds its mutex.
  template <typename Read>
  void settle_locked(DeferredPart& part, Read&& read) const;
  // Whether a read finding its part's mutex held waits for it or leaves it.
  enum class IfBusy { Wait, Leave };
  void ensure_endpoints() const {
    if (deferred_ != nullptr) read_endpoints();
  }
  void ensure_property(size_t column) const {
    if (deferred_ != nullptr && column < deferred_->properties.size()) read_property(column);
  }
  void read_endpoints(IfBusy busy = IfBusy::Wait) const;
  void read_property(size_t column, IfBusy busy = IfBusy::Wait) const;
  struct PendingAdjacency {
    PendingAdjacency() = default;
    PendingAdjacency(const PendingAdjacency& other)
        : forward_ready(other.forward_ready.load()), backward_ready(other.backward_ready.load()) {}
    std::mutex mutex;
    std::atomic<bool> forward_ready{false};
    std::atomic<bool> backward_ready{false};
  };
  void ensure_adjacency(bool forward) const {
    ensure_endpoints();
    if (pending_adjacency_ == nullptr) return;
    const auto& ready = forward ? pending_adjacency_->forward_ready : pending_adjacency_->backward_ready;
    if (!ready.load(std::memory_order_acquire)) build_adjacency(forward);
  }
  void build_adjacency(bool forward) const;
  // Every change starts here: the content read and both directions built.
  void ensure_writable() {
    ensure_content();
    ensure_adjacency(true);
    ensure_adjacency(false);
  }

  std::string name_;
  std::vector<StorageColumn> columns_;
  std::vector<std::pair<uint64_t, uint64_t>> edges_;
  std::vector<RelColumn> properties_;
  AdjacencyLists forward_;
  AdjacencyLists backward_;
  uint64_t table_id_ = 0;
  uint64_t src_table_id_ = 0;
  uint64_t dst_table_id_ = 0;
  uint64_t num_edges_ = 0;
  uint64_t live_edges_ = 0;
  bool dirty_ = false;
  uint64_t lowest_changed_edge_ = std::numeric_limits<uint64_t>::max();
  ChangedCells changed_cells_;
  EdgeVersions versions_;
  size_t prune_versions_at_ = 1024;
  CopiedPtr<DeferredContent> deferred_;
  CopiedPtr<PendingAdjacency> pending_adjacency_;
  WorkerPool* adjacency_pool_ = nullptr;
};

}  // namespace tolv
