/*
 * Carries out table and index schema changes on two sides, the shared catalog and the storage
 * registry. A function takes the catalog mutex in a short block to check and change entries,
 * leaves the block, and only then touches storage, carrying ids, names or dependent indexes across
 * in locals. New tables enter the catalog first because storage needs the id it hands out, and
 * dropped tables leave it first. Named indexes go the other way: storage is changed first and the
 * catalog records the result under a second lock.
 */
#include "core/main/executor/table_ddl.h"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "core/main/executor/dependent_indexes.h"
#include "core/storage/catalog_tables.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

// Table "person" with column "id" gives "person_id_serial". Creating and dropping a table both
// derive the name here, so a change of format would keep DROP TABLE from finding sequences made
// under the old one.
std::string serial_sequence_name(std::string_view table, std::string_view column) {
  return fmt::format("{}_{}_serial", table, column);
}

// Notes `txn_id` as the maker of table `id`; the caller holds the catalog
// mutex. Makers no open transaction predates are forgotten first: with only
// the statement's own transaction open, every later one sees every table.
void note_table_maker(EngineDatabase& db, uint64_t id, std::optional<uint64_t> txn_id) {
  std::map<uint64_t, uint64_t>& makers = db.catalog()->table_makers;
  if (db.transaction_manager()->active_count() <= 1) makers.clear();
  // A statement outside a transaction has no id, so its table gets no maker.
  if (txn_id) makers[id] = *txn_id;
}

// Storage takes the columns exactly as the catalog keeps them (the same
// conversion open uses), so a table is the same before and after a reopen.

}  // namespace

ExecutorOutcome execute_create_node_table(EngineDatabase& db, const BS::CreateNodeTable& s,
                                          std::optional<uint64_t> txn_id) {
  SharedCatalog& shared = *db.catalog();
  uint64_t id = 0;
  // Holds just the sequences this call creates, so that taking a failed table back spares one that
  // existed before.
  std::vector<std::string> made_sequences;
  {
    std::lock_guard lock(shared.mutex);
    const DdlOutcome created = shared.catalog.create_node_table(s.name, s.columns);
    // Leaves before any sequence or storage table is made, so a name clash has nothing to take
    // back.
    if (created.kind() != DdlOutcome::Kind::Created) {
      return ExecutorOutcome::failed(fmt::format("Table '{}' already exists", s.name));
    }
    id = created.table_id();
    note_table_maker(db, id, txn_id);
    for (const CatalogColumn& c : s.columns) {
      if (c.logical_type != LogicalType::Serial) continue;
      std::string seq = serial_sequence_name(s.name, c.name);
      // An existing sequence of that name keeps its settings and value.
      if (shared.catalog.create_sequence(seq, 0, 1, 0, std::numeric_limits<int64_t>::max(), false).kind() ==
          DdlOutcome::Kind::Created) {
        made_sequences.push_back(std::move(seq));
      }
    }
  }

  // The mutex was released with the block above; the index build below must run without it.
  StorageManager& storage = *db.storage();
  // Storage registers the table under the catalog's id, which is how the spiller on the next line
  // finds it.
  storage.registry()->create_node_table(id, s.name, storage_columns(s.columns));
  storage.attach_spiller(id);
  bool has_key = false;
  for (const CatalogColumn& c : s.columns) has_key = has_key || c.is_primary_key;
  // A table with no primary key column skips the index and still succeeds.
  if (has_key) {
    if (auto built = storage.create_art_index(s.name, fmt::format("{}_pk_idx", s.name)); !built) {
      // A table without its key index would accept keys it cannot find:
      // take everything back rather than leave a half-made table.
      storage.registry()->drop_node_table(s.name);
      // The first lock ended with its block, so the entries are removed under a new one. Storage
      // has already let go of the table at this point.
      std::lock_guard lock(shared.mutex);
      for (const std::string& seq : made_sequences) (void)shared.catalog.remove_entry(seq);
      (void)shared.catalog.remove_entry(s.name);
      return ExecutorOutcome::failed(
          fmt::format("Failed to create ART PK index for table '{}': {}", s.name, built.error().to_string()));
    }
  }
  return ExecutorOutcome::message(fmt::format("Node table '{}' created", s.name));
}

