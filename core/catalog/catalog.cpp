/*
 * Resolves schema names to entries in two steps, from name to id and from id to entry, and carries
 * out the DDL that edits both maps together. A create tests the name, moves the id counter past
 * occupied ids, builds the entry around that id and then stores entry and name in insert_new, so
 * those steps must keep their order. The column and index operations instead edit an entry in
 * place through lookup_table. Mutations take a new revision before they test anything, so a
 * refused call still moves the revision although the contents stay as they were. Projected graphs
 * and full-text registrations live in maps of their own and draw no ids.
 */
#include "core/catalog/catalog.h"

#include <fmt/format.h>

#include <atomic>

#include "core/common/text/ascii_case.h"
#include "core/common/text/unicode.h"

namespace tolv {

namespace {
// Shared by all catalogs of the process, so it is atomic: the mutex of one catalog does not cover
// another's. Being constant-initialized, it is ready even for a catalog built during static
// initialization.
std::atomic<uint64_t> last_revision{0};
}  // namespace

// fetch_add returns the value before the addition, so adding 1 gives the number just stored: the
// first caller gets 1, and latest_revision then answers 1 as well.
uint64_t Catalog::next_revision() { return last_revision.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint64_t Catalog::latest_revision() { return last_revision.load(std::memory_order_acquire); }

// The revision is missing from the list on purpose: its default initializer takes a fresh number,
// so a loaded catalog never shares a revision with an earlier one.
Catalog::Catalog(EntryMap entries, NameMap name_to_id, uint64_t next_id, uint64_t version, GraphMap projected_graphs,
                 FtsMap fts_indexes)
    : entries_(std::move(entries)),
      name_to_id_(std::move(name_to_id)),
      next_id_(next_id),
      version_(version),
      projected_graphs_(std::move(projected_graphs)),
      fts_indexes_(std::move(fts_indexes)) {}

// A name whose id has no entry, which a catalog taken as stored may contain, reads as absent just
// like an unknown name.
const CatalogEntry* Catalog::get_entry(std::string_view name) const {
  auto n = name_to_id_.find(name);
  if (n == name_to_id_.end()) return nullptr;
  auto e = entries_.find(n->second);
  return e == entries_.end() ? nullptr : &e->second;
}

// The revision moves when the pointer is handed out, not when the caller writes through it. Writes
// must therefore be finished under the same hold of the mutex, or a copy taken in between would
// carry the same revision with different contents. The pointer stays valid while other entries
// come and go, since map nodes do not move, but not once its own entry is erased.
CatalogEntry* Catalog::get_entry_mut(std::string_view name) {
  changed();
  return const_cast<CatalogEntry*>(std::as_const(*this).get_entry(name));
}

std::optional<LogicalType> Catalog::column_type(std::string_view table, std::string_view column) const {
  const CatalogEntry* entry = get_entry(table);
  if (entry == nullptr) return std::nullopt;
  // Null for kinds of entry that have no columns, which is how such a name ends up as nullopt
  // instead of an error.
  const std::vector<CatalogColumn>* columns = entry->columns();
  if (columns == nullptr) return std::nullopt;
  for (const CatalogColumn& c : *columns) {
    if (c.name == column) return c.logical_type;
  }
  return std::nullopt;
}

// With entries at 3 and 4 and the counter at 3, the counter ends at 5. Callers must run this
// before they copy the counter into the new entry, because insert_new stores under whatever the
// counter holds at that time.
void Catalog::skip_ids_in_use() {
  changed();
  // A consistent catalog never holds an entry at `next_id`, but a loaded
  // file is taken as stored: storing a new entry over one whose id the
  // counter fell behind would silently replace it (and leave its name
  // pointing at the newcomer), so the counter moves past ids in use.
  while (entries_.contains(next_id_)) ++next_id_;
}

// Both maps are written with insert_or_assign, which would overwrite silently. The caller must
// already have found the key free and called skip_ids_in_use.
uint64_t Catalog::insert_new(std::string key, CatalogEntry entry) {
  changed();
  const uint64_t id = next_id_;
  // Wraps only after 2^64 creations; unsigned, so never undefined.
  ++next_id_;
  entries_.insert_or_assign(id, std::move(entry));
  name_to_id_.insert_or_assign(std::move(key), id);
  return id;
}

DdlOutcome Catalog::create_node_table(std::string name, std::vector<CatalogColumn> columns) {
  changed();
  if (name_to_id_.contains(name)) return DdlOutcome::already_exists();
  skip_ids_in_use();
  NodeTableEntry e;
  e.table_id = next_id_;
  e.name = name;
  // The position is worked out before the columns are moved into the entry. For columns a, id, b
  // with id flagged, it becomes 1; later flagged columns are ignored.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].is_primary_key) {
      e.primary_key_column = i;
      break;
    }
  }
  e.columns = std::move(columns);
  const uint64_t id = insert_new(std::move(name), std::move(e));
  ++version_;
  return DdlOutcome::created(id);
}

