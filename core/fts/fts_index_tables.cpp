/*
 * Fixes the column layouts given to newly created index tables, and resolves a column name to its
 * position by linear search.
 */
#include "core/fts/fts_index_tables.h"

#include "core/common/types.h"

namespace tolv {
namespace {

StorageColumn column(const char* name, LogicalType type, bool primary_key = false) {
  return StorageColumn{name, primary_key, static_cast<uint8_t>(CompressionType::Uncompressed),
                       static_cast<uint8_t>(type)};
}

}  // namespace

// Order matters: the build fills these columns by position and the scoring reads the text at
// position 1.
std::vector<StorageColumn> fts_docs_columns() {
  return {column("doc_id", LogicalType::Int64, true), column("text", LogicalType::String)};
}

std::vector<StorageColumn> fts_terms_columns() {
  return {column("term_id", LogicalType::Int64, true), column("term", LogicalType::String),
          column("doc_freq", LogicalType::Int64)};
}

// Scoring reads term_freq as the first edge property, so it must stay at position 0.
std::vector<StorageColumn> fts_posting_columns() { return {column("term_freq", LogicalType::Int64)}; }

std::optional<size_t> find_column(const std::vector<StorageColumn>& columns, std::string_view name) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == name) return c;
  }
  return std::nullopt;
}

}  // namespace tolv
