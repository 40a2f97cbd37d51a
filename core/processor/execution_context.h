// The state one statement executes under, and the per-operator view of it.
//
// `ExecutionContext` holds the statement's view of the transaction (an
// optional `CommitView` carrying the snapshot timestamp and which
// transactions count as committed, and the writing transaction's id), the
// shared undo-entry and log-record lists that write operators fill, the
// engine services operators reach (functions, tables, files), four callback
// slots into the connection, and the rows the statement wrote.
// `execute_plan` derives one `OperatorContext` per operator from it.
//
// Ownership: a context owns its lists and one hold on each shared handle;
// handles and callbacks may be held by several contexts at once (nested
// statements, FOREACH iterations). Every handle and callback may be absent;
// an operator that needs an absent one fails with its own message.
//
// Thread safety: a context is used on the statement's thread. `undo_log`,
// `wal_records` and `written_rows` each have their own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/file/file_system.h"
#include "core/common/interrupt.h"
#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/processor/catalog_request.h"
#include "core/processor/table_function_dispatcher.h"
#include "core/storage/table_registry.h"
#include "core/storage/transaction/commit_view.h"
#include "core/storage/transaction/transaction_state.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv::binder {
class ExistsSubquery;
struct ExistsOuterColumns;
}

namespace tolv {
class FtsTermCache;
class WorkerPool;
}

namespace tolv::processor::write {
struct EarlyConflicts;
}

namespace tolv::planner {
struct LogicalProjection;
struct LogicalTopK;
}

namespace tolv::processor {

struct ColumnDemand;
struct PlanDemands;
struct ReferenceSlot;

// A row written by the statement: (table id, row offset within the table).
using WrittenRow = RowRef;

// The statement's undo entries, guarded by their own mutex.
struct UndoLog {
  std::mutex mutex;
  std::vector<UndoEntry> entries;
};

// Given a sequence name and the advance flag (1 nextval, 0 currval): the
// sequence's Int64 value, or an error.
using SequenceResolver = std::function<std::expected<Value, ExecutionError>(std::string_view name, uint8_t advance)>;

template <typename T>
using ExecResult = std::expected<T, ExecutionError>;

// The table a pattern variable is bound to (expression/pattern_tables.h):
// by variable name.
struct PatternTable {
  std::string table_name;
  std::uint64_t table_id = 0;
  // For a relationship: the variables of its source and destination nodes
  // where the step that binds it fixes them; empty when not known.
  std::string src_var;
  std::string dst_var;
};
using PatternTables = std::map<std::string, PatternTable, std::less<>>;

// Parameter values by name: a statement's `$name` values, and in a run of
// an EXISTS body also the enclosing rows' values the body reads
// (core/processor/correlated_exists.h).
using EnclosingValues = std::map<std::string, Value, std::less<>>;

// What a subquery runner gets from the operator that evaluates an EXISTS:
// the snapshot the enclosing statement reads (its transaction's own writes
// included), which the subquery reads too, and the answers the runner keeps
// between the operator's chunks (answers that do not depend on the chunk),
// by subquery, opaque here. The evaluator of one operator owns one, so
// nothing outlives the operator.
struct SubqueryMemo {
  std::optional<CommitView> commit_view;
  std::optional<uint64_t> txn_id;
  // The parameter values of the run the operator is part of: an EXISTS
  // body may read them, and an EXISTS inside an EXISTS body reads its
  // enclosing rows' values through them.
  std::shared_ptr<const EnclosingValues> parameters;
  std::map<const binder::ExistsSubquery*, std::shared_ptr<void>> entries;
};

// Runs an EXISTS subquery against the rows of the enclosing query:
// `outer_rows` is a chunk of the enclosing rows with their named columns;
// the result holds one flag per row (1: the subquery has a row for it), or
// an error text. The subquery is correlated with each row through the
// enclosing variables it names (core/processor/correlated_exists.h). `memo` may
// be null (the current committed snapshot is read, nothing is kept).
// `placed`: where `outer_rows` holds those variables, as placed before the
// plan ran (bound_expr.h, `Exists::outer`); null: found by name.
using BoundStatementRunner = std::function<std::expected<std::vector<uint8_t>, std::string>(
    const binder::ExistsSubquery& subquery, const DataChunk& outer_rows, SubqueryMemo* memo,
    const binder::ExistsOuterColumns* placed)>;


// A variable-length search's arrays kept between runs
// (expand/recursive_extend_parts.h).
struct WalkScratch;
struct WalkScratchDeleter {
  void operator()(WalkScratch* scratch) const;
};
using WalkScratchPtr = std::unique_ptr<WalkScratch, WalkScratchDeleter>;

// Holds at most one WalkScratch; taking and giving back are atomic, so
// searches on several threads never share one.
class WalkScratchSlot {
 public:
  WalkScratchSlot() = default;
  WalkScratchSlot(const WalkScratchSlot&) = delete;
  WalkScratchSlot& operator=(const WalkScratchSlot&) = delete;
  ~WalkScratchSlot() { WalkScratchPtr(held_.load(std::memory_order_acquire)); }
  // The held scratch (null when none), leaving the slot empty.
  WalkScratchPtr take() { return WalkScratchPtr(held_.exchange(nullptr, std::memory_order_acq_rel)); }
  // Keeps `scratch` when the slot is empty; else it is freed.
  void give(WalkScratchPtr scratch) {
    WalkScratch* expected = nullptr;
    if (held_.compare_exchange_strong(expected, scratch.get(), std::memory_order_acq_rel)) scratch.release();
  }
  bool empty() const { return held_.load(std::memory_order_acquire) == nullptr; }