DdlOutcome Catalog::create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                                     std::vector<CatalogColumn> columns) {
  changed();
  if (name_to_id_.contains(name)) return DdlOutcome::already_exists();
  skip_ids_in_use();
  // The name is copied here because it is needed again as the map key, and the id must be read
  // before insert_new advances the counter.
  RelTableEntry e{next_id_, name, src_table_id, dst_table_id, std::move(columns)};
  const uint64_t id = insert_new(std::move(name), std::move(e));
  ++version_;
  return DdlOutcome::created(id);
}

DdlOutcome Catalog::create_vector_index(std::string name, std::string table_name, std::string column_name,
                                        std::string metric, uint64_t dimensions) {
  changed();
  if (name_to_id_.contains(name)) return DdlOutcome::already_exists();
  // Tested after the index name, so a call with a taken index name and an unknown table answers
  // AlreadyExists.
  if (!name_to_id_.contains(table_name)) return DdlOutcome::not_found();
  skip_ids_in_use();
  VectorIndexEntry e{next_id_, name, std::move(table_name), std::move(column_name), std::move(metric), dimensions};
  return DdlOutcome::created(insert_new(std::move(name), std::move(e)));
}

DdlOutcome Catalog::create_sequence(std::string name, int64_t start, int64_t increment, int64_t min_value,
                                    int64_t max_value, bool cycle) {
  changed();
  if (name_to_id_.contains(name)) return DdlOutcome::already_exists();
  skip_ids_in_use();
  // The values are matched to fields by position, and several are int64_t, so reordering them here
  // or in the entry would still compile. The 0 is the usage count, and start appears twice to fill
  // both the current and the starting value.
  SequenceEntry e{next_id_, name, 0, start, increment, start, min_value, max_value, cycle};
  const uint64_t id = insert_new(std::move(name), std::move(e));
  ++version_;
  return DdlOutcome::created(id);
}

DdlOutcome Catalog::create_macro(std::string name, std::vector<std::string> positional_args,
                                 std::vector<std::pair<std::string, std::string>> default_args,
                                 std::string expression) {
  changed();
  // A macro written addOne is keyed ADDONE, so it collides with addone and with a table named
  // ADDONE, but not with a table named addOne. get_entry and remove do not fold case, so their
  // callers must pass the upper-cased form to reach a macro.
  std::string key = to_upper_full(name);
  if (name_to_id_.contains(key)) return DdlOutcome::already_exists();
  skip_ids_in_use();
  ScalarMacroEntry e{next_id_, std::move(name), std::move(positional_args), std::move(default_args),
                     std::move(expression)};
  const uint64_t id = insert_new(std::move(key), std::move(e));
  ++version_;
  return DdlOutcome::created(id);
}

DdlOutcome Catalog::remove(std::string_view name, bool bump_version) {
  changed();
  auto n = name_to_id_.find(name);
  if (n == name_to_id_.end()) return DdlOutcome::not_found();
  // The id is copied out because erasing the name invalidates the iterator, and the outcome still
  // needs it. A name without an entry is also removed and answered as Dropped, since erasing an
  // absent id does nothing.
  const uint64_t id = n->second;
  entries_.erase(id);
  name_to_id_.erase(n);
  if (bump_version) ++version_;
  return DdlOutcome::dropped(id);
}

