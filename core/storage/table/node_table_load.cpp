// Loading a node table's stored rows: the groups built from a load's
// column fills, rows held back until first read, and the key indexes
// built over the loaded rows.
#include "core/storage/table/node_table.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "core/common/task_system.h"
#include "core/storage/table/keys/fixed_width_keys.h"

namespace tolv {
namespace {

// The map key of a stored cell that is not null.
PrimaryKeyMap::Key key_of_cell(const ColumnChunk& column, size_t pos, std::string& scratch) {
  if (column.typed() && column.kind() == ValueKind::Int64) {
    int64_t v = 0;
    std::memcpy(&v, column.fixed_data() + pos * sizeof(v), sizeof(v));
    return v;
  }
  if (column.typed() && column.kind() == ValueKind::String) return PrimaryKeyMap::key_of_text(column.bytes_at(pos));
  return PrimaryKeyMap::key_of(column.value(pos), scratch);
}

// The key map of the live rows of `groups` whose key (in column `column`)
// is not null; a later row's key replaces an earlier one's.
PrimaryKeyMap key_map_of(const std::vector<NodeGroup>& groups, size_t column) {
  // Each side of the map is made with room for its keys (and the text
  // side for their bytes) first.
  std::string scratch;
  size_t integer_keys = 0;
  size_t text_keys = 0;
  size_t text_bytes = 0;
  for (const NodeGroup& g : groups) {
    const ColumnChunk& cells = g.chunks()[column];
    for (size_t pos = 0; pos < cells.size(); ++pos) {
      if (cells.is_null(pos) || g.is_deleted(pos)) continue;
      const PrimaryKeyMap::Key key = key_of_cell(cells, pos, scratch);
      if (std::holds_alternative<int64_t>(key)) {
        ++integer_keys;
      } else {
        ++text_keys;
        text_bytes += std::get<std::string_view>(key).size();
      }
    }
  }
  PrimaryKeyMap keys(integer_keys, text_keys, text_bytes);
  // Integer keys go in together, after the others (the two kinds lie in
  // separate maps; each kind keeps its row order).
  std::vector<std::pair<int64_t, uint64_t>> integer_pairs;
  integer_pairs.reserve(integer_keys);
  for (const NodeGroup& g : groups) {
    const ColumnChunk& cells = g.chunks()[column];
    for (size_t pos = 0; pos < cells.size(); ++pos) {
      if (cells.is_null(pos) || g.is_deleted(pos)) continue;
      const PrimaryKeyMap::Key key = key_of_cell(cells, pos, scratch);
      if (const auto* integer = std::get_if<int64_t>(&key)) {
        integer_pairs.emplace_back(*integer, g.start_row() + pos);
      } else {
        keys.assign(key, g.start_row() + pos);
      }
    }
  }
  keys.assign_integers(integer_pairs);
  return keys;
}
}  // namespace

std::expected<void, StorageError> NodeTable::load_persisted_rows(std::vector<std::vector<Value>> rows,
                                                                 std::span<const uint64_t> deleted) {
  for (const std::vector<Value>& row : rows) {
    if (row.size() != columns_.size()) {
      return std::unexpected(StorageError::page(
          fmt::format("load_persisted_rows: expected {} values, got {}", columns_.size(), row.size())));
    }
  }
  std::vector<std::vector<Value>> columns(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    columns[c].reserve(rows.size());
    for (std::vector<Value>& row : rows) columns[c].push_back(std::move(row[c]));
  }
  return load_persisted_columns(
      rows.size(),
      [&](size_t c, uint64_t first, uint64_t count, ColumnChunk& chunk) {
        chunk.append_values(std::span<const Value>(columns[c]).subspan(first, count));
      },
      deleted);
}

std::expected<std::vector<NodeGroup>, StorageError> NodeTable::loaded_groups(uint64_t k, const ChunkFill& fill,
                                                                             std::span<const uint64_t> deleted,
                                                                             WorkerPool* pool) const {
  std::vector<NodeGroup> groups;
  groups.reserve(static_cast<size_t>((k + kNodeGroupCapacity - 1) / kNodeGroupCapacity));
  for (uint64_t start = 0; start < k; start += kNodeGroupCapacity) groups.push_back(new_group(start));
  // Each column fills on its own; the first column (in column order) whose
  // fill gave a group another number of values fails the load.
  std::vector<std::optional<uint64_t>> short_columns(columns_.size());
  const auto fill_column = [&](size_t c) {
    uint64_t held = 0;
    for (NodeGroup& g : groups) {
      const uint64_t count = std::min<uint64_t>(kNodeGroupCapacity, k - g.start_row());
      fill(c, g.start_row(), count, g.chunk(c));
      held += g.chunk(c).size();
      if (g.chunk(c).size() != count) {
        short_columns[c] = held;
        return;
      }
    }
  };
  if (pool != nullptr && columns_.size() > 1) {
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, columns_.size(), fill_column); });
  } else {
    for (size_t c = 0; c < columns_.size(); ++c) fill_column(c);
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (short_columns[c]) {
      return std::unexpected(StorageError::page(
          fmt::format("load_persisted_rows: column {} holds {} values, expected {}", c, *short_columns[c], k)));
    }
  }
  for (NodeGroup& g : groups) g.set_loaded_rows(std::min<uint64_t>(kNodeGroupCapacity, k - g.start_row()));
  for (NodeGroup& g : groups) g.set_spiller(spiller_);
  for (uint64_t row : deleted) {
    if (row < k) groups[static_cast<size_t>(row / kNodeGroupCapacity)].set_deleted(row % kNodeGroupCapacity, true);
  }
  if (primary_key_column_) {
    // A live row never holds a Null key: in files without deleted marks a
    // Null key is the only trace of a deletion.
    for (NodeGroup& g : groups) {
      const ColumnChunk& column = g.chunks()[*primary_key_column_];
      for (size_t pos = 0; pos < column.size(); ++pos) {
        if (column.is_null(pos)) g.set_deleted(pos, true);
      }
    }
  }
  return groups;
}

