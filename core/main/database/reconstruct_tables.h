// Giving the storage the tables of the catalog at open.
//
// The catalog is the only record of which tables exist; the storage starts
// every open with an empty registry. `reconstruct_tables` registers every
// node and rel table of the catalog empty under its catalog id and name
// (`register_catalog_tables`), then gives each node table its ART index
// back, before recovery loads the rows (which fills the index):
//   - the index the catalog records for the table (index type Art with an
//     index name), under that name;
//   - otherwise, for a table with a primary-key column, the key index that
//     CREATE NODE TABLE builds without recording it, "{table}_pk_idx".
// Each index's file name "{index}.art" is registered with the page cache
// (never written). Without this, no key index would survive a reopen and
// key look-ups through the index would find nothing. A failed index build
// leaves that table without an index; nothing is reported.
//
// Vector indexes, sequences, attached databases and macros get no storage
// object here.
//
// Thread safety: runs at open, before the database is shared; it takes the
// catalog mutex while reading the catalog and releases it before the
// indexes are built.
#pragma once

#include "core/catalog/catalog.h"
#include "core/storage/storage_manager.h"

namespace tolv {

void reconstruct_tables(SharedCatalog& catalog, StorageManager& storage);

}  // namespace tolv