DdlOutcome Catalog::drop_entry(std::string_view name) { return remove(name, true); }

DdlOutcome Catalog::remove_entry(std::string_view name) { return remove(name, false); }

std::expected<uint64_t, CatalogError> Catalog::attach_database(ForeignTableEntry entry) {
  changed();
  // Taking over a name in use would orphan the entry it pointed to (a table
  // whose storage stays behind, unreachable by name), so it is refused.
  if (name_to_id_.contains(entry.name)) {
    return std::unexpected(CatalogError::already_exists(fmt::format("Name '{}' is already in use", entry.name)));
  }
  // The id is the counter's, whatever the caller put there, so an attach can
  // never replace an entry stored under an id in use.
  skip_ids_in_use();
  entry.table_id = next_id_;
  // The key is copied before the entry is moved into the call.
  std::string key = entry.name;
  return insert_new(std::move(key), std::move(entry));
}

std::expected<void, CatalogError> Catalog::detach_database(std::string_view name) {
  changed();
  auto n = name_to_id_.find(name);
  if (n == name_to_id_.end()) {
    return std::unexpected(CatalogError::not_found(fmt::format("Attached database '{}' not found", name)));
  }
  auto e = entries_.find(n->second);
  // A name that leads to no entry gets the same refusal as one that leads to another kind.
  if (e == entries_.end() || e->second.kind() != CatalogEntryKind::Foreign) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("'{}' is not an attached database", name)));
  }
  entries_.erase(e);
  name_to_id_.erase(n);
  return {};
}

// Accepts any kind of entry despite its wording, so each caller has to narrow the kind before
// touching columns or node fields.
std::expected<CatalogEntry*, CatalogError> Catalog::lookup_table(std::string_view name) {
  changed();
  CatalogEntry* entry = get_entry_mut(name);
  if (entry == nullptr) return std::unexpected(CatalogError::not_found(fmt::format("Table '{}' not found", name)));
  return entry;
}

namespace {

// How ALTER TABLE's refusals name an entry whose columns cannot be
// altered; nullptr for node and rel tables.
const char* alter_refusal_noun(CatalogEntryKind kind) {
  // The nouns are spliced in after the article "a" in the callers' messages. There is no default
  // case; a new kind that has no columns needs a noun here, since nullptr tells the callers that
  // they may dereference columns().
  switch (kind) {
    case CatalogEntryKind::VectorIndex:
      return "vector index";
    case CatalogEntryKind::Sequence:
      return "sequence";
    case CatalogEntryKind::Foreign:
      return "foreign table";
    case CatalogEntryKind::Macro:
      return "macro";
    case CatalogEntryKind::NodeTable:
    case CatalogEntryKind::RelTable:
      break;
  }
  return nullptr;
}

// The position of the first column of exactly that name, or columns.size().
size_t find_column(const std::vector<CatalogColumn>& columns, std::string_view name) {
  // Callers detect a miss by comparing the result with columns.size(), and must do so before
  // indexing.
  size_t i = 0;
  while (i < columns.size() && columns[i].name != name) ++i;
  return i;
}

}  // namespace

std::expected<void, CatalogError> Catalog::add_column(std::string_view table, CatalogColumn column) {
  changed();
  auto entry = lookup_table(table);
  if (!entry) return std::unexpected(entry.error());
  if (const char* noun = alter_refusal_noun((*entry)->kind())) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot add column to a {}", noun)));
  }
  // The refusal above leaves node and rel tables, which is what allows columns() to be
  // dereferenced without a test.
  std::vector<CatalogColumn>& columns = *(*entry)->columns();
  for (const CatalogColumn& c : columns) {
    // A column Age is refused next to an existing age, although look-ups compare names exactly.
    if (equal_ignoring_ascii_case(c.name, column.name)) {
      return std::unexpected(CatalogError::column_already_exists(std::move(column.name), std::string(table)));
    }
  }
  // Appending keeps the existing positions, so primary_key_column needs no adjustment.
  columns.push_back(std::move(column));
  return {};
}

