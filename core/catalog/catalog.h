// The schema catalog of one database: node tables, rel tables, vector
// indexes, sequences, attached (foreign) databases and scalar macros under
// one id counter and one shared name space, plus projected graphs and
// full-text index registrations, and the schema `version` that cached plans
// are checked against.
//
// Names in the shared name space are compared byte for byte; a macro is
// keyed by the full Unicode upper-case form of its name and a projected graph
// by the full lower-case form of its name. Ids are drawn from `next_id` and
// never reused.
//
// `version` rises by one exactly when create_node_table, create_rel_table,
// create_sequence or create_macro answers Created, when drop_entry answers
// Dropped, and when create_projected_graph or drop_projected_graph succeeds;
// no other operation and no failure changes it.
//
// Every failing operation leaves the catalog unchanged.
//
// Thread safety: none of its own. The catalog is shared as a `SharedCatalog`
// (below) and every caller holds that mutex for the whole
// operation, which makes each name test and insertion atomic.
//
// All maps are ordered (ids ascending, names byte-wise), so every listing,
// walk and written file is deterministic.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog/catalog_entry.h"
#include "core/common/errors.h"
#include "core/common/types.h"

namespace tolv {

class Catalog {
 public:
  using EntryMap = std::map<uint64_t, CatalogEntry>;
  using NameMap = std::map<std::string, uint64_t, std::less<>>;
  // Keyed by the lower-cased graph name.
  using GraphMap = std::map<std::string, ProjectedGraphInfo, std::less<>>;
  using FtsMap = std::map<std::string, FtsIndexEntry, std::less<>>;

  // The empty catalog: no entries, `next_id` 0, `version` 0.
  Catalog() = default;
  // A catalog exactly as stored (used by the catalog.json reader); no
  // consistency between the parts is checked.
  Catalog(EntryMap entries, NameMap name_to_id, uint64_t next_id, uint64_t version, GraphMap projected_graphs,
          FtsMap fts_indexes);

  const EntryMap& entries() const { return entries_; }
  const NameMap& name_to_id() const { return name_to_id_; }
  uint64_t next_id() const { return next_id_; }
  uint64_t version() const { return version_; }
  // A number taken anew by every catalog made and by every change (every
  // call that may change it: each non-const member), and kept by copies:
  // two catalogs of one revision hold the same contents, so a copy can
  // tell it is still current without comparing them. Not part of equality.
  uint64_t revision() const { return revision_.value; }
  // The last revision taken by any catalog of the process. It moves with
  // every change and with every assignment of a whole catalog (which
  // keeps the revision it copies), so while it stands still no catalog
  // changed.
  static uint64_t latest_revision();
  const GraphMap& projected_graphs() const { return projected_graphs_; }
  const FtsMap& fts_indexes() const { return fts_indexes_; }

  // ---- look-ups (read only) ------------------------------------------
  // The entry of that exact name (any kind), or nullptr.
  const CatalogEntry* get_entry(std::string_view name) const;
  // Mutable access for callers that advance a sequence in place.
  CatalogEntry* get_entry_mut(std::string_view name);
  // The `logical_type` of the first column of exactly that name of a node,
  // rel or foreign table; nullopt for an unknown table, another kind of
  // entry or an unknown column.
  std::optional<LogicalType> column_type(std::string_view table, std::string_view column) const;

