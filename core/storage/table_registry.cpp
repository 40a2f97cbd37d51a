/*
 * Keeps node tables, rel tables and vector indexes in maps keyed by id, with a separate name-to-id
 * map for each kind, while one counter supplies ids to all three. A lookup by name resolves the
 * name first and then takes a guard on the entry with that id. Creation claims an id, builds the
 * object, publishes its name and stores the object last; a drop by name removes the name before
 * the table. In between, a name can point to an id without an entry, and a lookup then gives
 * nullopt, just as for an unknown name.
 */
#include "core/storage/table_registry.h"

#include <fmt/format.h>

namespace tolv {
namespace {

template <typename Names, typename Tables>
auto lookup_read(const Names& names, const Tables& tables, std::string_view name) {
  // The name stays locked until the table's shard is taken.
  auto id = names.read(name);
  // The first star opens the optional, the second reads the id through its guard.
  return id ? tables.read(**id) : std::nullopt;
}

template <typename Names, typename Tables>
auto lookup_write(const Names& names, Tables& tables, std::string_view name) {
  auto id = names.read(name);
  return id ? tables.write(**id) : std::nullopt;
}

// Returns a copy of the id, so the lock on the name ends here and the caller can go on to erase or
// replace that same name without waiting on itself.
template <typename Names>
std::optional<uint64_t> lookup_id(const Names& names, std::string_view name) {
  auto id = names.read(name);
  if (!id) return std::nullopt;
  return **id;
}

// The name goes first, so new lookups by name stop finding the table before it is removed. The
// result is true only if both the name and the table were there.
template <typename Names, typename Tables>
bool drop_named(Names& names, Tables& tables, std::string_view name) {
  std::optional<uint64_t> id = lookup_id(names, name);
  if (!id) return false;
  names.erase(name);
  // The table is destroyed here, after its shard was unlocked.
  return tables.erase(*id).has_value();
}

StorageError node_table_not_found(std::string_view name) {
  return StorageError::table_not_found(fmt::format("Node table '{}' not found", name));
}

}  // namespace

// Only ever moves the counter up. A failed exchange reloads `cur`, so the loop also ends when
// another thread has already raised the counter far enough. With the counter at 5, `at_least` 8
// makes it 8, while 3 leaves it at 5.
void TableRegistry::raise_next_id(uint64_t at_least) {
  uint64_t cur = next_id_.load();
  while (cur < at_least && !next_id_.compare_exchange_weak(cur, at_least)) {
  }
}

// Without an id, the counter's old value is handed out: at 7 the caller gets 7 and the counter
// becomes 8. A given id is returned as it is and pushes the counter past itself: 12 moves it to
// 13, while 3 leaves it at 8. Whether a given id is already in use is not checked.
uint64_t TableRegistry::take_id(std::optional<uint64_t> id) {
  if (!id) return next_id_.fetch_add(1);
  // An id at the top of the range leaves the counter there rather than
  // wrapping it back to 0.
  raise_next_id(*id == UINT64_MAX ? *id : *id + 1);
  return *id;
}

uint64_t TableRegistry::add_node_table(std::optional<uint64_t> want, std::string name,
                                       std::vector<StorageColumn> columns) {
  uint64_t id = take_id(want);
  // The table gets a copy of the name, because the next step moves the string into the name map.
  NodeTable table(id, name, std::move(columns));
  // A name that already exists is pointed at the new id; the earlier table stays stored under its
  // own id.
  node_table_names_.insert_or_assign(std::move(name), id);
  node_tables_.insert_or_assign(id, std::move(table));
  return id;
}

uint64_t TableRegistry::add_rel_table(std::optional<uint64_t> want, std::string name, uint64_t src_table_id,
                                      uint64_t dst_table_id, std::vector<StorageColumn> columns) {
  uint64_t id = take_id(want);
  RelTable table(id, name, src_table_id, dst_table_id, std::move(columns));
  rel_table_names_.insert_or_assign(std::move(name), id);
  rel_tables_.insert_or_assign(id, std::move(table));
  return id;
}

uint64_t TableRegistry::add_vector_index(std::optional<uint64_t> want, std::string index_name,
                                         std::string table_name, std::string column_name, VectorMetric metric,
                                         uint32_t dimensions) {
  uint64_t id = take_id(want);
  VectorIndexRecord record;
  record.index.metric = metric;
  record.name = index_name;
  record.table_name = std::move(table_name);
  record.column_name = std::move(column_name);
  // Built from the id alone, so id 4 gives "vi_4" whatever the index is called.
  record.internal_name = fmt::format("vi_{}", id);
  record.index_id = id;
  record.dimensions = dimensions;
  // The record took a copy of the name above; drop_vector_index reads it back to find this
  // mapping.
  vector_index_names_.insert_or_assign(std::move(index_name), id);
  vector_indexes_.insert_or_assign(id, std::move(record));
  return id;
}

uint64_t TableRegistry::create_node_table(std::string name, std::vector<StorageColumn> columns) {
  return add_node_table(std::nullopt, std::move(name), std::move(columns));
}
uint64_t TableRegistry::create_node_table(uint64_t id, std::string name, std::vector<StorageColumn> columns) {
  return add_node_table(id, std::move(name), std::move(columns));
}
uint64_t TableRegistry::create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                                         std::vector<StorageColumn> columns) {
  return add_rel_table(std::nullopt, std::move(name), src_table_id, dst_table_id, std::move(columns));
}
uint64_t TableRegistry::create_rel_table(uint64_t id, std::string name, uint64_t src_table_id,
                                         uint64_t dst_table_id, std::vector<StorageColumn> columns) {
  return add_rel_table(id, std::move(name), src_table_id, dst_table_id, std::move(columns));
}
uint64_t TableRegistry::create_vector_index(std::string index_name, std::string table_name, std::string column_name,
                                            VectorMetric metric, uint32_t dimensions) {
  return add_vector_index(std::nullopt, std::move(index_name), std::move(table_name), std::move(column_name), metric,
                          dimensions);
}
uint64_t TableRegistry::create_vector_index(uint64_t id, std::string index_name, std::string table_name,
                                            std::string column_name, VectorMetric metric, uint32_t dimensions) {
  return add_vector_index(id, std::move(index_name), std::move(table_name), std::move(column_name), metric,
                          dimensions);
}

