#include "core/vector/vector_index_upkeep.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/common/columnar/vector.h"
#include "core/vector/hnsw.h"
#include "core/vector/vector_index_build.h"

namespace tolv::vector {
namespace {

// Rows read per hold of the table guard: bounds the vectors held in memory
// at once (a bulk load of 100,000 rows is not copied whole).
constexpr std::size_t kBatchRows = 4096;
// Removed nodes tolerated before a refill, whatever the graph's size.
constexpr std::size_t kMinRemovedForRefill = 64;
// A graph is built afresh once more than one node in this many took a
// different vector in place since it was last built.
constexpr std::size_t kReplacedShareForRefill = 4;

struct IndexRef {
  uint64_t index_id;
  std::string table_name;
  std::string column_name;
};

// A row's vector, or none when its value does not convert.
struct RowVector {
  uint64_t row;
  std::optional<std::vector<double>> vector;
};

// The table's column of that exact name, or none (also for a missing table).
std::optional<std::size_t> column_of(const NodeTable& table, std::string_view name) {
  const auto& columns = table.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == name) return c;
  }
  return std::nullopt;
}

// Reads `rows` (ascending) of `table_id`'s `column` into vectors; none when
// the table or column is gone.
std::optional<std::vector<RowVector>> read_rows(const TableRegistry& registry, uint64_t table_id,
                                                const std::string& column_name, std::span<const uint64_t> rows) {
  auto table = registry.node_table(table_id);
  if (!table) return std::nullopt;
  const auto column = column_of(**table, column_name);
  if (!column) return std::nullopt;
  std::vector<RowVector> out;
  out.reserve(rows.size());
  for (uint64_t row : rows) {
    out.push_back(RowVector{row, row_vector(**table, row, *column)});
  }
  return out;
}

// Applies read rows to the record; answers whether the graph is now to be
// built afresh (see the file comment), and stops there: the refill reads
// every row, the rest of these among them.
bool apply_rows(VectorIndexRecord& record, std::vector<RowVector>& rows) {
  HnswIndex& index = record.index;
  for (RowVector& item : rows) {
    const auto slot = index.nodes.find(item.row);
    const bool live = slot.has_value() && !record.removed.contains(item.row);
    if (item.vector) {
      const bool same = slot.has_value() && index.nodes.holds_vector(*slot, *item.vector);
      if (live && same) continue;
      if (slot.has_value() && !same) {
        ++record.replaced;
        // Every search starts at the entry node: moved, it can leave the
        // rest of the graph out of reach.
        if (index.entry_point == item.row) return true;
        if (record.replaced * kReplacedShareForRefill > index.nodes.size()) return true;
      }
      record.modified = true;
      hnsw_move(index, std::move(*item.vector), item.row);
      record.removed.erase(item.row);
    } else if (live) {
      record.modified = true;
      record.removed.insert(item.row);
      if (record.removed.size() > kMinRemovedForRefill && record.removed.size() * 2 > index.nodes.size()) return true;
    }
  }
  return false;
}

// Clears the index and inserts every convertible row again, in row order
// and as a build does (`hnsw_insert_all`: on `pool` when there is one and
// the table is large enough); the generator goes on (levels continue the
// sequence).
std::size_t refill(TableRegistry& registry, uint64_t index_id, uint64_t table_id, const std::string& column_name,
                   WorkerPool* pool) {
  std::size_t examined = 0;
  uint64_t end = 0;
  if (auto table = registry.node_table(table_id)) end = (*table)->num_rows();
  {
    auto record = registry.vector_index_mut(index_id);
    if (!record) return examined;
    (*record)->modified = true;
    hnsw_clear((*record)->index);
    (*record)->removed.clear();
    (*record)->replaced = 0;
    (*record)->synced_rows = 0;
  }
  std::vector<HnswItem> items;
  uint64_t read_to = 0;
  std::vector<uint64_t> rows;
  for (uint64_t start = 0; start < end; start += kBatchRows) {
    rows.clear();
    for (uint64_t r = start; r < std::min<uint64_t>(end, start + kBatchRows); ++r) rows.push_back(r);
    auto read = read_rows(registry, table_id, column_name, rows);
    if (!read) break;
    examined += read->size();
    for (RowVector& item : *read) {
      if (item.vector) items.push_back({item.row, std::move(*item.vector)});
    }
    read_to = rows.back() + 1;
  }
  auto record = registry.vector_index_mut(index_id);
  if (!record) return examined;
  if (!items.empty()) hnsw_insert_all((*record)->index, std::move(items), pool);
  (*record)->synced_rows = std::max((*record)->synced_rows, read_to);
  return examined;
}

