/*
 * Serves catalog requests that arrive as plain structures instead of query text. Sequence requests
 * go straight to the shared catalog helpers, while export and import need a connection, which is
 * opened for that one request.
 */
#include "core/main/executor/catalog_requests.h"

#include <fmt/format.h>

#include "core/main/connection/engine_connection.h"
#include "core/main/executor/admin_statements.h"
#include "core/main/executor/export_database.h"
#include "core/main/executor/import_script.h"

namespace tolv {

std::expected<std::string, std::string> run_catalog_request(const std::shared_ptr<EngineDatabase>& database,
                                                            const CatalogRequest& request) {
  if (const auto* r = std::get_if<CatalogRequest::CreateSequence>(&request.kind)) {
    binder::BoundStatement::CreateSequence s;
    s.name = r->name;
    s.start_with = r->start;
    s.increment = r->increment;
    s.min_value = r->minimum;
    s.max_value = r->maximum;
    s.if_not_exists = r->if_not_exists;
    s.cycle = r->cycle;
    return create_sequence(*database->catalog(), s);
  }
  if (const auto* r = std::get_if<CatalogRequest::DropSequence>(&request.kind)) {
    return drop_sequence(*database->catalog(), r->name, r->if_exists);
  }
  EngineConnection connection(database);
  if (const auto* r = std::get_if<CatalogRequest::ExportDatabase>(&request.kind)) {
    return run_export_database(connection, binder::BoundStatement::ExportDatabase{r->file_path, r->file_type, {},
                                                                                  r->schema_only});
  }
  // The last alternative left; std::get would throw for another kind, so a new kind needs its own
  // branch above.
  const auto& r = std::get<CatalogRequest::ImportDatabase>(request.kind);
  uint64_t imported = 0, skipped = 0;
  for (const std::string* script : {&r.query, &r.index_query}) {
    // The conditional picks the counter itself, which is then incremented. A failing statement is
    // counted and the run goes on: five statements with one failure give "Imported 4 statement(s)"
    // and "(1 skipped)".
    for (const std::string& text : split_import_script(*script)) ++(connection.query(text) ? imported : skipped);
  }
  return fmt::format("Imported {} statement(s) from '{}' ({} skipped)", imported, r.file_path, skipped);
}

// The handler shares ownership, so the database lives at least as long as the handler.
CatalogRequestHandler make_catalog_request_handler(std::shared_ptr<EngineDatabase> database) {
  return [database = std::move(database)](const CatalogRequest& request) {
    return run_catalog_request(database, request);
  };
}

}  // namespace tolv
