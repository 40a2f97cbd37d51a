/*
 * Stores a node table as a list of groups of up to 4096 rows and keeps the primary key map, the
 * optional ART index and the change tracking in step with the cells. Dividing a row number by 4096
 * gives its group, and subtracting the group's start row gives the position in it. Inserts check
 * their input, append to the last group and reload spilled rows before they return. Deletes and
 * cell writes go through locate_for_write, which notes the change before a cell is touched. Column
 * changes touch every group and count the whole table as changed.
 */
#include "core/storage/table/node_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <variant>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "absl/container/flat_hash_set.h"
#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/table/keys/fixed_width_keys.h"

namespace tolv {
namespace {

// Shared by the whole process, so two calls of touch never take the same stamp, even on different
// tables. Relaxed order is enough because fetch_add alone makes each number unique.
std::atomic<uint64_t> g_next_change_stamp{1};

}  // namespace

void NodeTable::touch() { change_stamp_ = g_next_change_stamp.fetch_add(1, std::memory_order_relaxed); }

NodeTable::NodeTable(uint64_t table_id, std::string name, std::vector<StorageColumn> columns)
    : name_(std::move(name)), columns_(std::move(columns)), table_id_(table_id) {
  touch();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].is_primary_key) {
      primary_key_column_ = i;
      break;
    }
  }
}

std::expected<void, StorageError> NodeTable::null_key_error() const {
  return std::unexpected(StorageError::page(fmt::format("NULL value not allowed for primary key column '{}' in table '{}'",
                                                        columns_[*primary_key_column_].name, name_)));
}

StorageError NodeTable::duplicate_key_error(const std::string& text) const {
  return StorageError::index(fmt::format("Duplicate primary key value: '{}' in table '{}'", text, name_));
}

// Turns the other integer kinds bound for a UINT64 column into UInt64 in place. Signed kinds meet
// in s for one sign check, so Int32 7 becomes UInt64 7 and Int8 -1 is refused; unsigned kinds are
// widened at once, and the default case leaves the rest, such as Null, as they are. A refusal may
// come after earlier columns were changed, so callers pass a list they own.
std::expected<void, StorageError> NodeTable::coerce_uint64_columns(std::vector<Value>& values) const {
  for (size_t c = 0; c < columns_.size() && c < values.size(); ++c) {
    if (columns_[c].logical_type != static_cast<uint8_t>(LogicalType::UInt64)) continue;
    Value& v = values[c];
    int64_t s = 0;
    bool is_signed = true;
    switch (v.kind()) {
      case ValueKind::Int64: s = v.as_int64(); break;
      case ValueKind::Int32: s = v.as_int32(); break;
      case ValueKind::Int16: s = v.as_int16(); break;
      case ValueKind::Int8: s = v.as_int8(); break;
      case ValueKind::UInt32: v = Value::uint64(v.as_uint32()); is_signed = false; break;
      case ValueKind::UInt16: v = Value::uint64(v.as_uint16()); is_signed = false; break;
      case ValueKind::UInt8: v = Value::uint64(v.as_uint8()); is_signed = false; break;
      default: is_signed = false; break;
    }
    if (!is_signed) continue;
    if (s < 0) {
      return std::unexpected(
          StorageError::page(fmt::format("Cannot store negative value in UINT64 column '{}'", columns_[c].name)));
    }
    v = Value::uint64(static_cast<uint64_t>(s));
  }
  return {};
}

std::vector<std::optional<ValueKind>> NodeTable::chunk_kinds() const {
  std::vector<std::optional<ValueKind>> kinds;
  kinds.reserve(columns_.size());
  for (const StorageColumn& c : columns_) kinds.push_back(typed_chunk_kind(c.logical_type));
  return kinds;
}

NodeGroup NodeTable::new_group(uint64_t start_row) const { return NodeGroup(chunk_kinds(), start_row); }

