// `TableRegistry`: the concurrent directory of the in-memory tables of one
// database: node tables, rel tables and vector indexes, each reachable by
// id and by name.
//
// Ids: node tables, rel tables and vector indexes share one counter,
// `next_id` (0 in a new registry). Column files and log records name a
// table by its id, and the next open registers every table under the id of
// its catalog entry, so a table must carry its catalog id from the start:
// the create operations that take an id register under that id and raise
// `next_id` past it. The catalog's counter also moves for sequences,
// macros and attached databases, so ids drawn from `next_id` alone agree
// with the catalog only while the two counters move together; callers that
// create a catalog entry pass its id. `next_id` never goes down.
//
// Names are compared byte for byte; node tables, rel tables and vector
// indexes have separate name maps. Creating under a taken name maps the
// name to the new id (the catalog refuses duplicate names earlier); the
// earlier table stays reachable by id only. A creation maps the name first
// and then stores the table: a lookup by name in between answers none.
//
// Locking: every map is sharded (sharded_map.h). A lookup returns a guard
// holding its shard (read or write) until dropped: keep guards short. A
// lookup by name read-locks the name's shard, then locks the table's shard,
// then lets the name go. Lookups answer none for unknown names and ids;
// create and drop operations do not fail. A thread holding a write guard
// may take further guards of the same map; one holding only a read guard
// that asks for write access to the same shard gets std::logic_error.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/errors.h"
#include "core/storage/index/hnsw_index.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/sharded_map.h"

namespace tolv {

class TableRegistry {
 public:
  using NodeTableMap = ShardedMap<uint64_t, NodeTable>;
  using RelTableMap = ShardedMap<uint64_t, RelTable>;
  using VectorIndexMap = ShardedMap<uint64_t, VectorIndexRecord>;

  TableRegistry() = default;
  TableRegistry(const TableRegistry&) = delete;
  TableRegistry& operator=(const TableRegistry&) = delete;

  uint64_t next_id() const { return next_id_.load(); }
  // Raises `next_id` to `at_least` when it is below; never lowers it.
  void raise_next_id(uint64_t at_least);

  // ---- create: each returns the new id ------------------------------------
  // An empty node table (no rows, no ART index, no spiller); its key column
  // is the first column marked as primary key. Without `id`, the id is
  // drawn from `next_id`; with it, the table is registered under `id` and
  // `next_id` is raised past it. A table stored under that id before is
  // dropped.
  uint64_t create_node_table(std::string name, std::vector<StorageColumn> columns);
  uint64_t create_node_table(uint64_t id, std::string name, std::vector<StorageColumn> columns);
  uint64_t create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                            std::vector<StorageColumn> columns);
  uint64_t create_rel_table(uint64_t id, std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                            std::vector<StorageColumn> columns);
  // An empty index (no entry point, no nodes, level 0, generator state 42,
  // `metric`), named internally "vi_{}" after its id. Table and column are
  // not looked up.
  uint64_t create_vector_index(std::string index_name, std::string table_name, std::string column_name,
                               VectorMetric metric, uint32_t dimensions);
  uint64_t create_vector_index(uint64_t id, std::string index_name, std::string table_name,
                               std::string column_name, VectorMetric metric, uint32_t dimensions);

  // Stores a built table under `id` (raising `next_id` past it) and
  // returns the table it displaced; the name maps are not touched.
  std::optional<NodeTable> insert_node_table(uint64_t id, NodeTable table);
  std::optional<RelTable> insert_rel_table(uint64_t id, RelTable table);
  // Maps a name to an id, replacing an earlier mapping.
  void insert_node_table_name(std::string name, uint64_t id);
  void insert_rel_table_name(std::string name, uint64_t id);

  // ---- drop ---------------------------------------------------------------
  // Removes the name and the table stored under its id; true when a table
  // was removed. Files are not touched.
  bool drop_node_table(std::string_view name);
  bool drop_rel_table(std::string_view name);

  // Renames the node or rel table `old_name` (its name map entry and the
  // table's own name); false when neither exists.
  bool rename_table(std::string_view old_name, std::string new_name);

