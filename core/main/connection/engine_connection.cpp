#include "core/main/connection/engine_connection.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/common/text/unicode.h"
#include "core/function/registry/function_registry.h"
#include "core/catalog/catalog_file.h"
#include "core/main/executor/statement_executor.h"
#include "core/main/executor/table_ddl.h"
#include "core/main/table_functions/table_function_registry.h"
#include "core/main/connection/lifted_vectors.h"
#include "core/main/connection/query_processing.h"
#include "core/main/connection/query_text.h"
#include "core/main/connection/statement_parameters.h"
#include "core/main/connection/written_tables.h"
#include "core/parser/parse_query.h"
#include "core/storage/fail_point.h"
#include "core/storage/table/table.h"

namespace tolv {
namespace {

// Only queries are cached, and not one made of a single FOREACH (the
// statement executor runs that one through its plan, for its own reply).
bool is_cacheable(const binder::BoundStatement& statement) {
  const auto* query = statement.as<binder::BoundStatement::Query>();
  if (query == nullptr) return false;
  return !(query->clauses.size() == 1 && query->clauses.front().is<binder::BoundClause::Foreach>());
}

}  // namespace

EngineConnection::EngineConnection(std::shared_ptr<EngineDatabase> database) : database_(std::move(database)) {}

std::expected<EngineResult, std::string> EngineConnection::query(std::string_view text) {
  last_key_count_.reset();
  for (;;) {
    auto result = query_once(text);
    prepared_version_.reset();
    if (!take_stale()) return result;
  }
}

std::expected<EngineResult, std::string> EngineConnection::query_once(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return EngineResult{};
  if (interrupted(interrupt_)) return std::unexpected(std::string(kInterruptedMessage));

  if (auto set = parse_set_fast_path(trimmed)) {
    if (!*set) return std::unexpected(std::move(set->error()));
    if (const auto* spill = std::get_if<SetSpillThreshold>(&**set)) {
      database_->set_spill_threshold(spill->bytes);
      return EngineResult::with_message(fmt::format("spill_threshold set to {} bytes", spill->bytes));
    }
    const bool enabled = std::get<SetConcurrentWrites>(**set).enabled;
    database_->transaction_manager()->set_concurrent_writes(enabled);
    return EngineResult::with_message(fmt::format("concurrent_writes set to {}", enabled));
  }

  // A vector written into a similarity search CALL runs as a parameter
  // value: one parse for every vector (lifted_vectors.h).
  if (auto lifted = query_runner_ ? std::nullopt : lift_number_lists(trimmed)) {
    auto outcome = query_with_parameters(lifted->text, std::move(lifted->values), lifted->placeholders);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) return std::move(**outcome);
  }
  // So do the integers a write statement compares with or assigns: one
  // preparation for a statement written anew for every row.
  if (auto lifted = query_runner_ ? std::nullopt : lift_write_integers(trimmed)) {
    auto outcome = query_with_parameters(lifted->text, std::move(lifted->values), lifted->placeholders);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) return std::move(**outcome);
  }

  // Most texts are their own key: the look-up reads the text in place.
  std::string key = is_own_key(trimmed) ? std::string() : plan_cache_key(trimmed);
  const std::string_view key_view = key.empty() ? trimmed : std::string_view(key);
  // Read before parsing: a schema change racing with the preparation leaves
  // the entry under the older version, so it is prepared again.
  const uint64_t version = database_->schema_version();
  prepared_under(version);
  StatementCache::Shared hit;
  {
    std::lock_guard lock(plan_cache_mutex_);
    hit = plan_cache_.lookup(key_view, version);
  }
  if (hit) return execute_prepared(*hit);
  if (key.empty()) key = std::string(trimmed);

  auto parsed = parser::parse_query(trimmed);
  if (!parsed) return std::unexpected(fmt::format("Parse error: {}", parsed.error().message));
  binder::BinderContext context = binder_context();
  // A parameter is written "$name": a text without "$" names none.
  context.may_name_parameters = trimmed.find('$') != std::string_view::npos;
  auto bound = binder::bind_statement(context, std::move(*parsed));
  if (!bound) return std::unexpected(fmt::format("Bind error: {}", bound.error().to_string()));
  // A stand-in for the processor (query_runner_) does its own planning.
  if (query_runner_) return execute_bound(*bound);
  if (bound->is<binder::BoundStatement::StandaloneCall>()) {
    // The arguments move into the plan (a query vector can hold thousands
    // of numbers); the statement keeps the call's name for the executor,
    // which leaves CALL to the plan.
    auto planned = plan_and_optimize(*database_, std::move(*bound));
    if (!planned) return std::unexpected(planned.error().message());
    return execute_bound(*bound, std::make_shared<const planner::LogicalPlan>(std::move(*planned)));
  }
  if (!is_cacheable(*bound)) return execute_bound(*bound);

  auto statement = std::make_shared<const binder::BoundStatement>(std::move(*bound));
  auto planned = plan(*statement);
  if (!planned) return std::unexpected(std::move(planned.error()));
  auto prepared = std::make_shared<const StatementCache::Prepared>(
      prepared_entry(std::move(statement), std::move(*planned)));
  // What the insert pushed out is destroyed after the lock is let go.
  const size_t weight = cache_weight(key, *prepared);
  StatementCache::Dropped dropped;
  {
    std::lock_guard lock(plan_cache_mutex_);
    dropped = plan_cache_.insert(std::move(key), prepared, version, weight);
  }
  return execute_prepared(*prepared);
}

