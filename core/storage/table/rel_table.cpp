/*
 * Holds a relationship table as edge slots, where an edge's number is its place in `edges_`, in
 * every property column and in the entries of the forward and backward lists. Deleting marks a
 * slot and keeps it, so later edges keep their numbers. Changes to existing slots are noted in
 * `dirty_`, `lowest_changed_edge_` and `changed_cells_`. Stored content is either built aside and
 * installed at once, or deferred: endpoints and each property column are then read separately
 * under their own mutexes, and the adjacency lists are built from the endpoints afterwards.
 */
#include "core/storage/table/rel_table.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/common/task_system.h"

namespace tolv {

RelTable::RelTable(uint64_t table_id, std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                   std::vector<StorageColumn> columns)
    : name_(std::move(name)),
      columns_(std::move(columns)),
      table_id_(table_id),
      src_table_id_(src_table_id),
      dst_table_id_(dst_table_id) {
  // `properties_[c]` holds the cells of `columns_[c]`; code that adds or removes a column has to
  // change both vectors at the same place.
  properties_.reserve(columns_.size());
  for (const StorageColumn& column : columns_) properties_.push_back(RelColumn::for_type(column.logical_type));
}

void RelTable::append_edge(uint64_t src, uint64_t dst) {
  // The number is taken before the slot is added, so a table with 5 slots gives the new edge
  // number 5. Both lists store it, which lets either direction find the properties.
  uint64_t e = edges_.size();
  edges_.emplace_back(src, dst);
  forward_.append(src, dst, e);
  backward_.append(dst, src, e);
}

std::expected<void, StorageError> RelTable::insert_edge(uint64_t src, uint64_t dst, std::vector<Value> values) {
  ensure_writable();
  // Checked before anything is changed: a short or long list of values would leave the columns out
  // of step with the slots.
  if (values.size() != columns_.size()) {
    return std::unexpected(StorageError::page(
        fmt::format("Column count mismatch: expected {} values, got {}", columns_.size(), values.size())));
  }
  append_edge(src, dst);
  for (size_t c = 0; c < values.size(); ++c) properties_[c].append(std::move(values[c]));
  ++num_edges_;
  ++live_edges_;
  dirty_ = true;
  return {};
}

std::expected<uint64_t, StorageError> RelTable::insert_edges(std::span<const EdgeInput> batch) {
  ensure_writable();
  if (batch.empty()) return 0;
  // The whole batch is checked before its first edge goes in, so one bad entry leaves the table
  // unchanged.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].values.size() != columns_.size()) {
      return std::unexpected(StorageError::page(fmt::format("Rel {} column count mismatch: expected {} values, got {}",
                                                            i, columns_.size(), batch[i].values.size())));
    }
  }
  reserve_more(edges_, batch.size());
  for (const EdgeInput& entry : batch) append_edge(entry.src, entry.dst);
  // Goes column by column, in batch order, so cell and edge numbers agree. The batch is read-only,
  // so its values are copied.
  for (size_t c = 0; c < properties_.size(); ++c) {
    for (const EdgeInput& entry : batch) properties_[c].append(entry.values[c]);
  }
  num_edges_ += batch.size();
  live_edges_ += batch.size();
  dirty_ = true;
  return batch.size();
}

std::expected<void, StorageError> RelTable::delete_edge(uint64_t edge) {
  ensure_writable();
  if (edge >= edges_.size()) {
    return std::unexpected(StorageError::page(fmt::format("Edge index {} out of range", edge)));
  }
  // The endpoints are copied out first: they are the keys under which the two lists hold the edge.
  auto [src, dst] = edges_[edge];
  // Deleting an edge twice succeeds and changes nothing, so `live_edges_` drops once per edge.
  if (src == kDeletedEndpoint) return {};
  forward_.erase_edge(src, edge);
  backward_.erase_edge(dst, edge);
  // `num_edges_` still counts the slot; only `live_edges_` goes down.
  edges_[edge] = {kDeletedEndpoint, kDeletedEndpoint};
  --live_edges_;
  dirty_ = true;
  lowest_changed_edge_ = std::min(lowest_changed_edge_, edge);
  changed_cells_.add(edge);
  for (RelColumn& column : properties_) column.set(edge, Value());
  return {};
}