  // ---- create and drop: answered with a DdlOutcome --------------------
  // Created (id) or AlreadyExists (name taken by any kind of entry).
  // `primary_key_column` becomes the position of the first column with
  // `is_primary_key`, kNoPrimaryKeyColumn when none has it. version + 1.
  DdlOutcome create_node_table(std::string name, std::vector<CatalogColumn> columns);
  // The two table ids are stored as passed, not looked up. version + 1.
  DdlOutcome create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                              std::vector<CatalogColumn> columns);
  // AlreadyExists when the index name is taken; NotFound when `table_name`
  // names no entry (any kind passes; the column is not looked at). The
  // version is unchanged.
  DdlOutcome create_vector_index(std::string name, std::string table_name, std::string column_name,
                                 std::string metric, uint64_t dimensions);
  // `curr_val` and `start_value` both become `start`, `usage_count` 0.
  // version + 1.
  DdlOutcome create_sequence(std::string name, int64_t start, int64_t increment, int64_t min_value,
                             int64_t max_value, bool cycle);
  // Keyed by the upper-cased name; the entry keeps the name as written.
  // version + 1.
  DdlOutcome create_macro(std::string name, std::vector<std::string> positional_args,
                          std::vector<std::pair<std::string, std::string>> default_args, std::string expression);
  // Dropped (id) or NotFound; any kind of entry. version + 1 when dropped.
  DdlOutcome drop_entry(std::string_view name);
  // As drop_entry, version unchanged.
  DdlOutcome remove_entry(std::string_view name);

  // ---- attached databases ----------------------------------------------
  // Registers an attached database. The entry takes the id `next_id` (its
  // `table_id` is overwritten with it) and `next_id` rises by one; the id
  // is returned. A taken name fails with AlreadyExists "Name '{}' is
  // already in use". Version unchanged.
  std::expected<uint64_t, CatalogError> attach_database(ForeignTableEntry entry);
  // NotFound "Attached database '{}' not found" for an unknown name;
  // InvalidOperation "'{}' is not an attached database" for another kind of
  // entry. Version unchanged.
  std::expected<void, CatalogError> detach_database(std::string_view name);

  // ---- ALTER TABLE: version unchanged ------------------------------------
  // Errors, in the order tested: NotFound "Table '{}' not found";
  // InvalidOperation "Cannot add column to a vector index" / "... a
  // sequence" / "... a foreign table" / "... a macro"; ColumnAlreadyExists
  // when a column has the name ignoring ASCII case. Appends the column.
  std::expected<void, CatalogError> add_column(std::string_view table, CatalogColumn column);
  // NotFound "Table '{}' not found"; InvalidOperation "Cannot drop column
  // from a vector index" / "... a sequence" / "... a foreign table" / "... a
  // macro"; ColumnNotFound (exact name); InvalidOperation "Cannot drop
  // primary key column '{}'" for a column marked as primary key. Removes
  // the first column of that name and keeps `primary_key_column` on the
  // primary-key column.
  std::expected<void, CatalogError> drop_column(std::string_view table, std::string_view column);
  // NotFound "Table '{}' not found"; InvalidOperation "Cannot rename column
  // on a vector index" / "... a sequence" / "... a macro"; ColumnNotFound
  // (old name); ColumnAlreadyExists (new name, also when equal to the old);
  // InvalidOperation "Cannot rename column on a foreign table".
  std::expected<void, CatalogError> rename_column(std::string_view table, std::string_view old_name,
                                                  std::string new_name);
  // NotFound "Table '{}' not found" (old name); AlreadyExists "Table '{}'
  // already exists" (new name, also when equal to the old); NotFound "Table
  // not found" when the name maps to no entry; InvalidOperation "Use rename
  // method for vector indexes". Renames any other kind of entry; references
  // by name elsewhere are not followed. A macro's new name is tested and
  // mapped in its upper-cased form, as create_macro does.
  std::expected<void, CatalogError> rename_table(std::string_view old_name, std::string new_name);

  // ---- primary-key index registration: version unchanged ---------------
  // NotFound "Table '{}' not found"; InvalidOperation "Table '{}' is not a
  // node table"; ColumnNotFound; InvalidOperation "Cannot create index on
  // non-PK column '{}'. Only PK columns are supported.". Replaces an index
  // recorded earlier.
  std::expected<void, CatalogError> create_index(std::string_view table, std::string index_name, IndexType type,
                                                 std::string_view column);
  // NotFound "Table '{}' not found"; InvalidOperation "Table '{}' is not a
  // node table"; NotFound "Index '{}' not found on table '{}'".
  std::expected<void, CatalogError> drop_index(std::string_view table, std::string_view index_name);

