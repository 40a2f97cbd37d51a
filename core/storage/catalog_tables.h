// The storage side of the catalog: the storage form of catalog columns, and
// the registration of every catalogued table at open.
#pragma once

#include <vector>

#include "core/catalog/catalog.h"
#include "core/storage/table/table.h"
#include "core/storage/table_registry.h"

namespace tolv {

// Name, primary-key flag, compression and logical-type codes of each
// column, in order.
std::vector<StorageColumn> storage_columns(const std::vector<CatalogColumn>& columns);

// Registers every node and rel table of `catalog` empty, under its catalog
// id and name, and raises the registry's `next_id` to at least the
// catalog's `next_id` (ids the catalog gave to sequences, macros and other
// entries are never handed to a storage table). Vector indexes are not
// registered. The caller holds the catalog mutex.
void register_catalog_tables(const Catalog& catalog, TableRegistry& registry);

}  // namespace tolv
