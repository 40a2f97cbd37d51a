// ALTER TABLE and CREATE VECTOR INDEX (table_ddl.h).
#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/main/executor/dependent_indexes.h"
#include "core/main/executor/table_ddl.h"
#include "core/storage/catalog_tables.h"
#include "core/storage/index/hnsw_index.h"
#include "core/vector/vector_index_build.h"
#include "core/vector/vector_index_upkeep.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

constexpr size_t kNoColumn = static_cast<size_t>(-1);

// The position of the first column named exactly `name`, kNoColumn when none.
size_t column_index(const std::vector<CatalogColumn>* columns, std::string_view name) {
  if (columns == nullptr) return kNoColumn;
  for (size_t i = 0; i < columns->size(); ++i) {
    if ((*columns)[i].name == name) return i;
  }
  return kNoColumn;
}

std::string serial_name(std::string_view table, std::string_view column) {
  return fmt::format("{}_{}_serial", table, column);
}

// SERIAL columns find their sequence by table and column name, so the
// sequence follows a rename (when the new name is free) and goes with a
// dropped column.
void rename_sequence(Catalog& catalog, const std::string& from, std::string to) {
  const CatalogEntry* entry = catalog.get_entry(from);
  if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence && catalog.get_entry(to) == nullptr) {
    (void)catalog.rename_table(from, std::move(to));
  }
}

// Puts the storage column of `drop` back (the caller holds the catalog).
void restore_dropped_column(TableRegistry& registry, ColumnDrop& drop) {
  if (auto* node_column = std::get_if<NodeTable::DroppedColumn>(&drop.column)) {
    if (auto node = registry.node_table_mut(drop.table_id)) (*node)->restore_column(std::move(*node_column));
    vector::settle_vector_indexes(registry, drop.table_id);
  } else if (auto* rel_column = std::get_if<RelTable::DroppedColumn>(&drop.column)) {
    if (auto rel = registry.rel_table_mut(drop.table_id)) (*rel)->restore_column(std::move(*rel_column));
  }
  drop.column = std::monostate{};
}

std::vector<std::string> serial_columns(const Catalog& catalog, std::string_view table) {
  std::vector<std::string> out;
  const CatalogEntry* entry = catalog.get_entry(table);
  if (entry == nullptr || entry->kind() != CatalogEntryKind::NodeTable) return out;
  for (const CatalogColumn& c : *entry->columns()) {
    if (c.logical_type == LogicalType::Serial) out.push_back(c.name);
  }
  return out;
}

// The steps of `execute_alter_table`, one per action, each under the
// catalog's lock the caller holds.
ExecutorOutcome alter_add_column(Catalog& catalog, TableRegistry& registry, const BS::AlterTable& s,
                                 const ast::AlterAction::AddColumn* add) {
  if (!s.new_column) return ExecutorOutcome::failed("ALTER ADD: missing column type");
  CatalogColumn column = *s.new_column;
  column.is_primary_key = false;
  column.compression = CompressionType::Uncompressed;
  column.default_value.reset();
  if (auto added = catalog.add_column(s.table_name, column); !added) {
    return ExecutorOutcome::failed(fmt::format("ALTER ADD: {}", added.error().to_string()));
  }
  const StorageColumn stored = storage_columns({column}).front();
  if (auto node = registry.node_table_by_name_mut(s.table_name)) {
    (*node)->add_column(stored);
    const uint64_t id = (*node)->table_id();
    node.reset();
    // The vector cells stay as they were: the indexes still answer for them.
    vector::settle_vector_indexes(registry, id);
  } else if (auto rel = registry.rel_table_by_name_mut(s.table_name)) {
    (*rel)->add_column(stored);
  }
  return ExecutorOutcome::message(fmt::format("Column '{}' added to table '{}'", add->name, s.table_name));
}