binder::BinderContext EngineConnection::binder_context() const {
  binder::BinderContext context{database_->catalog()};
  context.snapshot_txn = explicit_txn_id();
  context.functions = database_->function_registry();
  return context;
}

bool EngineConnection::is_own_key(std::string_view trimmed) {
  if (trimmed == last_own_key_) return true;
  if (!is_own_cache_key(trimmed)) return false;
  last_own_key_.assign(trimmed);
  return true;
}

std::expected<EngineResult, std::string> EngineConnection::execute_prepared(const StatementCache::Prepared& prepared) {
  // Restored after the run: a statement this one runs may run a cached
  // plan of its own. The caller's entry keeps the extras alive meanwhile.
  struct Restore {
    EngineConnection& connection;
    const planner::LogicalPlan* plan;
    const PlanExtras* extras;
    ~Restore() {
      connection.running_plan_ = plan;
      connection.running_extras_ = extras;
    }
  } restore{*this, std::exchange(running_plan_, prepared.plan.get()), std::exchange(running_extras_, &prepared.extra)};
  return execute_bound(*prepared.statement, prepared.plan);
}

std::expected<std::optional<EngineResult>, std::string> EngineConnection::query_with_parameters(
    std::string_view text, std::shared_ptr<const ParameterValues> values, size_t placeholders) {
  last_key_count_.reset();
  for (;;) {
    auto result = query_with_parameters_once(text, values, placeholders);
    prepared_version_.reset();
    if (!take_stale()) return result;
  }
}

std::expected<std::optional<EngineResult>, std::string> EngineConnection::query_with_parameters_once(
    std::string_view text, std::shared_ptr<const ParameterValues> values, size_t placeholders) {
  const std::string_view trimmed = trim_white_space(text);
  // A stand-in processor plans on its own and knows no values.
  if (trimmed.empty() || values == nullptr || values->empty() || query_runner_) return std::nullopt;
  if (interrupted(interrupt_)) return std::unexpected(std::string(kInterruptedMessage));
  if (parse_set_fast_path(trimmed)) return std::nullopt;

  // Built in the connection's buffer and read before anything runs (a
  // statement run from this one builds its own key there).
  std::string& scratch = parameter_key_;
  scratch.clear();
  if (is_own_key(trimmed)) {
    scratch.append(trimmed);
  } else {
    scratch = plan_cache_key(trimmed);
  }
  scratch += '\0';
  append_parameter_signature(scratch, *values);
  const uint64_t version = database_->schema_version();
  prepared_under(version);
  StatementCache::Shared hit;
  {
    std::lock_guard lock(plan_cache_mutex_);
    hit = plan_cache_.lookup(scratch, version);
    if (!hit && text_only_.contains(scratch)) return std::nullopt;
  }
  if (hit) {
    auto result = run_with_values(*hit, values);
    if (result && *result) note_key_count(hit, version, text, *values);
    return result;
  }
  std::string key = scratch;

  auto parsed = parser::parse_query(trimmed);
  if (!parsed || parameter_use(*parsed, *values, placeholders) == ParameterUse::Text) {
    remember_text_only(std::move(key));
    return std::nullopt;
  }
  binder::BinderContext context = binder_context();
  for (const auto& [name, value] : *values) {
    context.supplied_parameters.insert(name);
    context.parameter_types.emplace(name, parameter_type(value));
  }
  auto bound = binder::bind_statement(context, std::move(*parsed));
  if (!bound) return std::nullopt;
  auto statement = std::make_shared<const binder::BoundStatement>(std::move(*bound));
  auto made = prepared_with_values(std::move(statement));
  if (!made) return std::nullopt;
  auto prepared = std::make_shared<const StatementCache::Prepared>(std::move(*made));
  // What the insert pushed out is destroyed after the lock is let go.
  const size_t weight = cache_weight(key, *prepared);
  StatementCache::Dropped dropped;
  {
    std::lock_guard lock(plan_cache_mutex_);
    dropped = plan_cache_.insert(std::move(key), prepared, version, weight);
  }
  return run_with_values(*prepared, std::move(values));
}

