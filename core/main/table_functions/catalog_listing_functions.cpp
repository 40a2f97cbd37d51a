/*
 * Answers schema questions as table rows: what entries, columns, functions, indexes, sequences,
 * macros and table links a database holds. The make_ functions at the end wrap the static workers
 * in callables that capture the database's shared pointer, so the database lives at least as long
 * as the function object. A worker reads its arguments first, then locks the mutex of the catalog
 * or function registry, and copies what it needs into Values while the lock is held. Pointers and
 * references into the catalog must not outlive that lock, which is why rows carry text and numbers
 * only.
 */
#include "core/main/table_functions/catalog_listing_functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace tolv {

namespace {

using Args = std::span<const binder::BoundExprHandle>;
using Rows = std::expected<TableFunctionRows, ExecutionError>;

// The switch has no default, so a compiler that checks enum coverage can point here when a kind is
// added. The empty text after it is reached only by a value outside the listed kinds.
std::string_view kind_text(CatalogEntryKind kind) {
  switch (kind) {
    case CatalogEntryKind::NodeTable: return "NODE";
    case CatalogEntryKind::RelTable: return "REL";
    case CatalogEntryKind::VectorIndex: return "VECTOR_INDEX";
    case CatalogEntryKind::Sequence: return "SEQUENCE";
    case CatalogEntryKind::Foreign: return "FOREIGN";
    case CatalogEntryKind::Macro: return "MACRO";
  }
  return "";
}

// Copies the viewed characters into an owned string, so a row stays valid after the mutex is
// released and the catalog changes.
Value text(std::string_view s) { return Value::string(std::string(s)); }

// The entry named exactly `name` (bytes compared), through the name map and
// then the entry map; nullptr when either misses.
const CatalogEntry* find_entry(const Catalog& catalog, std::string_view name) {
  // Both lookups belong to one critical section: the caller must hold the catalog mutex and keep
  // it for as long as it uses the returned pointer, which points into the entry map itself.
  const auto id = catalog.name_to_id().find(name);
  if (id == catalog.name_to_id().end()) return nullptr;
  const auto entry = catalog.entries().find(id->second);
  return entry == catalog.entries().end() ? nullptr : &entry->second;
}

// Falls back to the decimal id, so a relation whose endpoint has no entry still gives a full row:
// id 7 without an entry gives "7". The caller holds the catalog mutex.
std::string entry_name_or_id(const Catalog& catalog, uint64_t id) {
  const auto entry = catalog.entries().find(id);
  return entry == catalog.entries().end() ? fmt::format("{}", id) : entry->second.name();
}

Rows show_tables(const EngineDatabase& db) {
  TableFunctionRows rows;
  // Held until the function returns, because the loop walks the live entry map.
  std::lock_guard lock(db.catalog()->mutex);
  for (const auto& [id, entry] : db.catalog()->catalog.entries()) {
    rows.push_back({text(entry.name()), text(kind_text(entry.kind()))});
  }
  return rows;
}

// Resolves the name under the same lock that covers the walk over the columns, so the column
// vector can't change in between.
Rows table_info(const EngineDatabase& db, Args args) {
  auto name = table_function_argument(args, 0);
  // A bad argument ends the call before the mutex is taken.
  if (!name) return table_function_error(std::move(name.error()));
  TableFunctionRows rows;
  std::lock_guard lock(db.catalog()->mutex);
  const CatalogEntry* entry = find_entry(db.catalog()->catalog, *name);
  if (entry == nullptr) return table_function_error(fmt::format("Table '{}' not found", *name));
  // A null pointer means the entry's kind has no columns. That is a success with no rows, unlike
  // an unknown name, which is an error.
  if (const std::vector<CatalogColumn>* columns = entry->columns()) {
    for (const CatalogColumn& column : *columns) {
      rows.push_back({text(*name), text(column.name), text(logical_type_name(column.logical_type)),
                      text(column.is_primary_key ? "NO" : "YES")});
    }
  }
  return rows;
}

// Gathers (name, kind) pairs under the registry mutex, then sorts and builds the rows after the
// inner block has released it, so the lock covers only the copying.
Rows show_functions(const EngineDatabase& db) {
  std::vector<std::pair<std::string, std::string_view>> pairs;
  {
    std::lock_guard lock(db.function_registry()->mutex);
    const FunctionRegistry& registry = db.function_registry()->registry;
    pairs.reserve(registry.scalar_functions().size() + registry.aggregate_functions().size() +
                  registry.table_functions().size());
    // The name is copied into the pair, while the kind stays a view of a string literal, which
    // lives for the whole program. Only the names therefore need protection from later registry
    // changes.
    for (const auto& [name, f] : registry.scalar_functions()) pairs.emplace_back(name, "SCALAR");
    for (const auto& [name, f] : registry.aggregate_functions()) pairs.emplace_back(name, "AGGREGATE");
    for (const auto& [name, f] : registry.table_functions()) pairs.emplace_back(name, "TABLE");
  }
  // Within one map the keys are unique, so equal names come from different
  // maps and the stable sort keeps them in map order: the listing does not
  // depend on the hash maps' iteration order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  TableFunctionRows rows;
  rows.reserve(pairs.size());
  // The pairs are not read again, so each name is moved into its row. This must stay after the
  // sort, which compares the names.
  for (auto& [name, kind] : pairs) rows.push_back({Value::string(std::move(name)), text(kind)});
  return rows;
}

// Merges two sources in one walk over the entries: an index recorded inside a node table, and a
// vector index that is an entry of its own.
Rows show_indexes(const EngineDatabase& db) {
  TableFunctionRows rows;
  std::lock_guard lock(db.catalog()->mutex);
  for (const auto& [id, entry] : db.catalog()->catalog.entries()) {
    if (const auto* node = entry.get_if<NodeTableEntry>()) {
      if (!node->index_type) continue;
      // The key position is checked against the column count before it is used as a subscript.
      // With 3 columns, position 2 names the last one, and position 3 or more gives an empty cell.
      const bool has_key = node->primary_key_column < node->columns.size();
      rows.push_back({text(node->index_name.value_or("")), text(node->name), text("ART"),
                      text(has_key ? node->columns[node->primary_key_column].name : std::string())});
    } else if (const auto* index = entry.get_if<VectorIndexEntry>()) {
      rows.push_back({text(index->name), text(index->table_name), text("HNSW"), text(index->column_name)});
    }
  }
  return rows;
}

Rows show_sequences(const EngineDatabase& db) {
  TableFunctionRows rows;
  std::lock_guard lock(db.catalog()->mutex);
  for (const auto& [id, entry] : db.catalog()->catalog.entries()) {
    if (const auto* sequence = entry.get_if<SequenceEntry>()) {
      rows.push_back({text(sequence->name), Value::int64(sequence->curr_val)});
    }
  }
  return rows;
}

// Gives one row per macro, including a macro without default arguments, whose second cell is then
// empty.
Rows show_macros(const EngineDatabase& db) {
  TableFunctionRows rows;
  std::lock_guard lock(db.catalog()->mutex);
  for (const auto& [id, entry] : db.catalog()->catalog.entries()) {
    const auto* macro = entry.get_if<ScalarMacroEntry>();
    if (macro == nullptr) continue;
    std::string defaults;
    for (const auto& [parameter, value] : macro->default_args) {
      // The separator goes before each item but the first, told by the text still being empty.
      // Defaults a=1 and b=2 grow as "a=1", then "a=1, b=2".
      if (!defaults.empty()) defaults += ", ";
      fmt::format_to(std::back_inserter(defaults), "{}={}", parameter, value);
    }
    rows.push_back({text(macro->name), Value::string(std::move(defaults))});
  }
  return rows;
}

// Tries the entry as a rel table, then as a node table. Any other kind falls through to the same
// error as a missing name.
Rows show_connection(const EngineDatabase& db, Args args) {
  auto name = table_function_argument(args, 0);
  if (!name) return table_function_error(std::move(name.error()));
  std::lock_guard lock(db.catalog()->mutex);
  const Catalog& catalog = db.catalog()->catalog;
  const CatalogEntry* entry = find_entry(catalog, *name);
  if (entry != nullptr) {
    if (const auto* rel = entry->get_if<RelTableEntry>()) {
      // The endpoints are stored as ids, so their names are looked up now, under the lock already
      // held.
      return TableFunctionRows{{text(rel->name), Value::string(entry_name_or_id(catalog, rel->src_table_id)),
                                Value::string(entry_name_or_id(catalog, rel->dst_table_id))}};
    }
    if (const auto* node = entry->get_if<NodeTableEntry>()) {
      // The third cell is Null to keep the row as wide as the one for a rel table.
      return TableFunctionRows{{text(node->name), text("NODE"), Value::null()}};
    }
  }
  return table_function_error(fmt::format("Table '{}' not found", *name));
}

}  // namespace

