// The tables of one full-text index, as the index build and the scoring
// name them, and the columns the build gives the tables it creates.
//
// Per index (names chosen by the binder, conventionally "fts_{}_docs",
// "fts_{}_terms" and "fts_{}_appears_in"):
//   documents  node table  doc_id INT64 (primary key), text STRING
//              one row per row offset of the source table; row r has doc_id r
//   terms      node table  term_id INT64 (primary key), term STRING, doc_freq INT64
//              row t has term_id t
//   posting    rel table   terms -> documents, term_freq INT64
//              one edge per (term, document containing it)
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/storage/table/table.h"

namespace tolv {

// Names are compared byte for byte; the views must outlive the call they
// are passed to.
struct FtsIndexTables {
  std::string_view index_name;
  std::string_view table_name;   // the indexed node table
  std::string_view column_name;  // its indexed column
  std::string_view docs_table;
  std::string_view terms_table;
  std::string_view posting_table;
};

// Columns of the three tables (compression 0, uncompressed).
std::vector<StorageColumn> fts_docs_columns();
std::vector<StorageColumn> fts_terms_columns();
std::vector<StorageColumn> fts_posting_columns();

// The position of the first column named exactly `name` (byte for byte, so
// a name that differs in case is another name), or none.
std::optional<size_t> find_column(const std::vector<StorageColumn>& columns, std::string_view name);

}  // namespace tolv