ExecutorOutcome alter_drop_column(EngineDatabase& db, Catalog& catalog, TableRegistry& registry,
                                  const BS::AlterTable& s, const ast::AlterAction::DropColumn* drop) {
  // The log has no record of the layout change: a record of another open
  // transaction, written for the old columns, would be replayed against
  // the new ones. So nobody else may be mid-write, and the statement's
  // commit is followed by a checkpoint.
  if (db.transaction_manager()->active_count() > 1) {
    return ExecutorOutcome::failed("ALTER DROP: cannot drop a column while other transactions are open");
  }
  const CatalogEntry* entry = catalog.get_entry(s.table_name);
  const std::vector<CatalogColumn>* columns = entry ? entry->columns() : nullptr;
  const size_t index = column_index(columns, drop->name);
  auto change = std::make_shared<ColumnDrop>();
  change->catalog_before = catalog;
  // Storage first (it may fail reloading spilled rows), then the catalog,
  // which cannot fail for a present non-key column: the two never part.
  // Every other case is refused by the catalog with its own text.
  if (index != kNoColumn && !(*columns)[index].is_primary_key &&
      (entry->kind() == CatalogEntryKind::NodeTable || entry->kind() == CatalogEntryKind::RelTable)) {
    if (auto node = registry.node_table_by_name_mut(s.table_name)) {
      auto changed = (*node)->drop_column(index);
      if (!changed) {
        return ExecutorOutcome::failed(fmt::format("ALTER DROP: storage: {}", changed.error().to_string()));
      }
      change->table_id = (*node)->table_id();
      change->column = std::move(*changed);
      node.reset();
      // Indexes over other columns keep answering; those over this one go.
      vector::settle_vector_indexes(registry, change->table_id);
    } else if (auto rel = registry.rel_table_by_name_mut(s.table_name)) {
      if (auto changed = (*rel)->drop_column(index)) {
        change->table_id = (*rel)->table_id();
        change->column = std::move(*changed);
      }
    }
  }
  const bool serial = index != kNoColumn && (*columns)[index].logical_type == LogicalType::Serial &&
                      entry->kind() == CatalogEntryKind::NodeTable;
  if (auto dropped = catalog.drop_column(s.table_name, drop->name); !dropped) {
    restore_dropped_column(registry, *change);
    return ExecutorOutcome::failed(fmt::format("ALTER DROP: {}", dropped.error().to_string()));
  }
  if (serial) {
    const std::string seq = serial_name(s.table_name, drop->name);
    const CatalogEntry* seq_entry = catalog.get_entry(seq);
    if (seq_entry != nullptr && seq_entry->kind() == CatalogEntryKind::Sequence) (void)catalog.remove_entry(seq);
  }
  // Indexes over the column have nothing left to cover: they go with it
  // (their storage once the change is kept).
  change->indexes = take_dependent_indexes(catalog, s.table_name, drop->name);
  ExecutorOutcome out =
      ExecutorOutcome::message(fmt::format("Column '{}' dropped from table '{}'", drop->name, s.table_name));
  out.checkpoint_after_commit = true;
  out.column_drop = std::move(change);
  return out;
}

ExecutorOutcome alter_rename_column(Catalog& catalog, TableRegistry& registry, const BS::AlterTable& s,
                                    const ast::AlterAction::RenameColumn* rename) {
  const CatalogEntry* entry = catalog.get_entry(s.table_name);
  const std::vector<CatalogColumn>* columns = entry ? entry->columns() : nullptr;
  const size_t index = column_index(columns, rename->old_name);
  const bool serial = index != kNoColumn && (*columns)[index].logical_type == LogicalType::Serial &&
                      entry->kind() == CatalogEntryKind::NodeTable;
  if (auto renamed = catalog.rename_column(s.table_name, rename->old_name, rename->new_name); !renamed) {
    return ExecutorOutcome::failed(fmt::format("ALTER RENAME COLUMN: {}", renamed.error().to_string()));
  }
  if (serial) {
    rename_sequence(catalog, serial_name(s.table_name, rename->old_name), serial_name(s.table_name, rename->new_name));
  }
  if (index != kNoColumn) {
    if (auto node = registry.node_table_by_name_mut(s.table_name)) {
      (*node)->rename_column(index, rename->new_name);
      const uint64_t id = (*node)->table_id();
      node.reset();
      vector::settle_vector_indexes(registry, id);
    } else if (auto rel = registry.rel_table_by_name_mut(s.table_name)) {
      (*rel)->rename_column(index, rename->new_name);
    }
  }
  catalog.retarget_index_column(s.table_name, rename->old_name, rename->new_name);
  registry.rename_vector_index_column(s.table_name, rename->old_name, rename->new_name);
  return ExecutorOutcome::message(fmt::format("Column '{}' renamed to '{}' in table '{}'", rename->old_name,
                                              rename->new_name, s.table_name));
}

