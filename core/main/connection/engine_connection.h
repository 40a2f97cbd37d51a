// `EngineConnection`: one connection to an open database. Every statement
// text enters the engine through `query`; the statement path runs each
// statement in a transaction through `run_statement`.
//
// Transactions. A write statement runs in a transaction of its own (begun
// before it, committed after it, rolled back when it fails) unless the
// connection has an explicit transaction open (BEGIN): then every statement
// runs in that one. A statement that fails inside the explicit transaction
// is undone alone (its own undo entries, its log records dropped) and the
// transaction stays open; COMMIT makes all its statements durable at once,
// ROLLBACK undoes all of them. Only one explicit transaction can be open per
// connection. Dropping the connection rolls its open transaction back.
//
// At the end of each statement in a transaction, its written rows enter the
// transaction manager's write sets; a row that another open transaction has
// written fails the statement with "transaction: write conflict on table {}
// row {}: txn#{} also modified this row" and undoes it. (Statements write in
// place, so letting both go on would leave one transaction's undo able to
// wipe the other's value.)
//
// Commit: the write-conflict test, the commit timestamp, the transaction's
// records logged as one Batch plus its Commit record and synced, the
// transaction completed, then a checkpoint when `checkpoint_threshold` asks
// for one (its outcome ignored). Rollback: a Rollback record when the
// transaction has a pending log, then the undo entries from last to first.
//
// Errors (texts):
//   "transaction: {}"                      begin refused (the manager's
//                                          text, e.g. "concurrent write not
//                                          allowed"), a table lock refused,
//                                          a statement's write conflict
//   "No resources found for txn#{}"        commit of a transaction this
//                                          connection has no log for
//   "Transaction commit failed: {}"        write conflict at commit (rolled
//                                          back)
//   "Commit failed: WAL: WAL flush failed during commit: {}"  (rolled back;
//                                          the log is cut back)
//   "Storage rollback failed: undo: {}"    an undo entry could not be applied
//   "Transaction already active (txn#{}): COMMIT or ROLLBACK it first"
//   "No active transaction to commit", "No active transaction to rollback"
//
// Interrupting: while `set_interrupt` names a stop request, `query` refuses
// to start a statement once it is requested, the query processor polls it
// between operators and inside long ones (COPY FROM blocks, joins, sorts,
// variable-length searches), and `run_statement` checks it once more
// before a successful statement's changes join its transaction. A stopped
// statement fails with "Interrupted" (core/common/interrupt.h) and is
// undone like any failing one.
//
// Thread safety: one statement at a time per connection (the Python layer
// serialises calls on a connection). Different connections of one database
// may run on different threads at once. `set_interrupt` is called between
// statements; the request itself may be made from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "core/binder/binder_context.h"
#include "core/binder/bound_statement.h"
#include "core/common/interrupt.h"
#include "core/main/database/engine_database.h"
#include "core/main/connection/engine_result.h"
#include "core/main/connection/connection_callbacks.h"
#include "core/main/connection/pending_log.h"
#include "core/storage/wal/log_payload.h"
#include "core/main/connection/plan_cache.h"
#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/storage/transaction/commit_view.h"
#include "core/storage/transaction/transaction_state.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

// What one statement changed, as its operators recorded it: the rows it
// wrote (table, row), the undo entries and the log records, each in the
// order made.
struct StatementChanges {
  std::vector<RowRef> written_rows;
  std::vector<UndoEntry> undo_log;
  LogPayload wal_records;
};

// What a statement body runs with: its transaction (none for a read outside
// an explicit transaction), its snapshot, and the list its writes go to.
struct StatementRun {
  std::optional<uint64_t> txn_id;
  CommitView view;
  StatementChanges& changes;
  // Set by a body whose changes its undo cannot take back (a schema
  // statement's catalog change): it polled the stop request itself before
  // it changed anything, so it counts as done, never as stopped.
  bool past_last_poll = false;
  // The test of a write's rows before it writes, for a statement inside a
  // transaction (processor/write/early_conflicts.h).
  processor::write::EarlyConflicts* early_conflicts = nullptr;
};