std::expected<void, StorageError> RelTable::update_edge_property(uint64_t edge, size_t column, Value value) {
  ensure_writable();
  if (column >= columns_.size()) {
    return std::unexpected(StorageError::page(fmt::format("Column index {} out of range", column)));
  }
  if (edge >= properties_[column].size()) {
    return std::unexpected(StorageError::page(fmt::format("Edge index {} out of range", edge)));
  }
  properties_[column].set(edge, std::move(value));
  dirty_ = true;
  lowest_changed_edge_ = std::min(lowest_changed_edge_, edge);
  // A property column is recorded under its index plus 2, so column 0 goes in as 2; `delete_edge`
  // and `restore_edge` record the edge without a column number.
  changed_cells_.add(edge, static_cast<uint32_t>(column + 2));
  return {};
}

// Reverses `delete_edge`: the edge returns under its old number, enters both lists again and gets
// its cells back.
std::expected<void, StorageError> RelTable::restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                                         std::vector<Value> values) {
  ensure_writable();
  if (edge >= edges_.size()) {
    return std::unexpected(StorageError::page(fmt::format("Edge index {} out of range", edge)));
  }
  // Only a deleted edge is re-entered: a live one is already listed, and a
  // second entry would show the edge twice.
  if (edges_[edge].first == kDeletedEndpoint && src != kDeletedEndpoint && dst != kDeletedEndpoint) {
    edges_[edge] = {src, dst};
    ++live_edges_;
    forward_.append(src, dst, edge);
    backward_.append(dst, src, edge);
  }
  // Cells are written for a live edge too. Surplus values are ignored, and columns beyond the end
  // of `values` keep what they hold.
  for (size_t c = 0; c < values.size() && c < properties_.size(); ++c) properties_[c].set(edge, std::move(values[c]));
  dirty_ = true;
  lowest_changed_edge_ = std::min(lowest_changed_edge_, edge);
  changed_cells_.add(edge);
  return {};
}

// An edge past the end gives a row of Nulls rather than an error.
std::vector<Value> RelTable::edge_properties(uint64_t edge) const {
  ensure_content();
  std::vector<Value> out;
  out.reserve(properties_.size());
  for (const RelColumn& column : properties_) out.push_back(column.value(edge));
  return out;
}

void RelTable::add_column(StorageColumn column) {
  ensure_writable();
  for (const StorageColumn& c : columns_) {
    // A name already taken makes the call do nothing, and the caller is not told.
    if (same_column_name(c.name, column.name)) return;
  }
  RelColumn cells = RelColumn::for_type(column.logical_type);
  // Deleted slots get a Null as well, since the column needs one cell per slot.
  cells.append_nulls(edges_.size());
  columns_.push_back(std::move(column));
  properties_.push_back(std::move(cells));
  dirty_ = true;
  // Every slot has gained a cell, so the whole table counts as changed from edge 0.
  lowest_changed_edge_ = 0;
  changed_cells_.mark_all();
}

std::optional<RelTable::DroppedColumn> RelTable::drop_column(size_t column) {
  ensure_writable();
  if (column >= columns_.size()) return std::nullopt;
  // Property before-images are keyed by column number (edge_versions.h).
  versions_.prune([](uint64_t) { return true; });
  // The definition is copied before it is erased below. The cells start as an empty column and are
  // replaced by the real ones, so `restore_column` can put both back.
  DroppedColumn dropped{column, columns_[column], RelColumn::for_type(columns_[column].logical_type)};
  columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(column));
  if (column < properties_.size()) {
    dropped.cells = std::move(properties_[column]);
    properties_.erase(properties_.begin() + static_cast<std::ptrdiff_t>(column));
  }
  dirty_ = true;
  lowest_changed_edge_ = 0;
  changed_cells_.mark_all();
  return dropped;
}

void RelTable::restore_column(DroppedColumn dropped) {
  ensure_writable();
  // The column returns to its old place, or to the end if the table now has fewer columns: index 4
  // in a table of 3 becomes 3.
  const size_t column = std::min(dropped.index, columns_.size());
  // Edges added while the column was away have no cells in it: 100 cells against 103 slots get 3
  // Nulls.
  if (dropped.cells.size() < edges_.size()) dropped.cells.append_nulls(edges_.size() - dropped.cells.size());
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(column), std::move(dropped.column));
  properties_.insert(properties_.begin() + static_cast<std::ptrdiff_t>(std::min(column, properties_.size())),
                     std::move(dropped.cells));
  dirty_ = true;
  lowest_changed_edge_ = 0;
  changed_cells_.mark_all();
}

void RelTable::rename_column(size_t column, std::string name) {
  // Cells are found by position, so only the definition changes; an index out of range is ignored.
  if (column < columns_.size()) columns_[column].name = std::move(name);
}

