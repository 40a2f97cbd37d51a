#include "core/processor/copy/copy_from.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/columns/csv_union_builder.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_text.h"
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

// The buffer a COPY logs its rows into: none when the log is never read
// back (an in-memory database's), where the records would only be encoded
// and written to be thrown away.
WalRecordBuffer* copy_log(const WriteHandles& handles) {
  WalRecordBuffer* log = handles.log();
  return log != nullptr && log->read_back() ? log : nullptr;
}

ExecResult<Chunks> interrupted_error() { return std::unexpected(exec_error(kInterruptedMessage)); }

// Rows of a file whose arrays are released together once stored.
constexpr uint64_t kReleaseSliceRows = uint64_t{1} << 21;

// The batches are released once their rows are stored, a slice at a time:
// the log records are encoded from the table, and the file's arrays need
// not stay beside them.
ExecResult<Chunks> insert_nodes(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                Batches&& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto table = handles.registry->node_table_mut(record.table_id);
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
  // The rows' log records are encoded from the table, which they only
  // read: readers of the table run beside that.
  table.reset();
  if (interrupted(interrupt)) return interrupted_error();
  auto stored = handles.registry->node_table(record.table_id);
  if (!stored) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  log_stored_rows(copy_log(handles), record.table_id, **stored, first, *n, pool, interrupt);
  if (interrupted(interrupt)) return interrupted_error();
  return Chunks{count_chunk(rows)};
}

