// CREATE NODE TABLE, CREATE REL TABLE, DROP TABLE and ALTER TABLE.
#include <fmt/format.h>

#include <mutex>

#include "core/binder/schema/bind_schema.h"
#include "core/binder/schema/type_names.h"
#include "core/common/column_type.h"
#include "core/common/text/ascii_case.h"

namespace tolv::binder {

namespace {


// The catalog columns of the definitions, in order; parse failures first.
std::expected<std::vector<CatalogColumn>, BindError> make_columns(std::vector<ast::ColumnDefinition>& definitions,
                                                                  const std::string* primary_key) {
  // The first bad definition ends the work, and within one definition the type is checked before
  // the compression. Names are moved out of the definitions as it goes, so the caller must not
  // read them afterwards, even after a failure.
  std::vector<CatalogColumn> columns;
  columns.reserve(definitions.size());
  for (ast::ColumnDefinition& def : definitions) {
    auto type = parse_type_name(def.type_name);
    if (!type) return std::unexpected(std::move(type.error()));
    auto compression = parse_compression_type(def.compression);
    if (!compression) return std::unexpected(std::move(compression.error()));
    CatalogColumn column;
    // Has to run before the name is moved on the next line. A null primary_key, as passed for rel
    // tables, marks no column. The comparison is exact: PRIMARY KEY id does not mark a column
    // called ID.
    column.is_primary_key = primary_key != nullptr && def.name == *primary_key;
    column.name = std::move(def.name);
    column.logical_type = *type;
    column.compression = *compression;
    column.declared_type = nested_type_text(*type, def.type_name);
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace

BindResult bind_schema_statement(BindState& state, Statement::CreateNodeTable s) {
  if (s.name.empty()) return std::unexpected(BindError::message("Table name cannot be empty"));
  if (s.columns.empty()) return std::unexpected(BindError::message("Table must have at least one column"));
  // Runs before the mutex is taken, because it needs only the statement. Errors in the definitions
  // are therefore reported ahead of a table name that is already in use.
  auto columns = make_columns(s.columns, &s.primary_key);
  if (!columns) return std::unexpected(std::move(columns.error()));
  bool has_key = false;
  // make_columns marks a column only when its name equals s.primary_key, so no mark at all means
  // the key names no listed column.
  for (const CatalogColumn& c : *columns) has_key = has_key || c.is_primary_key;
  if (!has_key) {
    return std::unexpected(BindError::message(fmt::format("Primary key column '{}' not found in columns", s.primary_key)));
  }
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    if (shared.catalog.get_entry(s.name) != nullptr) {
      return std::unexpected(BindError::message(fmt::format("Table '{}' already exists", s.name)));
    }
  }
  return BoundStatement{
      BoundStatement::CreateNodeTable{std::move(s.name), std::move(*columns), std::move(s.primary_key)}};
}

// The catalog is visited twice, with the column definitions parsed in between, so the errors come
// in the order endpoints, types, name taken. The mutex is free during the parsing, and the catalog
// may change between the two visits. The payload holds both the names and the ids of the
// endpoints.
BindResult bind_schema_statement(BindState& state, Statement::CreateRelTable s) {
  if (s.name.empty()) return std::unexpected(BindError::message("Table name cannot be empty"));
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    // Endpoints must be node tables: a rel table between other entries
    // would hold ids that name no node.
    auto endpoint = [&](const std::string& name, std::string_view missing) -> std::expected<std::uint64_t, BindError> {
      const CatalogEntry* entry = shared.catalog.get_entry(name);
      if (entry == nullptr) return std::unexpected(BindError::message(fmt::format(fmt::runtime(missing), name)));
      if (entry->kind() != CatalogEntryKind::NodeTable) {
        return std::unexpected(BindError::message(fmt::format("'{}' is not a node table", name)));
      }
      return entry->id();
    };
    // The source is checked first, so when both are missing only the source is reported. Both
    // names may be the same table, in which case src and dst are equal.
    auto from = endpoint(s.from, "Source table '{}' not found");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = endpoint(s.to, "Destination table '{}' not found");
    if (!to) return std::unexpected(std::move(to.error()));
    src = *from;
    dst = *to;
  }
  // A rel table has no primary key of its own, hence the null key name. Unlike a node table, it
  // may also have no columns.
  auto columns = make_columns(s.columns, nullptr);
  if (!columns) return std::unexpected(std::move(columns.error()));
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    if (shared.catalog.get_entry(s.name) != nullptr) {
      return std::unexpected(BindError::message(fmt::format("Rel table '{}' already exists", s.name)));
    }
  }
  return BoundStatement{BoundStatement::CreateRelTable{std::move(s.name), std::move(s.from), std::move(s.to),
                                                       std::move(*columns), src, dst}};
}

// The mutex is held to the end, since both the entry and the walk over the other entries read the
// shared catalog. Only node tables need the walk; other kinds are accepted as soon as they are
// found.
BindResult bind_schema_statement(BindState& state, Statement::DropTable s) {
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  const CatalogEntry* entry = shared.catalog.get_entry(s.name);
  if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.name)));
  if (entry->kind() == CatalogEntryKind::NodeTable) {
    // A rel table keeps the node table's id: dropping it would leave the
    // rel table's edges pointing at nothing.
    const std::uint64_t id = entry->id();
    for (const auto& [rel_id, other] : shared.catalog.entries()) {
      const auto* rel = other.get_if<RelTableEntry>();
      // Either end is enough. With node table id 3, a rel table from 3 to 7 blocks the drop, and
      // so does one from 7 to 3 or from 3 to 3. The first such table met is the one named in the
      // error, so several may have to be dropped in turn.
      if (rel != nullptr && (rel->src_table_id == id || rel->dst_table_id == id)) {
        return std::unexpected(
            BindError::message(fmt::format("Cannot drop node table '{}': rel table '{}' references it", s.name, rel->name)));
      }
    }
  }
  return BoundStatement{BoundStatement::DropTable{std::move(s.name)}};
}

