// CREATE INDEX, DROP INDEX, CREATE VECTOR INDEX and CREATE FTS INDEX.
#include <fmt/format.h>

#include <array>
#include <limits>
#include <mutex>

#include "core/binder/schema/bind_schema.h"
#include "core/binder/schema/fts_tables.h"
#include "core/binder/schema/type_names.h"
#include "core/common/text/unicode.h"

namespace tolv::binder {

namespace {


// An entry without a column list has no columns, so the caller reports the column as not found.
// Names are compared exactly: "Age" does not match "age". A true result also tells the caller that
// entry.columns() is not null.
bool has_column(const CatalogEntry& entry, std::string_view column) {
  const auto* columns = entry.columns();
  if (columns == nullptr) return false;
  for (const CatalogColumn& c : *columns) {
    if (c.name == column) return true;
  }
  return false;
}

BindError column_not_found(std::string_view column, std::string_view table) {
  return BindError::message(fmt::format("Column '{}' not found in table '{}'", column, table));
}

// The vector index stores its dimension count in 32 bits.
constexpr std::uint64_t kMaxVectorDimensions = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The checks on the text alone come first, then the table is checked in the order existence,
// column, key, kind, so a statement with several mistakes reports the earliest of these. The names
// are moved into the payload only after the last message that quotes them.
BindResult bind_schema_statement(BindState& state, Statement::CreateIndex s) {
  if (s.index_name.empty()) return std::unexpected(BindError::message("Index name cannot be empty"));
  const auto type = parse_index_type(s.index_type);
  if (!type) return std::unexpected(BindError::message(fmt::format("Unknown index type '{}'. Use ART or HASH", s.index_type)));
  {
    // The entry and key pointers lead into the shared catalog, so they are used only inside this
    // block, while the mutex is held. The payload is built afterwards from the statement alone.
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.table_name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    if (!has_column(*entry, s.column_name)) return std::unexpected(column_not_found(s.column_name, s.table_name));
    const CatalogColumn* key = nullptr;
    // Dereferencing columns() relies on has_column having returned true, which it does only for a
    // non-null list. The search stops at the first column marked as key.
    for (const CatalogColumn& c : *entry->columns()) {
      if (c.is_primary_key) {
        key = &c;
        break;
      }
    }
    // A null key means that no column is marked as primary key, and it gets the same message as a
    // wrong column. With id as the key, an index on name is refused and one on id goes on. Columns
    // that make_columns builds for a rel table are not marked, so an index on one of them is
    // refused here, before the kind test.
    if (key == nullptr || key->name != s.column_name) {
      return std::unexpected(BindError::message(fmt::format(
          "Cannot create index on non-PK column '{}'. Only PK columns are supported.", s.column_name)));
    }
    // Only node tables carry an index; the catalog refuses the rest.
    if (entry->kind() != CatalogEntryKind::NodeTable) {
      return std::unexpected(BindError::from_catalog_error(
          CatalogError::invalid_operation(fmt::format("Table '{}' is not a node table", s.table_name))));
    }
  }
  return BoundStatement{BoundStatement::CreateIndex{*type, std::move(s.index_name), std::move(s.table_name),
                                                    std::move(s.column_name)}};
}

// The index is found through its table: the node table entry has one index type and one index name
// to compare. A missing table is reported here as a converted catalog error, not as the plain
// message the CREATE arms use.
BindResult bind_schema_statement(BindState& state, Statement::DropIndex s) {
  if (s.index_name.empty()) return std::unexpected(BindError::message("Index name cannot be empty"));
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.table_name);
    if (entry == nullptr) {
      return std::unexpected(
          BindError::from_catalog_error(CatalogError::not_found(fmt::format("Table '{}' not found", s.table_name))));
    }
    // A null result means an entry of another kind, so this one call both tests the kind and gives
    // access to the index fields.
    const auto* node = entry->get_if<NodeTableEntry>();
    if (node == nullptr) {
      return std::unexpected(BindError::from_catalog_error(
          CatalogError::invalid_operation(fmt::format("Table '{}' is not a node table", s.table_name))));
    }
    // An unset index_type means the table has no index, and the name is then not compared. Having
    // no index and having one of another name give the same error.
    if (!node->index_type || node->index_name != s.index_name) {
      return std::unexpected(BindError::from_catalog_error(CatalogError::not_found(
          fmt::format("Index '{}' not found on table '{}'", s.index_name, s.table_name))));
    }
  }
  return BoundStatement{BoundStatement::DropIndex{std::move(s.index_name), std::move(s.table_name)}};
}

