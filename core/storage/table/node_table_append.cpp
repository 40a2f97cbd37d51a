// The column-wise insert of `NodeTable` (append_columns) and the bulk key
// lookup: batches of Arrow arrays go straight into the chunks' value lists,
// with no row built on the way.
#include <arrow/api.h>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <stdexcept>

#include <oneapi/tbb/parallel_for.h>

#include "absl/strings/string_view.h"

#include "core/common/columnar/array_values.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/table/node_table.h"

namespace tolv {
namespace {

// The key map takes absl's view type for lookups without a new string.
absl::string_view as_absl(std::string_view text) { return absl::string_view(text.data(), text.size()); }

// The key map's text of a key (its display text), without a new string
// for the common kinds.
std::string_view key_text(const Value& key, std::string& scratch) {
  switch (key.kind()) {
    case ValueKind::Int64: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, key.as_int64()).ptr;
      scratch.assign(buffer, end);
      return scratch;
    }
    case ValueKind::String: return key.as_string();
    default: scratch = key.to_display_string(); return scratch;
  }
}

// The same for one array entry (a null entry reads as Null).
std::string_view entry_key_text(const arrow::Array& keys, int64_t row, std::string& scratch) {
  if (!keys.IsNull(row)) {
    if (keys.type_id() == arrow::Type::INT64) {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<const arrow::Int64Array&>(keys).Value(row)).ptr;
      scratch.assign(buffer, end);
      return scratch;
    }
    if (keys.type_id() == arrow::Type::STRING) return static_cast<const arrow::StringArray&>(keys).GetView(row);
  }
  scratch = array_value_at(keys, row).value_or(Value()).to_display_string();
  return scratch;
}

// How many keys ahead check_batches fetches the key map's slots.
constexpr size_t kPrefetchDistance = 8;

bool signed_integer_type(arrow::Type::type id) {
  return id == arrow::Type::INT64 || id == arrow::Type::INT32 || id == arrow::Type::INT16 || id == arrow::Type::INT8;
}

// The position of the first negative entry of a signed integer array, if any.
std::optional<int64_t> first_negative(const arrow::Array& array, int64_t length) {
  auto scan = [&](const auto& typed) -> std::optional<int64_t> {
    for (int64_t row = 0; row < length; ++row) {
      if (!typed.IsNull(row) && typed.Value(row) < 0) return row;
    }
    return std::nullopt;
  };
  switch (array.type_id()) {
    case arrow::Type::INT64: return scan(static_cast<const arrow::Int64Array&>(array));
    case arrow::Type::INT32: return scan(static_cast<const arrow::Int32Array&>(array));
    case arrow::Type::INT16: return scan(static_cast<const arrow::Int16Array&>(array));
    case arrow::Type::INT8: return scan(static_cast<const arrow::Int8Array&>(array));
    default: return std::nullopt;
  }
}

// insert_rows' UInt64 conversion of one value that passed its check.
void to_uint64(Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: v = Value::uint64(static_cast<uint64_t>(v.as_int64())); break;
    case ValueKind::Int32: v = Value::uint64(static_cast<uint64_t>(v.as_int32())); break;
    case ValueKind::Int16: v = Value::uint64(static_cast<uint64_t>(v.as_int16())); break;
    case ValueKind::Int8: v = Value::uint64(static_cast<uint64_t>(v.as_int8())); break;
    case ValueKind::UInt32: v = Value::uint64(v.as_uint32()); break;
    case ValueKind::UInt16: v = Value::uint64(v.as_uint16()); break;
    case ValueKind::UInt8: v = Value::uint64(v.as_uint8()); break;
    default: break;
  }
}

}  // namespace

void NodeTable::forget_keys(std::span<const Value> keys) {
  std::string scratch;
  for (const Value& key : keys) primary_key_map_.erase(as_absl(key_text(key, scratch)));
}

std::expected<void, StorageError> NodeTable::check_batches(std::span<const ColumnBatch> batches,
                                                           std::vector<Value>& keys) {
  uint64_t base = 0;
  std::string scratch;
  std::vector<std::string> texts;
  auto refuse = [&](StorageError error) {
    forget_keys(keys);
    keys.clear();
    return std::unexpected(std::move(error));
  };
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    if (batch.columns.size() != columns_.size()) {
      return refuse(StorageError::page(fmt::format("Row {} column count mismatch: expected {} values, got {}", base,
                                                   columns_.size(), batch.columns.size())));
    }
    for (size_t c = 0; c < batch.columns.size(); ++c) {
      const int64_t length = batch.columns[c] ? batch.columns[c]->length() : 0;
      if (length < batch.num_rows) {
        return refuse(StorageError::page(fmt::format("column {} holds {} entries, expected {}", c, length, batch.num_rows)));
      }
    }
    if (primary_key_column_) {
      const size_t from = keys.size();
      append_array_values(*batch.columns[*primary_key_column_], 0, batch.num_rows, keys);
      // The texts first, so that the map's slots for the keys a few rows on
      // are fetched while this one goes in (the map is far larger than the
      // caches).
      texts.clear();
      for (size_t k = from; k < keys.size(); ++k) texts.emplace_back(key_text(keys[k], scratch));
      for (size_t k = from; k < keys.size(); ++k) {
        const uint64_t row = num_rows_ + k;
        if (k + kPrefetchDistance < keys.size()) {
          primary_key_map_.prefetch(as_absl(texts[k + kPrefetchDistance - from]));
        }
        if (keys[k].is_null()) {
          keys.resize(k);
          return refuse(null_key_error().error());
        }
        // try_emplace also refuses a key given earlier in the batches: one
        // key must never name two rows.
        auto [it, inserted] = primary_key_map_.try_emplace(std::move(texts[k - from]), row);
        if (!inserted) {
          StorageError error = duplicate_key_error(std::string(key_text(keys[k], scratch)));
          keys.resize(k);
          return refuse(std::move(error));
        }
      }
    }
    base += static_cast<uint64_t>(batch.num_rows);
  }
  return {};
}

