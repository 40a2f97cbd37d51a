#include "core/processor/copy/copy_from.h"

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_value_text.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/write/column_coercion.h"
#include "core/processor/copy/copy_batches.h"
#include "core/processor/copy/copy_log.h"
#include "core/processor/copy/copy_options.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;
using Batches = std::vector<ColumnBatch>;

std::string not_in_storage(const std::string& name) {
  return fmt::format("Table '{}' not found in storage catalog", name);
}

LogicalType key_type_of(const TableRegistry& registry, uint64_t table_id) {
  auto table = registry.node_table(table_id);
  if (!table) return LogicalType::Int64;
  const auto key = (*table)->primary_key_column();
  if (!key) return LogicalType::Int64;
  return static_cast<LogicalType>((*table)->columns()[*key].logical_type);
}

ExecResult<Chunks> interrupted_error() { return std::unexpected(exec_error(kInterruptedMessage)); }

// Rows of a file whose arrays are released together once stored.
constexpr uint64_t kReleaseSliceRows = uint64_t{1} << 21;

// The batches are released once their rows are stored, a slice at a time:
// the log records are encoded from the table, and the file's arrays need
// not stay beside them.
ExecResult<Chunks> insert_nodes(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                Batches&& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto table = handles.registry->node_table_by_name_mut(record.table_name);
  if (!table) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  const uint64_t first = (*table)->num_rows();
  size_t released = 0;
  const NodeTable::AppendRelease release{kReleaseSliceRows, [&](size_t stored) {
                                           for (; released < stored; ++released) {
                                             std::vector<std::shared_ptr<arrow::Array>>().swap(
                                                 batches[released].columns);
                                           }
                                           arrow::default_memory_pool()->ReleaseUnused();
                                         }};
  auto n = (*table)->append_columns(batches, handles.transactional(), handles.txn(), pool, &release);
  Batches().swap(batches);
  // The allocator behind Arrow keeps freed pages otherwise; the rows'
  // records are about to take as much room again.
  arrow::default_memory_pool()->ReleaseUnused();
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert error: {}", n.error().to_string())));
  handles.push_insert_range_undo(record.table_id, first, *n);
  if (interrupted(interrupt)) return interrupted_error();
  log_stored_rows(handles.log(), record.table_id, **table, first, *n, pool, interrupt);
  if (interrupted(interrupt)) return interrupted_error();
  return Chunks{count_chunk(rows)};
}

// The endpoint rows of every edge, source and destination resolved through
// the endpoint tables' key maps; the first key without a node (in row
// order, the source before the destination of one row) fails the COPY.
struct Endpoints {
  std::vector<uint64_t> src;
  std::vector<uint64_t> dst;
};

// Keys are looked up in blocks of this many, on the pool when one is given
// (the key maps are only read meanwhile).
constexpr int64_t kKeysPerTask = 1 << 16;