// Builds the CallableTableFunction directly because it takes a list of names; the other functions
// here have one name each and go through make_table_function.
std::shared_ptr<const BuiltinTableFunction> make_show_tables(std::shared_ptr<EngineDatabase> db) {
  return std::make_shared<CallableTableFunction>(
      std::vector<std::string>{"show_tables", "show tables", "list_tables", "list tables", "tables"},
      [db](Args) { return show_tables(*db); });
}

std::shared_ptr<const BuiltinTableFunction> make_table_info(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("table_info", [db](Args args) { return table_info(*db, args); });
}

std::shared_ptr<const BuiltinTableFunction> make_show_functions(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_functions", [db](Args) { return show_functions(*db); });
}

std::shared_ptr<const BuiltinTableFunction> make_show_indexes(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_indexes", [db](Args) { return show_indexes(*db); });
}

std::shared_ptr<const BuiltinTableFunction> make_show_sequences(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_sequences", [db](Args) { return show_sequences(*db); });
}

std::shared_ptr<const BuiltinTableFunction> make_show_macros(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_macros", [db](Args) { return show_macros(*db); });
}

std::shared_ptr<const BuiltinTableFunction> make_show_connection(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_connection", [db](Args args) { return show_connection(*db, args); });
}

}  // namespace tolv
