#include "core/main/executor/fts_index_ddl.h"

#include <fmt/format.h>

#include "core/binder/schema/fts_tables.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/fts/fts_index_build.h"
#include "core/main/executor/dependent_indexes.h"
#include "core/storage/catalog_tables.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

using Reply = std::expected<std::string, std::string>;

Reply fail(std::string text) { return std::unexpected(std::move(text)); }

DataChunk result_chunk(std::string text) {
  const Value value = Value::string(std::move(text));
  DataChunk chunk({values_to_arrow(std::span(&value, 1))}, {PhysicalType::String});
  chunk.set_field_names({"result"});
  return chunk;
}

bool has_column_named(const CatalogEntry& entry, std::string_view name) {
  const auto* columns = entry.columns();
  if (columns == nullptr) return false;
  for (const CatalogColumn& c : *columns) {
    if (c.name == name) return true;
  }
  return false;
}

struct MadeTables {
  uint64_t docs = 0, terms = 0, posting = 0;
};

// Takes back a registration and the tables made for it: the index is then
// as if the statement had never run.
void take_back(EngineDatabase& db, const BS::CreateFtsIndex& s) {
  DependentIndexes made;
  {
    SharedCatalog& shared = *db.catalog();
    std::lock_guard lock(shared.mutex);
    (void)shared.catalog.remove_fts_index(s.index_name);
    for (const std::string* table : {&s.posting_table, &s.docs_table, &s.terms_table}) {
      if (shared.catalog.get_entry(*table) == nullptr) continue;
      (void)shared.catalog.remove_entry(*table);
      made.fts_tables.push_back(*table);
    }
  }
  drop_dependent_storage(db, made);
}

// The reply text, or the failure text without the "Execute error: " part.
Reply create_fts_index(EngineDatabase& db, const BS::CreateFtsIndex& s, const Interrupt* interrupt) {
  SharedCatalog& shared = *db.catalog();
  MadeTables made;
  {
    std::lock_guard lock(shared.mutex);
    Catalog& catalog = shared.catalog;
    const CatalogEntry* source = catalog.get_entry(s.table_name);
    // Only a node table's rows become documents: refused before the
    // registration, which would otherwise block the name for good.
    if (source == nullptr || source->kind() != CatalogEntryKind::NodeTable) {
      return fail(fmt::format("Table '{}' not found", s.table_name));
    }
    if (!has_column_named(*source, s.column_name)) {
      return fail(fmt::format("Column '{}' not found in '{}'", s.column_name, s.table_name));
    }
    if (catalog.fts_indexes().contains(s.index_name)) {
      if (s.if_not_exists) return fmt::format("FTS index '{}' already exists", s.index_name);
      const CatalogError taken =
          CatalogError::invalid_operation(fmt::format("FTS index '{}' already exists", s.index_name));
      return fail(fmt::format("Failed to register FTS index: {}", taken.to_string()));
    }
    for (const std::string* table : {&s.docs_table, &s.terms_table, &s.posting_table}) {
      if (catalog.get_entry(*table) != nullptr) {
        return fail(fmt::format("Table '{}' already exists", *table));
      }
    }
    // Every name was checked under this hold, so all four changes succeed.
    if (auto registered = catalog.register_fts_index(s.index_name, s.table_name, s.column_name); !registered) {
      return fail(fmt::format("Failed to register FTS index: {}", registered.error().to_string()));
    }
    made.docs = catalog.create_node_table(s.docs_table, binder::fts_docs_columns()).table_id();
    made.terms = catalog.create_node_table(s.terms_table, binder::fts_terms_columns()).table_id();
    made.posting =
        catalog.create_rel_table(s.posting_table, made.terms, made.docs, binder::fts_postings_columns()).table_id();
  }

  // Storage takes the columns exactly as the catalog keeps them (the same
  // conversion open uses), so the tables are the same after a reopen.
  StorageManager& storage = *db.storage();
  TableRegistry& registry = *storage.registry();
  registry.create_node_table(made.docs, s.docs_table, storage_columns(binder::fts_docs_columns()));
  storage.attach_spiller(made.docs);
  registry.create_node_table(made.terms, s.terms_table, storage_columns(binder::fts_terms_columns()));
  storage.attach_spiller(made.terms);
  registry.create_rel_table(made.posting, s.posting_table, made.terms, made.docs,
                            storage_columns(binder::fts_postings_columns()));

  const FtsIndexTables index{s.index_name, s.table_name,  s.column_name,
                             s.docs_table, s.terms_table, s.posting_table};
  auto built = build_fts_index(index, registry, shared, *db.fts_term_cache(), db.worker_pool().get(), interrupt);
  // A build that failed or was stopped leaves nothing behind; past this
  // last poll the index is made and the statement is done.
  if (built && interrupted(interrupt)) built = std::unexpected(ExecutionError::execution(kInterruptedMessage));
  if (!built) {
    take_back(db, s);
    if (built.error().to_string() == kInterruptedMessage) return fail(kInterruptedMessage);
    return fail(built.error().to_string());
  }
  return fmt::format("FTS index '{}' built successfully.", s.index_name);
}

}  // namespace

ExecutorOutcome execute_create_fts_index(EngineDatabase& db, const BS::CreateFtsIndex& s, const Interrupt* interrupt) {
  Reply reply = create_fts_index(db, s, interrupt);
  // A stop reads the same from every stage; other failures read as the
  // query processor words an operator's failure.
  if (!reply && reply.error() == kInterruptedMessage) return ExecutorOutcome::failed(kInterruptedMessage);
  if (!reply) return ExecutorOutcome::failed(fmt::format("Execute error: {}", reply.error()));
  std::vector<DataChunk> chunks;
  chunks.push_back(result_chunk(std::move(*reply)));
  return ExecutorOutcome::handled(EngineResult::with_chunks(std::move(chunks)));
}

}  // namespace tolv