ExecResult<Endpoints> resolve_endpoints(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                        const RelTable& rel, const Batches& batches, WorkerPool* pool) {
  auto src_table = handles.registry->node_table(rel.src_table_id());
  auto dst_table = handles.registry->node_table(rel.dst_table_id());
  const NodeTable* ends[2] = {src_table ? &**src_table : nullptr, dst_table ? &**dst_table : nullptr};
  struct Block {
    size_t batch = 0;
    int end = 0;
    int64_t offset = 0;  // within the batch
    int64_t length = 0;
    uint64_t out = 0;    // position of its first edge in the result
    std::optional<int64_t> missing;  // the first key without a node, within the batch
  };
  std::vector<Block> blocks;
  uint64_t total = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const int64_t rows = batches[b].num_rows;
    if (rows <= 0) continue;
    for (int end = 0; end < 2; ++end) {
      for (int64_t offset = 0; offset < rows; offset += kKeysPerTask) {
        blocks.push_back(Block{b, end, offset, std::min(kKeysPerTask, rows - offset), total + offset, std::nullopt});
      }
    }
    total += static_cast<uint64_t>(rows);
  }
  Endpoints out;
  resize_populated(out.src, total, pool);
  resize_populated(out.dst, total, pool);
  std::vector<uint64_t>* rows[2] = {&out.src, &out.dst};
  auto resolve = [&](Block& block) {
    const ColumnBatch& batch = batches[block.batch];
    if (ends[block.end] == nullptr || batch.columns.size() <= static_cast<size_t>(block.end)) {
      block.missing = block.offset;
      return;
    }
    const auto keys = batch.columns[block.end]->Slice(block.offset, block.length);
    const std::span<uint64_t> found(rows[block.end]->data() + block.out, static_cast<size_t>(block.length));
    if (auto row = ends[block.end]->lookup_primary_keys(*keys, found)) block.missing = block.offset + *row;
  };
  if (pool != nullptr && blocks.size() > 1) {
    pool->execute([&] {
      oneapi::tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t i) { resolve(blocks[i]); });
    });
  } else {
    for (Block& block : blocks) resolve(block);
  }
  // The first batch with a key without a node names the earliest such row.
  std::optional<std::pair<size_t, std::pair<int64_t, int>>> missing;
  for (const Block& block : blocks) {
    if (!block.missing) continue;
    const std::pair<size_t, std::pair<int64_t, int>> at{block.batch, {*block.missing, block.end}};
    if (!missing || at < *missing) missing = at;
  }
  if (!missing) return out;
  const auto [b, place] = *missing;
  const auto [row, end] = place;
  Value key;
  if (batches[b].columns.size() > static_cast<size_t>(end)) {
    key = array_value_at(*batches[b].columns[end], row).value_or(Value());
  }
  return std::unexpected(exec_error(fmt::format("COPY rel: {} node with PK {} not found in table '{}'",
                                                end == 0 ? "source" : "destination", key.to_debug_string(),
                                                record.table_name)));
}

