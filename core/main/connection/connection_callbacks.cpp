/*
 * Gathers what execution contexts need from the database into one bundle, then hands that bundle
 * to each context. The catalog request handler is built first because both statement runners take
 * it. Installing only assigns the fields, so the contexts work with the bundle's objects instead
 * of building their own.
 */
#include "core/main/connection/connection_callbacks.h"

#include "core/main/connection/statement_runners.h"
#include "core/main/table_functions/table_function_registry.h"

namespace tolv {

void ConnectionCallbacks::install(processor::ExecutionContext& context) const {
  context.table_function_dispatcher = table_function_dispatcher;
  context.sequence_resolver = sequence_resolver;
  context.subquery_executor = subquery_executor;
  context.catalog_request_handler = catalog_request_handler;
  context.fts_term_cache = fts_term_cache;
  context.worker_pool = worker_pool;
}

ConnectionCallbacks build_connection_callbacks(const std::shared_ptr<EngineDatabase>& database) {
  ConnectionCallbacks callbacks;
  callbacks.sequence_resolver = make_processor_sequence_resolver(database->catalog());
  callbacks.catalog_request_handler =
      std::make_shared<const CatalogRequestHandler>(make_catalog_request_handler(database));
  // Not kept in the bundle: it is moved into the table-function registry below, while the subquery
  // runner gets its own field.
  auto text_runner = make_query_text_runner(database, callbacks.catalog_request_handler);
  callbacks.subquery_executor = make_bound_statement_runner(database, callbacks.catalog_request_handler);
  callbacks.table_function_dispatcher =
      build_table_function_registry(database, std::move(text_runner), database_table_function_services(*database));
  callbacks.fts_term_cache = database->fts_term_cache();
  callbacks.worker_pool = database->worker_pool();
  return callbacks;
}

}  // namespace tolv
