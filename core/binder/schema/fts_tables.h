// The three catalog tables that hold one full-text index: a node table of
// documents, a node table of terms and a rel table from terms to documents.
// Binding checks their names; execution creates them from these columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_entry.h"

namespace tolv::binder {

struct FtsTableNames {
  std::string docs;      // "fts_{index}_docs"
  std::string terms;     // "fts_{index}_terms"
  std::string postings;  // "fts_{index}_appears_in"
};

FtsTableNames fts_table_names(std::string_view index_name);

// doc_id INT64 (primary key), text STRING.
std::vector<CatalogColumn> fts_docs_columns();
// term_id INT64 (primary key), term STRING, doc_freq INT64.
std::vector<CatalogColumn> fts_terms_columns();
// term_freq INT64.
std::vector<CatalogColumn> fts_postings_columns();

}  // namespace tolv::binder
