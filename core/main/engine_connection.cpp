#include "core/main/engine_connection.h"

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/common/text/unicode.h"
#include "core/catalog/catalog_file.h"
#include "core/main/executor/statement_executor.h"
#include "core/main/query_text.h"
#include "core/main/written_tables.h"
#include "core/parser/parse_query.h"

namespace tolv {

EngineConnection::EngineConnection(std::shared_ptr<EngineDatabase> database) : database_(std::move(database)) {}

EngineConnection::~EngineConnection() { rollback_on_drop(); }

std::expected<EngineResult, std::string> EngineConnection::query(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return EngineResult{};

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

  const std::string key = plan_cache_key(trimmed);
  const uint64_t version = database_->schema_version();
  std::optional<PlanCache<binder::BoundStatement, PlannedQuery>::Prepared> hit;
  {
    std::lock_guard lock(plan_cache_mutex_);
    hit = plan_cache_.lookup(key, version);
  }
  // Call point: the planner work caches planned queries under (key,
  // version) and runs a hit with its plan; the statement alone is enough
  // for the path below.
  if (hit && hit->statement) return execute_bound(*hit->statement);

  auto parsed = parser::parse_query(trimmed);
  if (!parsed) return std::unexpected(fmt::format("Parse error: {}", parsed.error().message));
  auto bound = binder::bind_statement(binder::BinderContext{database_->catalog()}, std::move(*parsed));
  if (!bound) return std::unexpected(fmt::format("Bind error: {}", bound.error().to_string()));
  return execute_bound(*bound);
}

std::expected<EngineResult, QueryRunError> EngineConnection::run_query(const binder::BoundStatement& statement,
                                                                       StatementRun& run) {
  if (!query_runner_) {
    return std::unexpected(QueryRunError{QueryRunError::Stage::Execute,
                                         "Execute error: statement execution is not available in this build"});
  }
  return query_runner_(*this, statement, run);
}

std::expected<EngineResult, std::string> EngineConnection::execute_bound(const binder::BoundStatement& statement) {
  if (statement.is<binder::BoundStatement::Transaction>()) {
    // BEGIN, COMMIT, ROLLBACK and CHECKPOINT act on the connection's
    // transactions themselves; they never run inside one.
    StatementChanges none;
    StatementRun run{std::nullopt, database_->transaction_manager()->current_view(), none};
    ExecutorOutcome outcome = execute_statement(*this, statement, run);
    if (outcome.is_failed()) return std::unexpected(std::move(outcome.error));
    if (auto persisted = database_->persist_catalog_now(); !persisted) {
      return std::unexpected(std::move(persisted.error()));
    }
    database_->bump_schema_version();
    return std::move(outcome.result);
  }
  const bool writes = is_write_statement(statement);
  const std::vector<uint64_t> tables = writes ? collect_written_tables(statement) : std::vector<uint64_t>{};
  bool handled = false;
  bool checkpoint_after = false;
  auto result = run_statement(writes, tables, [&](StatementRun& run) -> std::expected<EngineResult, std::string> {
    ExecutorOutcome outcome = execute_statement(*this, statement, run);
    switch (outcome.kind) {
      case ExecutorOutcome::Kind::Failed: return std::unexpected(std::move(outcome.error));
      case ExecutorOutcome::Kind::Handled:
        handled = true;
        checkpoint_after = outcome.checkpoint_after_commit;
        return std::move(outcome.result);
      case ExecutorOutcome::Kind::NotHandled: break;
    }
    auto ran = run_query(statement, run);
    if (!ran) return std::unexpected(std::move(ran.error().text));
    return std::move(*ran);
  });
  // Schema statements change the catalog even when their transaction rolls
  // back, so plans cached before them are stale either way.
  if (handled) database_->bump_schema_version();
  if (!result) return result;
  if (!handled) {
    // The processor's statements may change the catalog too (CREATE FTS
    // INDEX, sequences): such a change must survive a restart, and plans
    // made before it are stale.
    auto persisted = database_->persist_catalog_if_changed();
    if (!persisted) return std::unexpected(std::move(persisted.error()));
    if (*persisted) database_->bump_schema_version();
    return result;
  }
  if (auto persisted = database_->persist_catalog_now(); !persisted) {
    return std::unexpected(std::move(persisted.error()));
  }
  if (checkpoint_after) {
    // Log records written for the old column layout must not be replayed
    // against the new one: fold them into the table files now. Skipped while
    // a transaction is open (it cannot predate this statement, which
    // refused to run beside one); its records then follow the new layout.
    (void)database_->storage()->checkpoint(database_->transaction_manager().get(), CheckpointWait::Skip);
  }
  return result;
}

}  // namespace tolv