// A failure of the query processor's run of one statement: in planning
// (and optimising) or in execution. `text` is the planner's or the
// executor's own text; UNION words the stages its own way, every other
// caller shows `message()`.
struct QueryRunError {
  enum class Stage : uint8_t { Bind, Plan, Execute };
  Stage stage = Stage::Execute;
  std::string text;

  // "Bind", "Plan" or "Execute".
  static const char* stage_name(Stage stage);
  // "{stage} error: {text}".
  std::string message() const;
};

// A plan shared between the plan cache and the statements running it.
using SharedPlan = std::shared_ptr<const planner::LogicalPlan>;

class EngineConnection;

// The query processor's entry for the statements the statement executor
// leaves to it (queries, CALL, COPY FROM, EXPLAIN, CREATE FTS INDEX, MERGE
// and CREATE statements, answered with their message) and for
// the queries it runs on their behalf (both sides of a UNION, the query of
// COPY TO, EXPORT's table reads): plans `statement` and runs the plan with
// the snapshot and transaction of `run`, recording its writes in
// `run.changes`. The connection's own processor path serves unless a
// stand-in is installed (tests of the statement executor do).
using QueryRunner =
    std::function<std::expected<EngineResult, QueryRunError>(EngineConnection&, const binder::BoundStatement&,
                                                             StatementRun&)>;

class EngineConnection {
 public:
  using StatementBody = absl::FunctionRef<std::expected<EngineResult, std::string>(StatementRun&)>;

  explicit EngineConnection(std::shared_ptr<EngineDatabase> database);
  // Rolls back the open explicit transaction, if any.
  ~EngineConnection();
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  const std::shared_ptr<EngineDatabase>& database() const { return database_; }

  // One statement text: trimmed; empty gives the empty result; SET
  // spill_threshold / SET concurrent_writes are answered here
  // ("spill_threshold set to {} bytes", "concurrent_writes set to
  // true|false"; refusals in query_text.h); everything else is looked up in
  // the plan cache under its normalised text and the schema version, or
  // parsed ("Parse error: {}") and bound ("Bind error: {}"); a query (other
  // than one made of a single FOREACH) is then planned ("Plan error: {}")
  // and cached, also when its run fails. Then `execute_bound` runs it.
  // Binding and planning happen before the statement takes the database's
  // statement lock: when a schema statement ran in between (the schema
  // version moved), nothing runs and the text is bound and planned again,
  // so no statement runs with column positions or tables of an older schema.
  std::expected<EngineResult, std::string> query(std::string_view text);

  // One statement text whose `$name` placeholders (`placeholders` of them,
  // as the caller's scan found them, each named in `values` by its name as
  // written) stand for the passable values of `values`
  // (core/main/connection/statement_parameters.h). The statement is looked
  // up in the plan cache under its text, its names and the kinds of the
  // values, or parsed, bound with its parameters typed as the values' kinds,
  // planned (a query, a CREATE or MERGE of its own, a CALL, an EXPLAIN, each
  // side of a UNION; the executor plans the other kinds' queries as it runs
  // them) and cached once, and runs with the values.
  // None: the statement must run as the text with the values written in
  // (it does not parse with its placeholders, or an output column would be
  // named by a parameter), so the caller does that; also when binding,
  // planning or running a statement that writes no rows fails, so that the
  // failure is told in the words of that text. Prepared again, as `query`
  // is, when a schema statement ran between its preparation and its run.
  std::expected<std::optional<EngineResult>, std::string> query_with_parameters(
      std::string_view text, std::shared_ptr<const processor::EnclosingValues> values, size_t placeholders);