// The endpoint rows of every edge, source and destination resolved through
// the endpoint tables' key maps; the first key without a node (in row
// order, the source before the destination of one row) fails the COPY.
//
// The keys are looked up in blocks of one batch's keys of one end, on the
// pool when one is given (the key maps are only read meanwhile). The blocks
// are taken in row order and the rows whose both ends are resolved, a
// prefix of the file, are made known as they grow (`wait_rows`), so that
// the log records of the first edges can be encoded and written while the
// later keys are still being looked up.
class EndpointResolution {
 public:
  EndpointResolution(const planner::LogicalCopyFrom& record, const WriteHandles& handles, const RelTable& rel,
                     const Batches& batches, WorkerPool* pool)
      : record_(record), batches_(batches) {
    auto src_table = handles.registry->node_table(rel.src_table_id());
    auto dst_table = handles.registry->node_table(rel.dst_table_id());
    ends_[0] = src_table ? &**src_table : nullptr;
    ends_[1] = dst_table ? &**dst_table : nullptr;
    uint64_t total = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      const int64_t rows = batches[b].num_rows;
      if (rows <= 0) continue;
      for (int64_t offset = 0; offset < rows; offset += kKeysPerTask) {
        const int64_t length = std::min(kKeysPerTask, rows - offset);
        const uint64_t out = total + static_cast<uint64_t>(offset);
        // The source block makes no row whole; the destination block after
        // it makes its rows whole.
        blocks_.push_back(Block{b, 0, offset, length, out, out, std::nullopt});
        blocks_.push_back(Block{b, 1, offset, length, out, out + static_cast<uint64_t>(length), std::nullopt});
      }
      total += static_cast<uint64_t>(rows);
    }
    // Every entry is written by its lookup before it is read: the room is
    // not zeroed first, only populated on the pool.
    rows_ = static_cast<size_t>(total);
    for (auto* room : {&src_, &dst_}) {
      *room = std::make_unique_for_overwrite<uint64_t[]>(rows_);
      populate_pages(room->get(), rows_ * sizeof(uint64_t), pool);
    }
    done_.assign(blocks_.size(), 0);
  }

  // Looks up every key; a key without a node does not stop the others (the
  // error names the first in row order, see `finish`).
  void run(WorkerPool* pool) {
    if (pool == nullptr || blocks_.size() <= 1) {
      for (size_t i = 0; i < blocks_.size(); ++i) resolve(i);
      return;
    }
    // Each task looks up the next block in row order, whichever task it is:
    // the blocks are taken in order, and one task is short enough for
    // threads that wait for other work to take it in between.
    std::atomic<size_t> next = 0;
    // Isolated: a thread waiting here takes none of the tasks that wait for
    // these rows.
    pool->execute([&] {
      oneapi::tbb::this_task_arena::isolate([&] {
        oneapi::tbb::parallel_for(size_t{0}, blocks_.size(), [&](size_t) { resolve(next++); });
      });
    });
  }

  // Waits until the first `rows` rows have both ends resolved; false once a
  // key without a node was met (the COPY fails then).
  bool wait_rows(uint64_t rows) const {
    for (uint64_t known = resolved_.load(std::memory_order_acquire); known < rows;
         known = resolved_.load(std::memory_order_acquire)) {
      resolved_.wait(known, std::memory_order_acquire);
    }
    return !missing_.load(std::memory_order_acquire);
  }

  // After `run`: the error for the first key without a node, in row order.
  ExecResult<void> finish() const {
    std::optional<std::pair<size_t, std::pair<int64_t, int>>> missing;
    for (const Block& block : blocks_) {
      if (!block.missing) continue;
      const std::pair<size_t, std::pair<int64_t, int>> at{block.batch, {*block.missing, block.end}};
      if (!missing || at < *missing) missing = at;
    }
    if (!missing) return {};
    const auto [b, place] = *missing;
    const auto [row, end] = place;
    Value key;
    if (batches_[b].columns.size() > static_cast<size_t>(end)) {
      key = array_value_at(*batches_[b].columns[end], row).value_or(Value());
    }
    return std::unexpected(exec_error(fmt::format("COPY rel: {} node with PK {} not found in table '{}'",
                                                  end == 0 ? "source" : "destination", key.to_debug_string(),
                                                  record_.table_name)));
  }

  std::span<const uint64_t> src() const { return {src_.get(), rows_}; }
  std::span<const uint64_t> dst() const { return {dst_.get(), rows_}; }

 private:
  // Keys are looked up in blocks of at most this many.
  static constexpr int64_t kKeysPerTask = 1 << 16;
  struct Block {
    size_t batch = 0;
    int end = 0;
    int64_t offset = 0;  // within the batch
    int64_t length = 0;
    uint64_t out = 0;    // position of its first edge in the result
    uint64_t whole = 0;  // rows with both ends resolved once it and every block before it are
    std::optional<int64_t> missing;  // the first key without a node, within the batch
  };

  void resolve(size_t i) {
    Block& block = blocks_[i];
    const ColumnBatch& batch = batches_[block.batch];
    if (ends_[block.end] == nullptr || batch.columns.size() <= static_cast<size_t>(block.end)) {
      block.missing = block.offset;
    } else {
      const auto keys = batch.columns[block.end]->Slice(block.offset, block.length);
      uint64_t* rows = (block.end == 0 ? src_ : dst_).get();
      const std::span<uint64_t> found(rows + block.out, static_cast<size_t>(block.length));
      if (auto row = ends_[block.end]->lookup_primary_keys(*keys, found)) block.missing = block.offset + *row;
      // Entries past a short key array read as row 0, as in zeroed room.
      if (keys->length() < block.length) std::fill(found.begin() + keys->length(), found.end(), uint64_t{0});
    }
    const std::lock_guard lock(mutex_);
    done_[i] = 1;
    if (block.missing) missing_.store(true, std::memory_order_release);
    while (prefix_ < blocks_.size() && done_[prefix_] != 0) ++prefix_;
    // Once a key is missing, every wait ends.
    const uint64_t known = missing_.load(std::memory_order_relaxed) ? std::numeric_limits<uint64_t>::max()
                           : prefix_ == 0                           ? 0
                                                                    : blocks_[prefix_ - 1].whole;
    if (known > resolved_.load(std::memory_order_relaxed)) {
      resolved_.store(known, std::memory_order_release);
      resolved_.notify_all();
    }
  }

  const planner::LogicalCopyFrom& record_;
  const Batches& batches_;
  const NodeTable* ends_[2] = {nullptr, nullptr};
  std::vector<Block> blocks_;
  size_t rows_ = 0;
  std::unique_ptr<uint64_t[]> src_;
  std::unique_ptr<uint64_t[]> dst_;
  std::mutex mutex_;
  std::vector<uint8_t> done_;  // under mutex_
  size_t prefix_ = 0;          // under mutex_: blocks resolved before the first one that is not
  std::atomic<uint64_t> resolved_ = 0;
  std::atomic<bool> missing_ = false;
};