BindResult bind_schema_statement(BindState& state, Statement::AlterTable s) {
  // The names are copied out under the mutex so that the checks below can run without it. An entry
  // without a column list leaves this empty, and then dropping or renaming a column fails as not
  // found.
  std::vector<std::string> column_names;
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.table_name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    if (const auto* columns = entry->columns()) {
      for (const CatalogColumn& c : *columns) column_names.push_back(c.name);
    }
  }
  // Unlike the exact comparison used for the index statements, "AGE" finds a column called "Age"
  // here.
  auto has_column = [&](std::string_view name) {
    for (const std::string& c : column_names) {
      if (equal_ignoring_ascii_case(c, name)) return true;
    }
    return false;
  };
  auto not_found = [&](const std::string& name) {
    return std::unexpected(BindError::message(fmt::format("Column '{}' not found in table '{}'", name, s.table_name)));
  };
  // Filled only for ADD COLUMN. The other actions leave it empty, and those not named below pass
  // through with no check beyond the table's existence.
  std::optional<CatalogColumn> new_column;
  if (const auto* add = s.action.as<ast::AlterAction::AddColumn>()) {
    auto type = parse_type_name(add->type_name);
    if (!type) return std::unexpected(std::move(type.error()));
    new_column.emplace();
    // Copied and not moved, because the action itself also travels in the payload and has to stay
    // whole.
    new_column->name = add->name;
    new_column->logical_type = *type;
    new_column->declared_type = nested_type_text(*type, add->type_name);
  } else if (const auto* drop = s.action.as<ast::AlterAction::DropColumn>()) {
    if (!has_column(drop->name)) return not_found(drop->name);
  } else if (const auto* rename = s.action.as<ast::AlterAction::RenameColumn>()) {
    if (!has_column(rename->old_name)) return not_found(rename->old_name);
    // The old name is tested first, so renaming a missing column to a name in use reports the
    // missing column.
    if (has_column(rename->new_name)) {
      return std::unexpected(
          BindError::message(fmt::format("Column '{}' already exists in table '{}'", rename->new_name, s.table_name)));
    }
  }
  return BoundStatement{BoundStatement::AlterTable{std::move(s.table_name), std::move(s.action), std::move(new_column)}};
}

}  // namespace tolv::binder
