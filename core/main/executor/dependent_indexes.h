// The indexes that go with a dropped table or column: its vector indexes
// (catalog entry, registry record, index file) and its full-text indexes
// (registration and the three index tables with their storage and files).
//
// An index over a table or column that no longer exists would keep
// answering scans from a graph of rows that are gone, would block its name
// for good, and would be rebuilt at every open from nothing: so it goes
// with what it covers.
//
// Two steps, so that the catalog mutex is never held while storage drops
// tables in DROP TABLE: `take_dependent_indexes` under the caller's
// catalog hold, then `drop_dependent_storage` (it may run under the hold
// too, as ALTER TABLE does for its table lock). Neither fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/main/database/engine_database.h"

namespace tolv {

struct DependentIndexes {
  std::vector<uint64_t> vector_index_ids;  // by id ascending
  // The full-text index tables, each index's rel table before its node
  // tables.
  std::vector<std::string> fts_tables;
};

// Removes from the catalog every vector-index entry over `table` (and over
// `column` when given) and every full-text registration over it with its
// three index tables (without raising the version); answers what storage
// must drop.
DependentIndexes take_dependent_indexes(Catalog& catalog, std::string_view table,
                                        std::optional<std::string_view> column = std::nullopt);

// Drops the storage side of what `take_dependent_indexes` removed.
void drop_dependent_storage(EngineDatabase& db, const DependentIndexes& indexes);

// Drops the node or rel table of that name from storage (its column files
// go once the catalog without it is durable: StorageManager::
// retire_table_files), and forgets a full-text term map cached for it. The caller holds
// the storage handle or the database for the whole step.
void drop_table_storage(EngineDatabase& db, std::string_view name);

}  // namespace tolv