void RelTable::load_persisted_edges(std::vector<std::pair<uint64_t, uint64_t>> edges,
                                    std::vector<RelColumn> properties, WorkerPool* pool) {
  // The step that can fail runs to its end first, and the install that follows cannot throw.
  install_loaded_edges(build_loaded_edges(std::move(edges), std::move(properties), pool));
}

RelTable::LoadedEdges RelTable::build_loaded_edges(std::vector<std::pair<uint64_t, uint64_t>> edges,
                                                   std::vector<RelColumn> properties, WorkerPool* pool) const {
  // An allocation that fails throws before anything reaches the table.
  LoadedEdges loaded;
  // One pass counts the live edges and finds the highest endpoint on each side. Deleted slots are
  // skipped, so their marker value never becomes a maximum.
  uint64_t max_source = 0;
  uint64_t max_destination = 0;
  for (const auto& [source, destination] : edges) {
    if (source == kDeletedEndpoint) continue;
    ++loaded.live;
    max_source = std::max(max_source, source);
    max_destination = std::max(max_destination, destination);
  }
  const uint64_t live = loaded.live;
  if (pool != nullptr) {
    pool->execute([&] {
      // The forward lists are built in a task and the backward lists on this thread. Both only
      // read `edges` and each writes its own member; the wait keeps the locals they refer to alive
      // until both are done.
      oneapi::tbb::task_group lists;
      lists.run([&] { loaded.forward = AdjacencyLists::of_edges(edges, true, live, max_source, true); });
      loaded.backward = AdjacencyLists::of_edges(edges, false, live, max_destination, true);
      lists.wait();
    });
  } else {
    loaded.forward = AdjacencyLists::of_edges(edges, true, live, max_source, false);
    loaded.backward = AdjacencyLists::of_edges(edges, false, live, max_destination, false);
  }
  properties.reserve(columns_.size());
  // Columns for which no cells were passed are made here, and the loop below pads short ones with
  // Nulls, so each has a cell for every slot.
  while (properties.size() < columns_.size()) {
    properties.push_back(RelColumn::for_type(columns_[properties.size()].logical_type));
  }
  for (RelColumn& column : properties) {
    if (column.size() < edges.size()) column.append_nulls(edges.size() - column.size());
  }
  // Moved only now, since the lists and the padding above still read `edges`.
  loaded.edges = std::move(edges);
  loaded.properties = std::move(properties);
  return loaded;
}

void RelTable::install_loaded_edges(LoadedEdges loaded) noexcept {
  // Ends any deferred load, so that a later read does not replace the rows installed here.
  deferred_.reset();
  pending_adjacency_.reset();
  forward_ = std::move(loaded.forward);
  backward_ = std::move(loaded.backward);
  // Has to be read before `loaded.edges` is moved from below.
  num_edges_ = loaded.edges.size();
  live_edges_ = loaded.live;
  edges_ = std::move(loaded.edges);
  properties_ = std::move(loaded.properties);
}

// Raises the slot count to `edge_count` with slots that are deleted from the start: going from 7
// to 10 adds 3. They enter neither list and leave `live_edges_` alone. A table already that long
// is unchanged.
void RelTable::pad_deleted_edges(uint64_t edge_count) {
  ensure_writable();
  while (num_edges_ < edge_count) {
    edges_.emplace_back(kDeletedEndpoint, kDeletedEndpoint);
    for (RelColumn& column : properties_) column.append(Value());
    ++num_edges_;
    dirty_ = true;
  }
}

uint64_t RelTable::give_back_deleted_tail() {
  // While content is deferred, `edges_` may still be unread and says nothing about the tail.
  if (!versions_.empty() || content_deferred()) return 0;
  uint64_t end = edges_.size();
  while (end != 0 && edges_[end - 1].first == kDeletedEndpoint) --end;
  // Property cells go by whole chunks: the tail starts at a chunk boundary.
  const uint64_t kept_chunks = (end + kRelChunkRows - 1) / kRelChunkRows;
  // With 200,000 slots and the last live edge at 69,999, two chunks stay, so 131,072 slots are
  // kept and 68,928 given back. With 190,000 slots and the last live edge at 139,999, the third
  // chunk is still needed and nothing is given back.
  const uint64_t kept = std::min<uint64_t>(kept_chunks * kRelChunkRows, edges_.size());
  if (kept == edges_.size()) return 0;
  const uint64_t given = edges_.size() - kept;
  // Only deleted slots are cut, and those have no entries in the adjacency lists, so the lists
  // stay as they are.
  edges_.resize(kept);
  edges_.shrink_to_fit();
  for (RelColumn& column : properties_) column.drop_chunks_from(kept_chunks);
  num_edges_ = kept;
  dirty_ = true;
  lowest_changed_edge_ = 0;
  changed_cells_.mark_all();
  return given;
}