ExecResult<Chunks> insert_edges(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                Batches& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto rel = handles.registry->rel_table_by_name_mut(record.table_name);
  if (!rel) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  const uint64_t first = (*rel)->num_edges();
  // The log records are encoded while the table is filled: straight from
  // the file's arrays beside the whole append when their types allow it
  // (their buffer sized and made ready while the endpoints are resolved),
  // else from the stored edges once their properties are in, beside the
  // adjacency lists.
  const bool direct = handles.log() != nullptr && copied_edges_encodable(batches, 2);
  std::optional<CopiedEdgeRecords> prepared;
  auto prepare = [&] { prepared.emplace(record.table_id, first, batches, 2, pool); };
  std::optional<ExecResult<Endpoints>> resolved;
  auto resolve = [&] { resolved = resolve_endpoints(record, handles, **rel, batches, pool); };
  if (direct && pool != nullptr) {
    pool->execute([&] {
      oneapi::tbb::task_group preparing;
      preparing.run(prepare);
      resolve();
      preparing.wait();
    });
  } else {
    resolve();
  }
  ExecResult<Endpoints>& endpoints = *resolved;
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  // The key arrays are not read again once resolved: their memory goes back
  // now, for the table and the log records to take.
  for (ColumnBatch& batch : batches) {
    for (size_t end = 0; end < std::min<size_t>(2, batch.columns.size()); ++end) batch.columns[end].reset();
  }
  arrow::default_memory_pool()->ReleaseUnused();
  if (interrupted(interrupt)) return interrupted_error();
  const RelTable& stored_rel = **rel;
  auto log_stored = [&](uint64_t from, uint64_t count) {
    log_stored_edges(handles.log(), record.table_id, stored_rel, from, count, pool, interrupt);
  };
  std::optional<std::vector<uint8_t>> records;
  // The records are written into the log ahead of the commit, a step at a
  // time as they are encoded, while the table is still being filled, when
  // they open their transaction's records (WalRecordBuffer::stage,
  // stage_more): the commit then only writes the record's head around
  // them, and whatever steps the log did not take after them.
  uint64_t staged = 0;
  auto encode = [&] {
    if (!prepared) prepare();
    bool staging = true;
    auto stage_step = [&](std::span<const uint8_t> bytes, uint32_t crc) {
      if (!staging || interrupted(interrupt)) return;
      if (staged == 0) {
        staged = handles.log()->stage(bytes, crc);
        staging = staged != 0;
      } else {
        staging = handles.log()->stage_more(staged, bytes, crc);
      }
    };
    records = std::move(*prepared).write(endpoints->src, endpoints->dst, pool, interrupt, nullptr, stage_step);
    prepared.reset();
    // Records that are not kept take their staged steps off the log.
    if ((!records || interrupted(interrupt)) && staged != 0) {
      handles.log()->cancel_stage();
      staged = 0;
    }
  };
  std::function<void(uint64_t, uint64_t)> when_stored;
  if (!direct && handles.log() != nullptr) when_stored = log_stored;
  auto append = [&] { return (*rel)->append_columns(endpoints->src, endpoints->dst, batches, 2, pool, when_stored); };
  std::expected<uint64_t, StorageError> n;
  if (direct && pool != nullptr) {
    pool->execute([&] {
      oneapi::tbb::task_group encoding;
      encoding.run(encode);
      n = append();
      encoding.wait();
    });
  } else {
    n = append();
    if (n && direct) encode();
  }
  if (!n || interrupted(interrupt)) {
    if (staged != 0) handles.log()->cancel_stage();
  }
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert rel error: {}", n.error().to_string())));
  handles.push_insert_range_undo(record.table_id, first, *n);
  if (interrupted(interrupt)) return interrupted_error();
  if (direct) {
    if (records) {
      handles.log()->push_encoded(std::move(*records), *n, staged);
    } else {
      log_stored(first, *n);
    }
  }
  if (interrupted(interrupt)) return interrupted_error();
  return Chunks{count_chunk(rows)};
}

// Nested columns of a Parquet file whose element types are known take the
// one write conversion (column_coercion.h) cell by cell, unless their
// arrays hold the declared kinds already; the readers give every other
// column its declared kind, and the CSV reader reads nested fields by their
// declared types. A cell whose parts a reader gave as text
// is read again from its CSV text by the declared type. The first refused
// cell fails the COPY before anything is stored.
// Whether arrays of `type` hold only values of `declared` already: lists
// (of lists) of elements of the declared element kind, structs whose
// fields are the declared ones, in order, under the same names and of the
// declared kinds (the conversion would give each struct back unchanged;
// UUID fields, which it checks, excepted), maps whose keys and values are
// of the declared scalar kinds (UUID again excepted).
bool already_declared(const arrow::DataType& type, const ColumnType& declared) {
  if (declared.code == LogicalType::List) {
    if (type.id() != arrow::Type::LIST || declared.children.size() != 1) return false;
    return already_declared(*static_cast<const arrow::ListType&>(type).value_type(), declared.children[0]);
  }
  if (declared.code == LogicalType::Struct) {
    if (type.id() != arrow::Type::STRUCT || declared.children.empty() ||
        declared.names.size() != declared.children.size() ||
        static_cast<size_t>(type.num_fields()) != declared.children.size()) {
      return false;
    }
    for (size_t f = 0; f < declared.children.size(); ++f) {
      const arrow::Field& field = *type.field(static_cast<int>(f));
      const ColumnType& child = declared.children[f];
      if (field.name() != declared.names[f] || child.code == LogicalType::Uuid || !child.children.empty() ||
          !already_declared(*field.type(), child)) {
        return false;
      }
    }
    return true;
  }
  if (declared.code == LogicalType::Map) {
    if (type.id() != arrow::Type::MAP || declared.children.size() != 2) return false;
    const auto& map = static_cast<const arrow::MapType&>(type);
    for (size_t p = 0; p < 2; ++p) {
      const ColumnType& part = declared.children[p];
      if (part.code == LogicalType::Uuid || !part.children.empty() ||
          !already_declared(p == 0 ? *map.key_type() : *map.item_type(), part)) {
        return false;
      }
    }
    return true;
  }
  const std::optional<ValueKind> kind = declared_value_kind(static_cast<uint8_t>(declared.code));
  return kind && type.Equals(*arrow_type_of_kind(*kind));
}

