#include "core/main/engine_connection.h"

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/common/text/unicode.h"
#include "core/main/query_text.h"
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
  {
    std::lock_guard lock(plan_cache_mutex_);
    if (auto hit = plan_cache_.lookup(key, version)) {
      // Call point: run hit->statement with hit->plan through the guarded
      // statement path once the executor exists.
      return std::unexpected(std::string("Execute error: statement execution is not available in this build"));
    }
  }

  auto parsed = parser::parse_query(trimmed);
  if (!parsed) return std::unexpected(fmt::format("Parse error: {}", parsed.error().message));
  auto bound = binder::bind_statement(binder::BinderContext{database_->catalog()}, std::move(*parsed));
  if (!bound) return std::unexpected(fmt::format("Bind error: {}", bound.error().to_string()));

  // Call point, filled by the planner and executor work:
  //   - a Query that is not a single FOREACH clause is planned and
  //     optimised and cached under (key, version);
  //   - the statement runs through the guard: classified as write or read
  //     (a MERGE clause anywhere makes a query a write), the written tables
  //     from collect_written_tables (written_tables.h), and executed inside
  //     run_statement; statements the statement executor handles persist
  //     the catalog and then call database_->bump_schema_version().
  return std::unexpected(std::string("Execute error: statement execution is not available in this build"));
}

}  // namespace tolv
