#include "core/fts/fts_index_build.h"

#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <arrow/array/array_binary.h>
#include <arrow/builder.h>
#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/column_batch.h"
#include "core/common/ordered_pipeline.h"
#include "core/fts/term_pipeline.h"
#include "core/storage/table/node_group.h"
#include "core/storage/table/node_table.h"

namespace tolv {
namespace {

ExecutionError table_not_found(std::string_view name) {
  return ExecutionError::execution(fmt::format("Table '{}' not found", name));
}

// The texts of the source rows in batches of one node group each, ready
// for the documents table: column 0 the doc_id (the row offset), column 1
// the row's text when it is a String, else "" (deleted rows, nulls and
// other kinds alike, as `NodeTable::value_at` reads them).
class SourceTexts {
 public:
  explicit SourceTexts(const NodeTable& table, size_t column) {
    const uint64_t n = table.num_rows();
    const std::vector<NodeGroup>& groups = table.node_groups();
    for (uint64_t first = 0; first < n; first += kNodeGroupCapacity) {
      const uint64_t end = std::min<uint64_t>(first + kNodeGroupCapacity, n);
      arrow::Int64Builder ids;
      arrow::StringBuilder texts;
      if (!ids.Reserve(static_cast<int64_t>(end - first)).ok() ||
          !texts.Reserve(static_cast<int64_t>(end - first)).ok()) {
        throw std::bad_alloc();
      }
      const NodeGroup* group = first / kNodeGroupCapacity < groups.size() ? &groups[first / kNodeGroupCapacity] : nullptr;
      for (uint64_t r = first; r < end; ++r) {
        ids.UnsafeAppend(static_cast<int64_t>(r));
        if (!texts.Append(text_of(group, r, column)).ok()) throw std::bad_alloc();
      }
      ColumnBatch batch;
      batch.num_rows = static_cast<int64_t>(end - first);
      batch.columns.resize(2);
      std::shared_ptr<arrow::Array> text_array;
      if (!ids.Finish(&batch.columns[0]).ok() || !texts.Finish(&text_array).ok()) throw std::bad_alloc();
      batch.columns[1] = text_array;
      texts_.push_back(std::static_pointer_cast<arrow::StringArray>(std::move(text_array)));
      batches_.push_back(std::move(batch));
    }
  }

  uint64_t size() const { return batches_.empty() ? 0 : (batches_.size() - 1) * kNodeGroupCapacity + batches_.back().num_rows; }
  std::string_view text(uint64_t row) const {
    return texts_[row / kNodeGroupCapacity]->GetView(static_cast<int64_t>(row % kNodeGroupCapacity));
  }
  std::span<const ColumnBatch> batches() const { return batches_; }

 private:
  // Cell `column` of row `r` read as value_at reads it, without a value in
  // between for a typed text chunk.
  std::string_view text_of(const NodeGroup* group, uint64_t r, size_t column) {
    if (group == nullptr || r < group->start_row() || column >= group->chunks().size()) return {};
    const ColumnChunk& chunk = group->chunks()[column];
    const uint64_t pos = r - group->start_row();
    if (group->is_deleted(pos) || pos >= chunk.size()) return {};
    if (chunk.typed() && chunk.kind() == ValueKind::String) {
      return chunk.is_null(pos) ? std::string_view() : chunk.bytes_at(pos);
    }
    const Value v = chunk.value(pos);
    if (v.kind() != ValueKind::String) return {};
    scratch_ = v.as_string();
    return scratch_;
  }

