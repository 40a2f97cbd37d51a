// CREATE SEQUENCE, CREATE MACRO, CREATE TYPE, COMMENT ON TABLE and ANALYZE.
#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "core/binder/schema/bind_schema.h"
#include "core/binder/schema/type_names.h"

namespace tolv::binder {

namespace {


}  // namespace

BindResult bind_schema_statement(BindState&, Statement::CreateSequence s) {
  // The sign of the increment picks the defaults. With nothing given, the sequence starts at 1 and
  // ranges from 1 to the largest 64-bit value. INCREMENT -2 with MINVALUE -10 starts at -1 and
  // ranges from -10 to -1.
  const std::int64_t increment = s.increment.value_or(1);
  if (increment == 0) return std::unexpected(BindError::message("INCREMENT must not be zero"));
  const bool ascending = increment > 0;
  const std::int64_t start = s.start_with.value_or(ascending ? 1 : -1);
  const std::int64_t min = s.min_value.value_or(ascending ? 1 : std::numeric_limits<std::int64_t>::min());
  const std::int64_t max = s.max_value.value_or(ascending ? std::numeric_limits<std::int64_t>::max() : -1);
  // The defaults take part in this test: an ascending sequence given only MAXVALUE 0 has minimum 1
  // and is refused. It must precede the start test, whose message presumes a range that is not
  // empty.
  if (min > max) {
    return std::unexpected(BindError::message(fmt::format("MINVALUE ({}) cannot be greater than MAXVALUE ({})", min, max)));
  }
  if (start < min || start > max) {
    return std::unexpected(
        BindError::message(fmt::format("START WITH ({}) must be between MINVALUE ({}) and MAXVALUE ({})", start, min, max)));
  }
  return BoundStatement{BoundStatement::CreateSequence{std::move(s.name), start, increment, min, max,
                                                       s.if_not_exists, s.or_replace, s.cycle.value_or(false)}};
}

BindResult bind_schema_statement(BindState&, Statement::CreateMacro s) {
  std::vector<std::pair<std::string, std::string>> defaults;
  defaults.reserve(s.default_args.size());
  // The names are moved out of the statement while the values are turned into text, so
  // s.default_args must not be read after this loop. The order of the defaults is kept.
  for (auto& [name, value] : s.default_args) defaults.emplace_back(std::move(name), value.debug_string());
  return BoundStatement{BoundStatement::CreateMacro{std::move(s.name), std::move(s.positional_args),
                                                    std::move(defaults), s.expression->debug_string()}};
}

BindResult bind_schema_statement(BindState&, Statement::CreateType s) {
  // Parsing serves only as a check and its result is dropped; the payload carries the type text as
  // written.
  if (auto type = parse_type_name(s.type_name); !type) return std::unexpected(std::move(type.error()));
  return BoundStatement{BoundStatement::CreateType{std::move(s.name), std::move(s.type_name)}};
}

BindResult bind_schema_statement(BindState& state, Statement::CommentOnTable s) {
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    if (shared.catalog.get_entry(s.table_name) == nullptr) {
      return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    }
  }
  // The statement itself is the payload, so it is moved whole once the table is known to exist.
  return BoundStatement{std::move(s)};
}

BindResult bind_schema_statement(BindState& state, Statement::Analyze s) {
  std::vector<std::uint64_t> ids;
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const Catalog& catalog = shared.catalog;
    // A named table is taken whatever its kind; without a name only node and rel tables are
    // collected, in the order of the catalog's entries. A catalog with neither gives an empty id
    // list, which is not an error.
    if (s.table_name) {
      const auto it = catalog.name_to_id().find(*s.table_name);
      if (it == catalog.name_to_id().end()) {
        return std::unexpected(BindError::message(fmt::format("Table '{}' not found", *s.table_name)));
      }
      ids.push_back(it->second);
    } else {
      for (const auto& [id, entry] : catalog.entries()) {
        const auto kind = entry.kind();
        if (kind == CatalogEntryKind::NodeTable || kind == CatalogEntryKind::RelTable) ids.push_back(id);
      }
    }
  }
  return BoundStatement{BoundStatement::Analyze{std::move(ids), std::move(s.table_name)}};
}

}  // namespace tolv::binder
