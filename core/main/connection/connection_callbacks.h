// `ConnectionCallbacks`: the four callbacks a connection places in every
// execution context it builds. Built once per connection, at its first
// processor statement, and shared by all its later contexts (and so is the
// table-function registry inside).
//
//   sequence_resolver          nextval/currval over the database's catalog
//   catalog_request_handler    sequence DDL, EXPORT/IMPORT DATABASE
//   subquery_executor          the EXISTS runner (statement_runners.h)
//   table_function_dispatcher  a table-function registry whose exporting
//                              functions hold a text runner
//                              (statement_runners.h)
//
// The callbacks hold the database, never the connection: what they run sees
// neither the connection's transaction nor its plan cache.
//
// Thread safety: immutable after building; contexts on any thread may share
// them.
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/executor/catalog_requests.h"
#include "core/processor/execution_context.h"
#include "core/processor/table_function_dispatcher.h"

namespace tolv {

struct ConnectionCallbacks {
  std::shared_ptr<const processor::SequenceResolver> sequence_resolver;
  std::shared_ptr<const CatalogRequestHandler> catalog_request_handler;
  std::shared_ptr<const processor::BoundStatementRunner> subquery_executor;
  std::shared_ptr<processor::TableFunctionDispatcher> table_function_dispatcher;
  // Not a callback: the database's full-text term maps, for the scans.
  std::shared_ptr<FtsTermCache> fts_term_cache;
  // Runs the parallel hash-join build.
  std::shared_ptr<WorkerPool> worker_pool;

  // Fills the four slots of `context` and its term cache.
  void install(processor::ExecutionContext& context) const;
};

ConnectionCallbacks build_connection_callbacks(const std::shared_ptr<EngineDatabase>& database);

}  // namespace tolv