NodeGroup& NodeTable::group_for_append(bool transactional) {
  if (node_groups_.empty() || node_groups_.back().total_rows() >= kNodeGroupCapacity) {
    // num_rows_ is the number of the next row, so the new group starts where the last one ends; it
    // must already count each stored row.
    NodeGroup group = new_group(num_rows_);
    if (transactional) group.ensure_version_info();
    group.set_spiller(spiller_);
    node_groups_.push_back(std::move(group));
  }
  NodeGroup& group = node_groups_.back();
  // An existing group may have been opened without bookkeeping, and append_row records an insert
  // only when version info is there.
  if (transactional) group.ensure_version_info();
  return group;
}

void NodeTable::add_key(const Value& key, uint64_t row) {
  ensure_keys();
  std::string scratch;
  primary_key_map_.assign(PrimaryKeyMap::key_of(key, scratch), row);
  if (art_index_) {
    if (auto art_key = encode_art_key(key)) art_index_->insert(*art_key, row);
  }
}

void NodeTable::remove_key(const Value& key, uint64_t row) {
  ensure_keys();
  std::string scratch;
  primary_key_map_.erase_if_row(PrimaryKeyMap::key_of(key, scratch), row);
  if (art_index_) {
    auto art_key = encode_art_key(key);
    if (art_key && !art_key->empty()) art_index_->note_removed(art_index_->remove(*art_key, row));
  }
}

// The checks come first and change no stored row. The row then goes into a freed position, if the
// caller gave a floor and one is found, or to the end of the last group. An appended row's key is
// added only once the row is stored.
std::expected<uint64_t, StorageError> NodeTable::insert_row(std::vector<Value> values, bool transactional,
                                                            uint64_t txn, std::optional<uint64_t> reuse_floor) {
  ensure_rows();
  ensure_keys();
  if (values.size() != columns_.size()) {
    return std::unexpected(StorageError::page(
        fmt::format("Column count mismatch: expected {} values, got {}", columns_.size(), values.size())));
  }
  if (primary_key_column_ && values[*primary_key_column_].is_null()) {
    if (auto e = null_key_error(); !e) return std::unexpected(e.error());
  }
  if (auto ok = coerce_uint64_columns(values); !ok) return std::unexpected(ok.error());
  Value key;
  if (primary_key_column_) {
    // Copied after the coercion, so the key is looked up and stored in the column's own kind, and
    // before values is moved away.
    key = values[*primary_key_column_];
    std::string scratch;
    if (primary_key_map_.contains(PrimaryKeyMap::key_of(key, scratch))) {
      return std::unexpected(duplicate_key_error(key.to_display_string()));
    }
  }
  if (reuse_floor) {
    if (std::optional<uint64_t> row = take_free_row(*reuse_floor)) {
      fill_free_row(*row, std::move(values), key, transactional, txn);
      return *row;
    }
  }
  NodeGroup& group = group_for_append(transactional);
  if (auto ok = group.append_row(std::move(values), transactional, txn); !ok) return std::unexpected(ok.error());
  // The row is stored from here on (in memory or in a spill file that a
  // later reload retries), so it is counted and keyed even if the reload
  // fails.
  uint64_t row = num_rows_++;
  dirty_ = true;
  touch();
  if (primary_key_column_) add_key(key, row);
  if (auto ok = group.reload_spilled(); !ok) return std::unexpected(ok.error());
  return row;
}