 private:
  std::atomic<WalkScratch*> held_{nullptr};
};

class ExecutionContext {
 public:
  // The three handles as passed (no function registry: the built-ins'
  // registry, so expressions always have their functions); no commit
  // view, no transaction, fresh empty undo and log lists of its own, no
  // callbacks, no written rows.
  ExecutionContext(FunctionRegistryHandle function_registry, std::shared_ptr<TableRegistry> table_catalog,
                   std::shared_ptr<VirtualFileSystem> vfs);

  // Snapshot and finished transactions: absent means no visibility filter.
  std::optional<CommitView> commit_view;
  std::optional<uint64_t> txn_id;
  // The test of a write's rows before it writes (write/early_conflicts.h);
  // none when the statement has none.
  write::EarlyConflicts* early_conflicts = nullptr;

  std::shared_ptr<UndoLog> undo_log;
  std::shared_ptr<WalRecordBuffer> wal_records;

  FunctionRegistryHandle function_registry;
  std::shared_ptr<TableRegistry> table_catalog;
  std::shared_ptr<VirtualFileSystem> vfs;
  std::shared_ptr<TableFunctionDispatcher> table_function_dispatcher;
  std::shared_ptr<const SequenceResolver> sequence_resolver;
  std::shared_ptr<const BoundStatementRunner> subquery_executor;
  // Whether something beside a node table keeps its row offsets (a vector
  // or full-text index over it), so that its deleted rows are never taken
  // again by inserts; unset: every table keeps them.
  std::function<bool(uint64_t table_id)> keeps_row_offsets;
  std::shared_ptr<const CatalogRequestHandler> catalog_request_handler;
  // The database's full-text term maps (core/fts/fts_term_cache.h).
  std::shared_ptr<FtsTermCache> fts_term_cache;
  // Runs the parallel parts of a statement (the hash-join build, the
  // sharded aggregation); absent: everything stays on the statement's
  // thread, with the same results.
  std::shared_ptr<WorkerPool> worker_pool;
  // The caller's stop request (core/common/interrupt.h); null: none.
  // Operators poll it between chunks and fail with "Interrupted".
  const Interrupt* interrupt = nullptr;
  // The tables of the plan's pattern variables (expression/pattern_tables.h),
  // set by the first `execute_plan` of the run.
  std::shared_ptr<const PatternTables> pattern_tables;
  // The values the statement's parameters were given, by name, for a plan
  // prepared with its parameters left in place: a read query's `$name`
  // values (each a value a literal can spell: null, boolean, Int64, finite
  // double, string, and lists and structs of them), or, in a run of an
  // EXISTS body, the enclosing rows' values the body reads, of any kind;
  // null elsewhere. A parameter evaluates to its value as it is.
  std::shared_ptr<const EnclosingValues> parameters;
  // Set by a hash join on a node table's primary key around the run of the
  // side that scans the table: the keys the other side's rows hold. The
  // node scan of that table and variable takes it (it applies once) and
  // reads only those keys' rows from the key map, when every key names a
  // row its snapshot sees (scan/key_lookup.h).
  struct JoinKeys {
    std::string table_name;
    std::string variable;
    std::vector<Value> keys;
  };
  std::optional<JoinKeys> join_keys;
  // Set by `execute_plan_over` around a node scan followed by a projection
  // that maps rows one to one and a TopK: the scan may choose the TopK's
  // rows on the key columns alone and build its other columns for those
  // rows only (scan/node_scan.h); `applied` says it did, and the TopK then
  // does not run.
  struct ScanTopK {
    const planner::LogicalProjection* projection = nullptr;
    const planner::LogicalTopK* top_k = nullptr;
    bool applied = false;
  };
  std::optional<ScanTopK> scan_top_k;
  // Set by `execute_plan_over` around a node scan whose rows feed a Limit
  // through steps that keep their order, or feed a pipeline's steps: a
  // scan over its table's groups reads only groups `begin`..`begin + count`
  // of the table's groups (counted before zone maps prune any) and sets
  // `applied` and `groups` (how many the table has); a scan that takes its
  // rows another way (a key lookup) leaves it unset and gives all of them.
  struct ScanGroupWindow {
    size_t begin = 0;
    size_t count = 0;
    bool applied = false;
    size_t groups = 0;
  };
  std::optional<ScanGroupWindow> scan_group_window;
  // What the consumer of the running operator's output reads
  // (column_demand.h); null: everything. Set by `execute_plan_over` around
  // each operator it runs and restored when the plan ends; points into that
  // frame.
  const ColumnDemand* output_demand = nullptr;
  // The demands of a prepared plan's operators (column_demand.h), used
  // when that plan runs at the top of the statement; null: computed per run.
  std::shared_ptr<const PlanDemands> plan_demands;
  // The running operator's column positions of its reads
  // (expression/column_lookup.h), kept across its chunks; set by
  // `execute_plan_over` like `output_demand`; null: found per call.
  ReferenceSlot* reference_slot = nullptr;

