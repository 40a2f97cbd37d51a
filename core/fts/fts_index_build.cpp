#include "core/fts/fts_index_build.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/fts/term_pipeline.h"

namespace tolv {
namespace {

ExecutionError table_not_found(std::string_view name) {
  return ExecutionError::execution(fmt::format("Table '{}' not found", name));
}

struct QueuedPosting {
  int64_t term_id;
  uint64_t doc_id;
  int64_t term_freq;
};

// The ids the catalog holds for the index tables the registry lacks.
struct IndexTableIds {
  std::optional<uint64_t> docs, terms, posting;
};

std::expected<IndexTableIds, ExecutionError> catalog_ids_for_missing_tables(const FtsIndexTables& index,
                                                                            TableRegistry& registry,
                                                                            SharedCatalog& catalog) {
  IndexTableIds ids;
  const bool need_docs = !registry.node_table_id(index.docs_table);
  const bool need_terms = !registry.node_table_id(index.terms_table);
  const bool need_posting = !registry.rel_table_id(index.posting_table);
  if (!need_docs && !need_terms && !need_posting) return ids;
  std::lock_guard lock(catalog.mutex);
  auto node_id = [&](std::string_view name) -> std::expected<uint64_t, ExecutionError> {
    const CatalogEntry* entry = catalog.catalog.get_entry(name);
    if (!entry || entry->kind() != CatalogEntryKind::NodeTable) return std::unexpected(table_not_found(name));
    return entry->id();
  };
  if (need_docs) {
    auto id = node_id(index.docs_table);
    if (!id) return std::unexpected(id.error());
    ids.docs = *id;
  }
  if (need_terms) {
    auto id = node_id(index.terms_table);
    if (!id) return std::unexpected(id.error());
    ids.terms = *id;
  }
  if (need_posting) {
    const CatalogEntry* entry = catalog.catalog.get_entry(index.posting_table);
    if (!entry || entry->kind() != CatalogEntryKind::RelTable) {
      return std::unexpected(table_not_found(index.posting_table));
    }
    ids.posting = entry->id();
  }
  return ids;
}

DataChunk message_chunk(std::string message) {
  const Value value = Value::string(std::move(message));
  // values_to_arrow has no length limit on text, so a long index name
  // needs no special case.
  DataChunk chunk({values_to_arrow(std::span(&value, 1))}, {PhysicalType::String});
  chunk.set_field_names({"result"});
  return chunk;
}

}  // namespace

std::expected<std::vector<DataChunk>, ExecutionError> build_fts_index(const FtsIndexTables& index,
                                                                      TableRegistry& registry,
                                                                      SharedCatalog& catalog, FtsTermCache& cache) {
  // Steps 1-3: the source rows' texts, copied under the source's read lock.
  std::vector<std::vector<Value>> doc_rows;
  {
    auto source = registry.node_table_by_name(index.table_name);
    if (!source) return std::unexpected(table_not_found(index.table_name));
    const std::optional<size_t> column = find_column((*source)->columns(), index.column_name);
    if (!column) {
      return std::unexpected(ExecutionError::execution(
          fmt::format("Column '{}' not found in '{}'", index.column_name, index.table_name)));
    }
    const uint64_t n = (*source)->num_rows();
    doc_rows.reserve(n);
    for (uint64_t r = 0; r < n; ++r) {
      const Value* v = (*source)->value_at(r, *column);
      std::string text = v && v->kind() == ValueKind::String ? v->as_string() : std::string();
      doc_rows.push_back({Value::int64(static_cast<int64_t>(r)), Value::string(std::move(text))});
    }
  }

  // No catch-up of this index may write between the build's inserts.
  auto serial = cache.lock_catch_up();

  // Step 4: the documents and terms tables (the posting table's id is
  // checked now too, so a missing catalog entry fails before any change).
  auto ids = catalog_ids_for_missing_tables(index, registry, catalog);
  if (!ids) return std::unexpected(ids.error());
  if (ids->docs && !registry.node_table_id(index.docs_table)) {
    registry.create_node_table(*ids->docs, std::string(index.docs_table), fts_docs_columns());
  }
  if (ids->terms && !registry.node_table_id(index.terms_table)) {
    registry.create_node_table(*ids->terms, std::string(index.terms_table), fts_terms_columns());
  }

  // Step 5: terms and postings, all in memory before anything is written.
  std::deque<std::string> term_texts;  // by term_id; a deque keeps the map's views valid
  std::vector<int64_t> doc_freqs;
  absl::flat_hash_map<std::string_view, int64_t> term_ids;
  std::vector<QueuedPosting> postings;
  DocumentTerms document;
  for (uint64_t r = 0; r < doc_rows.size(); ++r) {
    document.assign(doc_rows[r][1].as_string());
    for (const DocumentTerms::Count& c : document.counts()) {
      auto it = term_ids.find(c.term);
      if (it == term_ids.end()) {
        const auto id = static_cast<int64_t>(term_texts.size());
        term_texts.emplace_back(c.term);
        doc_freqs.push_back(0);
        it = term_ids.emplace(std::string_view(term_texts.back()), id).first;
      }
      ++doc_freqs[static_cast<size_t>(it->second)];
      postings.push_back(QueuedPosting{it->second, r, c.count});
    }
  }

  // Step 6: documents, in doc_id order.
  uint64_t docs_id = 0;
  {
    auto docs = registry.node_table_by_name_mut(index.docs_table);
    if (!docs) return std::unexpected(table_not_found(index.docs_table));
    docs_id = (*docs)->table_id();
    for (std::vector<Value>& row : doc_rows) {
      if (auto ok = (*docs)->insert_row(std::move(row), false, 0); !ok) {
        return std::unexpected(ExecutionError::from_storage_error(ok.error()));
      }
    }
  }
  doc_rows = {};

  // Step 7: terms, in term_id order; their map goes into the cache when
  // the table held nothing else.
  uint64_t terms_id = 0;
  {
    auto terms = registry.node_table_by_name_mut(index.terms_table);
    if (!terms) return std::unexpected(table_not_found(index.terms_table));
    terms_id = (*terms)->table_id();
    const bool was_empty = (*terms)->num_rows() == 0;
    FtsTermMap map;
    if (was_empty) map.terms.reserve(term_texts.size());
    for (size_t t = 0; t < term_texts.size(); ++t) {
      const auto id = static_cast<int64_t>(t);
      auto row = (*terms)->insert_row({Value::int64(id), Value::string(term_texts[t]), Value::int64(doc_freqs[t])},
                                      false, 0);
      if (!row) return std::unexpected(ExecutionError::from_storage_error(row.error()));
      if (was_empty) map.put(term_texts[t], FtsTermInfo{id, doc_freqs[t], *row});
    }
    if (was_empty) cache.store(**terms, std::move(map));
  }
  term_ids.clear();
  term_texts.clear();

  // Steps 8-9: the posting table, then the edges in queue order.
  if (ids->posting && !registry.rel_table_id(index.posting_table)) {
    registry.create_rel_table(*ids->posting, std::string(index.posting_table), terms_id, docs_id,
                              fts_posting_columns());
  }
  {
    auto posting = registry.rel_table_by_name_mut(index.posting_table);
    if (!posting) return std::unexpected(table_not_found(index.posting_table));
    for (const QueuedPosting& p : postings) {
      auto ok = (*posting)->insert_edge(static_cast<uint64_t>(p.term_id), p.doc_id, {Value::int64(p.term_freq)});
      if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }

  std::vector<DataChunk> result;
  result.push_back(message_chunk(fmt::format("FTS index '{}' built successfully.", index.index_name)));
  return result;
}

}  // namespace tolv