// Two passes check and convert the whole batch before the first row is stored, so a wrong column
// count, a duplicate key or a negative UINT64 value stores nothing. Only a failure while appending
// or reloading can leave rows of the batch behind; they stay, counted and keyed, although the call
// answers an error.
std::expected<uint64_t, StorageError> NodeTable::insert_rows(std::span<const std::vector<Value>> rows,
                                                             bool transactional, uint64_t txn) {
  ensure_rows();
  ensure_keys();
  if (rows.empty()) return 0;
  std::vector<std::string> key_texts;
  // batch_keys holds views into these strings. Without the reserve, growing the vector would move
  // the strings, and a short one may keep its characters inside itself, so its view would dangle.
  if (primary_key_column_) key_texts.reserve(rows.size());
  absl::flat_hash_set<std::string_view> batch_keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<Value>& row = rows[i];
    if (row.size() != columns_.size()) {
      return std::unexpected(StorageError::page(fmt::format("Row {} column count mismatch: expected {} values, got {}",
                                                            i, columns_.size(), row.size())));
    }
    if (!primary_key_column_) continue;
    const Value& key = row[*primary_key_column_];
    if (key.is_null()) {
      if (auto e = null_key_error(); !e) return std::unexpected(e.error());
    }
    key_texts.push_back(key.to_display_string());
    // A key twice in one batch would store two rows under one key.
    if (primary_key_map_.contains(PrimaryKeyMap::key_of_text(key_texts.back())) ||
        batch_keys.contains(key_texts.back())) {
      return std::unexpected(duplicate_key_error(key_texts.back()));
    }
    batch_keys.insert(key_texts.back());
  }
  std::vector<std::vector<Value>> copies(rows.begin(), rows.end());
  std::vector<Value> keys;
  if (primary_key_column_) keys.reserve(copies.size());
  for (std::vector<Value>& row : copies) {
    if (auto ok = coerce_uint64_columns(row); !ok) return std::unexpected(ok.error());
    // Kept aside because the rows themselves are moved into the chunks before their keys are
    // added.
    if (primary_key_column_) keys.push_back(row[*primary_key_column_]);
  }

  uint64_t first_row = num_rows_;
  size_t next = 0;
  std::expected<void, StorageError> failure;
  while (next < copies.size() && failure) {
    NodeGroup& group = group_for_append(transactional);
    // The batch is cut at group borders: with 4090 rows in the last group and 10 to add, room is
    // 6, and the next turn opens a group for the other 4.
    size_t room = static_cast<size_t>(kNodeGroupCapacity - group.total_rows());
    size_t end = std::min(copies.size(), next + room);
    for (; next < end; ++next) {
      failure = group.append_row(std::move(copies[next]), transactional, txn);
      if (!failure) break;
      // Counted row by row, because group_for_append takes the next group's start from it and the
      // key loop below covers just the rows counted here.
      ++num_rows_;
    }
  }
  finish_append(failure);
  // Rows stored before a failure keep their keys, so the map matches the
  // stored rows either way.
  if (primary_key_column_) {
    for (uint64_t k = 0; k < num_rows_ - first_row; ++k) {
      add_key(keys[k], first_row + k);
    }
  }
  if (!failure) return std::unexpected(failure.error());
  return rows.size();
}

// Finds a row by arithmetic: row 5000 is in group 1, which starts at 4096, at position 904. Only
// rows in memory are found, so spilled rows must be reloaded first, as insert_row and insert_rows
// do before they return. The pointer holds only until a group is added.
std::expected<std::pair<NodeGroup*, uint64_t>, StorageError> NodeTable::locate(uint64_t row) {
  // Every group but the last holds exactly 4096 rows.
  uint64_t index = row / kNodeGroupCapacity;
  if (index < node_groups_.size()) {
    NodeGroup& group = node_groups_[index];
    uint64_t pos = row - group.start_row();
    if (row >= group.start_row() && pos < group.num_rows()) return std::pair{&group, pos};
  }
  return std::unexpected(StorageError::page(fmt::format("Row index {} not found in any node group", row)));
}

// The stamp, the lowest changed row and the changed cell are set here even if the caller's write
// then fails. A row at or past num_rows_ is refused before any of that.
std::expected<std::pair<NodeGroup*, uint64_t>, StorageError> NodeTable::locate_for_write(uint64_t row, uint32_t column) {
  if (row >= num_rows_) {
    return std::unexpected(
        StorageError::page(fmt::format("Row index {} out of range (num_rows={})", row, num_rows_)));
  }
  dirty_ = true;  // set even when no group holds the row
  touch();
  lowest_changed_row_ = std::min(lowest_changed_row_, row);
  changed_cells_.add(row, column);
  return locate(row);
}