  // The arrays of the last variable-length search run in this context,
  // for the next one (a point query then allocates none). A search takes
  // them whole and gives them back when its stream ends, so a second
  // search at the same time makes its own; kept across runs.
  WalkScratchSlot walk_scratch;
  // The predicate of a Filter that keeps every row of the walk opened
  // last (its key's equality, the walk stopping at that key's node:
  // `ReachedRows::key_filter`); a pipeline passes that Filter's input on
  // as it is. Set and cleared as walks open; null: none.
  const void* kept_key_filter = nullptr;

  bool interrupted() const { return tolv::interrupted(interrupt); }

  // Makes a context that finished its run like one just made over the same
  // handles and callbacks: no snapshot, transaction, stop request or
  // per-run values, empty lists (new ones where anyone else holds the old),
  // no written rows. A connection runs statement after statement on one.
  void reset_run_state();

  // Appends `rows` in order under the mutex; takes no lock when empty.
  void merge_written_rows(const std::vector<WrittenRow>& rows);
  // A copy of the rows written so far.
  std::vector<WrittenRow> written_rows() const;

 private:
  mutable std::mutex written_mutex_;
  std::vector<WrittenRow> written_rows_;
};

// One operator's view: the transaction fields and the handles of the
// parent (read through, not copied: a statement runs several operators and
// each copy would cost an atomic count per handle), its own written rows
// (merged into the parent after the operator succeeds), and the parent for
// nested plans and the shared lists. The parent outlives the operator and
// its fields stay as they are while the operator runs.
struct OperatorContext {
  explicit OperatorContext(ExecutionContext& parent);
  OperatorContext(const OperatorContext&) = delete;
  OperatorContext& operator=(const OperatorContext&) = delete;

  const std::optional<CommitView>& commit_view;
  const std::optional<uint64_t>& txn_id;
  std::vector<WrittenRow> written_rows;
  ExecutionContext& parent;

  const FunctionRegistryHandle& function_registry;
  const std::shared_ptr<TableRegistry>& table_catalog;
  const std::shared_ptr<VirtualFileSystem>& vfs;
  const std::shared_ptr<TableFunctionDispatcher>& table_function_dispatcher;
  const std::shared_ptr<const SequenceResolver>& sequence_resolver;
  const std::shared_ptr<const BoundStatementRunner>& subquery_executor;
  const std::shared_ptr<const CatalogRequestHandler>& catalog_request_handler;
};

}  // namespace tolv::processor