// One COPY of edges into the rel table, under its write guard. The log
// records are encoded while the table is filled: straight from the file's
// arrays when their types allow it, the first edges' records as soon as
// their endpoints are resolved (so that writing them into the log, one
// thread's work, starts while the later keys are looked up and goes on
// beside the whole append), else from the stored edges once their
// properties are in, beside the adjacency lists.
class EdgeCopy {
 public:
  EdgeCopy(const planner::LogicalCopyFrom& record, const WriteHandles& handles, RelTable& rel, Batches& batches,
           WorkerPool* pool, const Interrupt* interrupt)
      : record_(record),
        handles_(handles),
        rel_(rel),
        batches_(batches),
        pool_(pool),
        interrupt_(interrupt),
        first_(rel.num_edges()),
        log_(copy_log(handles)),
        direct_(log_ != nullptr && copied_edges_encodable(batches, 2)),
        endpoints_(record, handles, rel, batches, pool) {}

  // Resolves, stores and encodes; the records are encoded beside the store
  // when there is a pool, else after it.
  void run() {
    if (direct_ && pool_ != nullptr) {
      pool_->execute([&] {
        oneapi::tbb::task_group encoding;
        // Isolated, as the lookups are: a thread of the records' that waits
        // for its own tasks takes no lookups meanwhile, which would hold up
        // the writing into the log.
        encoding.run([&] { oneapi::tbb::this_task_arena::isolate([&] { encode(); }); });
        store();
        encoding.wait();
      });
    } else {
      store();
      if (appended_ && n_ && direct_) encode();
    }
  }

  // After `run`: the staged records taken off the log when the COPY fails,
  // the first error (a key without a node, an interruption, the append's
  // refusal), else the undo entry and the log records, then the count.
  ExecResult<Chunks> finish(int64_t rows) {
    if (!appended_ || !n_ || interrupted(interrupt_)) {
      if (staged_ != 0) log_->cancel_stage();
    }
    if (!resolved_) return std::unexpected(std::move(resolved_.error()));
    if (!appended_) return interrupted_error();
    if (!n_) return std::unexpected(exec_error(fmt::format("Batch insert rel error: {}", n_.error().to_string())));
    handles_.record_edge_inserts(rel_, first_, *n_);
    handles_.push_insert_range_undo(record_.table_id, first_, *n_);
    if (interrupted(interrupt_)) return interrupted_error();
    if (direct_) {
      if (records_) {
        log_->push_encoded(std::move(*records_), *n_, staged_);
      } else {
        log_stored(first_, *n_);
      }
    }
    if (interrupted(interrupt_)) return interrupted_error();
    return Chunks{count_chunk(rows)};
  }

 private:
  void log_stored(uint64_t from, uint64_t count) {
    log_stored_edges(log_, record_.table_id, rel_, from, count, pool_, interrupt_);
  }

  // The records are written into the log ahead of the commit, a step at a
  // time as they are encoded, while the table is still being filled, when
  // they open their transaction's records (WalRecordBuffer::stage,
  // stage_more): the commit then only writes the record's head around
  // them, and whatever steps the log did not take after them. A COPY that
  // fails takes them off again.
  void encode() {
    CopiedEdgeRecords prepared(record_.table_id, first_, batches_, 2, pool_);
    bool staging = true;
    auto stage_step = [&](std::span<const uint8_t> bytes, uint32_t crc) {
      if (!staging || interrupted(interrupt_)) return;
      if (staged_ == 0) {
        staged_ = log_->stage(bytes, crc);
        staging = staged_ != 0;
      } else {
        staging = log_->stage_more(staged_, bytes, crc);
      }
    };
    auto ready = [&](uint64_t count) { return endpoints_.wait_rows(count); };
    records_ = std::move(prepared).write(endpoints_.src(), endpoints_.dst(), pool_, interrupt_, nullptr, stage_step,
                                         CopiedEdgeRecords::kStepBytes, ready);
    // Records that are not kept take their staged steps off the log.
    if ((!records_ || interrupted(interrupt_)) && staged_ != 0) {
      log_->cancel_stage();
      staged_ = 0;
    }
  }