std::optional<EngineConnection::StatementCache::Prepared> EngineConnection::prepared_with_values(
    std::shared_ptr<const binder::BoundStatement> statement) const {
  using BS = binder::BoundStatement;
  // A plan holds the parameters, never their values: each new value runs
  // it again instead of binding and planning the statement anew.
  if (is_cacheable(*statement) || statement->is_any<BS::CreateDml, BS::Merge, BS::StandaloneCall, BS::Explain>()) {
    auto planned = plan(*statement);
    if (!planned) return std::nullopt;
    return prepared_entry(std::move(statement), std::move(*planned));
  }
  StatementCache::Prepared prepared{std::move(statement), nullptr, {}};
  if (const auto* both = prepared.statement->as<BS::Union>()) {
    // Each side is planned as a query of its own, as the executor runs it.
    for (int side = 0; side < 2; ++side) {
      auto planned = plan(BS{BS::Query{side == 0 ? *both->left : *both->right}});
      if (!planned) return std::nullopt;
      prepared.extra.union_sides[side] = std::move(*planned);
    }
    prepared.extra.union_of = both;
  }
  // The other kinds (a FOREACH of its own, COPY TO) keep their bound
  // statement; the executor plans their queries as it runs them.
  return prepared;
}

SharedPlan EngineConnection::prepared_union_side(const binder::BoundStatement::Union& statement, bool right) const {
  if (running_extras_ == nullptr || running_extras_->union_of != &statement) return nullptr;
  return running_extras_->union_sides[right ? 1 : 0];
}

std::expected<std::optional<EngineResult>, std::string> EngineConnection::run_with_values(
    const StatementCache::Prepared& prepared, std::shared_ptr<const ParameterValues> values) {
  statement_parameters_ = std::move(values);
  auto result = execute_prepared(prepared);
  statement_parameters_.reset();
  if (result) return std::move(*result);
  // A read query changed nothing: its failure is told by the text run. A
  // write is never run twice (its transaction may have failed to commit, a
  // SERIAL column drew its values): its failure is its own, and its
  // operators' texts name values, never the expressions that gave them.
  if (is_write_statement(*prepared.statement)) return std::unexpected(std::move(result.error()));
  return std::nullopt;
}

void EngineConnection::remember_text_only(std::string key) {
  std::lock_guard lock(plan_cache_mutex_);
  if (text_only_.size() >= plan_cache_.capacity()) text_only_.clear();
  text_only_.insert(std::move(key));
}