  std::vector<ColumnBatch> batches_;
  std::vector<std::shared_ptr<arrow::StringArray>> texts_;
  std::string scratch_;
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

// The distinct terms of a run of documents with their counts, each
// document's in first-occurrence order: the texts side by side in `text`,
// term i at [ends[i-1], ends[i]).
struct BlockTerms {
  uint64_t first_doc = 0;
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<int64_t> counts;
  std::vector<std::size_t> doc_ends;  // per document: one past its last term
};

constexpr uint64_t kDocsPerBlock = 512;

DataChunk message_chunk(std::string message) {
  const Value value = Value::string(std::move(message));
  // values_to_arrow has no length limit on text, so a long index name
  // needs no special case.
  DataChunk chunk({values_to_arrow(std::span(&value, 1))}, {PhysicalType::String});
  chunk.set_field_names({"result"});
  return chunk;
}

// The terms and postings of the documents, all in memory before anything
// is written.
struct IndexTerms {
  std::deque<std::string> term_texts;  // by term_id; a deque keeps the map's views valid
  std::vector<int64_t> doc_freqs;
  absl::flat_hash_map<std::string_view, int64_t> term_ids;
  // The posting edges in queue order, column by column.
  std::vector<uint64_t> posting_src, posting_dst;
  arrow::Int64Builder posting_freqs;