std::expected<void, CatalogError> Catalog::drop_column(std::string_view table, std::string_view column) {
  changed();
  auto entry = lookup_table(table);
  if (!entry) return std::unexpected(entry.error());
  if (const char* noun = alter_refusal_noun((*entry)->kind())) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot drop column from a {}", noun)));
  }
  std::vector<CatalogColumn>& columns = *(*entry)->columns();
  const size_t at = find_column(columns, column);
  if (at == columns.size()) {
    return std::unexpected(CatalogError::column_not_found(std::string(column), std::string(table)));
  }
  // Null for a rel table, which stores no key position; there the flag on the column alone
  // decides.
  NodeTableEntry* node = (*entry)->get_if<NodeTableEntry>();
  // `primary_key_column` is a position: removing the key column would leave
  // it naming another column (or none), and the key index and the storage's
  // key checks depend on it, so the key column stays.
  if (columns[at].is_primary_key || (node != nullptr && node->primary_key_column == at)) {
    return std::unexpected(
        CatalogError::invalid_operation(fmt::format("Cannot drop primary key column '{}'", column)));
  }
  columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(at));
  // Columns behind the removed one move down by one. With a, id, b and the key at 1, dropping a
  // makes the key position 0, while dropping b leaves it at 1. The sentinel for no key is not a
  // position and must not be decremented.
  if (node != nullptr && node->primary_key_column != kNoPrimaryKeyColumn && node->primary_key_column > at) {
    --node->primary_key_column;
  }
  return {};
}

std::expected<void, CatalogError> Catalog::rename_column(std::string_view table, std::string_view old_name,
                                                         std::string new_name) {
  changed();
  auto entry = lookup_table(table);
  if (!entry) return std::unexpected(entry.error());
  // A foreign table has columns: the column tests come first for it.
  const CatalogEntryKind kind = (*entry)->kind();
  const char* noun = alter_refusal_noun(kind);
  if (noun != nullptr && kind != CatalogEntryKind::Foreign) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot rename column on a {}", noun)));
  }
  std::vector<CatalogColumn>& columns = *(*entry)->columns();
  const size_t at = find_column(columns, old_name);
  if (at == columns.size()) {
    return std::unexpected(CatalogError::column_not_found(std::string(old_name), std::string(table)));
  }
  // Compared byte for byte, so age can be renamed to Age.
  if (find_column(columns, new_name) != columns.size()) {
    return std::unexpected(CatalogError::column_already_exists(std::move(new_name), std::string(table)));
  }
  if (noun != nullptr) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot rename column on a {}", noun)));
  }
  // The column keeps its position, so primary_key_column stays right. Indexes that name the column
  // as text are not touched here; retarget_index_column does that.
  columns[at].name = std::move(new_name);
  return {};
}

std::expected<void, CatalogError> Catalog::rename_table(std::string_view old_name, std::string new_name) {
  changed();
  auto n = name_to_id_.find(old_name);
  if (n == name_to_id_.end()) {
    return std::unexpected(CatalogError::not_found(fmt::format("Table '{}' not found", old_name)));
  }
  const uint64_t id = n->second;
  auto e = entries_.find(id);
  // A macro stays keyed by its upper-cased name, as create_macro keys it:
  // under the name as written it could no longer be found by its callers,
  // and a new macro of the same name would not collide with it.
  const bool is_macro = e != entries_.end() && e->second.kind() == CatalogEntryKind::Macro;
  // Renaming the macro keyed ADDONE to addTwo maps ADDTWO while the entry itself shows addTwo. A
  // change of case alone gives the same key and is refused as already existing.
  std::string new_key = is_macro ? to_upper_full(new_name) : new_name;
  if (name_to_id_.contains(new_key)) {
    return std::unexpected(CatalogError::already_exists(fmt::format("Table '{}' already exists", new_name)));
  }
  if (e == entries_.end()) return std::unexpected(CatalogError::not_found("Table not found"));
  if (e->second.kind() == CatalogEntryKind::VectorIndex) {
    return std::unexpected(CatalogError::invalid_operation("Use rename method for vector indexes"));
  }
  e->second.set_name(std::move(new_name));
  // The old mapping goes only after the last test that can fail, so a refused rename leaves the
  // entry reachable under its old name. The id does not change, so references by id remain valid.
  name_to_id_.erase(n);
  name_to_id_.insert_or_assign(std::move(new_key), id);
  return {};
}