BindResult bind_schema_statement(BindState& state, Statement::CreateVectorIndex s) {
  if (s.index_name.empty()) return std::unexpected(BindError::message("Index name cannot be empty"));
  if (s.metric.empty()) return std::unexpected(BindError::message("Metric must be specified (cosine, euclidean, l2, or dot)"));
  if (s.dimensions == 0) return std::unexpected(BindError::message("Dimensions must be greater than 0"));
  // The largest accepted count is 4294967295; 4294967296 is refused.
  if (s.dimensions > kMaxVectorDimensions) {
    return std::unexpected(BindError::message(fmt::format("Dimensions must be at most {}", kMaxVectorDimensions)));
  }
  bool name_taken = false;
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.table_name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    if (!has_column(*entry, s.column_name)) return std::unexpected(column_not_found(s.column_name, s.table_name));
    // Read here because the mutex is held, but reported only after the metric check, so an unknown
    // metric is the error seen when both are wrong. The lookup goes through the catalog entries,
    // so a table that already has this name blocks the index too.
    name_taken = shared.catalog.get_entry(s.index_name) != nullptr;
  }
  // The lower-cased copy serves the comparison and the error text, so "Cosine" passes. The payload
  // below takes s.metric as it was written, so code reading it cannot count on lower case.
  const std::string metric = to_lower_full(s.metric);
  if (metric != "cosine" && metric != "euclidean" && metric != "l2" && metric != "dot") {
    return std::unexpected(
        BindError::message(fmt::format("Unknown metric '{}'. Supported: cosine, euclidean, l2, dot", metric)));
  }
  if (name_taken) return std::unexpected(BindError::message(fmt::format("Vector index '{}' already exists", s.index_name)));
  return BoundStatement{BoundStatement::CreateVectorIndex{std::move(s.index_name), std::move(s.table_name),
                                                          std::move(s.column_name), std::move(s.metric),
                                                          s.dimensions}};
}

BindResult bind_schema_statement(BindState& state, Statement::CreateFtsIndex s) {
  // Derived while s.index_name is still intact, since it is moved into the payload at the end.
  // Index "notes" gives fts_notes_docs, fts_notes_terms and fts_notes_appears_in.
  FtsTableNames names = fts_table_names(s.index_name);
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const Catalog& catalog = shared.catalog;
    const CatalogEntry* entry = catalog.get_entry(s.table_name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    if (!has_column(*entry, s.column_name)) return std::unexpected(column_not_found(s.column_name, s.table_name));
    // Every name is checked before anything is made, so execution either
    // makes all four changes or none.
    const bool registered = catalog.fts_indexes().contains(s.index_name);
    if (registered && !s.if_not_exists) {
      const CatalogError taken =
          CatalogError::invalid_operation(fmt::format("FTS index '{}' already exists", s.index_name));
      return std::unexpected(BindError::message(fmt::format("Failed to register FTS index: {}", taken.to_string())));
    }
    // A registered index gets this far only with IF NOT EXISTS; its own tables may well exist, and
    // testing them would refuse a statement that is meant to pass. For a new index one clash is
    // enough, tested in the order docs, terms, postings.
    if (!registered) {
      for (const std::string* table : {&names.docs, &names.terms, &names.postings}) {
        if (catalog.get_entry(*table) != nullptr) {
          return std::unexpected(BindError::message(fmt::format("Table '{}' already exists", *table)));
        }
      }
    }
  }
  return BoundStatement{BoundStatement::CreateFtsIndex{std::move(s.index_name), std::move(s.table_name),
                                                       std::move(s.column_name), std::move(names.docs),
                                                       std::move(names.terms), std::move(names.postings),
                                                       s.if_not_exists}};
}

}  // namespace tolv::binder