std::size_t update_index(TableRegistry& registry, const IndexRef& ref, uint64_t table_id,
                         std::span<const RowChange> changes, WorkerPool* pool) {
  std::size_t examined = 0;
  uint64_t synced = 0;
  uint64_t settled = 0;
  {
    auto record = registry.vector_index(ref.index_id);
    if (!record) return examined;
    synced = (*record)->synced_rows;
    settled = (*record)->settled_stamp;
  }
  uint64_t end = 0;
  uint64_t stamp = 0;
  std::vector<uint64_t> changed;
  {
    auto table = registry.node_table(table_id);
    if (!table) return examined;
    const auto column = column_of(**table, ref.column_name);
    if (!column) return examined;
    end = (*table)->num_rows();
    // Read before any row: a change after it shows another stamp, so the
    // graph never claims rows it may have missed.
    stamp = (*table)->change_stamp();
    for (const RowChange& change : changes) {
      if (change.table_id != table_id || change.row >= synced) continue;
      if (change.kind == UndoKind::Update && (change.column < 0 || static_cast<std::size_t>(change.column) != *column)) {
        continue;
      }
      const uint64_t stop = std::min(synced, change.row + std::max<uint64_t>(change.count, 1));
      for (uint64_t row = change.row; row < stop; ++row) changed.push_back(row);
    }
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  // The changed rows below the mark, then the new rows from it, in batches.
  std::vector<uint64_t> batch;
  std::size_t next_changed = 0;
  uint64_t next_new = synced;
  bool needs_refill = false;
  while (next_changed < changed.size() || next_new < end) {
    batch.clear();
    while (batch.size() < kBatchRows && next_changed < changed.size()) batch.push_back(changed[next_changed++]);
    while (batch.size() < kBatchRows && next_changed == changed.size() && next_new < end) batch.push_back(next_new++);
    auto read = read_rows(registry, table_id, ref.column_name, batch);
    if (!read) return examined;
    examined += read->size();
    auto record = registry.vector_index_mut(ref.index_id);
    if (!record) return examined;
    if (apply_rows(**record, *read)) {
      needs_refill = true;
      break;
    }
    if (next_new > (*record)->synced_rows && next_changed == changed.size()) (*record)->synced_rows = next_new;
  }
  if (needs_refill) examined += refill(registry, ref.index_id, table_id, ref.column_name, pool);
  if (stamp == settled) return examined;  // the rows did not change since
  if (auto record = registry.vector_index_mut(ref.index_id)) (*record)->settled_stamp = stamp;
  return examined;
}

}  // namespace

std::vector<RowChange> row_changes(std::span<const UndoEntry> undo_log) {
  std::vector<RowChange> out;
  out.reserve(undo_log.size());
  for (const UndoEntry& entry : undo_log) {
    out.push_back({entry.table_id, entry.row, entry.column, entry.kind, entry.kind == UndoKind::Insert ? entry.count : 1});
  }
  return out;
}

void settle_vector_indexes(TableRegistry& registry, uint64_t table_id) {
  if (!registry.has_vector_indexes()) return;
  std::string name;
  uint64_t stamp = 0;
  {
    auto table = registry.node_table(table_id);
    if (!table) return;
    name = (*table)->name();
    stamp = (*table)->change_stamp();
  }
  std::vector<uint64_t> ids;
  {
    const auto entries = registry.vector_index_entries();
    for (const auto& [id, record] : entries) {
      if (record->table_name == name) ids.push_back(*id);
    }
  }
  for (uint64_t id : ids) {
    if (auto record = registry.vector_index_mut(id)) (*record)->settled_stamp = stamp;
  }
}

std::size_t update_vector_indexes(TableRegistry& registry, std::span<const uint64_t> tables,
                                  std::span<const RowChange> changes, WorkerPool* pool) {
  std::size_t examined = 0;
  if (tables.empty() && changes.empty()) return examined;
  // Schema statements run alone, so no index appears while a write runs.
  if (!registry.has_vector_indexes()) return examined;
  std::vector<IndexRef> indexes;
  {
    // The entries guard locks every shard of the index map: copy and drop
    // it before any write guard is taken.
    const auto entries = registry.vector_index_entries();
    for (const auto& [id, record] : entries) indexes.push_back({*id, record->table_name, record->column_name});
  }
  if (indexes.empty()) return examined;

  std::vector<uint64_t> touched(tables.begin(), tables.end());
  for (const RowChange& change : changes) touched.push_back(change.table_id);
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

  for (const IndexRef& ref : indexes) {
    const auto table_id = registry.node_table_id(ref.table_name);
    if (!table_id || !std::binary_search(touched.begin(), touched.end(), *table_id)) continue;
    examined += update_index(registry, ref, *table_id, changes, pool);
  }
  return examined;
}

}  // namespace tolv::vector
