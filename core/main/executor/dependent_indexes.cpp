/*
 * Takes indexes away in two halves, catalog first and storage second. The DependentIndexes value
 * is the link between them: once the entries have left the catalog, it alone carries the ids and
 * table names that the storage half needs, so a caller must keep it and pass it on.
 * drop_table_storage does the work for one table by name.
 */
#include "core/main/executor/dependent_indexes.h"

#include "core/binder/schema/fts_tables.h"

namespace tolv {

DependentIndexes take_dependent_indexes(Catalog& catalog, std::string_view table,
                                        std::optional<std::string_view> column) {
  DependentIndexes out;
  for (const std::string& name : catalog.vector_indexes_on(table, column)) {
    const DdlOutcome removed = catalog.remove_entry(name);
    // Only an entry the catalog reports as Dropped passes its id on to storage.
    if (removed.kind() == DdlOutcome::Kind::Dropped) out.vector_index_ids.push_back(removed.table_id());
  }
  for (const std::string& name : catalog.fts_indexes_on(table, column)) {
    (void)catalog.remove_fts_index(name);
    binder::FtsTableNames tables = binder::fts_table_names(name);
    for (std::string* t : {&tables.postings, &tables.docs, &tables.terms}) {
      const CatalogEntry* entry = catalog.get_entry(*t);
      // A name that is missing or belongs to another kind of entry, such as a sequence, is left
      // alone and not handed to storage.
      if (entry == nullptr ||
          (entry->kind() != CatalogEntryKind::NodeTable && entry->kind() != CatalogEntryKind::RelTable)) {
        continue;
      }
      (void)catalog.remove_entry(*t);
      out.fts_tables.push_back(std::move(*t));
    }
  }
  return out;
}

void drop_table_storage(EngineDatabase& db, std::string_view name) {
  std::shared_ptr<StorageManager> storage = db.storage();
  TableRegistry& registry = *storage->registry();
  // Both ids are read before the drops, since afterwards the name no longer leads to them. The
  // caller gives only a name, so both kinds are tried.
  const std::optional<uint64_t> node_id = registry.node_table_id(name);
  const std::optional<uint64_t> rel_id = registry.rel_table_id(name);
  registry.drop_node_table(name);
  registry.drop_rel_table(name);
  // The files stay until the catalog without the table is durable.
  if (node_id) storage->retire_table_files(*node_id);
  if (rel_id) storage->retire_table_files(*rel_id);
  // A full-text terms table's cached term map goes with it (the table has
  // left the registry, so no look-up can put it back).
  if (node_id) db.fts_term_cache()->forget(*node_id);
}

void drop_dependent_storage(EngineDatabase& db, const DependentIndexes& indexes) {
  // Keeps the order of collection: postings, then docs and terms, for each index.
  for (const std::string& table : indexes.fts_tables) drop_table_storage(db, table);
  std::shared_ptr<StorageManager> storage = db.storage();
  for (uint64_t id : indexes.vector_index_ids) storage->drop_vector_index(id);
}

}  // namespace tolv
