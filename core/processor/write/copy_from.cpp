/*
 * Loads a file into a node or edge table. The target table sets the expected columns, the file is
 * read into batches, and the batches are appended in one storage call; for an edge table the from
 * and to keys are first resolved to node rows. After the append come the undo entry and then the
 * log, which reads the stored rows back. An interrupt is tested between these steps.
 */
#include "core/processor/write/copy_from.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/write/copy_batches.h"
#include "core/processor/write/copy_log.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;
using Batches = std::vector<ColumnBatch>;

std::string not_in_storage(const std::string& name) {
  return fmt::format("Table '{}' not found in storage catalog", name);
}

// Gives the type in which an edge file's from or to column is read, so that its keys match the
// endpoint table's primary key. Int64 is used when the table or its key column is absent.
LogicalType key_type_of(const TableRegistry& registry, uint64_t table_id) {
  auto table = registry.node_table(table_id);
  if (!table) return LogicalType::Int64;
  const auto key = (*table)->primary_key_column();
  if (!key) return LogicalType::Int64;
  return static_cast<LogicalType>((*table)->columns()[*key].logical_type);
}

ExecResult<Chunks> interrupted_error() { return std::unexpected(exec_error(kInterruptedMessage)); }

ExecResult<Chunks> insert_nodes(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                const Batches& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto table = handles.registry->node_table_by_name_mut(record.table_name);
  if (!table) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  // Taken before the append, this is the offset of the first new row, which both the undo entry
  // and the log start from.
  const uint64_t first = (*table)->num_rows();
  auto n = (*table)->append_columns(batches, handles.transactional(), handles.txn(), pool);
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert error: {}", n.error().to_string())));
  // Registered before the interrupt test, so that an interrupted COPY already has an undo entry
  // for the rows it appended.
  handles.push_insert_undo(record.table_id, first, *n);
  if (interrupted(interrupt)) return interrupted_error();
  log_stored_rows(handles.log(), record.table_id, **table, first, *n, pool, interrupt);
  // An interrupted log_stored_rows can return without handing over any record, so this test keeps
  // the COPY from reporting success for rows that were not logged.
  if (interrupted(interrupt)) return interrupted_error();
  return Chunks{count_chunk(rows)};
}

// The endpoint rows of every edge, source and destination resolved through
// the endpoint tables' key maps; the first key without a node (in row
// order, the source before the destination of one row) fails the COPY.
struct Endpoints {
  // Edge k runs from node row src[k] to node row dst[k], so the two lists must stay equally long.
  std::vector<uint64_t> src;
  std::vector<uint64_t> dst;
};

ExecResult<Endpoints> resolve_endpoints(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                        const RelTable& rel, const Batches& batches) {
  auto src_table = handles.registry->node_table(rel.src_table_id());
  auto dst_table = handles.registry->node_table(rel.dst_table_id());
  // A null entry means the endpoint table is absent. Index 0 is the source and 1 the destination,
  // here as well as in the output lists and the batch columns.
  const NodeTable* ends[2] = {src_table ? &**src_table : nullptr, dst_table ? &**dst_table : nullptr};
  Endpoints out;
  std::vector<uint64_t>* rows[2] = {&out.src, &out.dst};
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    // The row and end of the first key without a node in this batch.
    std::optional<std::pair<int64_t, int>> missing;
    for (int end = 0; end < 2; ++end) {
      std::optional<int64_t> row;
      // An absent endpoint table or key column counts as a miss at row 0, so the first batch with
      // rows fails.
      if (ends[end] == nullptr || batch.columns.size() <= static_cast<size_t>(end)) {
        row = 0;
      } else {
        row = ends[end]->lookup_primary_keys(*batch.columns[end]->Slice(0, batch.num_rows), *rows[end]);
      }
      // The strict comparison lets the source win a tie. Misses at source row 5 and destination
      // row 2 report the destination; misses at row 5 on both sides report the source.
      if (row && (!missing || *row < missing->first)) missing = std::pair{*row, end};
    }
    if (!missing) continue;
    const auto [row, end] = *missing;
    Value key;
    if (batch.columns.size() > static_cast<size_t>(end)) key = array_value_at(*batch.columns[end], row).value_or(Value());
    return std::unexpected(exec_error(fmt::format("COPY rel: {} node with PK {} not found in table '{}'",
                                                  end == 0 ? "source" : "destination", key.to_debug_string(),
                                                  record.table_name)));
  }
  return out;
}

ExecResult<Chunks> insert_edges(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                const Batches& batches, int64_t rows, WorkerPool* pool, const Interrupt* interrupt) {
  auto rel = handles.registry->rel_table_by_name_mut(record.table_name);
  if (!rel) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  auto endpoints = resolve_endpoints(record, handles, **rel, batches);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  if (interrupted(interrupt)) return interrupted_error();
  const uint64_t first = (*rel)->num_edges();
  // The 2 matches the from and to columns that lead each batch; the edge's own columns follow
  // them.
  auto n = (*rel)->append_columns(endpoints->src, endpoints->dst, batches, 2);
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert rel error: {}", n.error().to_string())));
  handles.push_insert_undo(record.table_id, first, *n);
  if (interrupted(interrupt)) return interrupted_error();
  log_stored_edges(handles.log(), record.table_id, **rel, first, *n, pool, interrupt);
  if (interrupted(interrupt)) return interrupted_error();
  return Chunks{count_chunk(rows)};
}

}  // namespace

ExecResult<Chunks> execute_copy_from(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                     const std::shared_ptr<VirtualFileSystem>& vfs, WorkerPool* pool,
                                     const Interrupt* interrupt) {
  TableRegistry& registry = *handles.registry;
  std::vector<CopyTarget> targets;
  bool is_rel = false;
  if (auto node = registry.node_table_by_name(record.table_name)) {
    for (const auto& c : (*node)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type)});
  } else if (auto rel = registry.rel_table_by_name(record.table_name)) {
    is_rel = true;
    // These two targets come first because resolve_endpoints takes the keys from batch columns 0
    // and 1.
    targets.push_back({"from", key_type_of(registry, (*rel)->src_table_id())});
    targets.push_back({"to", key_type_of(registry, (*rel)->dst_table_id())});
    for (const auto& c : (*rel)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type)});
  } else {
    return std::unexpected(exec_error(not_in_storage(record.table_name)));
  }
  if (!vfs) return std::unexpected(exec_error("VFS not initialized in processor"));
  auto batches = read_copy_batches(record, *vfs, targets, pool, interrupt);
  if (!batches) return std::unexpected(std::move(batches.error()));
  if (interrupted(interrupt)) return interrupted_error();
  int64_t rows = 0;
  // A negative row count adds nothing, in line with resolve_endpoints, which skips such a batch.
  for (const ColumnBatch& batch : *batches) rows += std::max<int64_t>(batch.num_rows, 0);
  // A file without rows ends here, with no append, undo entry or log record.
  if (rows == 0) return Chunks{count_chunk(0)};
  return is_rel ? insert_edges(record, handles, *batches, rows, pool, interrupt)
                : insert_nodes(record, handles, *batches, rows, pool, interrupt);
}

}  // namespace tolv::processor::write