std::expected<void, CatalogError> Catalog::create_index(std::string_view table, std::string index_name,
                                                        IndexType type, std::string_view column) {
  changed();
  auto entry = lookup_table(table);
  if (!entry) return std::unexpected(entry.error());
  NodeTableEntry* node = (*entry)->get_if<NodeTableEntry>();
  if (node == nullptr) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Table '{}' is not a node table", table)));
  }
  if (find_column(node->columns, column) == node->columns.size()) {
    return std::unexpected(CatalogError::column_not_found(std::string(column), std::string(table)));
  }
  // The bounds test comes first so that a position outside the columns is never used as an index;
  // for such a table the request is refused.
  const bool is_pk =
      node->primary_key_column < node->columns.size() && node->columns[node->primary_key_column].name == column;
  if (!is_pk) {
    return std::unexpected(CatalogError::invalid_operation(
        fmt::format("Cannot create index on non-PK column '{}'. Only PK columns are supported.", column)));
  }
  // Type and name are set together here and cleared together in drop_index, so they describe one
  // index or none.
  node->index_type = type;
  node->index_name = std::move(index_name);
  return {};
}

std::expected<void, CatalogError> Catalog::drop_index(std::string_view table, std::string_view index_name) {
  changed();
  auto entry = lookup_table(table);
  if (!entry) return std::unexpected(entry.error());
  NodeTableEntry* node = (*entry)->get_if<NodeTableEntry>();
  if (node == nullptr) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("Table '{}' is not a node table", table)));
  }
  // The name is optional, so its presence is tested before it is read; a table without a recorded
  // index answers NotFound.
  if (!node->index_name || *node->index_name != index_name) {
    return std::unexpected(
        CatalogError::not_found(fmt::format("Index '{}' not found on table '{}'", index_name, table)));
  }
  node->index_type.reset();
  node->index_name.reset();
  return {};
}

std::expected<void, CatalogError> Catalog::register_fts_index(std::string name, std::string table_name,
                                                              std::string column_name) {
  changed();
  // Only other full-text registrations are tested, so the name may equal that of a table or vector
  // index.
  if (fts_indexes_.contains(name)) {
    return std::unexpected(CatalogError::invalid_operation(fmt::format("FTS index '{}' already exists", name)));
  }
  std::string key = name;
  fts_indexes_.emplace(std::move(key), FtsIndexEntry{std::move(name), std::move(table_name), std::move(column_name)});
  return {};
}

std::expected<void, CatalogError> Catalog::create_projected_graph(ProjectedGraphInfo info) {
  changed();
  // Graphs named Social and SOCIAL share the key social, so the second is refused. The key is
  // derived before info is moved into the map, and the info keeps the name as written.
  std::string key = to_lower_full(info.name);
  if (projected_graphs_.contains(key)) {
    return std::unexpected(
        CatalogError::already_exists(fmt::format("Projected graph '{}' already exists", info.name)));
  }
  projected_graphs_.emplace(std::move(key), std::move(info));
  ++version_;
  return {};
}

std::expected<void, CatalogError> Catalog::drop_projected_graph(std::string_view name) {
  changed();
  // Folded the same way as on creation, so any casing of the name finds the graph.
  auto g = projected_graphs_.find(to_lower_full(name));
  if (g == projected_graphs_.end()) {
    return std::unexpected(CatalogError::not_found(fmt::format("Projected graph '{}' not found", name)));
  }
  projected_graphs_.erase(g);
  ++version_;
  return {};
}

}  // namespace tolv