void RelTable::defer_content(uint64_t edge_count, std::shared_ptr<const ContentSource> source, WorkerPool* pool) {
  deferred_.reset(std::make_unique<DeferredContent>());
  deferred_->source = std::move(source);
  // A part holds a mutex and an atomic flag, which cannot be moved, so each is made in place.
  for (size_t c = 0; c < properties_.size(); ++c) deferred_->properties.emplace_back();
  pending_adjacency_.reset(std::make_unique<PendingAdjacency>());
  adjacency_pool_ = pool;
  // Known before anything is read; the reads check their results against it. `live_edges_` is set
  // only when the endpoints arrive.
  num_edges_ = edge_count;
}

bool RelTable::content_deferred() const {
  if (deferred_ == nullptr) return false;
  // A part whose read failed is settled too, so false means that no read is outstanding, not that
  // each one succeeded.
  if (!deferred_->endpoints.settled.load(std::memory_order_acquire)) return true;
  return std::any_of(deferred_->properties.begin(), deferred_->properties.end(),
                     [](const DeferredPart& part) { return !part.settled.load(std::memory_order_acquire); });
}

template <typename Read>
void RelTable::settle(DeferredPart& part, Read&& read) const {
  // The first check spares callers the mutex once the part is there; `settle_locked` checks again,
  // because another caller may have read it while this one waited.
  if (!part.settled.load(std::memory_order_acquire)) {
    std::lock_guard lock(part.mutex);
    settle_locked(part, read);
  }
  // The error stays with the part: every later call throws it again, and the read is not retried.
  if (part.error) throw TableLoadError(*part.error);
}

template <typename Read>
void RelTable::settle_unless_busy(DeferredPart& part, Read&& read) const {
  if (part.settled.load(std::memory_order_acquire)) return;
  // If another caller holds the mutex, this returns with the part perhaps still unsettled. It does
  // not throw a stored error either; that is left to `settle`.
  std::unique_lock lock(part.mutex, std::try_to_lock);
  if (lock.owns_lock()) settle_locked(part, read);
}

template <typename Read>
void RelTable::settle_locked(DeferredPart& part, Read&& read) const {
  // Relaxed is enough here, since the mutex already orders this load after the store of whoever
  // settled the part.
  if (part.settled.load(std::memory_order_relaxed)) return;
  const auto out_of_memory = [&] {
    return IoError::of_kind(IoErrorKind::OutOfMemory,
                            StorageError::page(fmt::format("persistence I/O error: out of memory loading table {}",
                                                           name_))
                                .to_string());
  };
  // Running out of memory is turned into a stored error like a failed read. Other exceptions pass
  // through and leave the part unsettled, so a later call reads again.
  try {
    if (auto failed = read()) part.error = std::move(*failed);
  } catch (const std::bad_alloc&) {
    part.error = out_of_memory();
  } catch (const std::length_error&) {
    part.error = out_of_memory();
  }
  // Stored last, with release order: a caller that sees it set also sees the data and the error
  // written before it.
  part.settled.store(true, std::memory_order_release);
}

// Readers share the table: only the caller that settles a part, under the
// part's mutex, writes what it covers, and the others read it after
// `settled` says it is there. The parts cover separate members.
void RelTable::read_endpoints(IfBusy busy) const {
  const auto read_part = [&]() -> std::optional<IoError> {
    auto read = deferred_->source->endpoints();
    if (!read) return std::move(read.error());
    // The property columns are checked against the same count, so a list of another length would
    // break the match between edge and cell numbers. It is refused before the table is touched.
    if (read->edges.size() != num_edges_) {
      return IoError::other(fmt::format("internal error: table {} read {} edges of {}", name_, read->edges.size(),
                                        num_edges_));
    }
    auto& self = const_cast<RelTable&>(*this);
    self.live_edges_ = read->live;
    self.edges_ = std::move(read->edges);
    return std::nullopt;
  };
  if (busy == IfBusy::Leave) {
    settle_unless_busy(deferred_->endpoints, read_part);
  } else {
    settle(deferred_->endpoints, read_part);
  }
}