  // A cached read query whose plan only counts the edges of the node one
  // parameter names by its key (processor/expand/key_hop_count.h), as the
  // last `query_with_parameters` with one value ran it outside a
  // transaction: its cache entry, the schema version it was prepared
  // under, the text it ran as and its parameter's name.
  struct KeyCountRead;
  // What the last `query_with_parameters` ran, when it was such a read
  // (and forgets it); any other statement leaves none.
  std::optional<KeyCountRead> take_key_count_read();
  // Runs `read` again with `values` (one Int64 value of the same name)
  // as `query_with_parameters` would, the same rows and names, without
  // waiting for any lock another statement holds: none, having run
  // nothing, whenever the general path is needed (a lock taken, the
  // schema moved, a transaction open, the key not found).
  std::optional<EngineResult> rerun_key_count(const KeyCountRead& read,
                                              const std::shared_ptr<const processor::EnclosingValues>& values);

  // Runs one bound statement as `query` does after binding: the statement
  // executor first (core/main/executor), the query runner for what it
  // leaves, inside `run_statement` (BEGIN/COMMIT/ROLLBACK/CHECKPOINT outside
  // it). After any statement, `catalog.json` is written when the catalog
  // differs from the one last written; the schema version is raised after a
  // statement the executor handled (other than CREATE and MERGE of rows and
  // UNION) and after any other statement that changed the catalog. A DROP
  // COLUMN is followed by a checkpoint. Errors:
  // the statement's own text, or persist_catalog's. `plan`, when given, is
  // the statement's prepared plan and is used as it is.
  std::expected<EngineResult, std::string> execute_bound(const binder::BoundStatement& statement,
                                                         SharedPlan plan = nullptr);

  // The stop request polled by the statements that start from now on
  // (null: none); it must outlive them.
  void set_interrupt(const Interrupt* interrupt) { interrupt_ = interrupt; }
  const Interrupt* interrupt() const { return interrupt_; }

  // ---- the query processor -----------------------------------------------------
  // Replaces the processor path by a stand-in (tests of the executor).
  void set_query_runner(QueryRunner runner) { query_runner_ = std::move(runner); }
  // Runs `statement` in the query processor (or the stand-in): plans it
  // unless `plan` is given (Stage::Plan on failure); an empty plan answers
  // "Query executed (no result)"; otherwise the plan runs by `execute_plan`
  // in a context from `execution_context` with the snapshot and transaction
  // of `run` (Stage::Execute on failure), its written rows, undo entries and
  // log records going to `run.changes`. A row result answers the chunks.
  std::expected<EngineResult, QueryRunError> run_query(const binder::BoundStatement& statement, StatementRun& run,
                                                       SharedPlan plan = nullptr);
  // Plans and optimises `statement` ("Plan error: {}").
  std::expected<SharedPlan, std::string> plan(const binder::BoundStatement& statement) const;
  // A new context over the database's services with this connection's
  // callbacks (built by the first call); no snapshot or transaction.
  std::unique_ptr<processor::ExecutionContext> execution_context();
  // The connection's callbacks, built on first use and then kept.
  const ConnectionCallbacks& callbacks();

  // ---- inspection (tests, diagnostics) -------------------------------------------
  size_t cached_plan_count();
  // The cached plan of `text` (normalised as `query` does), stale or not;
  // not counted as a use.
  SharedPlan cached_plan(std::string_view text);
  // The planned side (left or right) of `statement` when it is the UNION of
  // the cached entry now running; null otherwise (the side is planned as it
  // runs).
  SharedPlan prepared_union_side(const binder::BoundStatement::Union& statement, bool right) const;

  // ---- the statement path --------------------------------------------------
  // Runs `body` in the statement's transaction (see the file comment):
  // `writes` says whether the statement writes; `written_tables` are taken
  // as table write locks while concurrent writes are off. After `body`
  // succeeds its changes join the transaction (after the write-conflict
  // test) and an implicit transaction commits; after it fails, the
  // statement is undone (an implicit transaction rolls back). Reads outside
  // a transaction run with the current snapshot and keep no changes.
  std::expected<EngineResult, std::string> run_statement(bool writes, std::span<const uint64_t> written_tables,
                                                         StatementBody body);