ExecutorOutcome execute_create_rel_table(EngineDatabase& db, const BS::CreateRelTable& s,
                                         std::optional<uint64_t> txn_id) {
  // The endpoint checks and the new entry share one lock, so neither endpoint can leave the
  // catalog between them.
  SharedCatalog& shared = *db.catalog();
  uint64_t id = 0;
  {
    std::lock_guard lock(shared.mutex);
    // The endpoints were node tables at binding; one may have gone since.
    auto is_node_table = [&](uint64_t table_id) {
      // Looks up the id fixed at binding, not the name, so a table that now bears the same name
      // under another id does not count as the endpoint.
      auto it = shared.catalog.entries().find(table_id);
      return it != shared.catalog.entries().end() && it->second.kind() == CatalogEntryKind::NodeTable;
    };
    if (!is_node_table(s.src_table_id)) return ExecutorOutcome::failed(fmt::format("Source table '{}' not found", s.from));
    if (!is_node_table(s.dst_table_id)) {
      return ExecutorOutcome::failed(fmt::format("Destination table '{}' not found", s.to));
    }
    const DdlOutcome created = shared.catalog.create_rel_table(s.name, s.src_table_id, s.dst_table_id, s.columns);
    if (created.kind() != DdlOutcome::Kind::Created) {
      return ExecutorOutcome::failed(fmt::format("Rel table '{}' already exists", s.name));
    }
    id = created.table_id();
    note_table_maker(db, id, txn_id);
  }
  // No index is built for a rel table, so there is no later step whose failure would have to undo
  // the entry.
  db.storage()->registry()->create_rel_table(id, s.name, s.src_table_id, s.dst_table_id, storage_columns(s.columns));
  return ExecutorOutcome::message(fmt::format("Rel table '{}' created", s.name));
}

ExecutorOutcome execute_drop_table(EngineDatabase& db, const BS::DropTable& s) {
  SharedCatalog& shared = *db.catalog();
  DependentIndexes dependents;
  {
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.name);
    // Names are shared with other kinds of entry, such as sequences, so finding the name is not
    // enough: DROP TABLE on a sequence's name answers "not found".
    if (entry == nullptr || (entry->kind() != CatalogEntryKind::NodeTable && entry->kind() != CatalogEntryKind::RelTable)) {
      return ExecutorOutcome::failed(fmt::format("Table '{}' not found", s.name));
    }
    if (entry->kind() == CatalogEntryKind::NodeTable) {
      const uint64_t id = entry->id();
      // Looks for a rel table with this table at either end and refuses at the first one, before
      // anything is removed. Dropping the node table would leave that rel table with an endpoint
      // id that leads nowhere.
      for (const auto& [rel_id, other] : shared.catalog.entries()) {
        const auto* rel = other.get_if<RelTableEntry>();
        if (rel != nullptr && (rel->src_table_id == id || rel->dst_table_id == id)) {
          return ExecutorOutcome::failed(
              fmt::format("Cannot drop node table '{}': rel table '{}' references it", s.name, rel->name));
        }
      }
      // The names are gathered before any removal, so `entry` is no longer read once the catalog
      // starts to change.
      std::vector<std::string> sequences;
      for (const CatalogColumn& c : *entry->columns()) {
        if (c.logical_type == LogicalType::Serial) sequences.push_back(serial_sequence_name(s.name, c.name));
      }
      for (const std::string& seq : sequences) {
        const CatalogEntry* seq_entry = shared.catalog.get_entry(seq);
        // The name is only derived, so the entry's kind is checked as well: something else under
        // that name stays.
        if (seq_entry != nullptr && seq_entry->kind() == CatalogEntryKind::Sequence) (void)shared.catalog.remove_entry(seq);
      }
    }
    (void)shared.catalog.drop_entry(s.name);
    // Taken under the same lock as the drop, so no other holder of the mutex sees these indexes
    // without their table. Their storage is dropped after the lock ends.
    dependents = take_dependent_indexes(shared.catalog, s.name);
  }
  drop_table_storage(db, s.name);
  drop_dependent_storage(db, dependents);
  return ExecutorOutcome::message(fmt::format("Table '{}' dropped", s.name));
}