std::expected<void, StorageError> NodeTable::delete_row(uint64_t row, bool transactional, uint64_t txn) {
  ensure_rows();
  ensure_keys();
  auto located = locate_for_write(row);
  if (!located) return std::unexpected(located.error());
  auto [group, pos] = *located;
  // A group loaded from the files (or filled without bookkeeping) has no
  // version info yet: without the deleter recorded, every snapshot would
  // take the mark for a committed delete.
  if (transactional) {
    group->ensure_version_info();
    group->version_info()->record_delete(txn, pos);
  }
  // Read before the loop below writes Null over it, since remove_key needs the old value. A row
  // that is already deleted has a Null key here, and the keys are then left alone.
  Value key;
  if (primary_key_column_ && *primary_key_column_ < group->chunks().size()) {
    const ColumnChunk& chunk = group->chunks()[*primary_key_column_];
    if (pos < chunk.size()) key = chunk.value(pos);
  }
  for (size_t c = 0; c < group->chunks().size(); ++c) (void)group->chunk(c).set(pos, Value());
  group->set_deleted(pos, true);
  // A delete outside any transaction frees its row at once; a
  // transaction's frees it once the floor passes the transaction.
  if (!transactional) free_rows_stale_ = true;
  if (!key.is_null()) remove_key(key, row);
  return {};
}

// Takes back only the mark and, when a deleter is given, its entry in the version info. The cells
// and the keys stay as they are; writing the key cell with set_value maps the key again.
std::expected<void, StorageError> NodeTable::clear_deleted_mark(uint64_t row, std::optional<uint64_t> deleter) {
  ensure_rows();
  auto located = locate_for_write(row);
  if (!located) return std::unexpected(located.error());
  auto [group, pos] = *located;
  group->set_deleted(pos, false);
  if (deleter && group->version_info() != nullptr) group->version_info()->forget_delete(*deleter, pos);
  return {};
}

bool NodeTable::is_deleted(uint64_t row) const {
  ensure_rows();
  const uint64_t index = row / kNodeGroupCapacity;
  if (row >= num_rows_ || index >= node_groups_.size()) return false;
  const NodeGroup& group = node_groups_[index];
  return row >= group.start_row() && group.is_deleted(row - group.start_row());
}

std::vector<uint64_t> NodeTable::deleted_rows() const {
  ensure_rows();
  std::vector<uint64_t> out;
  for (const NodeGroup& group : node_groups_) {
    const std::span<const uint64_t> words = group.deleted_words();
    for (size_t w = 0; w < words.size(); ++w) {
      // Each turn takes the lowest set bit and then clears it with bits - 1. In a group that
      // starts at 4096, word 1 with bits 0 and 2 set gives rows 4160 and 4162, so rows come out in
      // rising order.
      for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        out.push_back(group.start_row() + 64 * w + static_cast<uint64_t>(std::countr_zero(bits)));
      }
    }
  }
  return out;
}

std::expected<void, StorageError> NodeTable::set_value(uint64_t row, size_t column, Value value) {
  ensure_rows();
  ensure_keys();
  if (column >= columns_.size()) {
    return std::unexpected(StorageError::page(fmt::format("Column index {} out of range", column)));
  }
  auto located = locate_for_write(row, static_cast<uint32_t>(column));
  if (!located) return std::unexpected(located.error());
  auto [group, pos] = *located;
  if (group->chunks().size() < column + 1) return {};
  if (!primary_key_column_ || column != *primary_key_column_) return group->chunk(column).set(pos, std::move(value));

  // The key column: the key map and the ART index follow the new value.
  const ColumnChunk& chunk = group->chunks()[column];
  if (pos >= chunk.size()) return group->chunk(column).set(pos, std::move(value));
  if (value.is_null()) return null_key_error();
  std::string scratch;
  // Writing a row's own key back is no duplicate; only a key held by another row is refused.
  if (auto found = primary_key_map_.find(PrimaryKeyMap::key_of(value, scratch)); found && *found != row) {
    return std::unexpected(duplicate_key_error(value.to_display_string()));
  }
  Value old = chunk.value(pos);
  Value key = value;
  // The cell goes first, so a failed write leaves the keys untouched. The old key must be removed
  // before the new one is added: when both are equal, the other order would delete the entry just
  // made.
  if (auto ok = group->chunk(column).set(pos, std::move(value)); !ok) return ok;
  if (!old.is_null()) remove_key(old, row);
  add_key(key, row);
  return {};
}

