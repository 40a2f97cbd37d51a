// The column-wise insert of `NodeTable` (append_columns) and the bulk key
// lookup: batches of Arrow arrays go straight into the chunks' value lists,
// with no row built on the way.
#include <arrow/api.h>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <oneapi/tbb/parallel_for.h>

#include "absl/strings/string_view.h"

#include "core/common/columnar/array_values.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/index/art_fixed_keys.h"
#include "core/storage/table/keys/fixed_width_keys.h"
#include "core/storage/table/node_table.h"

namespace tolv {
namespace {

// The map key of entry `row` of a number, date or timestamp array, read
// as `make(entry)` (the value `array_value_at` gives for it): without the
// value's text (if any) being more than `scratch`.
template <typename ArrayType, typename Make>
auto number_key_reader(const arrow::Array& keys, std::string& scratch, Make make) {
  const auto& typed = static_cast<const ArrayType&>(keys);
  return [&typed, &scratch, make](int64_t row) -> PrimaryKeyMap::Key {
    return PrimaryKeyMap::key_of(make(typed.Value(row)), scratch);
  };
}

// `number_key_reader` of an array whose entries are values of kind K.
template <ValueKind K, typename ArrayType>
auto kind_key_reader(const arrow::Array& keys, std::string& scratch) {
  return number_key_reader<ArrayType>(keys, scratch, [](auto entry) {
    return Value::make<K>(static_cast<Value::PayloadOf<K>>(entry));
  });
}

// Calls `body(key_at, in_place)` with the reader of the map keys of
// `keys`' entries that fits its type: arrays of texts, numbers, dates and
// timestamps are read in place (`in_place`: a null entry must be told
// apart by the caller), other types through their values. A text key
// points into the array or into `scratch` (until the next read).
template <typename Body>
void with_key_reader(const arrow::Array& keys, std::string& scratch, Body&& body) {
  using arrow::Type;
  using VK = ValueKind;
  switch (keys.type_id()) {
    case Type::INT64: {
      const auto& ints = static_cast<const arrow::Int64Array&>(keys);
      return body([&ints](int64_t row) -> PrimaryKeyMap::Key { return ints.Value(row); }, true);
    }
    case Type::STRING: {
      const auto& texts = static_cast<const arrow::StringArray&>(keys);
      return body([&texts](int64_t row) { return PrimaryKeyMap::key_of_text(texts.GetView(row)); }, true);
    }
    case Type::INT32: return body(kind_key_reader<VK::Int32, arrow::Int32Array>(keys, scratch), true);
    case Type::INT16: return body(kind_key_reader<VK::Int16, arrow::Int16Array>(keys, scratch), true);
    case Type::INT8: return body(kind_key_reader<VK::Int8, arrow::Int8Array>(keys, scratch), true);
    case Type::UINT64: return body(kind_key_reader<VK::UInt64, arrow::UInt64Array>(keys, scratch), true);
    case Type::UINT32: return body(kind_key_reader<VK::UInt32, arrow::UInt32Array>(keys, scratch), true);
    case Type::UINT16: return body(kind_key_reader<VK::UInt16, arrow::UInt16Array>(keys, scratch), true);
    case Type::UINT8: return body(kind_key_reader<VK::UInt8, arrow::UInt8Array>(keys, scratch), true);
    case Type::DOUBLE: return body(kind_key_reader<VK::Double, arrow::DoubleArray>(keys, scratch), true);
    case Type::FLOAT: return body(kind_key_reader<VK::Float, arrow::FloatArray>(keys, scratch), true);
    case Type::BOOL: return body(kind_key_reader<VK::Bool, arrow::BooleanArray>(keys, scratch), true);
    case Type::DATE32: {
      auto date = [](int32_t days) { return Value::date(days); };
      return body(number_key_reader<arrow::Date32Array>(keys, scratch, date), true);
    }
    case Type::TIMESTAMP: {
      // The kind follows the unit and the zone, as for the array's values.
      Value (*make)(int64_t) = &Value::timestamp;
      switch (kind_of_arrow_type(*keys.type()).value_or(VK::Timestamp)) {
        case VK::TimestampTz: make = &Value::timestamp_tz; break;
        case VK::TimestampNs: make = &Value::timestamp_ns; break;
        case VK::TimestampMs: make = &Value::timestamp_ms; break;
        case VK::TimestampSec: make = &Value::timestamp_sec; break;
        default: break;
      }
      return body(number_key_reader<arrow::TimestampArray>(keys, scratch, make), true);
    }
    default:
      return body([&keys, &scratch](int64_t row) {
        return PrimaryKeyMap::key_of(array_value_at(keys, row).value_or(Value()), scratch);
      }, false);
  }
}

// Whether with_key_reader reads arrays of this type in place.
bool key_read_in_place(arrow::Type::type id) {
  using arrow::Type;
  switch (id) {
    case Type::INT64:
    case Type::STRING:
    case Type::INT32:
    case Type::INT16:
    case Type::INT8:
    case Type::UINT64:
    case Type::UINT32:
    case Type::UINT16:
    case Type::UINT8:
    case Type::DOUBLE:
    case Type::FLOAT:
    case Type::BOOL:
    case Type::DATE32:
    case Type::TIMESTAMP: return true;
    default: return false;
  }
}

// Whether entry `row` of a key array reads as Null.
bool null_key_entry(const arrow::Array& keys, int64_t row) {
  if (keys.IsNull(row)) return true;
  if (key_read_in_place(keys.type_id())) return false;
  return array_value_at(keys, row).value_or(Value()).is_null();
}

// How many keys ahead check_batches fetches the key map's slots.
constexpr size_t kPrefetchDistance = 8;
// How many keys ahead lookup_primary_keys fetches the key map's slots.
constexpr size_t kLookupPrefetchDistance = 16;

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

void NodeTable::forget_keys(std::span<const ColumnBatch> batches, uint64_t from, uint64_t to) {
  ensure_keys();
  if (!primary_key_column_) return;
  uint64_t base = 0;
  std::string scratch;
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    const auto rows = static_cast<uint64_t>(batch.num_rows);
    if (base + rows > from && base < to) {
      with_key_reader(*batch.columns[*primary_key_column_], scratch, [&](auto key_at, bool) {
        for (uint64_t k = std::max(from, base); k < std::min(to, base + rows); ++k) {
          primary_key_map_.erase(key_at(static_cast<int64_t>(k - base)));
        }
      });
    }
    base += rows;
  }
}

std::expected<void, StorageError> NodeTable::check_batches(std::span<const ColumnBatch> batches,
                                                           uint64_t& entered) {
  ensure_keys();
  uint64_t base = 0;
  std::string scratch;
  entered = 0;
  auto refuse = [&](StorageError error) {
    forget_keys(batches, 0, entered);
    entered = 0;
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
      const arrow::Array& array = *batch.columns[*primary_key_column_];
      const int64_t n = batch.num_rows;
      std::optional<StorageError> failure;
      with_key_reader(array, scratch, [&](auto key_at, bool in_place) {
        for (int64_t k = 0; k < n; ++k) {
          // The map's slots for the keys a few rows on are fetched while
          // this one goes in (the map is far larger than the caches).
          if (in_place && k + static_cast<int64_t>(kPrefetchDistance) < n) {
            primary_key_map_.prefetch(key_at(k + static_cast<int64_t>(kPrefetchDistance)));
          }
          if (null_key_entry(array, k)) {
            failure = null_key_error().error();
            return;
          }
          // try_emplace also refuses a key given earlier in the batches: one
          // key must never name two rows.
          const PrimaryKeyMap::Key key = key_at(k);
          if (!primary_key_map_.try_emplace(key, num_rows_ + entered)) {
            failure = duplicate_key_error(PrimaryKeyMap::text_of(key));
            return;
          }
          ++entered;
        }
      });
      if (failure) return refuse(std::move(*failure));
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
};

// Appends column `c` of a segment to a chunk: an array of the chunk's own
// type is copied buffer to buffer; otherwise the entries are read as values
// and a UInt64 column's integers are converted (not the key column's: its
// cells are stored as read, as they were entered into the key map).
void fill_column(size_t c, const Segment& segment, std::optional<size_t> key_column, bool uint64_column,
                 ColumnChunk& out) {
  const arrow::Array& array = *segment.batch->columns[c];
  if (out.append_array(array, segment.offset, segment.count)) return;
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(segment.count));
  append_array_values(array, segment.offset, segment.count, values);
  if (uint64_column && !(key_column && c == *key_column)) {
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
                                                                  bool transactional, uint64_t txn) {
  const std::vector<bool> widen = uint64_columns(columns_);
  for (const ColumnBatch& batch : batches) {
    int64_t offset = 0;
    while (offset < batch.num_rows) {
      NodeGroup& group = group_for_append(transactional);
      const int64_t room = static_cast<int64_t>(kNodeGroupCapacity - group.total_rows());
      const Segment segment{&batch, offset, std::min(room, batch.num_rows - offset)};
      auto appended = group.append_columns(
          static_cast<uint64_t>(segment.count), transactional, txn, [&](size_t c, ColumnChunk& out) {
            fill_column(c, segment, primary_key_column_, widen[c], out);
          });
      if (!appended) return appended;
      num_rows_ += static_cast<uint64_t>(segment.count);
      offset += segment.count;
    }
  }
  return {};
}

void NodeTable::append_runs_in_parallel(std::span<const ColumnBatch> batches, bool transactional, uint64_t txn,
                                        WorkerPool& pool) {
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
      fill.segments.push_back(Segment{&batch, offset, count});
      fill.room -= static_cast<uint64_t>(count);
      fill.count += static_cast<uint64_t>(count);
      offset += count;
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
            for (const Segment& segment : fill.segments) fill_column(c, segment, primary_key_column_, widen[c], out);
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
                                                                bool transactional, uint64_t txn, WorkerPool* pool,
                                                                const AppendRelease* release) {
  ensure_rows();
  ensure_keys();
  uint64_t total = 0;
  for (const ColumnBatch& batch : batches) total += batch.num_rows > 0 ? static_cast<uint64_t>(batch.num_rows) : 0;
  if (total == 0) return 0;
  uint64_t entered = 0;
  if (primary_key_column_) {
    const arrow::Array* first_keys = nullptr;
    for (const ColumnBatch& batch : batches) {
      if (batch.num_rows > 0 && *primary_key_column_ < batch.columns.size()) first_keys = batch.columns[*primary_key_column_].get();
      if (first_keys) break;
    }
    primary_key_map_.reserve(total, first_keys && arrow::is_integer(first_keys->type_id()));
  }
  if (auto checked = check_batches(batches, entered); !checked) return std::unexpected(checked.error());
  if (auto checked = check_uint64_columns(batches); !checked) {
    forget_keys(batches, 0, entered);
    return std::unexpected(checked.error());
  }

  const uint64_t first_row = num_rows_;
  std::expected<void, StorageError> failure;
  if (pool != nullptr && total > kNodeGroupCapacity && !may_spill() && release != nullptr) {
    // Slice by slice, each handed back once stored: the caller's arrays
    // and the filled groups need not both hold every row.
    for (size_t from = 0; from < batches.size();) {
      size_t to = from;
      uint64_t rows = 0;
      while (to < batches.size()) {
        const uint64_t n = batches[to].num_rows > 0 ? static_cast<uint64_t>(batches[to].num_rows) : 0;
        if (to > from && rows + n > release->slice_rows) break;
        rows += n;
        ++to;
      }
      append_runs_in_parallel(batches.subspan(from, to - from), transactional, txn, *pool);
      if (release->on_stored) release->on_stored(to);
      from = to;
    }
  } else if (pool != nullptr && total > kNodeGroupCapacity && !may_spill()) {
    append_runs_in_parallel(batches, transactional, txn, *pool);
  } else {
    failure = append_runs_in_order(batches, transactional, txn);
  }
  finish_append(failure);
  if (primary_key_column_) {
    // Keys of rows that were not stored leave the map again; the stored
    // ones go into the ART index from the chunks that now hold them.
    const uint64_t stored = num_rows_ - first_row;
    if (stored < entered) forget_keys(batches, stored, entered);
    if (art_index_) index_stored_keys(node_groups_, *primary_key_column_, first_row, num_rows_, *art_index_);
  }
  if (!failure) return std::unexpected(failure.error());
  return total;
}

// Calls visit(group, chunk, begin, end) for each group with rows of
// `column` in [first_row, end_row), in row order, with the group's share
// [begin, end) of that range (never empty) and its chunk of the column;
// stops, answering false, at the first visit that answers false.
template <typename Visit>
bool for_each_group_range(std::span<const NodeGroup> groups, size_t column, uint64_t first_row, uint64_t end_row,
                          Visit&& visit) {
  for (size_t g = static_cast<size_t>(first_row / kNodeGroupCapacity); g < groups.size(); ++g) {
    const NodeGroup& group = groups[g];
    if (column >= group.chunks().size()) continue;
    const ColumnChunk& chunk = group.chunks()[column];
    const uint64_t end = std::min(end_row, group.start_row() + chunk.size());
    const uint64_t begin = std::max(first_row, group.start_row());
    if (begin >= end) continue;
    if (!visit(group, chunk, begin, end)) return false;
  }
  return true;
}

// The keys (Key int64_t: Int64 values; std::string_view: String texts,
// pointing into the chunks) of column `column` of the live rows from
// `first_row` up to `end_row` with their rows, in row order; nullopt when a
// group's key chunk does not hold typed cells of that kind.
template <typename Key>
std::optional<std::vector<std::pair<Key, uint64_t>>> stored_keys(std::span<const NodeGroup> groups, size_t column,
                                                                 uint64_t first_row, uint64_t end_row) {
  constexpr bool kText = std::is_same_v<Key, std::string_view>;
  std::vector<std::pair<Key, uint64_t>> pairs;
  const bool typed = for_each_group_range(groups, column, first_row, end_row, [&](const NodeGroup& group,
                                                                                  const ColumnChunk& chunk,
                                                                                  uint64_t begin, uint64_t end) {
    if (!chunk.typed() || chunk.kind() != (kText ? ValueKind::String : ValueKind::Int64)) return false;
    for (uint64_t row = begin; row < end; ++row) {
      const uint64_t pos = row - group.start_row();
      if (group.is_deleted(pos) || chunk.is_null(pos)) continue;
      if constexpr (kText) {
        pairs.emplace_back(chunk.bytes_at(pos), row);
      } else {
        int64_t key = 0;
        std::memcpy(&key, chunk.fixed_data() + pos * sizeof(key), sizeof(key));
        pairs.emplace_back(key, row);
      }
    }
    return true;
  });
  if (!typed) return std::nullopt;
  return pairs;
}

std::optional<FixedWidthKeys> fixed_width_keys(std::span<const NodeGroup> groups, size_t column, uint64_t first_row,
                                               uint64_t end_row) {
  FixedWidthKeys keys;
  std::optional<ValueKind> kind;
  std::string scratch;
  const bool fits = for_each_group_range(groups, column, first_row, end_row, [&](const NodeGroup& group,
                                                                                 const ColumnChunk& chunk,
                                                                                 uint64_t begin, uint64_t end) {
    // Every group's cells typed, of one kind whose keys are its width.
    if (!chunk.typed() || (kind && chunk.kind() != *kind)) return false;
    if (!kind) {
      kind = chunk.kind();
      keys.width = typed_value_width(*kind);
      if (keys.width == 0 || keys.width > 8) return false;
    }
    for (uint64_t row = begin; row < end; ++row) {
      const uint64_t pos = row - group.start_row();
      if (group.is_deleted(pos) || chunk.is_null(pos)) continue;
      scratch.clear();
      if (!append_art_key(scratch, chunk.value(pos)) || scratch.size() != keys.width) return false;
      uint64_t bits = 0;
      for (const char byte : scratch) bits = (bits << 8) | static_cast<uint8_t>(byte);
      keys.pairs.emplace_back(bits, row);
    }
    return true;
  });
  if (!fits) return std::nullopt;
  return keys;
}

void index_stored_keys(std::span<const NodeGroup> groups, size_t column, uint64_t first_row, uint64_t end_row,
                       ArtIndex& art) {
  if (auto pairs = stored_keys<int64_t>(groups, column, first_row, end_row)) {
    art.insert_int64_keys(*pairs);
    return;
  }
  if (auto pairs = stored_keys<std::string_view>(groups, column, first_row, end_row)) {
    art.insert_string_keys(*pairs);
    return;
  }
  if (auto keys = fixed_width_keys(groups, column, first_row, end_row)) {
    insert_fixed_width_keys(art, keys->pairs, keys->width);
    return;
  }
  for_each_group_range(groups, column, first_row, end_row, [&](const NodeGroup& group, const ColumnChunk& chunk,
                                                               uint64_t begin, uint64_t end) {
    for (uint64_t row = begin; row < end; ++row) {
      const uint64_t pos = row - group.start_row();
      if (group.is_deleted(pos) || chunk.is_null(pos)) continue;
      if (auto art_key = encode_art_key(chunk.value(pos))) art.insert(*art_key, row);
    }
    return true;
  });
}

std::optional<int64_t> NodeTable::lookup_primary_keys(const arrow::Array& keys, std::vector<uint64_t>& rows) const {
  ensure_key_map();
  const size_t base = rows.size();
  rows.resize(base + static_cast<size_t>(keys.length()));
  const std::optional<int64_t> missing = lookup_primary_keys(keys, std::span<uint64_t>(rows).subspan(base));
  rows.resize(base + static_cast<size_t>(missing.value_or(keys.length())));
  return missing;
}

std::optional<int64_t> NodeTable::lookup_primary_keys(const arrow::Array& keys, std::span<uint64_t> rows) const {
  ensure_key_map();
  const int64_t n = std::min(keys.length(), static_cast<int64_t>(rows.size()));
  const bool nulls = keys.null_count() > 0;
  std::string scratch;
  std::optional<int64_t> missing;
  with_key_reader(keys, scratch, [&](auto key_at, bool in_place) {
    // Each look-up misses the cache: the slots of keys further on are
    // fetched meanwhile, so a few misses in flight hide one another.
    const int64_t distance = static_cast<int64_t>(kLookupPrefetchDistance);
    for (int64_t i = 0; i < n; ++i) {
      if (in_place && i + distance < n && !(nulls && keys.IsNull(i + distance))) {
        primary_key_map_.prefetch(key_at(i + distance));
      }
      // A null entry reads as Null, whose key is its text "null".
      const std::optional<uint64_t> row = in_place && nulls && keys.IsNull(i)
                                              ? primary_key_map_.find(std::string_view("null"))
                                              : primary_key_map_.find(key_at(i));
      if (!row) {
        missing = i;
        return;
      }
      rows[static_cast<size_t>(i)] = *row;
    }
  });
  return missing;
}

namespace {

// The bytes ColumnChunk::encode_cell appends for one cell.
size_t chunk_cell_bytes(const ColumnChunk& chunk, size_t pos, std::vector<uint8_t>& scratch) {
  if (!chunk.typed()) {
    scratch.clear();
    encode_value(scratch, chunk.boxed_values()[pos]);
    return scratch.size();
  }
  if (chunk.is_null(pos)) return 1;
  if (chunk.kind() == ValueKind::Struct) {
    // The field count, then each field's name after its length and its cell.
    size_t n = 5;
    for (size_t f = 0; f < chunk.field_names().size(); ++f) {
      n += 4 + chunk.field_names()[f].size() + chunk_cell_bytes(chunk.field_chunk(f), pos, scratch);
    }
    return n;
  }
  if (chunk.kind() == ValueKind::Map) {
    // The entry count, then each entry's key and value cells.
    const auto [first, count] = chunk.map_entries(pos);
    size_t n = 5;
    for (size_t e = first; e < first + count; ++e) {
      n += chunk_cell_bytes(chunk.map_keys(), e, scratch) + chunk_cell_bytes(chunk.map_values(), e, scratch);
    }
    return n;
  }
  if (chunk.kind() == ValueKind::Union) {
    // The member's name after its length, then its cell.
    const auto [member, entry] = chunk.union_member(pos);
    return 5 + chunk.field_names()[member].size() + chunk_cell_bytes(chunk.field_chunk(member), entry, scratch);
  }
  if (chunk.kind() == ValueKind::String || chunk.kind() == ValueKind::Blob) return 5 + chunk.bytes_at(pos).size();
  if (chunk.kind() == ValueKind::List) {
    // Texts: a tag and a 32-bit length per element before its bytes.
    if (!chunk.list_item_lengths(pos).empty()) return 5 + chunk.list_size(pos) * 5 + chunk.bytes_at(pos).size();
    const size_t width = typed_value_width(chunk.element_kind());
    return width == 0 ? 5 : 5 + chunk.bytes_at(pos).size() / width * (1 + width);
  }
  return 1 + typed_value_width(chunk.kind());
}

}  // namespace

size_t NodeTable::stored_row_bytes(uint64_t row, std::vector<uint8_t>& scratch) const {
  ensure_rows();
  // The same lookups as encode_stored_row; a missing cell is a Null tag.
  const uint64_t index = row / kNodeGroupCapacity;
  const NodeGroup* group = row < num_rows_ && index < node_groups_.size() ? &node_groups_[index] : nullptr;
  if (group && row < group->start_row()) group = nullptr;
  const uint64_t pos = group ? row - group->start_row() : 0;
  size_t bytes = 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (group && c < group->chunks().size() && pos < group->chunks()[c].size()) {
      bytes += chunk_cell_bytes(group->chunks()[c], pos, scratch);
    } else {
      bytes += 1;
    }
  }
  return bytes;
}

void NodeTable::encode_stored_row(uint64_t row, std::vector<uint8_t>& out) const {
  ensure_rows();
  // value_at's lookups, with the group found once for the whole row.
  const uint64_t index = row / kNodeGroupCapacity;
  const NodeGroup* group = row < num_rows_ && index < node_groups_.size() ? &node_groups_[index] : nullptr;
  if (group && row < group->start_row()) group = nullptr;
  const uint64_t pos = group ? row - group->start_row() : 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (group && c < group->chunks().size() && pos < group->chunks()[c].size()) {
      group->chunks()[c].encode_cell(pos, out);
    } else {
      encode_value(out, Value());
    }
  }
}

}  // namespace tolv
