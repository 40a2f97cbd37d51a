/*
 * Derives the names of the three tables behind a full-text index and lays out their columns.
 * Binding and execution both depend on these names, so they must come from the same function.
 */
#include "core/binder/schema/fts_tables.h"

#include <fmt/format.h>

namespace tolv::binder {

namespace {

// Sets only the name, type and key flag; every other field keeps its CatalogColumn default.
CatalogColumn column(std::string name, LogicalType type, bool primary_key) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = primary_key;
  return c;
}

}  // namespace

FtsTableNames fts_table_names(std::string_view index_name) {
  return {fmt::format("fts_{}_docs", index_name), fmt::format("fts_{}_terms", index_name),
          fmt::format("fts_{}_appears_in", index_name)};
}

std::vector<CatalogColumn> fts_docs_columns() {
  return {column("doc_id", LogicalType::Int64, true), column("text", LogicalType::String, false)};
}

std::vector<CatalogColumn> fts_terms_columns() {
  return {column("term_id", LogicalType::Int64, true), column("term", LogicalType::String, false),
          column("doc_freq", LogicalType::Int64, false)};
}

std::vector<CatalogColumn> fts_postings_columns() { return {column("term_freq", LogicalType::Int64, false)}; }

}  // namespace tolv::binder