  // ---- explicit transactions (BEGIN, COMMIT, ROLLBACK) ------------------------
  // Replies "Transaction started (txn#{})", "Transaction committed",
  // "Transaction rolled back". A failed COMMIT or ROLLBACK still ends the
  // transaction.
  std::expected<EngineResult, std::string> begin_explicit();
  std::expected<EngineResult, std::string> commit_explicit();
  std::expected<EngineResult, std::string> rollback_explicit();
  // The schema statements refuse to run while this is set.
  bool in_explicit_transaction() const { return explicit_.has_value(); }
  std::optional<uint64_t> explicit_txn_id() const;

  // ---- transaction steps ------------------------------------------------------
  // Begins a transaction with an empty pending log on this connection.
  std::expected<TransactionState, std::string> begin_transaction();
  // Ends `state` durably (or rolls it back on failure); `state` changes in
  // place.
  std::expected<void, std::string> commit_transaction(TransactionState& state);
  std::expected<void, std::string> rollback_transaction(TransactionState& state);
  // Appends a statement's log records to the pending log of `txn_id`;
  // records of a transaction without one are dropped.
  void buffer_wal_records(uint64_t txn_id, LogPayload records);

 private:
  std::expected<EngineResult, QueryRunError> run_in_processor(const binder::BoundStatement& statement,
                                                              StatementRun& run, SharedPlan plan);
  std::expected<void, std::string> finish_statement(TransactionState& state, StatementChanges changes);
  void undo_statement(TransactionState& state, const StatementChanges& changes);
  void rollback_on_drop();

  std::shared_ptr<EngineDatabase> database_;
  void remember_text_only(std::string key);

  // One preparation and run of `query` / `query_with_parameters`; the
  // public entries repeat it while `take_stale` says the schema moved under it.
  std::expected<EngineResult, std::string> query_once(std::string_view text);
  std::expected<std::optional<EngineResult>, std::string> query_with_parameters_once(
      std::string_view text, std::shared_ptr<const processor::EnclosingValues> values, size_t placeholders);
  // Notes the schema version a statement is prepared under; `execute_bound`
  // compares it with the version once it holds the statement lock.
  void prepared_under(uint64_t version) { prepared_version_ = version; }
  // Whether the last run was refused as prepared under an older schema
  // (and forgets it).
  bool take_stale() { return std::exchange(stale_, false); }
  // What statements bind against: the catalog, as the explicit transaction
  // (if one is open) sees its tables.
  binder::BinderContext binder_context() const;
  std::optional<uint64_t> prepared_version_;
  bool stale_ = false;

  // What every run of a cached plan shares: the tables of its pattern
  // variables and the column demand of each operator, derived from the plan
  // by `derive_extras` when a run after the entry's first (or the noting of
  // a key count) needs them, so a text run once never derives them (its
  // run works out what it reads itself). Written only by the connection's
  // statement path, one statement at a time; a run copies the pointers
  // before it starts, so a nested run deriving them meanwhile frees nothing
  // in use.
  struct PlanExtras {
    mutable std::shared_ptr<const processor::PatternTables> pattern_tables;
    mutable std::shared_ptr<const processor::PlanDemands> demands;
    // Whether a run of the entry's plan has started.
    mutable bool ran = false;
    // A UNION's sides, planned when it was cached (`union_of`: the cached
    // statement's UNION, which they belong to).
    const binder::BoundStatement::Union* union_of = nullptr;
    SharedPlan union_sides[2];
    // Whether the statement writes, and writes without RETURN (entries
    // with a plan only).
    bool writes = false;
    bool writes_without_return = false;
  };
  using StatementCache = PlanCache<binder::BoundStatement, planner::LogicalPlan, PlanExtras>;

 public:
  struct KeyCountRead {
    StatementCache::Shared prepared;
    uint64_t schema_version = 0;
    std::string text;
    std::string parameter;  // the one value's name; the value was an Int64
  };

