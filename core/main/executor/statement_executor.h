// `execute_statement`: the first stop of every bound statement a
// connection runs. It runs the statement kinds that are not plans of the
// query processor (schema changes, UNION, COPY TO, sequences, macros,
// graphs, attached databases, transactions, ANALYZE, EXPORT and IMPORT
// DATABASE, a query made of one FOREACH, CREATE FTS INDEX, whose catalog
// change must go with its tables and build) and answers NotHandled for the
// rest (queries, CALL, COPY FROM, EXPLAIN, MERGE and CREATE statements:
// every write of rows runs in the processor's write operators).
//
// Schema statements (`is_schema_statement`) are refused while the
// connection has an explicit transaction open: "DDL statements
// cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they
// would bypass transaction rollback. Run DDL outside the transaction."
//
// `run` is the statement's transaction (none outside one), its snapshot and
// the list its row writes, undo entries and log records go to. The caller
// persists the catalog after a Handled answer (never after the others).
//
// Runs on the caller's thread; never holds the catalog mutex while a query
// runs.
#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

inline constexpr std::string_view kDdlInTransactionRefusal =
    "DDL statements cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they would bypass "
    "transaction rollback. Run DDL outside the transaction.";

// The kinds refused inside an explicit transaction: CREATE NODE/REL TABLE,
// DROP TABLE, COPY FROM, ALTER TABLE, CREATE VECTOR INDEX, CREATE INDEX,
// DROP INDEX, CREATE/DROP SEQUENCE, CREATE MACRO, EXPORT and IMPORT
// DATABASE, CREATE FTS INDEX, ATTACH, DETACH, CREATE TYPE, COMMENT ON TABLE,
// CREATE GRAPH and DROP GRAPH.
bool is_schema_statement(const binder::BoundStatement& statement);

ExecutorOutcome execute_statement(EngineConnection& connection, const binder::BoundStatement& statement,
                                  StatementRun& run);

}  // namespace tolv