ExecResult<void> conform_nested_columns(Batches& batches, const std::vector<CopyTarget>& targets) {
  for (size_t j = 0; j < targets.size(); ++j) {
    if (!targets[j].declared) continue;
    const StorageColumn column{targets[j].name, false, 0, static_cast<uint8_t>(targets[j].type), targets[j].declared};
    for (ColumnBatch& batch : batches) {
      if (j >= batch.columns.size() || !batch.columns[j]) continue;
      const arrow::Array& array = *batch.columns[j];
      if (already_declared(*array.type(), *targets[j].declared)) continue;
      std::vector<Value> values;
      values.reserve(static_cast<size_t>(array.length()));
      for (int64_t r = 0; r < array.length(); ++r) {
        Value cell = array_value_at(array, r).value_or(Value());
        auto converted = coerce_to_column(cell, column);
        if (!converted && !cell.is_null()) {
          // A reader that gives parts as text (Parquet map values, struct
          // fields, lists of other element types): the cell's CSV text read
          // by the declared type.
          auto read = coerce_csv_field(csv_value_text(cell), *targets[j].declared);
          if (read) {
            if (auto retried = coerce_to_column(std::move(*read), column)) converted = std::move(retried);
          }
        }
        if (!converted) return std::unexpected(exec_error(std::move(converted.error())));
        values.push_back(std::move(*converted));
      }
      auto built = values_to_arrow_strict(values);
      if (!built) return std::unexpected(exec_error(fmt::format("Column '{}': {}", column.name, built.error())));
      batch.columns[j] = std::move(*built);
    }
  }
  return {};
}

}  // namespace

ExecResult<Chunks> execute_copy_from(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                     const std::shared_ptr<VirtualFileSystem>& vfs, WorkerPool* pool,
                                     const Interrupt* interrupt) {
  TableRegistry& registry = *handles.registry;
  std::vector<CopyTarget> targets;
  bool is_rel = false;
  if (auto node = registry.node_table_by_name(record.table_name)) {
    for (const auto& c : (*node)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type), c.declared});
  } else if (auto rel = registry.rel_table_by_name(record.table_name)) {
    is_rel = true;
    targets.push_back({"from", key_type_of(registry, (*rel)->src_table_id())});
    targets.push_back({"to", key_type_of(registry, (*rel)->dst_table_id())});
    for (const auto& c : (*rel)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type), c.declared});
  } else {
    return std::unexpected(exec_error(not_in_storage(record.table_name)));
  }
  if (!vfs) return std::unexpected(exec_error("VFS not initialized in processor"));
  auto batches = read_copy_batches(record, *vfs, targets, pool, interrupt);
  if (!batches) return std::unexpected(std::move(batches.error()));
  // The CSV reader reads nested fields by their declared types already.
  if (file_extension(record.file_path) == "parquet") {
    if (auto conformed = conform_nested_columns(*batches, targets); !conformed) {
      return std::unexpected(std::move(conformed.error()));
    }
  }
  if (interrupted(interrupt)) return interrupted_error();
  int64_t rows = 0;
  for (const ColumnBatch& batch : *batches) rows += std::max<int64_t>(batch.num_rows, 0);
  if (rows == 0) return Chunks{count_chunk(0)};
  return is_rel ? insert_edges(record, handles, *batches, rows, pool, interrupt)
                : insert_nodes(record, handles, std::move(*batches), rows, pool, interrupt);
}

}  // namespace tolv::processor::write