  // Takes the terms of a block, the next in document order: a term seen
  // first gets the next id.
  void add(const BlockTerms& block) {
    std::size_t term = 0, start = 0;
    for (std::size_t d = 0; d < block.doc_ends.size(); ++d) {
      const uint64_t r = block.first_doc + d;
      for (; term < block.doc_ends[d]; start = block.ends[term++]) {
        const std::string_view text(block.text.data() + start, block.ends[term] - start);
        auto it = term_ids.find(text);
        if (it == term_ids.end()) {
          const auto id = static_cast<int64_t>(term_texts.size());
          term_texts.emplace_back(text);
          doc_freqs.push_back(0);
          it = term_ids.emplace(std::string_view(term_texts.back()), id).first;
        }
        ++doc_freqs[static_cast<size_t>(it->second)];
        posting_src.push_back(static_cast<uint64_t>(it->second));
        posting_dst.push_back(r);
        if (!posting_freqs.Append(block.counts[term]).ok()) throw std::bad_alloc();
      }
    }
  }
};

// The distinct terms of the documents of the block that starts at `first`.
BlockTerms block_terms(const SourceTexts& docs_in, uint64_t first, uint64_t doc_count) {
  thread_local DocumentTerms document;
  BlockTerms block;
  block.first_doc = first;
  const uint64_t end = std::min<uint64_t>(first + kDocsPerBlock, doc_count);
  for (uint64_t r = first; r < end; ++r) {
    document.assign(docs_in.text(r));
    for (const DocumentTerms::Count& c : document.counts()) {
      block.text.append(c.term);
      block.ends.push_back(block.text.size());
      block.counts.push_back(c.count);
    }
    block.doc_ends.push_back(block.ends.size());
  }
  return block;
}

// Documents are split into terms in blocks on the worker pool; ids are
// handed out block after block in document order, so they are the same
// with or without a pool. False when a stop request ended the split.
bool collect_terms(const SourceTexts& docs_in, WorkerPool* pool, const Interrupt* interrupt, IndexTerms& terms) {
  const uint64_t doc_count = docs_in.size();
  uint64_t next_block = 0;
  bool stopped = false;
  run_ordered_pipeline<uint64_t>(
      pool, 16,
      [&]() -> std::optional<uint64_t> {
        if (next_block >= doc_count) return std::nullopt;
        if (interrupted(interrupt)) {
          stopped = true;
          return std::nullopt;
        }
        const uint64_t first = next_block;
        next_block = std::min<uint64_t>(first + kDocsPerBlock, doc_count);
        return first;
      },
      [&](uint64_t first) { return block_terms(docs_in, first, doc_count); },
      [&](BlockTerms&& block) {
        terms.add(block);
        return true;
      });
  return !stopped;
}

// Inserts the terms in term_id order; their map goes into the cache when
// the table held nothing else. The terms table's id.
std::expected<uint64_t, ExecutionError> insert_terms(const FtsIndexTables& index, TableRegistry& registry,
                                                     FtsTermCache& cache, const IndexTerms& terms) {
  auto table = registry.node_table_by_name_mut(index.terms_table);
  if (!table) return std::unexpected(table_not_found(index.terms_table));
  const uint64_t terms_id = (*table)->table_id();
  const bool was_empty = (*table)->num_rows() == 0;
  FtsTermMap map;
  if (was_empty) map.terms.reserve(terms.term_texts.size());
  for (size_t t = 0; t < terms.term_texts.size(); ++t) {
    const auto id = static_cast<int64_t>(t);
    auto row = (*table)->insert_row(
        {Value::int64(id), Value::string(terms.term_texts[t]), Value::int64(terms.doc_freqs[t])}, false, 0);
    if (!row) return std::unexpected(ExecutionError::from_storage_error(row.error()));
    if (was_empty) map.put(terms.term_texts[t], FtsTermInfo{id, terms.doc_freqs[t], *row});
  }
  if (was_empty) cache.store(**table, std::move(map));
  return terms_id;
}

// Appends the posting edges in queue order, column-wise as COPY appends
// edges: no value vector per edge.
std::expected<void, ExecutionError> append_postings(const FtsIndexTables& index, TableRegistry& registry,
                                                    IndexTerms& terms, WorkerPool* pool) {
  auto posting = registry.rel_table_by_name_mut(index.posting_table);
  if (!posting) return std::unexpected(table_not_found(index.posting_table));
  ColumnBatch batch;
  batch.num_rows = static_cast<int64_t>(terms.posting_src.size());
  batch.columns.emplace_back();
  if (!terms.posting_freqs.Finish(&batch.columns.back()).ok()) throw std::bad_alloc();
  auto ok = (*posting)->append_columns(terms.posting_src, terms.posting_dst, std::span(&batch, 1), 0, pool);
  if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
  return {};
}

}  // namespace

std::expected<std::vector<DataChunk>, ExecutionError> build_fts_index(const FtsIndexTables& index,
                                                                      TableRegistry& registry,
                                                                      SharedCatalog& catalog, FtsTermCache& cache,
                                                                      WorkerPool* pool, const Interrupt* interrupt) {
  // Steps 1-3: the source rows' texts, copied under the source's read lock.
  std::optional<SourceTexts> source_texts;
  {
    auto source = registry.node_table_by_name(index.table_name);
    if (!source) return std::unexpected(table_not_found(index.table_name));
    const std::optional<size_t> column = find_column((*source)->columns(), index.column_name);
    if (!column) {
      return std::unexpected(ExecutionError::execution(
          fmt::format("Column '{}' not found in '{}'", index.column_name, index.table_name)));
    }
    source_texts.emplace(**source, *column);
  }
  const SourceTexts& docs_in = *source_texts;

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
  IndexTerms terms;
  if (!collect_terms(docs_in, pool, interrupt, terms)) {
    return std::unexpected(ExecutionError::execution(kInterruptedMessage));
  }

  // Step 6: documents, in doc_id order, column-wise as COPY appends rows.
  uint64_t docs_id = 0;
  {
    auto docs = registry.node_table_by_name_mut(index.docs_table);
    if (!docs) return std::unexpected(table_not_found(index.docs_table));
    docs_id = (*docs)->table_id();
    if (auto ok = (*docs)->append_columns(docs_in.batches(), false, 0, pool); !ok) {
      return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }
  source_texts.reset();

  // Step 7: terms.
  auto terms_id = insert_terms(index, registry, cache, terms);
  if (!terms_id) return std::unexpected(std::move(terms_id.error()));
  terms.term_ids.clear();
  terms.term_texts.clear();

  // Steps 8-9: the posting table, then the edges in queue order.
  if (ids->posting && !registry.rel_table_id(index.posting_table)) {
    registry.create_rel_table(*ids->posting, std::string(index.posting_table), *terms_id, docs_id,
                              fts_posting_columns());
  }
  if (auto ok = append_postings(index, registry, terms, pool); !ok) return std::unexpected(std::move(ok.error()));

  std::vector<DataChunk> result;
  result.push_back(message_chunk(fmt::format("FTS index '{}' built successfully.", index.index_name)));
  return result;
}

}  // namespace tolv