std::expected<void, StorageError> NodeTable::load_persisted_columns(uint64_t k, const ChunkFill& fill,
                                                                    std::span<const uint64_t> deleted,
                                                                    WorkerPool* pool) {
  // Everything is built aside and swapped in at the end with moves that
  // cannot fail: a failed check or allocation leaves the table as it was.
  auto built = loaded_groups(k, fill, deleted, pool);
  if (!built) return std::unexpected(std::move(built.error()));
  std::vector<NodeGroup> groups = std::move(*built);
  // The key map and the ART index wait for their first use (build_keys).
  std::optional<ArtIndex> art;
  if (art_index_) art.emplace(art_index_->index_name());
  touch();
  deferred_rows_.reset();
  install_rows(std::move(groups), std::move(art), k, pool);
  return {};
}

void NodeTable::install_rows(std::vector<NodeGroup> groups, std::optional<ArtIndex> art, uint64_t rows,
                             WorkerPool* pool) {
  node_groups_ = std::move(groups);
  primary_key_map_ = PrimaryKeyMap();
  if (art_index_) art_index_ = std::move(art);
  num_rows_ = rows;
  free_rows_.clear();
  free_rows_stale_ = true;
  keys_pool_ = pool;
  map_pending_.disarm();
  art_pending_.disarm();
  if (primary_key_column_) map_pending_.arm();
  if (primary_key_column_ && art_index_) art_pending_.arm();
}

void NodeTable::defer_rows(uint64_t rows, std::vector<uint64_t> deleted, std::shared_ptr<const RowSource> source,
                           WorkerPool* pool) {
  auto held = std::make_unique<DeferredRows>();
  held->source = std::move(source);
  held->deleted = std::move(deleted);
  std::optional<ArtIndex> art;
  if (art_index_) art.emplace(art_index_->index_name());
  touch();
  install_rows({}, std::move(art), rows, pool);
  deferred_rows_.reset(std::move(held));
}

// Readers share the table: only the caller that reads the rows, under the
// mutex, writes the groups; the others read them once `settled` says so.
// The change stamp stays: the rows are the ones the table held since the
// load.
void NodeTable::read_rows() const {
  DeferredRows& held = *deferred_rows_;
  if (!held.settled.load(std::memory_order_acquire)) {
    std::lock_guard lock(held.mutex);
    if (!held.settled.load(std::memory_order_relaxed)) {
      const auto out_of_memory = [&] {
        return IoError::of_kind(
            IoErrorKind::OutOfMemory,
            StorageError::page(fmt::format("persistence I/O error: out of memory loading table {}", name_))
                .to_string());
      };
      try {
        std::vector<NodeGroup> groups;
        auto read = held.source->read([&](const ChunkFill& fill) -> std::expected<void, StorageError> {
          auto built = loaded_groups(num_rows_, fill, held.deleted, nullptr);
          if (!built) return std::unexpected(std::move(built.error()));
          groups = std::move(*built);
          return {};
        });
        if (read) {
          const_cast<NodeTable&>(*this).node_groups_ = std::move(groups);
        } else {
          held.error = std::move(read.error());
        }
      } catch (const std::bad_alloc&) {
        held.error = out_of_memory();
      } catch (const std::length_error&) {
        held.error = out_of_memory();
      }
      held.settled.store(true, std::memory_order_release);
    }
  }
  if (held.error) throw TableLoadError(*held.error);
}

void NodeTable::build_keys() const {
  ensure_rows();
  if (keys_pool_ != nullptr && map_pending_.pending() && art_pending_.pending()) {
    // The map and the index read the same cells but nothing of each other:
    // they are built side by side. Isolated: a thread waiting here holds
    // no mutex, but its helpers do, and none may take a task of the
    // caller's that wants the same structure.
    keys_pool_->execute([&] {
      oneapi::tbb::this_task_arena::isolate(
          [&] { oneapi::tbb::parallel_invoke([&] { build_key_map(); }, [&] { build_art(); }); });
    });
    return;
  }
  build_key_map();
  build_art();
}

// Readers share the table: only the builder, under the structure's mutex,
// writes it; the others wait for it.
void NodeTable::build_key_map() const {
  ensure_rows();
  map_pending_.run_once([&] {
    if (primary_key_column_) const_cast<NodeTable&>(*this).primary_key_map_ = key_map_of(node_groups_, *primary_key_column_);
  });
}

void NodeTable::build_art() const {
  ensure_rows();
  art_pending_.run_once([&] {
    if (!primary_key_column_ || !art_index_) return;
    ArtIndex art(art_index_->index_name());
    index_stored_keys(node_groups_, *primary_key_column_, 0, std::numeric_limits<uint64_t>::max(), art);
    const_cast<NodeTable&>(*this).art_index_ = std::move(art);
  });
}

}  // namespace tolv