ExecutorOutcome execute_create_index(EngineDatabase& db, const BS::CreateIndex& s) {
  StorageManager& storage = *db.storage();
  {
    // Re-check what binding checked: the table and its key column.
    std::lock_guard lock(db.catalog()->mutex);
    const CatalogEntry* entry = db.catalog()->catalog.get_entry(s.table_name);
    if (entry == nullptr) return ExecutorOutcome::failed(fmt::format("Table '{}' not found", s.table_name));
    if (entry->kind() != CatalogEntryKind::NodeTable) {
      return ExecutorOutcome::failed(fmt::format("Table '{}' is not a node table", s.table_name));
    }
  }
  // Every keyed node table already holds the implicit "{table}_pk_idx" over
  // its key: the named index replaces it (one ART index per table, always
  // over the key), rather than failing every CREATE INDEX.
  if (auto table = storage.registry()->node_table_by_name(s.table_name); table && (*table)->art_index()) {
    // Gives up this function's own hold on the table before its index is dropped.
    table.reset();
    if (auto dropped = storage.registry()->drop_art_index(s.table_name); !dropped) {
      return ExecutorOutcome::failed(fmt::format("storage: {}", dropped.error().to_string()));
    }
  }
  // Built without the mutex. The catalog learns of the index only after the build succeeded, so a
  // failed build leaves no entry for it.
  if (auto built = storage.create_art_index(s.table_name, s.index_name); !built) {
    return ExecutorOutcome::failed(fmt::format("storage: {}", built.error().to_string()));
  }
  {
    std::lock_guard lock(db.catalog()->mutex);
    if (auto registered = db.catalog()->catalog.create_index(s.table_name, s.index_name, s.index_type, s.column_name);
        !registered) {
      return ExecutorOutcome::failed(registered.error().to_string());
    }
  }
  return ExecutorOutcome::message(fmt::format("{} index '{}' created on table '{}'",
                                              s.index_type == IndexType::Art ? "ART" : "HASH", s.index_name,
                                              s.table_name));
}

ExecutorOutcome execute_drop_index(EngineDatabase& db, const BS::DropIndex& s) {
  {
    std::lock_guard lock(db.catalog()->mutex);
    const CatalogEntry* entry = db.catalog()->catalog.get_entry(s.table_name);
    const auto* node = entry ? entry->get_if<NodeTableEntry>() : nullptr;
    // Only an index recorded in the entry under this exact name can be dropped. The implicit key
    // index is not recorded: on table "person" with no named index, dropping "person_pk_idx"
    // answers "not found".
    if (node == nullptr || !node->index_type || node->index_name != s.index_name) {
      return ExecutorOutcome::failed(fmt::format("Index '{}' not found on table '{}'", s.index_name, s.table_name));
    }
  }
  // Storage goes first: if it refuses, the catalog still lists the index and the statement can be
  // run again.
  if (auto dropped = db.storage()->registry()->drop_art_index(s.table_name); !dropped) {
    return ExecutorOutcome::failed(fmt::format("storage: {}", dropped.error().to_string()));
  }
  {
    std::lock_guard lock(db.catalog()->mutex);
    (void)db.catalog()->catalog.drop_index(s.table_name, s.index_name);
  }
  return ExecutorOutcome::message(fmt::format("Index '{}' dropped from table '{}'", s.index_name, s.table_name));
}

}  // namespace tolv