  // After every key is resolved: the edges stored (the key arrays are not
  // read again: their memory goes back first, for the table and the log
  // records to take).
  void store() {
    std::function<void(uint64_t, uint64_t)> when_stored;
    if (!direct_ && log_ != nullptr) when_stored = [this](uint64_t from, uint64_t count) { log_stored(from, count); };
    endpoints_.run(pool_);
    resolved_ = endpoints_.finish();
    if (!resolved_ || interrupted(interrupt_)) return;
    for (ColumnBatch& batch : batches_) {
      for (size_t end = 0; end < std::min<size_t>(2, batch.columns.size()); ++end) batch.columns[end].reset();
    }
    arrow::default_memory_pool()->ReleaseUnused();
    if (interrupted(interrupt_)) return;
    n_ = rel_.append_columns(endpoints_.src(), endpoints_.dst(), batches_, 2, pool_, when_stored);
    appended_ = true;
  }

  const planner::LogicalCopyFrom& record_;
  const WriteHandles& handles_;
  RelTable& rel_;
  Batches& batches_;
  WorkerPool* const pool_;
  const Interrupt* const interrupt_;
  const uint64_t first_;
  WalRecordBuffer* const log_;
  const bool direct_;
  EndpointResolution endpoints_;
  std::optional<std::vector<uint8_t>> records_;
  uint64_t staged_ = 0;
  ExecResult<void> resolved_;
  bool appended_ = false;
  std::expected<uint64_t, StorageError> n_;
};

ExecResult<Chunks> insert_edges(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                Batches& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto rel = handles.registry->rel_table_mut(record.table_id);
  if (!rel) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  EdgeCopy copy(record, handles, **rel, batches, pool, interrupt);
  copy.run();
  return copy.finish(rows);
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

// A union column given as texts, as Parquet carries unions: the texts read
// straight into the union's array, the array the cell-by-cell conversion
// below makes (each text read as a CSV field by the declared type, the
// member's value kept by the write as it is). None when that cannot be
// told without it: a member the builder has no reader for or whose values
// the write would change (TIMESTAMP_MS holds microseconds as read), or a
// text no member reads, which the cell-by-cell conversion reports.
std::optional<std::shared_ptr<arrow::Array>> union_from_texts(const arrow::Array& array, const ColumnType& declared) {
  if (array.type_id() != arrow::Type::STRING) return std::nullopt;
  for (const ColumnType& member : declared.children) {
    const std::optional<ValueKind> kind = CsvUnionBuilder::member_kind(member.code);
    if (!kind || declared_value_kind(static_cast<uint8_t>(member.code)) != kind) return std::nullopt;
  }
  auto builder = CsvUnionBuilder::make(declared);
  if (!builder) return std::nullopt;
  const auto& texts = static_cast<const arrow::StringArray&>(array);
  builder->reserve(texts.length());
  for (int64_t r = 0; r < texts.length(); ++r) {
    // A null cell, and a text read as Null ('' or 'null'), are null entries.
    const std::string_view text = texts.IsNull(r) ? std::string_view() : trim_csv_text(texts.GetView(r));
    if (is_csv_null_word(text)) {
      builder->append_null();
    } else if (!builder->append(text)) {
      return std::nullopt;
    }
  }
  auto built = builder->finish();
  if (!built.ok()) return std::nullopt;
  return std::move(*built);
}

ExecResult<void> conform_nested_columns(Batches& batches, const std::vector<CopyTarget>& targets) {
  for (size_t j = 0; j < targets.size(); ++j) {
    if (!targets[j].declared) continue;
    const StorageColumn column{targets[j].name, false, 0, static_cast<uint8_t>(targets[j].type), targets[j].declared};
    for (ColumnBatch& batch : batches) {
      if (j >= batch.columns.size() || !batch.columns[j]) continue;
      const arrow::Array& array = *batch.columns[j];
      if (already_declared(*array.type(), *targets[j].declared)) continue;
      if (targets[j].declared->code == LogicalType::Union) {
        if (auto built = union_from_texts(array, *targets[j].declared)) {
          batch.columns[j] = std::move(*built);
          continue;
        }
      }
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
      auto built = values_to_arrow_held(values);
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
  if (auto node = registry.node_table(record.table_id)) {
    for (const auto& c : (*node)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type), c.declared});
  } else if (auto rel = registry.rel_table(record.table_id)) {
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