std::expected<void, StorageError> NodeTable::check_uint64_columns(std::span<const ColumnBatch> batches) const {
  // insert_rows converts row by row, so the first failure is the one with
  // the lowest row, and within it the lowest column.
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    std::optional<std::pair<int64_t, size_t>> first;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c].logical_type != static_cast<uint8_t>(LogicalType::UInt64)) continue;
      if (!signed_integer_type(batch.columns[c]->type_id())) continue;
      if (auto row = first_negative(*batch.columns[c], batch.num_rows); row && (!first || *row < first->first)) {
        first = std::pair{*row, c};
      }
    }
    if (first) {
      return std::unexpected(StorageError::page(
          fmt::format("Cannot store negative value in UINT64 column '{}'", columns_[first->second].name)));
    }
  }
  return {};
}

namespace {

// Rows [offset, offset + count) of one batch, bound for one node group; the
// first of them is key number `first_key` of the whole call.
struct Segment {
  const ColumnBatch* batch = nullptr;
  int64_t offset = 0;
  int64_t count = 0;
  size_t first_key = 0;
};

// Appends column `c` of a segment to a chunk: an array of the chunk's own
// type is copied buffer to buffer; otherwise the entries are read as values
// (the key column's from `keys`, read once already for the checks) and a
// UInt64 column's integers are converted.
void fill_column(size_t c, const Segment& segment, std::optional<size_t> key_column, std::vector<Value>& keys,
                 bool uint64_column, ColumnChunk& out) {
  const arrow::Array& array = *segment.batch->columns[c];
  if (out.append_array(array, segment.offset, segment.count)) return;
  if (key_column && c == *key_column) {
    out.append_values(std::span<const Value>(keys).subspan(segment.first_key, static_cast<size_t>(segment.count)));
    return;
  }
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(segment.count));
  append_array_values(array, segment.offset, segment.count, values);
  if (uint64_column) {
    for (Value& v : values) to_uint64(v);
  }
  out.append_values(values);
}

std::vector<bool> uint64_columns(const std::vector<StorageColumn>& columns) {
  std::vector<bool> out(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    out[c] = columns[c].logical_type == static_cast<uint8_t>(LogicalType::UInt64);
  }
  return out;
}

}  // namespace

bool NodeTable::may_spill() const {
  auto spills = [](const std::shared_ptr<Spiller>& s) { return s && s->threshold() != 0; };
  return spills(spiller_) || (!node_groups_.empty() && spills(node_groups_.back().spiller()));
}

std::expected<void, StorageError> NodeTable::append_runs_in_order(std::span<const ColumnBatch> batches,
                                                                  std::vector<Value>& keys, bool transactional,
                                                                  uint64_t txn) {
  const std::vector<bool> widen = uint64_columns(columns_);
  size_t key_cursor = 0;
  for (const ColumnBatch& batch : batches) {
    int64_t offset = 0;
    while (offset < batch.num_rows) {
      NodeGroup& group = group_for_append(transactional);
      const int64_t room = static_cast<int64_t>(kNodeGroupCapacity - group.total_rows());
      const Segment segment{&batch, offset, std::min(room, batch.num_rows - offset), key_cursor};
      auto appended = group.append_columns(
          static_cast<uint64_t>(segment.count), transactional, txn, [&](size_t c, ColumnChunk& out) {
            fill_column(c, segment, primary_key_column_, keys, widen[c], out);
          });
      if (!appended) return appended;
      num_rows_ += static_cast<uint64_t>(segment.count);
      offset += segment.count;
      key_cursor += static_cast<size_t>(segment.count);
    }
  }
  return {};
}

