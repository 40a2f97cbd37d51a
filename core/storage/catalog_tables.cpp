/*
 * Builds the storage form of catalog columns and uses it to register each node and rel table of
 * the catalog, passing over entries of other kinds.
 */
#include "core/storage/catalog_tables.h"

namespace tolv {

std::vector<StorageColumn> storage_columns(const std::vector<CatalogColumn>& columns) {
  std::vector<StorageColumn> out;
  out.reserve(columns.size());
  for (const CatalogColumn& c : columns) {
    StorageColumn column{c.name, c.is_primary_key, static_cast<uint8_t>(c.compression),
                         static_cast<uint8_t>(c.logical_type), nullptr};
    if (c.declared_type) {
      // A text that no longer parses leaves the column with its code only.
      auto parsed = parse_column_type(*c.declared_type);
      // A text that parses to a type with another code is dropped just like one that does not
      // parse, so `declared` never contradicts the logical type code stored beside it.
      if (parsed && parsed->code == c.logical_type) column.declared = std::make_shared<const ColumnType>(std::move(*parsed));
    }
    out.push_back(std::move(column));
  }
  return out;
}

void register_catalog_tables(const Catalog& catalog, TableRegistry& registry) {
  for (const auto& [id, entry] : catalog.entries()) {
    if (const auto* node = entry.get_if<NodeTableEntry>()) {
      registry.create_node_table(node->table_id, node->name, storage_columns(node->columns));
    } else if (const auto* rel = entry.get_if<RelTableEntry>()) {
      registry.create_rel_table(rel->table_id, rel->name, rel->src_table_id, rel->dst_table_id,
                                storage_columns(rel->columns));
    }
  }
  // Runs after the loop and does not depend on it: a catalog without tables still raises the id.
  registry.raise_next_id(catalog.next_id());
}

}  // namespace tolv
