#include "core/fts/fts_catch_up.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "core/fts/term_pipeline.h"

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
// String value, else "") when `read_texts`; none when a table or the column
// is missing or nothing is new. The source is read-locked throughout.
struct NewRows {
  uint64_t first = 0;
  std::vector<std::string> texts;
};

std::optional<NewRows> new_rows(const FtsIndexTables& index, const TableRegistry& registry, bool read_texts) {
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
    out.texts.reserve(end - out.first);
    for (uint64_t r = out.first; r < end; ++r) {
      const Value* v = (*source)->value_at(r, *column);
      out.texts.push_back(v && v->kind() == ValueKind::String ? v->as_string() : std::string());
    }
  }
  return out;
}

}  // namespace

std::expected<void, ExecutionError> catch_up_fts_index(const FtsIndexTables& index, TableRegistry& registry,
                                                       FtsTermCache& cache) {
  if (!new_rows(index, registry, false)) return {};
  // Looked at again under the lock: a catch-up that held it may just have
  // added these rows.
  auto serial = cache.lock_catch_up();
  std::optional<NewRows> pending = new_rows(index, registry, true);
  if (!pending) return {};
  std::vector<std::string>& texts = pending->texts;

  std::shared_ptr<const FtsTermMap> known;
  {
    auto terms = registry.node_table_by_name(index.terms_table);
    if (!terms) return std::unexpected(missing("Terms", index.terms_table));
    known = cache.get(**terms);
  }

  // Terms and postings of the new documents, in memory first.
  int64_t next_id = known->next_term_id();
  std::deque<MetTerm> met;  // a deque keeps the views of `met_index` valid
  absl::flat_hash_map<std::string_view, size_t> met_index;
  std::vector<Posting> postings;
  DocumentTerms document;
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint64_t doc_id = pending->first + i;
    document.assign(texts[i]);
    for (const DocumentTerms::Count& c : document.counts()) {
      auto it = met_index.find(c.term);
      if (it == met_index.end()) {
        MetTerm& m = met.emplace_back();
        m.term = std::string(c.term);
        if (auto k = known->terms.find(m.term); k != known->terms.end()) {
          m.info = k->second;
        } else {
          m.is_new = true;
          m.info.term_id = next_id;
          next_id = static_cast<int64_t>(static_cast<uint64_t>(next_id) + 1);
        }
        it = met_index.emplace(std::string_view(m.term), met.size() - 1).first;
      }
      MetTerm& m = met[it->second];
      m.info.doc_freq = static_cast<int64_t>(static_cast<uint64_t>(m.info.doc_freq) + 1);
      postings.push_back(Posting{m.info.term_id, doc_id, c.count});
    }
  }
  met_index.clear();

  {
    auto docs = registry.node_table_by_name_mut(index.docs_table);
    if (!docs) return std::unexpected(missing("Docs", index.docs_table));
    for (size_t i = 0; i < texts.size(); ++i) {
      auto ok = (*docs)->insert_row(
          {Value::int64(static_cast<int64_t>(pending->first + i)), Value::string(std::move(texts[i]))}, false, 0);
      if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
    }
  }

  {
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
  }

  auto posting = registry.rel_table_by_name_mut(index.posting_table);
  if (!posting) return std::unexpected(missing("Posting", index.posting_table));
  for (const Posting& p : postings) {
    auto ok = (*posting)->insert_edge(static_cast<uint64_t>(p.term_id), p.doc_id, {Value::int64(p.count)});
    if (!ok) return std::unexpected(ExecutionError::from_storage_error(ok.error()));
  }
  return {};
}

}  // namespace tolv