void NodeTable::append_runs_in_parallel(std::span<const ColumnBatch> batches, std::vector<Value>& keys,
                                        bool transactional, uint64_t txn, WorkerPool& pool) {
  // Every group the rows need is made first (the last one as far as it has
  // room, then new ones), each with the segments bound for it; then the
  // groups fill independently.
  struct Fill {
    size_t group = 0;
    uint64_t room = 0;
    uint64_t count = 0;
    std::vector<Segment> segments;
  };
  std::vector<Fill> fills;
  uint64_t next_row = num_rows_;
  size_t key_cursor = 0;
  auto open_group = [&] {
    if (fills.empty() && !node_groups_.empty() && node_groups_.back().total_rows() < kNodeGroupCapacity) {
      if (transactional) node_groups_.back().ensure_version_info();
    } else {
      NodeGroup group = new_group(next_row);
      if (transactional) group.ensure_version_info();
      group.set_spiller(spiller_);
      node_groups_.push_back(std::move(group));
    }
    fills.push_back(Fill{node_groups_.size() - 1, kNodeGroupCapacity - node_groups_.back().total_rows(), 0, {}});
  };
  for (const ColumnBatch& batch : batches) {
    for (int64_t offset = 0; offset < batch.num_rows;) {
      if (fills.empty() || fills.back().room == 0) open_group();
      Fill& fill = fills.back();
      const int64_t count = std::min(static_cast<int64_t>(fill.room), batch.num_rows - offset);
      fill.segments.push_back(Segment{&batch, offset, count, key_cursor});
      fill.room -= static_cast<uint64_t>(count);
      fill.count += static_cast<uint64_t>(count);
      offset += count;
      key_cursor += static_cast<size_t>(count);
      next_row += static_cast<uint64_t>(count);
    }
  }
  const std::vector<bool> widen = uint64_columns(columns_);
  std::atomic<bool> refused{false};
  pool.execute([&] {
    oneapi::tbb::parallel_for(size_t{0}, fills.size(), [&](size_t f) {
      const Fill& fill = fills[f];
      auto appended = node_groups_[fill.group].append_columns(
          fill.count, transactional, txn, [&](size_t c, ColumnChunk& out) {
            for (const Segment& segment : fill.segments) fill_column(c, segment, primary_key_column_, keys, widen[c], out);
          });
      if (!appended) refused = true;
    });
  });
  // Each group was given exactly its room and nothing spills, so no append
  // can be refused; one that was would leave a gap in the row numbers.
  if (refused) throw std::logic_error("node group refused a planned append");
  num_rows_ = next_row;
}

std::expected<uint64_t, StorageError> NodeTable::append_columns(std::span<const ColumnBatch> batches,
                                                                bool transactional, uint64_t txn, WorkerPool* pool) {
  uint64_t total = 0;
  for (const ColumnBatch& batch : batches) total += batch.num_rows > 0 ? static_cast<uint64_t>(batch.num_rows) : 0;
  if (total == 0) return 0;
  std::vector<Value> keys;
  if (primary_key_column_) {
    keys.reserve(total);
    primary_key_map_.reserve(primary_key_map_.size() + total);
  }
  if (auto checked = check_batches(batches, keys); !checked) return std::unexpected(checked.error());
  if (auto checked = check_uint64_columns(batches); !checked) {
    forget_keys(keys);
    return std::unexpected(checked.error());
  }

  const uint64_t first_row = num_rows_;
  std::expected<void, StorageError> failure;
  if (pool != nullptr && total > kNodeGroupCapacity && !may_spill()) {
    append_runs_in_parallel(batches, keys, transactional, txn, *pool);
  } else {
    failure = append_runs_in_order(batches, keys, transactional, txn);
  }
  finish_append(failure);
  if (primary_key_column_) {
    // Keys of rows that were not stored leave the map again; the stored
    // ones go into the ART index from the chunks that now hold them.
    const uint64_t stored = num_rows_ - first_row;
    if (stored < keys.size()) forget_keys(std::span(keys).subspan(stored));
    if (art_index_) {
      for (uint64_t row = first_row; row < num_rows_; ++row) {
        const std::optional<Value> key = value_at(row, *primary_key_column_);
        if (!key) continue;
        if (auto art_key = encode_art_key(*key)) art_index_->insert(*art_key, row);
      }
    }
  }
  if (!failure) return std::unexpected(failure.error());
  return total;
}

std::optional<int64_t> NodeTable::lookup_primary_keys(const arrow::Array& keys, std::vector<uint64_t>& rows) const {
  rows.reserve(rows.size() + static_cast<size_t>(keys.length()));
  std::string scratch;
  for (int64_t i = 0; i < keys.length(); ++i) {
    auto it = primary_key_map_.find(as_absl(entry_key_text(keys, i, scratch)));
    if (it == primary_key_map_.end()) return i;
    rows.push_back(it->second);
  }
  return std::nullopt;
}

void NodeTable::encode_stored_row(uint64_t row, std::vector<uint8_t>& out) const {
  // value_at's lookups, with the group found once for the whole row.
  const uint64_t index = row / kNodeGroupCapacity;
  const NodeGroup* group = row < num_rows_ && index < node_groups_.size() ? &node_groups_[index] : nullptr;
  if (group && row < group->start_row()) group = nullptr;
  const uint64_t pos = group ? row - group->start_row() : 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (group && c < group->chunks().size() && pos < group->chunks()[c].size()) {
      encode_value(out, group->chunks()[c].value(pos));
    } else {
      encode_value(out, Value());
    }
  }
}

}  // namespace tolv