 private:
  static StatementCache::Prepared prepared_entry(std::shared_ptr<const binder::BoundStatement> statement,
                                                 SharedPlan plan);
  // Derives `extras`' pattern tables and demands from `plan` (its entry's
  // plan) once; `on_run`: only from the entry's second run on.
  static void derive_extras(const planner::LogicalPlan& plan, const PlanExtras& extras, bool on_run);
  // The bytes an entry of `key` is taken to hold in the plan cache: an
  // estimate from the key's length and the plan's operator count,
  // calibrated against the memory entries take (docs/design/connection.md).
  static size_t cache_weight(std::string_view key, const StatementCache::Prepared& prepared);
  // The cache entry of a statement bound with parameters (query_with_parameters);
  // none when a plan fails.
  std::optional<StatementCache::Prepared> prepared_with_values(
      std::shared_ptr<const binder::BoundStatement> statement) const;
  // Runs a cached entry as `execute_bound` does, its extras in use.
  std::expected<EngineResult, std::string> execute_prepared(const StatementCache::Prepared& prepared);
  // Whether `statement`, run with the extras `kept` of its cached plan, is a
  // read query outside a transaction that `run_cached_read` runs.
  bool is_cached_read(const PlanExtras* kept, const binder::BoundStatement& statement) const;
  // Runs a cached read query outside a transaction (`execute_bound`, under
  // its statement lock): its plan in the processor with a registered read
  // view, as `run_statement` would, without the statement executor's turn.
  std::expected<EngineResult, std::string> run_cached_read(const binder::BoundStatement& statement, SharedPlan plan);

  std::optional<KeyCountRead> last_key_count_;
  // Records `prepared`, just run with `values` outside a transaction, in
  // `last_key_count_` when its plan is a key-bound count.
  void note_key_count(const StatementCache::Shared& prepared, uint64_t version, std::string_view text,
                      const processor::EnclosingValues& values);

  std::mutex plan_cache_mutex_;
  StatementCache plan_cache_;
  // Whether `trimmed` is its own plan-cache key (query_text.h), remembering
  // the last text that was, so a statement run again is not scanned again.
  bool is_own_key(std::string_view trimmed);
  std::string last_own_key_;
  // The plan-cache key of the statement with values being prepared; kept
  // between calls, so a cached run builds its key without an allocation.
  std::string parameter_key_;
  // The cached plan the running statement came with and its extras; a run
  // of another plan (a statement this one runs) does not use them.
  const planner::LogicalPlan* running_plan_ = nullptr;
  const PlanExtras* running_extras_ = nullptr;
  // The extras of the running cached plan when `plan` is that plan; none
  // otherwise (a plan of a statement the running one runs, or no plan).
  const PlanExtras* extras_of(const planner::LogicalPlan* plan) const {
    return plan != nullptr && plan == running_plan_ ? running_extras_ : nullptr;
  }
  // An execution context kept between runs (run_in_processor).
  std::unique_ptr<processor::ExecutionContext> spare_context_;
  std::expected<std::optional<EngineResult>, std::string> run_with_values(
      const StatementCache::Prepared& prepared, std::shared_ptr<const processor::EnclosingValues> values);
  // Keys (text, parameter names and kinds) of statements that run as text
  // with their values written in; cleared when it reaches the plan cache's
  // capacity. Guarded by plan_cache_mutex_.
  absl::flat_hash_set<std::string> text_only_;
  // The parameter values of the statement running now (null: none).
  std::shared_ptr<const processor::EnclosingValues> statement_parameters_;
  PendingLogs transaction_logs_;
  std::optional<TransactionState> explicit_;
  QueryRunner query_runner_;
  const Interrupt* interrupt_ = nullptr;
  std::once_flag callbacks_once_;
  std::optional<ConnectionCallbacks> callbacks_;
};

}  // namespace tolv