// Stores a finished table and moves the counter past its id, so that later automatic ids do not
// collide with it. No name is registered: lookups by name need insert_node_table_name as well.
std::optional<NodeTable> TableRegistry::insert_node_table(uint64_t id, NodeTable table) {
  take_id(id);
  return node_tables_.insert_or_assign(id, std::move(table));
}
std::optional<RelTable> TableRegistry::insert_rel_table(uint64_t id, RelTable table) {
  take_id(id);
  return rel_tables_.insert_or_assign(id, std::move(table));
}
// Adds only the mapping, without checking that a table with this id exists.
void TableRegistry::insert_node_table_name(std::string name, uint64_t id) {
  node_table_names_.insert_or_assign(std::move(name), id);
}
void TableRegistry::insert_rel_table_name(std::string name, uint64_t id) {
  rel_table_names_.insert_or_assign(std::move(name), id);
}

bool TableRegistry::drop_node_table(std::string_view name) { return drop_named(node_table_names_, node_tables_, name); }
bool TableRegistry::drop_rel_table(std::string_view name) { return drop_named(rel_table_names_, rel_tables_, name); }

// Node tables are searched first, so if a node table and a rel table share the old name, only the
// node table is renamed. Vector index records that refer to the table by name are not changed
// here; rename_vector_index_table does that.
bool TableRegistry::rename_table(std::string_view old_name, std::string new_name) {
  if (std::optional<uint64_t> id = lookup_id(node_table_names_, old_name)) {
    // Erasing before inserting matters when both names are equal: the other way round, the erase
    // would remove the mapping just written.
    node_table_names_.erase(old_name);
    node_table_names_.insert_or_assign(new_name, *id);
    if (auto table = node_tables_.write(*id)) (*table)->set_name(std::move(new_name));
    return true;
  }
  if (std::optional<uint64_t> id = lookup_id(rel_table_names_, old_name)) {
    rel_table_names_.erase(old_name);
    rel_table_names_.insert_or_assign(new_name, *id);
    if (auto table = rel_tables_.write(*id)) (*table)->set_name(std::move(new_name));
    return true;
  }
  return false;
}

