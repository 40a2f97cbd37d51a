// The query processor side of `EngineConnection` (engine_connection.h):
// planning, the per-statement execution context with the connection's
// callbacks, and the run of a plan inside the statement's transaction.
#include <algorithm>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/main/connection/engine_connection.h"
#include "core/common/text/unicode.h"
#include "core/main/connection/query_processing.h"
#include "core/main/connection/query_text.h"
#include "core/main/connection/written_tables.h"
#include "core/processor/column_demand.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/expand/key_hop_count.h"
#include "core/processor/expression/pattern_tables.h"
#include "core/processor/plan_fields.h"
#include "core/processor/plan_executor.h"
#include "core/processor/write/early_conflicts.h"
#include "core/storage/table/table.h"

namespace tolv {

namespace {

bool writes_without_return(const binder::BoundStatement& statement) {
  const auto* query = statement.as<binder::BoundQuery>();
  if (query == nullptr || !is_write_statement(statement)) return false;
  return std::none_of(query->clauses.begin(), query->clauses.end(),
                      [](const binder::BoundClause& c) { return c.is<binder::BoundClause::Return>(); });
}

// Whether the plan's one write is a SET or a DELETE without DETACH: counts
// the operators that change rows, nested ones included (a FOREACH, a CALL
// and a DETACH DELETE count as other writes).
void count_writes(const planner::LogicalOperator& op, size_t& tested, size_t& others) {
  if (op.is<planner::LogicalSet>()) {
    ++tested;
  } else if (const auto* del = op.as<planner::LogicalDelete>()) {
    ++(del->detach ? others : tested);
  } else if (op.is<planner::LogicalCreateNode>() || op.is<planner::LogicalCreateRel>() ||
             op.is<planner::LogicalMerge>() || op.is<planner::LogicalMergeRel>() || op.is<planner::LogicalInsert>() ||
             op.is<planner::LogicalBatchInsert>() || op.is<planner::LogicalCopyFrom>() ||
             op.is<planner::LogicalForeach>() || op.is<planner::LogicalStandaloneCall>() ||
             op.is<planner::LogicalTableFunctionCall>() || op.is<planner::LogicalExtensionClause>()) {
    ++others;
  }
  for (const planner::LogicalOperator* child : op.children()) count_writes(*child, tested, others);
}

bool one_tested_write(const planner::LogicalPlan& plan) {
  size_t tested = 0;
  size_t others = 0;
  for (const planner::LogicalOperator& op : plan) count_writes(op, tested, others);
  return tested == 1 && others == 0;
}

// The reply of a MERGE or CREATE statement of its own, from what its plan
// wrote (`undo` and `written`: this plan's undo entries and written rows):
// every node and edge it made left one insert entry; a MERGE found its
// node when it wrote a row of the target table that it did not make.
std::optional<std::string> write_statement_reply(const binder::BoundStatement& statement,
                                                 std::span<const UndoEntry> undo, std::span<const RowRef> written) {
  const auto* merge = statement.as<binder::BoundStatement::Merge>();
  if (merge == nullptr && !statement.is<binder::BoundStatement::CreateDml>()) return std::nullopt;
  uint64_t created = 0;
  for (const UndoEntry& entry : undo) created += entry.kind == UndoKind::Insert ? 1 : 0;
  if (merge == nullptr) return fmt::format("Created {} element(s)", created);
  const uint64_t target = merge->merge.table_id;
  const bool matched = std::any_of(written.begin(), written.end(), [&](const RowRef& row) {
    return row.first == target && std::none_of(undo.begin(), undo.end(), [&](const UndoEntry& entry) {
             return entry.kind == UndoKind::Insert && entry.table_id == target && entry.row == row.second;
           });
  });
  if (matched) return fmt::format("Matched existing node in '{}'", merge->merge.table_name);
  return fmt::format("Created new node in '{}' ({} element(s) created)", merge->merge.table_name, created);
}

// Sets up the log records of `context`'s run for `run`. Large runs of
// records, and a statement's records once they grow large, move out of
// memory (log_payload.h).
void set_up_log_records(processor::ExecutionContext& context, StatementRun& run, EngineDatabase& database,
                        const PendingLogs& transaction_logs) {
  // The context's buffer is kept between runs: its setting is renewed
  // only when it changed (a path copy per statement otherwise). A
  // statement outside a transaction logs nothing.
  const Wal& wal = *database.storage()->wal();
  if (!context.wal_records->spills_like(wal.directory(), wal.payload_spill_bytes())) {
    context.wal_records->set_spill(wal.directory(), wal.payload_spill_bytes());
  }
  if (run.txn_id && run.changes.wal_records.spill_directory().empty()) {
    run.changes.wal_records.set_spill(wal.directory(), wal.payload_spill_bytes());
  }
  // An in-memory database's log is never replayed: bulk writers need
  // not fill it.
  context.wal_records->set_read_back(!database.in_memory());
  // Records that are to open their transaction's payload may be written
  // into the log ahead of the commit by a bulk writer (wal_record_buffer.h).
  const bool opens_payload =
      run.txn_id && run.changes.wal_records.empty() && transaction_logs.empty(*run.txn_id);
  context.wal_records->set_stage_target(opens_payload ? database.storage()->wal().get() : nullptr,
                                        run.txn_id.value_or(0));
}

// Appends the rows `context`'s run wrote, its undo entries and its log
// records to the statement's `changes`.
void take_changes(processor::ExecutionContext& context, StatementChanges& changes) {
  const std::vector<RowRef> written = context.written_rows();
  changes.written_rows.insert(changes.written_rows.end(), written.begin(), written.end());
  {
    std::lock_guard lock(context.undo_log->mutex);
    auto& entries = context.undo_log->entries;
    // The first plan of a statement hands its lists over whole: a bulk
    // write (COPY FROM) makes an entry and a record per row.
    if (changes.undo_log.empty()) {
      changes.undo_log = std::exchange(entries, {});
    } else {
      changes.undo_log.insert(changes.undo_log.end(), std::make_move_iterator(entries.begin()),
                              std::make_move_iterator(entries.end()));
    }
  }
  context.wal_records->take_into(changes.wal_records);
}

}  // namespace

const char* QueryRunError::stage_name(Stage stage) {
  switch (stage) {
    case Stage::Bind: return "Bind";
    case Stage::Plan: return "Plan";
    case Stage::Execute: return "Execute";
  }
  return "Execute";
}

std::string QueryRunError::message() const {
  return fmt::format("{} error: {}", stage_name(stage), text);
}

EngineConnection::StatementCache::Prepared EngineConnection::prepared_entry(
    std::shared_ptr<const binder::BoundStatement> statement, SharedPlan plan) {
  PlanExtras extras;
  extras.writes = is_write_statement(*statement);
  extras.writes_without_return = writes_without_return(*statement);
  return {std::move(statement), std::move(plan), std::move(extras)};
}

void EngineConnection::derive_extras(const planner::LogicalPlan& plan, const PlanExtras& extras, bool on_run) {
  if (on_run && !std::exchange(extras.ran, true)) return;
  if (extras.demands != nullptr) return;
  extras.pattern_tables = std::make_shared<const processor::PatternTables>(processor::collect_pattern_tables(plan));
  // The rows of a write without RETURN are never read (the statement
  // answers with a message): its scans build only what its operators read.
  const processor::ColumnDemand tail = extras.writes_without_return ? processor::ColumnDemand(false, {})
                                                                    : processor::ColumnDemand::all();
  extras.demands = std::make_shared<const processor::PlanDemands>(processor::plan_demands(plan, tail));
}

namespace {

// Calibrated by measuring resident memory over thousands of distinct
// statements of a few shapes (docs/design/connection.md).
constexpr size_t kCacheEntryBytes = 2048;
constexpr size_t kCacheBytesPerKeyChar = 80;
constexpr size_t kCacheBytesPerOperator = 1024;

size_t operator_count(const planner::LogicalOperator& op) {
  size_t count = 1;
  for (const planner::LogicalOperator* child : op.children()) count += operator_count(*child);
  return count;
}

}  // namespace

size_t EngineConnection::cache_weight(std::string_view key, const StatementCache::Prepared& prepared) {
  size_t operators = 0;
  if (prepared.plan != nullptr) {
    for (const auto& op : *prepared.plan) operators += operator_count(op);
  }
  for (const SharedPlan& side : prepared.extra.union_sides) {
    if (side == nullptr) continue;
    for (const auto& op : *side) operators += operator_count(op);
  }
  return kCacheEntryBytes + key.size() * kCacheBytesPerKeyChar + operators * kCacheBytesPerOperator;
}

std::expected<SharedPlan, std::string> EngineConnection::plan(const binder::BoundStatement& statement) const {
  auto plan = plan_and_optimize(*database_, statement);
  if (!plan) return std::unexpected(plan.error().message());
  return std::make_shared<const planner::LogicalPlan>(std::move(*plan));
}

const ConnectionCallbacks& EngineConnection::callbacks() {
  std::call_once(callbacks_once_, [this] { callbacks_ = build_connection_callbacks(database_); });
  return *callbacks_;
}

size_t EngineConnection::cached_plan_count() {
  std::lock_guard lock(plan_cache_mutex_);
  return plan_cache_.size();
}

SharedPlan EngineConnection::cached_plan(std::string_view text) {
  const std::string key = plan_cache_key(trim_white_space(text));
  std::lock_guard lock(plan_cache_mutex_);
  auto entry = plan_cache_.peek(key);
  return entry ? entry->plan : nullptr;
}

std::unique_ptr<processor::ExecutionContext> EngineConnection::execution_context() {
  auto context = std::make_unique<processor::ExecutionContext>(database_->function_registry(),
                                                               database_->storage()->registry(),
                                                               database_->file_system());
  callbacks().install(*context);
  context->interrupt = interrupt_;
  // The connection holds the database for as long as it keeps contexts.
  context->keeps_row_offsets = [database = database_.get()](uint64_t table_id) {
    return database->keeps_row_offsets(table_id);
  };
  return context;
}

std::expected<EngineResult, QueryRunError> EngineConnection::run_query(const binder::BoundStatement& statement,
                                                                       StatementRun& run, SharedPlan plan) {
  if (query_runner_) return query_runner_(*this, statement, run);
  return run_in_processor(statement, run, std::move(plan));
}

std::expected<EngineResult, QueryRunError> EngineConnection::run_in_processor(const binder::BoundStatement& statement,
                                                                              StatementRun& run, SharedPlan plan) {
  if (!plan) {
    auto planned = plan_and_optimize(*database_, statement);
    if (!planned) return std::unexpected(QueryRunError{planned.error().binding() ? QueryRunError::Stage::Bind : QueryRunError::Stage::Plan,
                                               planned.error().to_string()});
    plan = std::make_shared<const planner::LogicalPlan>(std::move(*planned));
  }
  if (plan->empty()) return EngineResult::with_message("Query executed (no result)");

  // The context of the connection's last run when it has one (a statement
  // that this one runs meanwhile makes its own), handed back afterwards.
  std::unique_ptr<processor::ExecutionContext> owned =
      spare_context_ ? std::move(spare_context_) : execution_context();
  struct HandBack {
    EngineConnection& connection;
    std::unique_ptr<processor::ExecutionContext>& context;
    ~HandBack() {
      if (connection.spare_context_) return;
      context->reset_run_state();
      connection.spare_context_ = std::move(context);
    }
  } hand_back{*this, owned};
  processor::ExecutionContext& context = *owned;
  context.interrupt = interrupt_;
  context.commit_view = run.view;
  context.txn_id = run.txn_id;
  context.parameters = statement_parameters_;
  if (running_extras_ != nullptr && plan.get() == running_plan_) {
    derive_extras(*plan, *running_extras_, true);
    context.pattern_tables = running_extras_->pattern_tables;
    context.plan_demands = running_extras_->demands;
  }
  // The statement's own plan arms the test of its rows before its write
  // (early_conflicts.h) when that write is its only one and nothing after
  // it runs that could fail the statement first (no RETURN); any other run
  // of the same statement meanwhile (a subquery's) leaves it unarmed until
  // it ends.
  processor::write::EarlyConflicts* early = run.early_conflicts;
  context.early_conflicts = early;
  struct Rearm {
    processor::write::EarlyConflicts* test;
    bool armed;
    ~Rearm() {
      if (test != nullptr) test->armed = armed;
    }
  } rearm{early, early != nullptr && early->armed};
  if (early != nullptr) {
    early->armed = run.txn_id && *run.txn_id == early->txn_id && plan.get() == running_plan_ &&
                   writes_without_return(statement) && one_tested_write(*plan);
  }
  // A cached read query outside a transaction logs nothing and keeps no
  // changes (the statement path drops them): its run neither sets up the
  // log records nor hands anything over, and the context's reset clears
  // whatever it might have left.
  const PlanExtras* kept = extras_of(plan.get());
  const bool keeps_changes = run.txn_id || kept == nullptr || kept->writes;
  if (keeps_changes) set_up_log_records(context, run, *database_, transaction_logs_);
  auto chunks = processor::execute_plan(context, *plan);

  // Whatever the operators changed goes to the statement, also when the
  // plan failed part-way: the statement path undoes it then. Appended, not
  // assigned: FOREACH runs several bodies under one statement.
  const size_t undo_from = run.changes.undo_log.size();
  const size_t written_from = run.changes.written_rows.size();
  if (keeps_changes) take_changes(context, run.changes);

  if (!chunks) return std::unexpected(QueryRunError{QueryRunError::Stage::Execute, chunks.error().to_string()});
  if (auto reply = write_statement_reply(statement, std::span(run.changes.undo_log).subspan(undo_from),
                                         std::span(run.changes.written_rows).subspan(written_from))) {
    return EngineResult::with_message(std::move(*reply));
  }
  // A writing query without RETURN has no rows to give: what its last write
  // operator hands on (the rows it wrote, a count) is not a result. It
  // answers as a CREATE on its own does, with a message and no rows.
  if (kept != nullptr ? kept->writes_without_return : writes_without_return(statement)) {
    return EngineResult::with_message("Query executed (no result)");
  }
  return EngineResult::with_chunks(std::move(*chunks));
}

void EngineConnection::note_key_count(const StatementCache::Shared& prepared, uint64_t version, std::string_view text,
                                      const processor::EnclosingValues& values) {
  if (values.size() != 1 || values.begin()->second.kind() != ValueKind::Int64 || !prepared->plan ||
      prepared->plan->size() != 4 || !is_cached_read(&prepared->extra, *prepared->statement)) {
    return;
  }
  derive_extras(*prepared->plan, prepared->extra, false);
  const processor::PlanDemands* demands = prepared->extra.demands.get();
  if (demands == nullptr || demands->plan != prepared->plan->data() || !demands->key_count_names ||
      !demands->key_count_equality || !demands->key_count_equality->constant->is<binder::BoundExpr::Parameter>()) {
    return;
  }
  last_key_count_ = KeyCountRead{prepared, version, std::string(text), values.begin()->first};
}

std::optional<EngineConnection::KeyCountRead> EngineConnection::take_key_count_read() {
  return std::exchange(last_key_count_, std::nullopt);
}

std::optional<EngineResult> EngineConnection::rerun_key_count(
    const KeyCountRead& read, const std::shared_ptr<const processor::EnclosingValues>& values) {
  // What `execute_bound` and `run_cached_read` would check and take, each
  // lock only if it is free: the caller may hold the interpreter lock,
  // which the holder of any of them may be waiting for. Row writes hold
  // the write turn while they hold table guards, schema statements the
  // statement lock alone, so with both taken no statement holds the
  // guards the count reads under.
  if (explicit_ || query_runner_ || values == nullptr || values->size() != 1 ||
      values->begin()->first != read.parameter || values->begin()->second.kind() != ValueKind::Int64 ||
      interrupt_hold_armed() || processor::plan_fields_checked()) {
    return std::nullopt;
  }
  std::shared_lock statement(database_->statement_lock(), std::try_to_lock);
  if (!statement.owns_lock()) return std::nullopt;
  std::unique_lock turn(database_->write_turn(), std::try_to_lock);
  if (!turn.owns_lock()) return std::nullopt;
  // Read under the statement lock, which schema statements change it under.
  if (database_->schema_version() != read.schema_version) return std::nullopt;
  const planner::LogicalPlan& plan = *read.prepared->plan;
  const processor::PlanDemands& demands = *read.prepared->extra.demands;
  RegisteredRead registered(*database_->transaction_manager());
  const CommitView view = registered.take_view();
  const processor::Snapshot snapshot{&view, std::nullopt};
  std::optional<processor::ExecResult<uint64_t>> counted;
  try {
    counted = processor::count_key_hops_at(*database_->storage()->registry(), std::span(plan).first(2),
                                           *demands.key_count_equality, snapshot, values.get());
  } catch (const TableLoadError&) {
    return std::nullopt;
  }
  if (!counted || !*counted) return std::nullopt;
  std::vector<DataChunk> chunks;
  chunks.push_back(processor::counted_rows_chunk(plan[2], **counted, *demands.key_count_names));
  return EngineResult::with_chunks(std::move(chunks));
}

}  // namespace tolv