  // ---- vector-index records -------------------------------------------------
  // Removes the record stored under `id` and its name (when the name still
  // maps to it); true when a record was removed. Files are not touched.
  bool drop_vector_index(uint64_t id);
  // Records over table `from` now name table `to` (the table was renamed).
  void rename_vector_index_table(std::string_view from, const std::string& to);
  // Records over column `from` of `table` now name column `to`.
  void rename_vector_index_column(std::string_view table, std::string_view from, const std::string& to);

  // ---- ART index ------------------------------------------------------------
  // Builds the index of the named node table from its rows (Null keys
  // skipped) and installs it. StorageError TableNotFound "Node table '{}'
  // not found"; StorageError Index "Table '{}' already has an ART index".
  std::expected<void, StorageError> create_art_index(std::string_view table_name, std::string index_name);
  // Drops the table's ART index (success also without one). StorageError
  // TableNotFound "Node table '{}' not found".
  std::expected<void, StorageError> drop_art_index(std::string_view table_name);

  // ---- look-ups ---------------------------------------------------------------
  std::optional<uint64_t> node_table_id(std::string_view name) const;
  std::optional<uint64_t> rel_table_id(std::string_view name) const;
  std::optional<uint64_t> vector_index_id(std::string_view name) const;

  std::optional<ReadGuard<NodeTable>> node_table(uint64_t id) const { return node_tables_.read(id); }
  std::optional<WriteGuard<NodeTable>> node_table_mut(uint64_t id) { return node_tables_.write(id); }
  std::optional<ReadGuard<RelTable>> rel_table(uint64_t id) const { return rel_tables_.read(id); }
  std::optional<WriteGuard<RelTable>> rel_table_mut(uint64_t id) { return rel_tables_.write(id); }
  std::optional<ReadGuard<VectorIndexRecord>> vector_index(uint64_t id) const { return vector_indexes_.read(id); }
  std::optional<WriteGuard<VectorIndexRecord>> vector_index_mut(uint64_t id) { return vector_indexes_.write(id); }

  std::optional<ReadGuard<NodeTable>> node_table_by_name(std::string_view name) const;
  std::optional<WriteGuard<NodeTable>> node_table_by_name_mut(std::string_view name);
  std::optional<ReadGuard<RelTable>> rel_table_by_name(std::string_view name) const;
  std::optional<WriteGuard<RelTable>> rel_table_by_name_mut(std::string_view name);
  // Write access: two callers for one index are served one after the other.
  std::optional<WriteGuard<VectorIndexRecord>> vector_index_by_name(std::string_view name);

  // Every table of a kind, by id ascending, with all shards of that map
  // read-locked until the result is dropped.
  NodeTableMap::Entries node_table_entries() const { return node_tables_.entries(); }
  RelTableMap::Entries rel_table_entries() const { return rel_tables_.entries(); }
  VectorIndexMap::Entries vector_index_entries() const { return vector_indexes_.entries(); }
  bool has_vector_indexes() const { return !vector_indexes_.empty(); }

 private:
  // The id for a new entry: drawn from `next_id`, or the given one with
  // `next_id` raised past it.
  uint64_t take_id(std::optional<uint64_t> id);
  uint64_t add_node_table(std::optional<uint64_t> id, std::string name, std::vector<StorageColumn> columns);
  uint64_t add_rel_table(std::optional<uint64_t> id, std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                         std::vector<StorageColumn> columns);
  uint64_t add_vector_index(std::optional<uint64_t> id, std::string index_name, std::string table_name,
                            std::string column_name, VectorMetric metric, uint32_t dimensions);

  NodeTableMap node_tables_;
  RelTableMap rel_tables_;
  VectorIndexMap vector_indexes_;
  ShardedMap<std::string, uint64_t> node_table_names_;
  ShardedMap<std::string, uint64_t> rel_table_names_;
  ShardedMap<std::string, uint64_t> vector_index_names_;
  std::atomic<uint64_t> next_id_{0};
};

}  // namespace tolv