bool TableRegistry::drop_vector_index(uint64_t id) {
  std::optional<std::string> name;
  // The name is copied out and the guard ends with this statement. Lookups lock a name and then
  // its entry, so keeping the record locked while taking the name map would reverse that order.
  if (auto record = vector_indexes_.read(id)) name = (*record)->name;
  if (!name) return false;
  // A later index may have taken the name over: only a mapping to this id goes.
  if (lookup_id(vector_index_names_, *name) == id) vector_index_names_.erase(*name);
  // The graph is destroyed here, after its shard was unlocked.
  return vector_indexes_.erase(id).has_value();
}

namespace {

// Ids of the records that `pick` selects; the entries guard is dropped on
// return, before any record is written.
template <typename Pick>
std::vector<uint64_t> vector_index_ids(const TableRegistry& registry, Pick pick) {
  std::vector<uint64_t> ids;
  const auto entries = registry.vector_index_entries();
  for (const auto& [id, record] : entries) {
    if (pick(*record)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

void TableRegistry::rename_vector_index_table(std::string_view from, const std::string& to) {
  // Ids are collected first and the records then written one at a time.
  for (uint64_t id : vector_index_ids(*this, [&](const VectorIndexRecord& r) { return r.table_name == from; })) {
    // The test is repeated under the write guard, since the record may have been dropped or
    // changed after its id was collected.
    if (auto record = vector_indexes_.write(id); record && (*record)->table_name == from) (*record)->table_name = to;
  }
}

void TableRegistry::rename_vector_index_column(std::string_view table, std::string_view from, const std::string& to) {
  // Shared by the collecting pass and the recheck under the write guard, so both apply the same
  // condition.
  auto over = [&](const VectorIndexRecord& r) { return r.table_name == table && r.column_name == from; };
  for (uint64_t id : vector_index_ids(*this, over)) {
    if (auto record = vector_indexes_.write(id); record && over(**record)) (*record)->column_name = to;
  }
}

std::expected<void, StorageError> TableRegistry::create_art_index(std::string_view table_name,
                                                                  std::string index_name) {
  // The write guard is held from the check to the end of the build, so two callers cannot both
  // find the table without an index.
  auto table = node_table_by_name_mut(table_name);
  if (!table) return std::unexpected(node_table_not_found(table_name));
  if ((*table)->art_index()) {
    return std::unexpected(StorageError::index(fmt::format("Table '{}' already has an ART index", table_name)));
  }
  (*table)->build_art_index(std::move(index_name));
  return {};
}

// Fails only for an unknown table; whether an index was present is not reported.
std::expected<void, StorageError> TableRegistry::drop_art_index(std::string_view table_name) {
  auto table = node_table_by_name_mut(table_name);
  if (!table) return std::unexpected(node_table_not_found(table_name));
  (*table)->drop_art_index();
  return {};
}

// The id is a copy and holds no lock, so the table may be dropped before the caller uses it.
std::optional<uint64_t> TableRegistry::node_table_id(std::string_view name) const {
  return lookup_id(node_table_names_, name);
}
std::optional<uint64_t> TableRegistry::rel_table_id(std::string_view name) const {
  return lookup_id(rel_table_names_, name);
}
std::optional<uint64_t> TableRegistry::vector_index_id(std::string_view name) const {
  return lookup_id(vector_index_names_, name);
}

std::optional<ReadGuard<NodeTable>> TableRegistry::node_table_by_name(std::string_view name) const {
  return lookup_read(node_table_names_, node_tables_, name);
}
// The guard keeps the table locked for as long as the caller holds it. Release it before calling a
// method that locks the same table, such as rename_table, which would otherwise wait on its own
// caller.
std::optional<WriteGuard<NodeTable>> TableRegistry::node_table_by_name_mut(std::string_view name) {
  return lookup_write(node_table_names_, node_tables_, name);
}
std::optional<ReadGuard<RelTable>> TableRegistry::rel_table_by_name(std::string_view name) const {
  return lookup_read(rel_table_names_, rel_tables_, name);
}
std::optional<WriteGuard<RelTable>> TableRegistry::rel_table_by_name_mut(std::string_view name) {
  return lookup_write(rel_table_names_, rel_tables_, name);
}
std::optional<WriteGuard<VectorIndexRecord>> TableRegistry::vector_index_by_name(std::string_view name) {
  return lookup_write(vector_index_names_, vector_indexes_, name);
}

}  // namespace tolv