  // ---- full-text indexes and projected graphs ----------------------------
  // InvalidOperation "FTS index '{}' already exists". Table and column are
  // not looked up. Version unchanged.
  std::expected<void, CatalogError> register_fts_index(std::string name, std::string table_name,
                                                       std::string column_name);
  // AlreadyExists "Projected graph '{}' already exists" (name as passed)
  // when the lower-cased name is taken. version + 1.
  std::expected<void, CatalogError> create_projected_graph(ProjectedGraphInfo info);
  // NotFound "Projected graph '{}' not found" (name as passed). version + 1.
  std::expected<void, CatalogError> drop_projected_graph(std::string_view name);

  // ---- index references to tables and columns: version unchanged ------
  // Vector-index entries and full-text registrations name their table and
  // column as text; these keep those texts in step with the table they
  // cover, so that a renamed table or column keeps its indexes.
  //
  // Names of the vector-index entries over `table`, and over `column` when
  // given, by id ascending.
  std::vector<std::string> vector_indexes_on(std::string_view table,
                                             std::optional<std::string_view> column = std::nullopt) const;
  // Names of the full-text registrations over `table`, and over `column`
  // when given, in name order.
  std::vector<std::string> fts_indexes_on(std::string_view table,
                                          std::optional<std::string_view> column = std::nullopt) const;
  // Every vector-index entry and full-text registration over table `from`
  // now names table `to`.
  void retarget_index_table(std::string_view from, const std::string& to);
  // Every vector-index entry and full-text registration over column `from`
  // of `table` now names column `to`.
  void retarget_index_column(std::string_view table, std::string_view from, const std::string& to);
  // Removes a full-text registration; false when there is none of that name.
  bool remove_fts_index(std::string_view name);

  // Appends the `catalog.json` document (layout: catalog_json.h).
  void serialize(std::string& out) const;

  friend bool operator==(const Catalog&, const Catalog&) = default;

 private:
  // Equal to every other, so equality stays that of the contents.
  struct Revision {
    uint64_t value = next_revision();
    Revision() = default;
    Revision(const Revision&) = default;
    Revision& operator=(const Revision& other) {
      value = other.value;
      (void)next_revision();
      return *this;
    }
    friend bool operator==(const Revision&, const Revision&) { return true; }
  };
  static uint64_t next_revision();
  void changed() { revision_.value = next_revision(); }

  // The entry of a table name, or NotFound "Table '{}' not found".
  std::expected<CatalogEntry*, CatalogError> lookup_table(std::string_view name);
  // Moves `next_id` past ids that already hold an entry.
  void skip_ids_in_use();
  // Stores `entry` under `next_id` and maps `key` to it.
  uint64_t insert_new(std::string key, CatalogEntry entry);
  DdlOutcome remove(std::string_view name, bool bump_version);

  EntryMap entries_;
  NameMap name_to_id_;
  uint64_t next_id_ = 0;
  uint64_t version_ = 0;
  GraphMap projected_graphs_;
  FtsMap fts_indexes_;
  Revision revision_;
};

// How a database shares its catalog: one mutex guarding one catalog, held
// through std::shared_ptr by the database and by everything that binds or
// runs statements. Callers hold `mutex` for the whole of each operation (or
// group of operations that must be atomic).
struct SharedCatalog {
  std::mutex mutex;
  Catalog catalog;
  // The node and rel tables made since the database opened, each with the
  // id of the transaction whose statement made it; in memory only (tables
  // read at open predate every transaction). A transaction begun before
  // that one has a smaller id: its statements do not see the table, as its
  // reads do not see rows written after it began.
  std::map<uint64_t, uint64_t> table_makers;
};

}  // namespace tolv