void NodeTable::record_before_image(uint64_t row, size_t column, uint64_t txn, Value before) {
  ensure_rows();
  const uint64_t index = row / kNodeGroupCapacity;
  if (row >= num_rows_ || index >= node_groups_.size()) return;
  NodeGroup& group = node_groups_[index];
  if (row < group.start_row()) return;
  group.ensure_cell_versions().record(row - group.start_row(), column, txn, std::move(before));
  ++before_images_;
}

void NodeTable::drop_before_image(uint64_t row, size_t column, uint64_t txn) {
  ensure_rows();
  const uint64_t index = row / kNodeGroupCapacity;
  if (row >= num_rows_ || index >= node_groups_.size()) return;
  NodeGroup& group = node_groups_[index];
  CellVersions* versions = group.mutable_cell_versions();
  if (row < group.start_row() || versions == nullptr) return;
  if (versions->pop_last(row - group.start_row(), column, txn) && before_images_ > 0) --before_images_;
}

// Drops the images that the callback accepts, normally only once enough have gathered. The next
// limit is twice what is left but at least 1024, so 3000 left means 6000 and 100 left means 1024;
// this keeps the walk over all groups rare compared with the writes between two walks. The always
// flag skips the limit, but not the early return for zero images.
void NodeTable::prune_before_images(const std::function<bool(uint64_t)>& drop, bool always) {
  if (before_images_ == 0 || (!always && before_images_ < prune_before_images_at_)) return;
  size_t left = 0;
  for (NodeGroup& group : node_groups_) {
    if (CellVersions* versions = group.mutable_cell_versions()) {
      versions->prune(drop);
      left += versions->count();
    }
  }
  before_images_ = left;
  prune_before_images_at_ = std::max<size_t>(1024, 2 * left);
}

void NodeTable::prune_group_before_images(size_t group, const std::function<bool(uint64_t)>& drop) {
  if (group >= node_groups_.size()) return;
  if (CellVersions* versions = node_groups_[group].mutable_cell_versions()) {
    const size_t before = versions->count();
    versions->prune(drop);
    before_images_ -= std::min(before_images_, before - versions->count());
  }
}

bool NodeTable::versions_due(uint64_t row, uint64_t floor) const {
  const uint64_t index = row / kNodeGroupCapacity;
  if (index >= node_groups_.size()) return false;
  const VersionInfo* info = node_groups_[index].version_info();
  return info != nullptr && info->holds_below(floor);
}

void NodeTable::fold_versions(uint64_t row, uint64_t floor) {
  const uint64_t index = row / kNodeGroupCapacity;
  if (index >= node_groups_.size()) return;
  if (VersionInfo* info = node_groups_[index].version_info()) info->fold_below(floor);
}

// An empty answer means there is no live cell: the position is out of range, deleted or not held
// in the chunk. A stored Null comes back as a Value, so the two can be told apart here, while
// get_value encodes both as Null.
std::optional<Value> NodeTable::value_at(uint64_t row, size_t column) const {
  ensure_rows();
  if (column >= columns_.size() || row >= num_rows_) return std::nullopt;
  uint64_t index = row / kNodeGroupCapacity;
  if (index >= node_groups_.size()) return std::nullopt;
  const NodeGroup& group = node_groups_[index];
  if (row < group.start_row() || column >= group.chunks().size()) return std::nullopt;
  const ColumnChunk& chunk = group.chunks()[column];
  uint64_t pos = row - group.start_row();
  if (group.is_deleted(pos)) return std::nullopt;
  if (pos >= chunk.size()) return std::nullopt;
  return chunk.value(pos);
}

std::vector<uint8_t> NodeTable::get_value(uint64_t row, size_t column) const {
  std::vector<uint8_t> out;
  const std::optional<Value> v = value_at(row, column);
  encode_value(out, v ? *v : Value());
  return out;
}

