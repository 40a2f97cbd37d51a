#include "core/fts/fts_catch_up.h"

#include <cstdint>
#include <algorithm>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "core/fts/term_pipeline.h"
#include "core/storage/fail_point.h"

namespace tolv {
namespace {

ExecutionError missing(std::string_view what, std::string_view name) {
  return ExecutionError::execution(fmt::format("{} table '{}' not found", what, name));
}

// A term met in the new documents: an existing term (with its row) whose
// doc_freq rises, or a new one.
struct MetTerm {
  std::string term;
  FtsTermInfo info;
  bool is_new = false;
};

struct Posting {
  int64_t term_id;
  uint64_t doc_id;
  int64_t count;
};

// The source rows not yet indexed, from `first` on, with their texts (a
// String value, else "", and "" for a row whose insert `snapshot` names as
// not committed) when `read_texts`; none when a table or the column is
// missing or nothing is new. The source is read-locked throughout.
struct NewRows {
  uint64_t first = 0;
  std::vector<std::string> texts;
  std::vector<uint64_t> uncommitted;  // rows indexed empty for now, ascending
};

std::optional<NewRows> new_rows(const FtsIndexTables& index, const TableRegistry& registry, bool read_texts,
                                const FtsSourceSnapshot* snapshot = nullptr) {
  NewRows out;
  {
    auto docs = registry.node_table_by_name(index.docs_table);
    if (!docs) return std::nullopt;
    out.first = (*docs)->num_rows();
  }
  auto source = registry.node_table_by_name(index.table_name);
  if (!source) return std::nullopt;
  auto column = find_column((*source)->columns(), index.column_name);
  if (!column) return std::nullopt;
  const uint64_t end = (*source)->num_rows();
  if (out.first >= end) return std::nullopt;
  if (read_texts) {
    if (snapshot != nullptr) snapshot->uncommitted_inserts(**source, out.first, end, out.uncommitted);
    out.texts.reserve(end - out.first);
    auto next_uncommitted = out.uncommitted.begin();
    for (uint64_t r = out.first; r < end; ++r) {
      if (next_uncommitted != out.uncommitted.end() && *next_uncommitted == r) {
        ++next_uncommitted;
        out.texts.emplace_back();
        continue;
      }
      const std::optional<Value> v = (*source)->value_at(r, *column);
      out.texts.push_back(v && v->kind() == ValueKind::String ? v->as_string() : std::string());
    }
  }
  return out;
}

// A document whose source row holds another String than the text it was
// indexed with (a SET of the indexed property, or its rollback or replay).
struct ChangedDocument {
  uint64_t doc_id = 0;
  std::string old_text;
  std::string new_text;
};

std::string string_at(const NodeTable& table, uint64_t row, size_t column) {
  const std::optional<Value> v = table.value_at(row, column);
  return v && v->kind() == ValueKind::String ? v->as_string() : std::string();
}

// The documents whose source row holds another text than the document's
// (those of `skipped`, ascending, left out), and the source's change stamp
// they were compared at (none when a table or the column is missing). A
// live row without a String is the empty document: a Null written over a
// text (or a text written over a Null and rolled back) takes its terms
// out of the statistics. Deleted rows keep their postings and are left
// to the scoring's live-document test. Source and documents are
// read-locked together, the source first, as the scoring takes them.
std::optional<uint64_t> changed_documents(const FtsIndexTables& index, const TableRegistry& registry,
                                          std::span<const uint64_t> skipped, std::vector<ChangedDocument>& changed) {
  auto source = registry.node_table_by_name(index.table_name);
  if (!source) return std::nullopt;
  auto column = find_column((*source)->columns(), index.column_name);
  if (!column) return std::nullopt;
  auto docs = registry.node_table_by_name(index.docs_table);
  if (!docs || (*docs)->columns().size() < 2) return std::nullopt;
  const uint64_t end = std::min((*docs)->num_rows(), (*source)->num_rows());
  auto next_skipped = skipped.begin();
  for (uint64_t d = 0; d < end; ++d) {
    while (next_skipped != skipped.end() && *next_skipped < d) ++next_skipped;
    if (next_skipped != skipped.end() && *next_skipped == d) continue;
    const std::optional<Value> now = (*source)->value_at(d, *column);
    if (!now) continue;
    const std::string_view text = now->kind() == ValueKind::String ? std::string_view(now->as_string()) : "";
    std::string indexed = string_at(**docs, d, 1);
    if (indexed == text) continue;
    changed.push_back(ChangedDocument{d, std::move(indexed), std::string(text)});
  }
  return (*source)->change_stamp();
}

// The documents of `uncommitted` whose row's insert `snapshot` no longer
// names as not committed (all of them without a snapshot): those whose row
// holds a String other than the document's text join `changed`; the rest
// stay in `still_uncommitted`. Source and documents are read-locked
// together, the source first.
void settle_uncommitted(const FtsIndexTables& index, const TableRegistry& registry,
                        const FtsSourceSnapshot* snapshot, std::span<const uint64_t> uncommitted,
                        std::vector<ChangedDocument>& changed, std::vector<uint64_t>& still_uncommitted) {
  auto source = registry.node_table_by_name(index.table_name);
  if (!source) return;
  auto column = find_column((*source)->columns(), index.column_name);
  if (!column) return;
  auto docs = registry.node_table_by_name(index.docs_table);
  if (!docs || (*docs)->columns().size() < 2) return;
  // One look over the listed rows' span: each vector's bookkeeping is
  // copied once, however many of its rows are listed.
  std::vector<uint64_t> open;
  if (snapshot != nullptr && !uncommitted.empty()) {
    snapshot->uncommitted_inserts(**source, uncommitted.front(), uncommitted.back() + 1, open);
  }
  auto next_open = open.begin();
  for (uint64_t d : uncommitted) {
    while (next_open != open.end() && *next_open < d) ++next_open;
    if (next_open != open.end() && *next_open == d) {
      still_uncommitted.push_back(d);
      continue;
    }
    if (d >= (*docs)->num_rows()) continue;
    const std::optional<Value> now = (*source)->value_at(d, *column);
    if (!now) continue;
    std::string text = now->kind() == ValueKind::String ? now->as_string() : std::string();
    std::string indexed = string_at(**docs, d, 1);
    if (indexed != text) changed.push_back(ChangedDocument{d, std::move(indexed), std::move(text)});
  }
}

// The stamp of the source table and the id of the terms table, when both exist.
std::optional<std::pair<uint64_t, uint64_t>> source_stamp(const FtsIndexTables& index, const TableRegistry& registry) {
  auto terms = registry.node_table_by_name(index.terms_table);
  if (!terms) return std::nullopt;
  const uint64_t terms_id = (*terms)->table_id();
  auto source = registry.node_table_by_name(index.table_name);
  if (!source) return std::nullopt;
  return std::pair{terms_id, (*source)->change_stamp()};
}

// The terms met in changed and new documents, with the postings of the
// new texts: a term `known` lacks gets the next id.
struct MetTerms {
  explicit MetTerms(const FtsTermMap& known_terms) : known(known_terms), next_id(known_terms.next_term_id()) {}