namespace {

// How deep this thread is in statements: statements that run statements
// (IMPORT, EXPORT, admin commands) take the database's statement lock only
// at the outermost level, which already holds it as the whole needs.
thread_local int statement_depth = 0;

// How a statement holds the statement lock: shared (reads, BEGIN), shared
// with the writers' turn (row writes, COMMIT, ROLLBACK), or alone.
enum class LockMode : uint8_t { Shared, Write, Exclusive };

LockMode lock_mode(const binder::BoundStatement& statement, bool writes) {
  using BS = binder::BoundStatement;
  if (const auto* transaction = statement.as<BS::Transaction>()) {
    switch (transaction->kind) {
      case ast::TransactionKind::Begin: return LockMode::Shared;
      case ast::TransactionKind::Commit:
      case ast::TransactionKind::Rollback: return LockMode::Write;
      case ast::TransactionKind::Checkpoint: return LockMode::Exclusive;
    }
  }
  if (statement.is<BS::Query>()) return writes ? LockMode::Write : LockMode::Shared;
  if (statement.is_any<BS::CopyFrom, BS::Merge, BS::CreateDml>()) return LockMode::Write;
  // Statements that only read run beside the others like read queries:
  // EXPLAIN plans its statement without running it, COPY TO and UNION run
  // queries that write nothing, and the listed CALL functions read the
  // catalog under its own mutex or the tables through read guards. A UNION
  // or COPY TO whose query writes still runs alone.
  if (statement.is<BS::Explain>()) return LockMode::Shared;
  if (statement.is_any<BS::CopyTo, BS::Union>()) return writes ? LockMode::Exclusive : LockMode::Shared;
  if (const auto* call = statement.as<BS::StandaloneCall>()) {
    return table_function_only_reads(call->function_name) ? LockMode::Shared : LockMode::Exclusive;
  }
  return LockMode::Exclusive;
}

class StatementLockGuard {
 public:
  StatementLockGuard(EngineDatabase& database, LockMode mode) : outermost_(statement_depth == 0) {
    if (statement_depth++ > 0) return;
    hold_point("statement.prepared");
    if (mode == LockMode::Exclusive) {
      exclusive_.emplace(database.statement_lock());
      return;
    }
    shared_.emplace(database.statement_lock());
    if (mode == LockMode::Write) turn_.emplace(database.write_turn());
  }
  ~StatementLockGuard() { --statement_depth; }
  StatementLockGuard(const StatementLockGuard&) = delete;
  StatementLockGuard& operator=(const StatementLockGuard&) = delete;
  // Whether this guard took the lock (no statement of this thread held it).
  bool outermost() const { return outermost_; }

 private:
  bool outermost_;
  std::optional<std::unique_lock<std::shared_mutex>> exclusive_;
  std::optional<std::shared_lock<std::shared_mutex>> shared_;
  std::optional<std::unique_lock<std::mutex>> turn_;  // released before `shared_`
};

// BEGIN, COMMIT, ROLLBACK and CHECKPOINT act on the connection's
// transactions themselves; they never run inside one.
std::expected<EngineResult, std::string> run_transaction_statement(EngineConnection& connection,
                                                                   EngineDatabase& database,
                                                                   const binder::BoundStatement& statement) {
  StatementChanges none;
  StatementRun run{std::nullopt, database.transaction_manager()->current_view(), none};
  ExecutorOutcome outcome = execute_statement(connection, statement, run);
  if (outcome.is_failed()) return std::unexpected(std::move(outcome.error));
  if (auto persisted = database.persist_catalog_if_changed(); !persisted) {
    return std::unexpected(std::move(persisted.error()));
  }
  database.bump_schema_version();
  return std::move(outcome.result);
}

// A dropped column stays once a checkpoint installed the catalog without
// it together with the renumbered files; until then "catalog.json" and
// the files hold the old layout, and the change is taken back rather than
// have the catalog written on its own (table_ddl.h).
bool column_drop_installed(EngineDatabase& database, uint64_t installs_at_drop) {
  return database.in_memory() || database.catalog_installs() != installs_at_drop;
}

// After the statement that dropped a column failed.
void settle_failed_column_drop(EngineDatabase& database, ColumnDrop& column_drop, uint64_t installs_at_drop) {
  if (!column_drop_installed(database, installs_at_drop)) {
    undo_column_drop(database, column_drop);
  } else {
    (void)keep_column_drop(database, column_drop);
  }
}

// The processor's statements may change the catalog too (CREATE FTS
// INDEX, sequences): such a change must survive a restart, and plans
// made before it are stale, except when sequences only handed out
// values (a SERIAL column's CREATE keeps its plan).
std::expected<void, std::string> persist_changed_catalog(EngineDatabase& database) {
  bool schema_changed = false;
  auto persisted = database.persist_catalog_if_changed(&schema_changed);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  if (schema_changed) database.bump_schema_version();
  return {};
}

// Log records written for the old column layout must not be replayed
// against the new one: fold them into the table files now. When the
// commit's checkpoint did not install the new layout with the catalog,
// this one does; when neither did, the drop is taken back and the
// statement fails, so the catalog without the column is never written
// on its own (table_ddl.h).
std::expected<void, std::string> checkpoint_new_layout(EngineDatabase& database, ColumnDrop* column_drop,
                                                       uint64_t installs_at_drop) {
  auto done = database.storage()->checkpoint(database.transaction_manager().get(), CheckpointWait::Skip,
                                             database.worker_pool().get());
  if (column_drop) {
    if (!column_drop_installed(database, installs_at_drop)) {
      undo_column_drop(database, *column_drop);
      return std::unexpected(fmt::format("ALTER DROP: Checkpoint failed: {}",
                                         done ? std::string("checkpoint skipped") : done.error().to_string()));
    }
    // The files of the indexes that went with the column go with the next
    // install: this one.
    if (keep_column_drop(database, *column_drop)) {
      (void)database.storage()->checkpoint(database.transaction_manager().get(), CheckpointWait::Skip,
                                           database.worker_pool().get());
    }
  }
  return {};
}

// What a statement the executor handled itself leaves to do once it ran.
struct HandledStatement {
  bool by_executor = false;
  bool checkpoint_after = false;
  // A dropped column, and the catalog installs counted when it was dropped.
  std::shared_ptr<ColumnDrop> column_drop;
  uint64_t installs_at_drop = 0;