std::optional<uint64_t> NodeTable::lookup_primary_key(const Value& key) const {
  ensure_key_map();
  std::string scratch;
  return primary_key_map_.find(PrimaryKeyMap::key_of(key, scratch));
}

void NodeTable::add_column(StorageColumn column) {
  ensure_rows();
  for (const StorageColumn& c : columns_) {
    if (same_column_name(c.name, column.name)) return;
  }
  const std::optional<ValueKind> kind = typed_chunk_kind(column.logical_type);
  columns_.push_back(std::move(column));
  for (NodeGroup& group : node_groups_) group.add_null_column(kind);
  dirty_ = true;
  touch();
  lowest_changed_row_ = 0;
  changed_cells_.mark_all();
}

std::expected<NodeTable::DroppedColumn, StorageError> NodeTable::drop_column(size_t column) {
  ensure_rows();
  if (column >= columns_.size()) return std::unexpected(StorageError::page(fmt::format("column {} out of range", column)));
  if (primary_key_column_ && *primary_key_column_ == column) {
    return std::unexpected(
        StorageError::page(fmt::format("Cannot drop primary key column '{}'", columns_[column].name)));
  }
  // Spill files hold whole rows: bring them back before the row shape changes.
  if (auto reloaded = reload_spilled(); !reloaded) return std::unexpected(std::move(reloaded.error()));
  // Before-images are keyed by column number: a renumbering drops them
  // (the reads they serve are those of transactions begun before the DDL).
  prune_before_images([](uint64_t) { return true; }, true);
  DroppedColumn dropped{column, columns_[column], {}};
  dropped.chunks.reserve(node_groups_.size());
  // One chunk per group, in group order; restore_column matches them to the groups by that index.
  for (NodeGroup& group : node_groups_) dropped.chunks.push_back(group.drop_column(column));
  columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(column));
  // Columns to the right move one place left: with the key at 3, dropping 1 puts it at 2. Equality
  // cannot occur, as the key column was refused above.
  if (primary_key_column_ && *primary_key_column_ > column) --*primary_key_column_;
  dirty_ = true;
  touch();
  lowest_changed_row_ = 0;
  changed_cells_.mark_all();
  return dropped;
}

void NodeTable::restore_column(DroppedColumn dropped) {
  ensure_rows();
  const size_t column = std::min(dropped.index, columns_.size());
  const std::optional<ValueKind> kind = typed_chunk_kind(dropped.column.logical_type);
  for (size_t g = 0; g < node_groups_.size(); ++g) {
    NodeGroup& group = node_groups_[g];
    // A group added since the drop has no saved chunk and starts with an empty one, and a group
    // that grew since has a chunk that is too short; the loop below fills both with Null up to the
    // group's row count.
    ColumnChunk chunk = g < dropped.chunks.size() ? std::move(dropped.chunks[g]) : ColumnChunk(kind);
    while (chunk.size() < group.num_rows()) chunk.append(Value());
    group.restore_column(column, std::move(chunk));
  }
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(column), std::move(dropped.column));
  // Mirrors the shift in drop_column, with equality included: a column put back at the key's own
  // place pushes the key right, from 2 to 3.
  if (primary_key_column_ && *primary_key_column_ >= column) ++*primary_key_column_;
  dirty_ = true;
  touch();
  lowest_changed_row_ = 0;
  changed_cells_.mark_all();
}

void NodeTable::rename_column(size_t column, std::string name) {
  if (column >= columns_.size()) return;
  columns_[column].name = std::move(name);
  touch();
}

// Leaves out a group only when its zone map lets the predicate skip it, so a group that is kept
// may still hold rows that fail the predicate. A group without the predicate's column is kept. The
// pointers hold only until a group is added to the table.
std::vector<const NodeGroup*> NodeTable::groups_for_scan(const std::optional<ScanPredicate>& predicate, size_t first,
                                                         size_t end) const {
  ensure_rows();
  std::vector<const NodeGroup*> out;
  end = std::min(end, node_groups_.size());
  if (first >= end) return out;
  out.reserve(end - first);
  for (size_t g = first; g < end; ++g) {
    const NodeGroup& group = node_groups_[g];
    if (predicate && predicate->column < group.chunks().size() &&
        group.chunks()[predicate->column].zone_map().can_skip(predicate->op, predicate->constant)) {
      continue;
    }
    out.push_back(&group);
  }
  return out;
}