  MetTerm& meet(std::string_view term) {
    auto it = by_text.find(term);
    if (it == by_text.end()) {
      MetTerm& m = terms.emplace_back();
      m.term = std::string(term);
      if (auto k = known.terms.find(m.term); k != known.terms.end()) {
        m.info = k->second;
      } else {
        m.is_new = true;
        m.info.term_id = next_id;
        next_id = static_cast<int64_t>(static_cast<uint64_t>(next_id) + 1);
      }
      it = by_text.emplace(std::string_view(m.term), terms.size() - 1).first;
    }
    return terms[it->second];
  }

  // A changed document's old text: its terms lose the document.
  void leave(std::string_view old_text) {
    document.assign(old_text);
    for (const DocumentTerms::Count& c : document.counts()) {
      if (!by_text.contains(c.term) && !known.terms.contains(std::string(c.term))) continue;
      MetTerm& m = meet(c.term);
      if (m.info.doc_freq > 0) m.info.doc_freq -= 1;
    }
  }

  void add_document(uint64_t doc_id, std::string_view text) {
    document.assign(text);
    for (const DocumentTerms::Count& c : document.counts()) {
      MetTerm& m = meet(c.term);
      m.info.doc_freq = static_cast<int64_t>(static_cast<uint64_t>(m.info.doc_freq) + 1);
      postings.push_back(Posting{m.info.term_id, doc_id, c.count});
    }
  }