  void take(ExecutorOutcome& outcome, EngineDatabase& database) {
    by_executor = true;
    checkpoint_after = outcome.checkpoint_after_commit;
    column_drop = std::move(outcome.column_drop);
    if (column_drop) installs_at_drop = database.catalog_installs();
  }
};

// After a schema statement the executor handled: the checkpoint it asked
// for, then the catalog file.
std::expected<void, std::string> finish_schema_statement(EngineDatabase& database, const HandledStatement& handled) {
  if (handled.checkpoint_after) {
    if (auto done = checkpoint_new_layout(database, handled.column_drop.get(), handled.installs_at_drop); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // The file is rewritten only when the catalog differs from the one last
  // written (a checkpoint may have installed it with the table files): a
  // statement that left the schema as it was (IF NOT EXISTS on an existing
  // table, a failed ALTER) costs no durable write.
  if (auto persisted = database.persist_catalog_if_changed(); !persisted) {
    return std::unexpected(std::move(persisted.error()));
  }
  return {};
}

}  // namespace

// A transaction the connection leaves open is rolled back as ROLLBACK
// would be, in the writers' turn: its undo and the vector indexes' upkeep
// after it never run beside a write statement, which counts on being the
// one writer of rows (a statement running statements already holds it).
EngineConnection::~EngineConnection() {
  if (!explicit_ && transaction_logs_.ids().empty()) return;
  const StatementLockGuard lock(*database_, LockMode::Write);
  rollback_on_drop();
}

std::expected<EngineResult, std::string> EngineConnection::execute_bound(const binder::BoundStatement& statement,
                                                                         SharedPlan plan) {
  // Read queries run beside each other and beside row writes, which take
  // turns among themselves; schema statements and the rest run alone.
  const PlanExtras* kept = extras_of(plan.get());
  const bool writes = kept != nullptr ? kept->writes : is_write_statement(statement);
  const StatementLockGuard statement_lock(*database_, lock_mode(statement, writes));
  // Bound and planned before the lock was taken: a schema statement that
  // ran meanwhile may have moved or removed the columns and tables the
  // statement names, so it is prepared again (query, query_with_parameters)
  // rather than run against the new layout. Statements run from a running
  // one share its lock, under which the schema stays put.
  if (statement_lock.outermost()) {
    const std::optional<uint64_t> prepared = std::exchange(prepared_version_, std::nullopt);
    if (prepared && *prepared != database_->schema_version()) {
      stale_ = true;
      return std::unexpected(std::string("schema changed while the statement was prepared"));
    }
  }
  if (statement.is<binder::BoundStatement::Transaction>()) {
    return run_transaction_statement(*this, *database_, statement);
  }
  if (is_cached_read(kept, statement)) return run_cached_read(statement, std::move(plan));
  const std::vector<uint64_t> tables = writes ? collect_written_tables(statement) : std::vector<uint64_t>{};
  HandledStatement handled;
  // CREATE and MERGE of rows run as plans of the processor and answer as
  // statements of their own: a message, and a failure's own text.
  const bool rows_only = statement.is<binder::BoundStatement::CreateDml>() || statement.is<binder::BoundStatement::Merge>();
  // A UNION runs the queries of its sides: like them, it changes the schema
  // only through sequences, so a cached UNION keeps its plans.
  const bool queries_only = statement.is<binder::BoundStatement::Union>();
  // A schema statement's catalog change is no row change the statement's
  // undo could take back: the stop request is polled before it starts (the
  // long ones, CREATE FTS INDEX and CREATE VECTOR INDEX, poll again and
  // take back what they made), and once it ran it is done, so a stop
  // request reported as "Interrupted" always means undone.
  const bool schema = is_schema_statement(statement);
  auto result = run_statement(writes, tables, [&](StatementRun& run) -> std::expected<EngineResult, std::string> {
    if (schema && interrupted(interrupt_)) return std::unexpected(std::string(kInterruptedMessage));
    ExecutorOutcome outcome = execute_statement(*this, statement, run);
    switch (outcome.kind) {
      case ExecutorOutcome::Kind::Failed: return std::unexpected(std::move(outcome.error));
      case ExecutorOutcome::Kind::Handled:
        run.past_last_poll = schema;
        handled.take(outcome, *database_);
        return std::move(outcome.result);
      case ExecutorOutcome::Kind::NotHandled: break;
    }
    std::expected<EngineResult, QueryRunError> ran;
    try {
      ran = run_query(statement, run, plan);
    } catch (const TableLoadError& e) {
      // A table read on first use whose files turned out damaged: the
      // statement fails with the page error, as the open used to.
      return std::unexpected(std::string(e.what()));
    }
    if (!ran) return std::unexpected(rows_only ? std::move(ran.error().text) : ran.error().message());
    return std::move(*ran);
  });
  // CREATE and MERGE of rows change the schema only through sequences
  // (SERIAL columns), which the catalog comparison below sees.
  // Schema statements change the catalog even when their transaction rolls
  // back, so plans cached before them are stale either way.
  if (handled.by_executor && !rows_only && !queries_only) database_->bump_schema_version();
  if (!result) {
    if (handled.column_drop) settle_failed_column_drop(*database_, *handled.column_drop, handled.installs_at_drop);
    return result;
  }
  // Call point of vector-index maintenance: after a write statement and its
  // commit, the vector indexes of the node tables in `tables` are rebuilt
  // from their rows (the vector index work fills this in).
  if (!handled.by_executor || rows_only || queries_only) {
    if (auto persisted = persist_changed_catalog(*database_); !persisted) {
      return std::unexpected(std::move(persisted.error()));
    }
    return result;
  }
  if (auto finished = finish_schema_statement(*database_, handled); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return result;
}

bool EngineConnection::is_cached_read(const PlanExtras* kept, const binder::BoundStatement& statement) const {
  return kept != nullptr && !kept->writes && !explicit_ && !query_runner_ &&
         statement.is<binder::BoundStatement::Query>();
}

std::expected<EngineResult, std::string> EngineConnection::run_cached_read(const binder::BoundStatement& statement,
                                                                           SharedPlan plan) {
  // What the general path does for this statement, less the steps that
  // cannot apply: the statement executor leaves a planned query to the
  // processor, a read outside a transaction writes no tables and keeps no
  // changes. Its view stays registered until it ends, as in run_statement.
  TransactionManager& manager = *database_->transaction_manager();
  StatementChanges none;
  RegisteredRead registered(manager);
  StatementRun run{std::nullopt, registered.take_view(), none};
  std::expected<EngineResult, QueryRunError> ran;
  try {
    ran = run_in_processor(statement, run, std::move(plan));
  } catch (const TableLoadError& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ran) return std::unexpected(ran.error().message());
  // A query may still change the catalog through sequences.
  if (auto persisted = persist_changed_catalog(*database_); !persisted) {
    return std::unexpected(std::move(persisted.error()));
  }
  return std::move(*ran);
}

}  // namespace tolv