void RelTable::read_property(size_t column, IfBusy busy) const {
  const auto read_part = [&]() -> std::optional<IoError> {
    auto cells = deferred_->source->property(column);
    if (!cells) return std::move(cells.error());
    // Cells are found by edge number, so a column of another length is refused and the current one
    // stays in place.
    if (cells->size() != num_edges_) {
      return IoError::other(fmt::format("internal error: table {} read {} cells of {} for column {}", name_,
                                        cells->size(), num_edges_, column));
    }
    const_cast<RelTable&>(*this).properties_[column] = std::move(*cells);
    return std::nullopt;
  };
  if (busy == IfBusy::Leave) {
    settle_unless_busy(deferred_->properties[column], read_part);
  } else {
    settle(deferred_->properties[column], read_part);
  }
}

void RelTable::ensure_content() const {
  if (deferred_ == nullptr) return;
  std::vector<size_t> all(properties_.size());
  for (size_t c = 0; c < all.size(); ++c) all[c] = c;
  // Reads what it can side by side; the calls below then wait for parts that were left to another
  // caller and raise stored errors.
  read_ahead(all);
  ensure_endpoints();
  for (size_t c = 0; c < properties_.size(); ++c) ensure_property(c);
}

void RelTable::read_ahead(std::span<const size_t> columns) const {
  if (deferred_ == nullptr || adjacency_pool_ == nullptr) return;
  const bool endpoints_due = !deferred_->endpoints.settled.load(std::memory_order_acquire);
  // Collects the columns still to be read, each once even if the caller names it twice: two tasks
  // for one column would gain nothing.
  std::vector<size_t> due;
  for (size_t c : columns) {
    if (c < deferred_->properties.size() && !deferred_->properties[c].settled.load(std::memory_order_acquire) &&
        std::find(due.begin(), due.end(), c) == due.end()) {
      due.push_back(c);
    }
  }
  const size_t parts = due.size() + (endpoints_due ? 1 : 0);
  // A single part gains nothing from the pool and is left to the caller's own read on first use.
  if (parts < 2) return;
  // Each part settles under its own mutex as a read on first use does, and
  // a failure stays with its part. A part another caller is reading is
  // left to it: a pool thread never waits for a part's mutex, whose holder
  // may be outside the pool and waiting for a pool thread to help its read
  // (with every pool thread blocked on that mutex, nothing would run). The
  // caller's accessor then waits for such a part, as on first use.
  // Isolated: while this thread waits for the reads it takes no other task
  // of its caller's.
  const auto read = [&](size_t i) {
    // Task 0 is the endpoints when they are due, and the columns follow. With endpoints due and
    // columns 3 and 5, tasks 0, 1 and 2 read the endpoints, column 3 and column 5; without the
    // endpoints, task 0 reads column 3.
    if (endpoints_due && i == 0) {
      read_endpoints(IfBusy::Leave);
    } else {
      read_property(due[i - (endpoints_due ? 1 : 0)], IfBusy::Leave);
    }
  };
  adjacency_pool_->execute([&] {
    oneapi::tbb::this_task_arena::isolate([&] {
      oneapi::tbb::task_group reads;
      // `i` is captured by value because the loop moves on before the task runs.
      for (size_t i = 0; i < parts; ++i) reads.run([&read, i] { read(i); });
      reads.wait();
    });
  });
}

// Builds one direction from `edges_` and `live_edges_`, so the endpoints must have been read
// before. Both directions share one mutex and are built one after the other. If the build throws,
// the ready flag stays false and the next call tries again.
void RelTable::build_adjacency(bool forward) const {
  PendingAdjacency& pending = *pending_adjacency_;
  std::lock_guard lock(pending.mutex);
  std::atomic<bool>& ready = forward ? pending.forward_ready : pending.backward_ready;
  // Another caller may have built this direction while this one waited for the mutex.
  if (ready.load(std::memory_order_relaxed)) return;
  uint64_t max_key = 0;
  for (const auto& [source, destination] : edges_) {
    if (source != kDeletedEndpoint) max_key = std::max(max_key, forward ? source : destination);
  }
  AdjacencyLists lists;
  if (adjacency_pool_ != nullptr) {
    // Isolated: while it waits for its helpers, this thread takes no other
    // task of the caller's, which might want these lists (and this mutex).
    adjacency_pool_->execute([&] {
      oneapi::tbb::this_task_arena::isolate(
          [&] { lists = AdjacencyLists::of_edges(edges_, forward, live_edges_, max_key, true); });
    });
  } else {
    lists = AdjacencyLists::of_edges(edges_, forward, live_edges_, max_key, false);
  }
  auto& self = const_cast<RelTable&>(*this);
  (forward ? self.forward_ : self.backward_) = std::move(lists);
  // Set after the lists are in place, so a reader that loads the flag with acquire order finds
  // them complete.
  ready.store(true, std::memory_order_release);
}

}  // namespace tolv