ExecutorOutcome alter_rename_table(Catalog& catalog, TableRegistry& registry, const BS::AlterTable& s,
                                   const ast::AlterAction::RenameTable& rename_table) {
  const std::vector<std::string> serials = serial_columns(catalog, s.table_name);
  if (auto renamed = catalog.rename_table(s.table_name, rename_table.new_name); !renamed) {
    return ExecutorOutcome::failed(fmt::format("ALTER RENAME TABLE: {}", renamed.error().to_string()));
  }
  for (const std::string& column : serials) {
    rename_sequence(catalog, serial_name(s.table_name, column), serial_name(rename_table.new_name, column));
  }
  registry.rename_table(s.table_name, rename_table.new_name);
  catalog.retarget_index_table(s.table_name, rename_table.new_name);
  registry.rename_vector_index_table(s.table_name, rename_table.new_name);
  return ExecutorOutcome::message(fmt::format("Table '{}' renamed to '{}'", s.table_name, rename_table.new_name));
}

}  // namespace

ExecutorOutcome execute_alter_table(EngineDatabase& db, const BS::AlterTable& s) {
  SharedCatalog& shared = *db.catalog();
  TableRegistry& registry = *db.storage()->registry();
  // Catalog first, then the table's write lock, both held for the action,
  // so no statement sees the catalog and the storage table disagree.
  std::lock_guard lock(shared.mutex);
  Catalog& catalog = shared.catalog;

  if (const auto* add = s.action.as<ast::AlterAction::AddColumn>()) {
    return alter_add_column(catalog, registry, s, add);
  }
  if (const auto* drop = s.action.as<ast::AlterAction::DropColumn>()) {
    return alter_drop_column(db, catalog, registry, s, drop);
  }
  if (const auto* rename = s.action.as<ast::AlterAction::RenameColumn>()) {
    return alter_rename_column(catalog, registry, s, rename);
  }
  return alter_rename_table(catalog, registry, s, *s.action.as<ast::AlterAction::RenameTable>());
}

bool keep_column_drop(EngineDatabase& db, ColumnDrop& drop) {
  const bool any = !drop.indexes.fts_tables.empty() || !drop.indexes.vector_index_ids.empty();
  drop_dependent_storage(db, drop.indexes);
  drop.indexes = {};
  return any;
}

void undo_column_drop(EngineDatabase& db, ColumnDrop& drop) {
  SharedCatalog& shared = *db.catalog();
  std::lock_guard lock(shared.mutex);
  restore_dropped_column(*db.storage()->registry(), drop);
  // The copy taken before the drop: the catalog "catalog.json" holds (its
  // revision too, so nothing is written for it).
  shared.catalog = std::move(drop.catalog_before);
  drop.indexes = {};
}

ExecutorOutcome execute_create_vector_index(EngineDatabase& db, const BS::CreateVectorIndex& s,
                                            const Interrupt* interrupt) {
  const std::string metric = to_lower_full(s.metric);
  const std::optional<VectorMetric> chosen = vector::vector_metric_from_name(metric);
  if (!chosen) return ExecutorOutcome::failed(fmt::format("Unknown metric '{}'", metric));
  uint64_t index_id = 0;
  {
    std::lock_guard lock(db.catalog()->mutex);
    const DdlOutcome created =
        db.catalog()->catalog.create_vector_index(s.index_name, s.table_name, s.column_name, s.metric, s.dimensions);
    if (created.kind() == DdlOutcome::Kind::AlreadyExists) {
      return ExecutorOutcome::failed(fmt::format("Vector index '{}' already exists", s.index_name));
    }
    if (created.kind() == DdlOutcome::Kind::NotFound) {
      return ExecutorOutcome::failed(fmt::format("Table '{}' not found", s.table_name));
    }
    index_id = created.table_id();
  }
  // The storage record carries the catalog entry's id, as tables do.
  vector::build_vector_index(*db.storage(), index_id, s.index_name, s.table_name, s.column_name, *chosen,
                             static_cast<uint32_t>(s.dimensions), db.worker_pool().get());
  // The last poll: past it the index is made and the statement done.
  if (interrupted(interrupt)) {
    {
      std::lock_guard lock(db.catalog()->mutex);
      (void)db.catalog()->catalog.remove_entry(s.index_name);
    }
    db.storage()->drop_vector_index(index_id);
    return ExecutorOutcome::failed(kInterruptedMessage);
  }
  return ExecutorOutcome::message(fmt::format("Vector index '{}' created", s.index_name));
}

}  // namespace tolv
