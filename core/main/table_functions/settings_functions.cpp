/*
 * Reports version numbers and current settings as single rows. The database and storage versions
 * are constants that need no database, the catalog version is read under the catalog mutex, and
 * settings are found by lower-cased name.
 */
#include "core/main/table_functions/settings_functions.h"

#include <fmt/format.h>

#include <mutex>

#include "core/common/text/unicode.h"

namespace tolv {

namespace {

using Args = std::span<const binder::BoundExprHandle>;
using Rows = std::expected<TableFunctionRows, ExecutionError>;

TableFunctionRows one_text_row(std::string_view text) { return {{Value::string(std::string(text))}}; }

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// The value text of a known setting (its table name), or none.
std::optional<std::string> setting_value(const EngineDatabase& db, std::string_view name) {
  // Names are compared exactly, so the caller must lower-case them first. Two values don't come
  // from the settings struct: concurrent_writes is asked of the transaction manager, and
  // spill_threshold is the effective value the database computes.
  const DatabaseSettings& settings = db.settings();
  if (name == "read_only") return std::string(bool_text(settings.read_only));
  if (name == "buffer_pool_size") return fmt::format("{}", settings.buffer_pool_size);
  if (name == "max_num_threads") return fmt::format("{}", settings.max_num_threads);
  if (name == "checkpoint_threshold") return fmt::format("{}", settings.checkpoint_threshold);
  if (name == "concurrent_writes") return std::string(bool_text(db.transaction_manager()->concurrent_writes()));
  if (name == "spill_threshold") return fmt::format("{}", db.effective_spill_threshold());
  return std::nullopt;
}

Rows current_setting(const EngineDatabase& db, Args args) {
  // An argument error is turned into an empty name, which matches no setting. The call therefore
  // answers with an "UNKNOWN" row instead of failing.
  const std::string name = table_function_argument(args, 0).value_or(std::string());
  const std::string key = to_lower_full(name);
  // A hit shows the lower-cased key, so "READ_ONLY" is listed as "read_only"; a miss repeats the
  // name as given.
  if (auto value = setting_value(db, key)) return TableFunctionRows{{Value::string(key), Value::string(*value)}};
  return TableFunctionRows{{Value::string(name), Value::string("UNKNOWN")}};
}

}  // namespace

std::shared_ptr<const BuiltinTableFunction> make_db_version() {
  return make_table_function("db_version", [](Args) -> Rows { return one_text_row(kDbVersion); });
}

std::shared_ptr<const BuiltinTableFunction> make_storage_version() {
  return make_table_function("storage_version", [](Args) -> Rows { return one_text_row(kStorageVersion); });
}

std::shared_ptr<const BuiltinTableFunction> make_catalog_version(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("catalog_version", [db](Args) -> Rows {
    uint64_t version = 0;
    {
      // Only the copy of the number needs the lock; the row is built after it is released.
      std::lock_guard lock(db->catalog()->mutex);
      version = db->catalog()->catalog.version();
    }
    return TableFunctionRows{{Value::int64(static_cast<int64_t>(version))}};
  });
}

std::shared_ptr<const BuiltinTableFunction> make_current_setting(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("current_setting", [db](Args args) { return current_setting(*db, args); });
}

}  // namespace tolv