  const FtsTermMap& known;
  int64_t next_id;
  std::deque<MetTerm> terms;  // a deque keeps the views of `by_text` valid
  absl::flat_hash_map<std::string_view, size_t> by_text;
  std::vector<Posting> postings;
  DocumentTerms document;
};

// The changed documents' new texts, then the new documents.
std::expected<void, ExecutionError> write_documents(const FtsIndexTables& index, TableRegistry& registry,
                                                    std::vector<ChangedDocument>& changed, NewRows& pending) {
  std::vector<std::string>& texts = pending.texts;
  auto docs = registry.node_table_by_name_mut(index.docs_table);
  if (!docs) return std::unexpected(missing("Docs", index.docs_table));
  for (ChangedDocument& doc : changed) {
    if (auto ok = (*docs)->set_value(doc.doc_id, 1, Value::string(std::move(doc.new_text))); !ok) {
      return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    auto ok = (*docs)->insert_row(
        {Value::int64(static_cast<int64_t>(pending.first + i)), Value::string(std::move(texts[i]))}, false, 0);
    if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
  }
  return {};
}

// The met terms into the terms table and the cache's map.
std::expected<void, ExecutionError> write_terms(const FtsIndexTables& index, TableRegistry& registry,
                                                FtsTermCache& cache, std::deque<MetTerm>& met,
                                                std::shared_ptr<const FtsTermMap> known) {
  auto terms = registry.node_table_by_name_mut(index.terms_table);
  if (!terms) return std::unexpected(missing("Terms", index.terms_table));
  const uint64_t stamp_before = (*terms)->change_stamp();
  // New terms first, in id order (the order they were listed in).
  for (MetTerm& m : met) {
    if (!m.is_new) continue;
    auto row = (*terms)->insert_row(
        {Value::int64(m.info.term_id), Value::string(m.term), Value::int64(m.info.doc_freq)}, false, 0);
    if (!row) return std::unexpected(ExecutionError::from_storage_error(row.error()));
    m.info.row = *row;
  }
  for (const MetTerm& m : met) {
    if (m.is_new) continue;
    if (auto ok = (*terms)->set_value(m.info.row, 2, Value::int64(m.info.doc_freq)); !ok) {
      return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }
  std::vector<std::pair<std::string, FtsTermInfo>> changes;
  changes.reserve(met.size());
  for (MetTerm& m : met) changes.emplace_back(std::move(m.term), m.info);
  cache.update(**terms, stamp_before, std::move(known), changes);
  return {};
}

}  // namespace

std::expected<void, ExecutionError> catch_up_fts_index(const FtsIndexTables& index, TableRegistry& registry,
                                                       FtsTermCache& cache, const FtsSourceSnapshot* snapshot) {
  const auto stamp = source_stamp(index, registry);
  const bool compare = stamp && cache.compared_source_stamp(stamp->first) != stamp->second;
  std::vector<uint64_t> uncommitted;
  if (stamp) uncommitted = cache.uncommitted_documents(stamp->first);
  if (!compare && uncommitted.empty() && !new_rows(index, registry, false)) return {};
  // Looked at again under the lock: a catch-up that held it may just have
  // added these rows.
  auto serial = cache.lock_catch_up();
  if (stamp) uncommitted = cache.uncommitted_documents(stamp->first);
  std::vector<ChangedDocument> changed;
  std::vector<uint64_t> still_uncommitted;
  settle_uncommitted(index, registry, snapshot, uncommitted, changed, still_uncommitted);
  std::optional<uint64_t> compared_at;
  if (compare) compared_at = changed_documents(index, registry, uncommitted, changed);
  std::optional<NewRows> pending = new_rows(index, registry, true, snapshot);
  if (pending) {
    still_uncommitted.insert(still_uncommitted.end(), pending->uncommitted.begin(), pending->uncommitted.end());
  }
  // Kept as they are once the writes below are done (or now, with none).
  auto settle = [&] {
    if (compared_at) cache.set_compared_source_stamp(stamp->first, *compared_at);
    if (stamp && still_uncommitted != uncommitted) cache.set_uncommitted_documents(stamp->first, still_uncommitted);
  };
  if (!pending && changed.empty()) {
    settle();
    return {};
  }
  if (!pending) pending.emplace();
  std::vector<std::string>& texts = pending->texts;

  std::shared_ptr<const FtsTermMap> known;
  {
    auto terms = registry.node_table_by_name(index.terms_table);
    if (!terms) return std::unexpected(missing("Terms", index.terms_table));
    known = cache.get(**terms);
  }

  // Terms and postings of the changed and new documents, in memory first.
  MetTerms met(*known);
  // A changed document leaves the terms of its old text (their postings
  // go below) and is indexed again with its new one.
  for (const ChangedDocument& doc : changed) met.leave(doc.old_text);
  for (const ChangedDocument& doc : changed) met.add_document(doc.doc_id, doc.new_text);
  for (size_t i = 0; i < texts.size(); ++i) met.add_document(pending->first + i, texts[i]);
  met.by_text.clear();

  // Scorings of this index wait until the documents, terms and postings
  // below are all written.
  std::unique_lock<std::shared_mutex> writing;
  if (stamp) writing = std::unique_lock(*cache.index_lock(stamp->first));
  if (auto ok = write_documents(index, registry, changed, *pending); !ok) return ok;
  hold_point("fts.documents_written");
  if (auto ok = write_terms(index, registry, cache, met.terms, std::move(known)); !ok) return ok;

  auto posting = registry.rel_table_by_name_mut(index.posting_table);
  if (!posting) return std::unexpected(missing("Posting", index.posting_table));
  std::vector<uint64_t> stale;
  for (const ChangedDocument& doc : changed) {
    stale.clear();
    for (const auto& [term, edge] : (*posting)->backward().find(doc.doc_id)) stale.push_back(edge);
    for (uint64_t edge : stale) {
      if (auto ok = (*posting)->delete_edge(edge); !ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }
  for (const Posting& p : met.postings) {
    auto ok = (*posting)->insert_edge(static_cast<uint64_t>(p.term_id), p.doc_id, {Value::int64(p.count)});
    if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
  }
  settle();
  return {};
}

}  // namespace tolv
