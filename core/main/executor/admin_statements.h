// Administrative statements: sequences, macros, projected graphs, attached
// databases, USE, LOAD FROM, the extension statements, the two refused
// statements (CREATE TYPE, COMMENT ON TABLE), BEGIN / COMMIT / ROLLBACK on
// the connection's explicit transaction, CHECKPOINT and IMPORT DATABASE.
//
// Sequence texts: "Sequence '{}' created", "Sequence '{}' already exists"
// (a reply with IF NOT EXISTS, else the error), "Sequence '{}' dropped",
// "Sequence '{}' not found" (a reply with IF EXISTS, else the error). DROP
// SEQUENCE acts on sequences only: a table's or macro's name is "not
// found", never removed (that would orphan its storage).
//
// CHECKPOINT waits for other transactions to end (30 s at most) and fails
// at once, "Checkpoint failed: this connection has an open transaction
// (txn#{}); COMMIT or ROLLBACK it first", when the connection itself holds
// one: waiting for itself could only time out.
//
// IMPORT DATABASE runs the scripts' statements one by one on the same
// connection (`EngineConnection::query`); the first failing statement ends
// it with that statement's error text (what ran before stays). Reply
// "Database imported from '{}'".
#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

// The sequence statements' bodies, shared with the catalog requests: the
// reply, or the error text.
std::expected<std::string, std::string> create_sequence(SharedCatalog& shared,
                                                        const binder::BoundStatement::CreateSequence& s);
std::expected<std::string, std::string> drop_sequence(SharedCatalog& shared, std::string_view name, bool if_exists);

// Kinds 15-17, 19, 22-32 (see statement_executor.h).
ExecutorOutcome execute_admin_statement(EngineConnection& connection, const binder::BoundStatement& statement);

}  // namespace tolv