// The lists have equal length, so index i is one row across the columns, but it is not the table's
// row number once a group was skipped. Deleted rows are not left out; they appear with the Nulls
// that delete_row wrote.
std::vector<std::vector<Value>> NodeTable::scan_columns(const std::optional<ScanPredicate>& predicate) const {
  std::vector<const NodeGroup*> groups = groups_for_scan(predicate);
  uint64_t total = 0;
  for (const NodeGroup* g : groups) total += g->num_rows();
  std::vector<std::vector<Value>> out(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    out[c].reserve(total);
    for (const NodeGroup* g : groups) {
      const ColumnChunk* chunk = c < g->chunks().size() ? &g->chunks()[c] : nullptr;
      size_t have = chunk ? std::min<size_t>(chunk->size(), g->num_rows()) : 0;
      for (size_t i = 0; i < have; ++i) out[c].push_back(chunk->value(i));
      out[c].resize(out[c].size() + (g->num_rows() - have));
    }
  }
  return out;
}

std::vector<uint64_t> NodeTable::art_range_scan(const std::optional<Value>& lower, bool lower_inclusive,
                                                const std::optional<Value>& upper, bool upper_inclusive,
                                                uint64_t limit) const {
  ensure_art();
  if (!art_index_) return {};
  std::optional<std::string> lo = lower ? encode_art_key(*lower) : std::nullopt;
  std::optional<std::string> hi = upper ? encode_art_key(*upper) : std::nullopt;
  return art_index_->range_scan(lo, lower_inclusive, hi, upper_inclusive, limit);
}

void NodeTable::build_art_index(std::string index_name) {
  ensure_rows();
  art_pending_.disarm();  // built whole here
  art_index_.emplace(std::move(index_name));
  if (!primary_key_column_) return;
  index_stored_keys(node_groups_, *primary_key_column_, 0, std::numeric_limits<uint64_t>::max(), *art_index_);
}
// Grows the table to row_count with rows that are Null and deleted from the start. They bypass
// insert_row and its ban on Null keys, and get no key. Nothing happens when the table is already
// that long.
std::expected<void, StorageError> NodeTable::pad_deleted_rows(uint64_t row_count) {
  ensure_rows();
  while (num_rows_ < row_count) {
    NodeGroup& group = group_for_append(false);
    if (auto ok = group.append_row(std::vector<Value>(columns_.size()), false, 0); !ok) {
      return std::unexpected(ok.error());
    }
    // Uses num_rows_ before it is raised, which is the number of the row just appended: row 5000
    // in the group from 4096 is position 904.
    group.set_deleted(num_rows_ - group.start_row(), true);
    free_rows_stale_ = true;
    ++num_rows_;
    dirty_ = true;
    touch();
  }
  return {};
}

void NodeTable::finish_append(std::expected<void, StorageError>& failure) {
  // Reload even after a failed append: spilled rows of the batch are stored
  // rows and must come back.
  for (NodeGroup& group : node_groups_) {
    auto reloaded = group.reload_spilled();
    // The first error is kept and the loop goes on, so one group's failure does not stop the
    // others from getting their rows back.
    if (!reloaded && failure) failure = std::move(reloaded);
  }
  dirty_ = true;
  touch();
}

std::expected<void, StorageError> NodeTable::reload_spilled() {
  if (rows_deferred()) return {};  // nothing spilled: no row is in memory
  for (NodeGroup& group : node_groups_) {
    if (group.spill_files().empty()) continue;
    // Stops at the first failure, unlike finish_append; groups already done stay reloaded.
    if (auto ok = group.reload_spilled(); !ok) return ok;
  }
  return {};
}

}  // namespace tolv
