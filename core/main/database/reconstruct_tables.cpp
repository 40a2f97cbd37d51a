/*
 * Registers the catalog's tables with the storage and notes at most one index per node table under
 * the catalog mutex, then builds the noted indexes after releasing it.
 */
#include "core/main/database/reconstruct_tables.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/storage/catalog_tables.h"

namespace tolv {

void reconstruct_tables(SharedCatalog& catalog, StorageManager& storage) {
  // (table name, index name), in catalog id order.
  std::vector<std::pair<std::string, std::string>> indexes;
  {
    std::lock_guard lock(catalog.mutex);
    register_catalog_tables(catalog.catalog, *storage.registry());
    for (const auto& [id, entry] : catalog.catalog.entries()) {
      const auto* node = entry.get_if<NodeTableEntry>();
      if (!node) continue;
      if (node->index_type == IndexType::Art && node->index_name) {
        indexes.emplace_back(node->name, *node->index_name);
        continue;
      }
      // The first key column settles it, so a table named person gets person_pk_idx once.
      for (const CatalogColumn& column : node->columns) {
        if (column.is_primary_key) {
          indexes.emplace_back(node->name, fmt::format("{}_pk_idx", node->name));
          break;
        }
      }
    }
  }
  // The noted names are copies, so this loop needs nothing from the catalog.
  for (auto& [table, index] : indexes) (void)storage.create_art_index(table, std::move(index));
}

}  // namespace tolv
