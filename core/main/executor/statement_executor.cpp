/*
 * Routes one bound statement to the function that carries it out and turns whatever happens into
 * an `ExecutorOutcome`. Control enters at `execute_statement`, which first applies the transaction
 * rule and then calls `dispatch` inside a try block, so failures thrown further down come back as
 * failed outcomes. `dispatch` picks the branch from the statement's variant type and passes on
 * only what that kind needs: the database, the connection, the run or its transaction id. A
 * not-handled answer is given before any work is done, so the caller can still run the statement
 * from its start.
 */
#include "core/main/executor/statement_executor.h"

#include <fmt/format.h>

#include "core/main/executor/admin_statements.h"
#include "core/main/executor/analyze.h"
#include "core/main/executor/export_database.h"
#include "core/main/executor/fts_index_ddl.h"
#include "core/main/executor/query_statements.h"
#include "core/main/executor/table_ddl.h"
#include "core/storage/table/table.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

// A FOREACH of its own runs as every FOREACH does, through the plan's
// operator (over the one empty row a query starts from); only the reply is
// its own: "FOREACH: empty list", or "FOREACH: processed {} items with {}
// statements".
ExecutorOutcome run_standalone_foreach(EngineConnection& connection, const BS& statement,
                                       const binder::BoundForeach& foreach, StatementRun& run) {
  // The statement runs before the reply is worked out, so an error from the body is reported even
  // when the list has no items.
  auto ran = connection.run_query(statement, run);
  if (!ran) return ExecutorOutcome::failed(ran.error().message());
  const bool list = foreach.expression->is<binder::BoundExpr::List>();
  // Items are the elements written in the list, and the body is counted once, not once per item: a
  // list of 3 elements with 2 body statements replies "processed 3 items with 2 statements".
  const size_t items = list ? foreach.expression->children.size() : 0;
  if (items == 0) return ExecutorOutcome::message("FOREACH: empty list");
  return ExecutorOutcome::message(
      fmt::format("FOREACH: processed {} items with {} statements", items, foreach.body.size()));
}

ExecutorOutcome dispatch(EngineConnection& connection, const BS& statement, StatementRun& run) {
  EngineDatabase& db = *connection.database();
  // Each variant type compiles to one branch. A new statement kind that gets no branch here still
  // compiles and lands in the last one, `execute_admin_statement`.
  return std::visit(
      [&](const auto& s) -> ExecutorOutcome {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BS::Query>) {
          // Only a FOREACH that is the whole query gets its own reply. With a second clause beside
          // it the query is left to the processor, and the size test also keeps `front()` off an
          // empty list.
          if (s.clauses.size() == 1) {
            if (const auto* foreach = s.clauses.front().template as<binder::BoundClause::Foreach>()) {
              return run_standalone_foreach(connection, statement, foreach->foreach, run);
            }
          }
          return ExecutorOutcome::not_handled();
        } else if constexpr (std::is_same_v<T, BS::StandaloneCall> || std::is_same_v<T, BS::CopyFrom> ||
                             std::is_same_v<T, BS::Explain> || std::is_same_v<T, BS::Merge> ||
                             std::is_same_v<T, BS::CreateDml>) {
          return ExecutorOutcome::not_handled();
        } else if constexpr (std::is_same_v<T, BS::CreateFtsIndex>) {
          // The catalog change and the build go together (fts_index_ddl.h).
          return execute_create_fts_index(db, s, connection.interrupt());
        } else if constexpr (std::is_same_v<T, BS::CreateNodeTable>) {
          return execute_create_node_table(db, s, run.txn_id);
        } else if constexpr (std::is_same_v<T, BS::CreateRelTable>) {
          return execute_create_rel_table(db, s, run.txn_id);
        } else if constexpr (std::is_same_v<T, BS::DropTable>) {
          return execute_drop_table(db, s);
        } else if constexpr (std::is_same_v<T, BS::CopyTo>) {
          return execute_copy_to(connection, s, run);
        } else if constexpr (std::is_same_v<T, BS::AlterTable>) {
          return execute_alter_table(db, s);
        } else if constexpr (std::is_same_v<T, BS::CreateVectorIndex>) {
          return execute_create_vector_index(db, s, connection.interrupt());
        } else if constexpr (std::is_same_v<T, BS::CreateIndex>) {
          return execute_create_index(db, s);
        } else if constexpr (std::is_same_v<T, BS::DropIndex>) {
          return execute_drop_index(db, s);
        } else if constexpr (std::is_same_v<T, BS::Union>) {
          return execute_union(connection, s, run);
        } else if constexpr (std::is_same_v<T, BS::ExportDatabase>) {
          // The export answers with its reply text or its error text, not with an outcome, so both
          // are wrapped here.
          auto exported = run_export_database(connection, s);
          if (!exported) return ExecutorOutcome::failed(std::move(exported.error()));
          return ExecutorOutcome::message(std::move(*exported));
        } else if constexpr (std::is_same_v<T, BS::Analyze>) {
          return execute_analyze(db, s);
        } else {
          // Several kinds end here, so the whole statement is passed on and the callee tells them
          // apart itself.
          return execute_admin_statement(connection, statement);
        }
      },
      statement.kind);
}

}  // namespace

// Tests the kind alone. The list is separate from the branches of `dispatch`: a new schema kind
// must be added here too, or it would be let through inside an explicit transaction.
bool is_schema_statement(const BS& statement) {
  return statement.is_any<BS::CreateNodeTable, BS::CreateRelTable, BS::DropTable, BS::CopyFrom, BS::AlterTable,
                          BS::CreateVectorIndex, BS::CreateIndex, BS::DropIndex, BS::CreateSequence,
                          BS::DropSequence, BS::CreateMacro, BS::ExportDatabase, BS::ImportDatabase,
                          BS::CreateFtsIndex, BS::AttachDatabase, BS::DetachDatabase, BS::CreateType,
                          BS::CommentOnTable, BS::CreateGraph, BS::DropGraph>();
}

ExecutorOutcome execute_statement(EngineConnection& connection, const BS& statement, StatementRun& run) {
  // Tested ahead of `dispatch`, so a refused statement has changed nothing. This also stops COPY
  // FROM, which `dispatch` itself would only answer as not handled.
  if (connection.in_explicit_transaction() && is_schema_statement(statement)) {
    return ExecutorOutcome::failed(std::string(kDdlInTransactionRefusal));
  }
  try {
    // Damaged files have their own handler ahead of the general one, so their text reaches the
    // user without the "Internal error: " prefix.
    return dispatch(connection, statement, run);
  } catch (const TableLoadError& e) {
    // A table read on first use whose files turned out damaged.
    return ExecutorOutcome::failed(e.what());
  } catch (const std::exception& e) {
    // An internal fault (allocation, broken invariant) ends the statement,
    // never the process.
    return ExecutorOutcome::failed(std::string("Internal error: ") + e.what());
  }
}

}  // namespace tolv
