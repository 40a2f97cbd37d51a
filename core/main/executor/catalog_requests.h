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

#include "core/main/database/engine_database.h"
#include "core/processor/catalog_request.h"

namespace tolv {

using processor::CatalogRequest;
using processor::CatalogRequestHandler;

// The message text, or the error text.
std::expected<std::string, std::string> run_catalog_request(const std::shared_ptr<EngineDatabase>& database,
                                                            const CatalogRequest& request);

// A handler holding a share of `database`.
CatalogRequestHandler make_catalog_request_handler(std::shared_ptr<EngineDatabase> database);

}  // namespace tolv
