// `run_catalog_request`: how the query processor reaches the catalog and a
// connection for the plan operators CreateSequence, DropSequence,
// ExportDatabase and ImportDatabase (installed into every execution context
// as the connection's `CatalogRequestHandler`).
//
// CreateSequence / DropSequence answer as the statements do
// (admin_statements.h). ExportDatabase runs `run_export_database` on a fresh
// connection. ImportDatabase runs the scripts' statements on a fresh
// connection, each on its own, and answers "Imported {} statement(s) from
// '{}' ({} skipped)"; it never fails.
//
// Thread-safe; a fresh connection per export or import.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/main/engine_database.h"

namespace tolv {

struct CatalogRequest {
  struct CreateSequence {
    std::string name;
    int64_t start = 0, increment = 0, minimum = 0, maximum = 0;
    bool if_not_exists = false;
    bool cycle = false;
  };
  struct DropSequence {
    std::string name;
    bool if_exists = false;
  };
  struct ExportDatabase {
    std::string file_path, file_type;
    bool schema_only = false;
  };
  struct ImportDatabase {
    std::string file_path, query, index_query;
  };
  std::variant<CreateSequence, DropSequence, ExportDatabase, ImportDatabase> kind;
};

// The message text, or the error text.
std::expected<std::string, std::string> run_catalog_request(const std::shared_ptr<EngineDatabase>& database,
                                                            const CatalogRequest& request);

using CatalogRequestHandler = std::function<std::expected<std::string, std::string>(const CatalogRequest&)>;
// A handler holding a share of `database`.
CatalogRequestHandler make_catalog_request_handler(std::shared_ptr<EngineDatabase> database);

}  // namespace tolv
