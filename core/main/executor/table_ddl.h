// Table and index schema statements: CREATE NODE TABLE, CREATE REL TABLE,
// DROP TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX, CREATE VECTOR INDEX.
//
// Binding only checked these statements; each step here re-checks under
// the catalog mutex (the catalog may have changed since), makes the catalog
// change and brings storage in line. The catalog mutex is never held while
// storage builds an index.
//
// CREATE NODE TABLE: the catalog entry, a sequence "{table}_{column}_serial"
// (start 0, increment 1, range 0..2^63-1, no cycle; an existing one is kept)
// per SERIAL column, the storage table under the entry's id with the
// database's spiller, and the ART index "{table}_pk_idx" over the key
// column (not recorded in the entry). When the index cannot be built,
// everything made is taken back: "Failed to create ART PK index for table
// '{}': {}". CREATE REL TABLE: the entry (its endpoints re-checked as node
// tables) and the storage table. Both note the table's maker, `txn_id` (the
// statement's transaction), in `SharedCatalog::table_makers`, so that
// transactions begun before it bind as if the table did not exist. DROP
// TABLE: the table's SERIAL sequences, its entry, its storage table and
// files, the full-text term map the database cached for it, and the
// indexes over it. ALTER TABLE changes the catalog
// and the storage table together (ADD, DROP and RENAME COLUMN, RENAME
// TABLE), and a SERIAL column's sequence follows its renames and drop; DROP COLUMN is refused while other transactions are open ("ALTER
// DROP: cannot drop a column while other transactions are open") and asks
// for a checkpoint after its commit, so no log record written for the old
// column layout is replayed against the new one.
//
// DROP COLUMN renumbers the columns after the dropped one, and column files
// are found by number: the catalog without the column may reach
// "catalog.json" only by the install that brings the files under their new
// numbers (or stay pending beside them under the install's manifest, which
// the open finishes). So the statement hands the connection a `ColumnDrop`:
// once its commit's checkpoint or the one after it installed the catalog,
// `keep_column_drop` drops the storage of the indexes that went with the
// column; when none did, `undo_column_drop` puts the column (with its
// cells), the catalog and those indexes back as they were, and the statement
// fails ("ALTER DROP: Checkpoint failed: {}"), rather than have the catalog
// written on its own over files of the old layout.
//
// Errors are the reply texts the statement fails with; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/binder/bound_statement.h"
#include "core/catalog/catalog.h"
#include "core/common/interrupt.h"
#include "core/main/database/engine_database.h"
#include "core/main/executor/dependent_indexes.h"
#include "core/main/executor/executor_outcome.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv {

// What DROP COLUMN changed, to keep or take back (above).
struct ColumnDrop {
  uint64_t table_id = 0;
  std::variant<std::monostate, NodeTable::DroppedColumn, RelTable::DroppedColumn> column;
  Catalog catalog_before;
  DependentIndexes indexes;  // taken from the catalog; storage not yet dropped
};

// Drops the storage of the dependent indexes; answers whether any was
// dropped (their files go with the next install).
bool keep_column_drop(EngineDatabase& db, ColumnDrop& drop);
// Puts the table's column and the catalog back. Call it only while no
// other statement ran since the drop (the connection holds the statement
// lock throughout) and before a checkpoint installed the changed catalog.
void undo_column_drop(EngineDatabase& db, ColumnDrop& drop);

ExecutorOutcome execute_create_node_table(EngineDatabase& db, const binder::BoundStatement::CreateNodeTable& s,
                                          std::optional<uint64_t> txn_id);
ExecutorOutcome execute_create_rel_table(EngineDatabase& db, const binder::BoundStatement::CreateRelTable& s,
                                         std::optional<uint64_t> txn_id);
ExecutorOutcome execute_drop_table(EngineDatabase& db, const binder::BoundStatement::DropTable& s);
ExecutorOutcome execute_alter_table(EngineDatabase& db, const binder::BoundStatement::AlterTable& s);
ExecutorOutcome execute_create_index(EngineDatabase& db, const binder::BoundStatement::CreateIndex& s);
ExecutorOutcome execute_drop_index(EngineDatabase& db, const binder::BoundStatement::DropIndex& s);
// CREATE VECTOR INDEX polls a requested `interrupt` once its index is built:
// a stop takes the entry and the index back and fails with "Interrupted".
ExecutorOutcome execute_create_vector_index(EngineDatabase& db, const binder::BoundStatement::CreateVectorIndex& s,
                                            const Interrupt* interrupt = nullptr);

}  // namespace tolv
