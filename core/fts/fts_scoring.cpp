#include "core/fts/fts_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <arrow/builder.h>
#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/common/columnar/arrow_status.h"
#include "core/fts/fts_catch_up.h"
#include "core/fts/term_pipeline.h"
#include "core/storage/fail_point.h"

namespace tolv {
namespace {

constexpr double kK1 = 1.5;
constexpr double kK1PlusOne = 2.5;
constexpr double kSmoothing = 0.5;
constexpr double kIdfOffset = 1.0;

struct QueryEntry {
  int64_t term_id;
  int64_t doc_freq;
};

struct Scored {
  uint64_t doc_id;
  double score;
};

// Best first; equal scores by ascending doc_id; NaN last. A strict weak
// order also with NaN (all NaNs are equal to one another here).
struct Better {
  bool operator()(const Scored& a, const Scored& b) const {
    const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.doc_id < b.doc_id;
  }
};

// Scores by doc_id. Ids below `dense_size` go to an array (cheap when the
// postings are many compared with the documents), others to a hash map; a
// document's first contribution is added to 0.0 either way.
class ScoreTable {
 public:
  ScoreTable(uint64_t dense_size, uint64_t expected) {
    if (dense_size > 0 && expected >= dense_size / 16) {
      dense_.assign(dense_size, 0.0);
      seen_.assign(dense_size, 0);
    } else {
      sparse_.reserve(expected);
    }
  }
  void add(uint64_t doc, double contribution) {
    if (doc < dense_.size()) {
      if (!seen_[doc]) {
        seen_[doc] = 1;
        order_.push_back(doc);
      }
      dense_[doc] += contribution;
    } else {
      sparse_[doc] += contribution;
    }
  }
  std::vector<Scored> take() const {
    std::vector<Scored> out;
    out.reserve(order_.size() + sparse_.size());
    for (uint64_t doc : order_) out.push_back(Scored{doc, dense_[doc]});
    for (const auto& [doc, score] : sparse_) out.push_back(Scored{doc, score});
    return out;
  }

 private:
  std::vector<double> dense_;
  std::vector<uint8_t> seen_;
  std::vector<uint64_t> order_;
  absl::flat_hash_map<uint64_t, double> sparse_;
};

DataChunk result_chunk(const std::vector<Scored>& scored) {
  arrow::Int64Builder ids;
  arrow::DoubleBuilder scores;
  throw_if_error(ids.Reserve(static_cast<int64_t>(scored.size())));
  throw_if_error(scores.Reserve(static_cast<int64_t>(scored.size())));
  for (const Scored& s : scored) {
    // doc ids are row offsets, far below 2^63.
    ids.UnsafeAppend(static_cast<int64_t>(s.doc_id));
    scores.UnsafeAppend(s.score);
  }
  std::shared_ptr<arrow::Array> id_array = value_or_throw(ids.Finish());
  std::shared_ptr<arrow::Array> score_array = value_or_throw(scores.Finish());
  DataChunk chunk({std::move(id_array), std::move(score_array)}, {PhysicalType::Int64, PhysicalType::Double});
  chunk.set_field_names({"doc_id", "score"});
  return chunk;
}

// The query's terms in query order (repeats kept) and the term map they
// are looked up in.
struct QueryTerms {
  std::vector<std::string> terms;
  std::shared_ptr<const FtsTermMap> map;
};

std::expected<QueryTerms, ExecutionError> query_terms(const FtsIndexTables& index, std::string_view query,
                                                      TableRegistry& registry, FtsTermCache& cache) {
  QueryTerms out;
  out.terms = text_terms(query);
  auto table = registry.node_table_by_name(index.terms_table);
  if (!table) {
    return std::unexpected(ExecutionError::execution(
        fmt::format("FTS terms table '{}' not found. Has the index been created?", index.terms_table)));
  }
  out.map = cache.get(**table);
  return out;
}

// The known ones among them with their ids and document frequencies, in
// query order (repeats kept).
std::vector<QueryEntry> query_entries(const QueryTerms& query) {
  std::vector<QueryEntry> entries;
  entries.reserve(query.terms.size());
  for (const std::string& term : query.terms) {
    if (auto it = query.map->terms.find(term); it != query.map->terms.end()) {
      entries.push_back(QueryEntry{it->second.term_id, it->second.doc_freq});
    }
  }
  return entries;
}

// The documents a snapshot reads otherwise than the index holds them, and
// what that does to the statistics of the query's terms. A document's
// text for the snapshot is its row's String where the snapshot sees one,
// and empty where it sees the row without one (as the index holds a live
// row's Null); a row it sees deleted keeps the document's indexed text (as
// a deleted row keeps its postings in the index), unless the stored cell
// holds a String: then the index took that text from a write the snapshot
// does not count, and the document counts as empty. A row
// whose insert the snapshot does not count is no document at all (not
// counted in N, no terms).
struct SnapshotChanges {
  // The changed documents, and of those the live ones with the count of
  // each distinct query term (by its place in `distinct`) in their text.
  absl::flat_hash_set<uint64_t> changed;
  struct LiveDocument {
    uint64_t doc_id;
    std::vector<int64_t> counts;
  };
  std::vector<LiveDocument> live;
  std::vector<std::string_view> distinct;  // views into the query's terms
  std::vector<int64_t> doc_freq_change;    // per distinct term
  uint64_t unseen = 0;                     // documents the snapshot does not have
};

SnapshotChanges snapshot_changes(const QueryTerms& query, const NodeTable& source, size_t column,
                                 const NodeTable* docs, uint64_t documents, std::span<const FtsSnapshotRow> rows) {
  SnapshotChanges out;
  absl::flat_hash_map<std::string_view, size_t> place;
  for (const std::string& term : query.terms) {
    if (place.emplace(term, out.distinct.size()).second) out.distinct.push_back(term);
  }
  out.doc_freq_change.assign(out.distinct.size(), 0);
  DocumentTerms document;
  std::vector<int64_t> counts(out.distinct.size());
  const std::string empty;
  // Adds `sign` to the frequency of each query term `text` holds and
  // leaves their counts in `counts`.
  auto tally = [&](std::string_view text, int64_t sign) {
    std::fill(counts.begin(), counts.end(), 0);
    document.assign(text);
    for (const DocumentTerms::Count& c : document.counts()) {
      auto it = place.find(c.term);
      if (it == place.end()) continue;
      counts[it->second] = c.count;
      out.doc_freq_change[it->second] += sign;
    }
  };
  for (const FtsSnapshotRow& row : rows) {
    if (row.row >= documents) continue;
    const std::optional<Value> stored_cell = source.value_at(row.row, column);
    const bool stored_live = stored_cell && stored_cell->kind() == ValueKind::String;
    std::string indexed;
    if (docs != nullptr) {
      const std::optional<Value> v = docs->value_at(row.row, 1);
      if (v && v->kind() == ValueKind::String) indexed = v->as_string();
    }
    const bool live = row.state == FtsSnapshotRow::State::Text;
    const bool unseen = row.state == FtsSnapshotRow::State::Unseen;
    // A row the snapshot sees deleted whose stored cell holds a String:
    // the document holds a text the snapshot does not count, so it counts
    // as empty.
    const bool no_text = row.state == FtsSnapshotRow::State::NoText;
    const std::string& text = live ? row.text : (no_text || stored_live || unseen ? empty : indexed);
    const bool text_changed = unseen || text != indexed;
    if (!text_changed && live == stored_live) continue;
    out.changed.insert(row.row);
    if (unseen) ++out.unseen;
    if (text_changed) tally(indexed, -1);
    if (unseen) continue;
    if (text_changed || live) tally(text, text_changed ? 1 : 0);
    if (live) out.live.push_back(SnapshotChanges::LiveDocument{row.row, counts});
  }
  return out;
}

// The documents whose text is not their row's stored text, among the
// rows `rows` does not name, as rows the snapshot reads as stored: the
// source changed after the catch-up compared it (a rollback beside the
// query puts back texts the index had taken from the open write, with no
// before-image left to name them). `rows` stays ascending. Deleted rows
// are left out, as the catch-up leaves them.
void add_stale_rows(const NodeTable& source, size_t column, const NodeTable& docs, std::vector<FtsSnapshotRow>& rows) {
  const uint64_t end = std::min(docs.num_rows(), source.num_rows());
  const size_t named = rows.size();
  size_t next = 0;
  for (uint64_t d = 0; d < end; ++d) {
    while (next < named && rows[next].row < d) ++next;
    if (next < named && rows[next].row == d) continue;
    const std::optional<Value> stored = source.value_at(d, column);
    if (!stored) continue;
    const bool text = stored->kind() == ValueKind::String;
    const std::optional<Value> indexed = docs.value_at(d, 1);
    const std::string_view indexed_text =
        indexed && indexed->kind() == ValueKind::String ? std::string_view(indexed->as_string()) : "";
    if ((text ? std::string_view(stored->as_string()) : std::string_view()) == indexed_text) continue;
    FtsSnapshotRow row;
    row.row = d;
    row.state = text ? FtsSnapshotRow::State::Text : FtsSnapshotRow::State::NoText;
    if (text) row.text = stored->as_string();
    rows.push_back(std::move(row));
  }
  if (rows.size() == named) return;
  std::inplace_merge(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(named), rows.end(),
                     [](const FtsSnapshotRow& a, const FtsSnapshotRow& b) { return a.row < b.row; });
}

// The id of the index's terms table, which keys what the catch-up compared.
std::optional<uint64_t> terms_table_id(const FtsIndexTables& index, const TableRegistry& registry) {
  auto terms = registry.node_table_by_name(index.terms_table);
  if (!terms) return std::nullopt;
  return (*terms)->table_id();
}

// An edge's term_freq: its Int64 value, else 1.0.
double term_freq(const RelColumn* freqs, uint64_t edge) {
  if (freqs == nullptr) return 1.0;
  const Value freq = freqs->value(edge);
  return freq.kind() == ValueKind::Int64 ? static_cast<double>(freq.as_int64()) : 1.0;
}

// BM25 as a fresh index over the snapshot's texts gives it: N less the
// documents the snapshot does not have, each query term's doc_freq moved by
// the changed documents, the index's postings of the unchanged documents
// and the counts of the changed live ones. A document's contributions are
// added in query order, as the index's scoring adds them.
template <typename Counts>
std::vector<Scored> score_snapshot(const QueryTerms& query, const RelTable& rel, double documents,
                                   const SnapshotChanges& changes, const Counts& counts) {
  const RelColumn* freqs = rel.properties().empty() ? nullptr : &rel.properties()[0];
  const double n = documents - static_cast<double>(changes.unseen);
  ScoreTable scores(static_cast<uint64_t>(documents), changes.live.size());
  for (const std::string& term : query.terms) {
    const size_t place = static_cast<size_t>(
        std::find(changes.distinct.begin(), changes.distinct.end(), std::string_view(term)) - changes.distinct.begin());
    const auto known = query.map->terms.find(term);
    const int64_t stored_df = known == query.map->terms.end() ? 0 : known->second.doc_freq;
    const int64_t df = static_cast<int64_t>(static_cast<uint64_t>(stored_df) +
                                            static_cast<uint64_t>(changes.doc_freq_change[place]));
    // A term that neither the index nor the snapshot's changed texts hold
    // is no term of the query, as for the index alone.
    if (known == query.map->terms.end() && df == 0) continue;
    const double idf = bm25_idf(n, df);
    if (known != query.map->terms.end()) {
      for (const auto& [doc, edge] : rel.forward().find(static_cast<uint64_t>(known->second.term_id))) {
        if (changes.changed.contains(doc) || !counts(doc)) continue;
        scores.add(doc, bm25_contribution(term_freq(freqs, edge), idf));
      }
    }
    for (const SnapshotChanges::LiveDocument& doc : changes.live) {
      if (doc.counts[place] > 0) scores.add(doc.doc_id, bm25_contribution(static_cast<double>(doc.counts[place]), idf));
    }
  }
  return scores.take();
}

// Rows the statement's snapshot reads otherwise than stored (another
// transaction's open or later writes, or its own), with what they do to
// the query's statistics; none when every document reads as indexed.
std::optional<SnapshotChanges> snapshot_reads(const FtsIndexTables& index, const QueryTerms& terms,
                                              const TableRegistry& registry, FtsTermCache& cache,
                                              std::optional<uint64_t> terms_id, const FtsSourceSnapshot& snapshot,
                                              const NodeTable& live, size_t text_column, double documents) {
  std::vector<FtsSnapshotRow> rows;
  snapshot.rows_not_as_stored(live, text_column, rows);
  auto docs = registry.node_table_by_name(index.docs_table);
  // A source changed since the catch-up compared it may hold texts the
  // index does not: those documents are judged by their rows too.
  if (docs && terms_id && cache.compared_source_stamp(*terms_id) != live.change_stamp()) {
    add_stale_rows(live, text_column, **docs, rows);
  }
  if (rows.empty()) return std::nullopt;
  SnapshotChanges changes = snapshot_changes(terms, live, text_column, docs ? docs->get() : nullptr,
                                             static_cast<uint64_t>(documents), rows);
  if (changes.changed.empty()) return std::nullopt;
  return changes;
}

// BM25 from the index alone: every document as indexed.
template <typename Counts>
std::vector<Scored> score_index(const QueryTerms& query, const RelTable& rel, double documents,
                                const Counts& counts) {
  const std::vector<QueryEntry> entries = query_entries(query);
  if (entries.empty()) return {};
  const RelColumn* freqs = rel.properties().empty() ? nullptr : &rel.properties()[0];
  uint64_t expected = 0;
  for (const QueryEntry& entry : entries) {
    expected += rel.forward().find(static_cast<uint64_t>(entry.term_id)).size();
  }
  // doc ids are the documents table's row offsets: below N as a rule.
  ScoreTable scores(static_cast<uint64_t>(documents), expected);
  for (const QueryEntry& entry : entries) {
    const double idf = bm25_idf(documents, entry.doc_freq);
    for (const auto& [doc, edge] : rel.forward().find(static_cast<uint64_t>(entry.term_id))) {
      if (!counts(doc)) continue;
      scores.add(doc, bm25_contribution(term_freq(freqs, edge), idf));
    }
  }
  return scores.take();
}

}  // namespace

double bm25_idf(double documents, int64_t doc_freq) {
  const auto df = static_cast<double>(doc_freq);
  return std::log(((documents - df) + kSmoothing) / (df + kSmoothing) + kIdfOffset);
}

double bm25_contribution(double term_freq, double idf) { return ((term_freq * kK1PlusOne) * idf) / (term_freq + kK1); }

std::expected<std::vector<DataChunk>, ExecutionError> score_fts_query(const FtsIndexTables& index,
                                                                      std::string_view query,
                                                                      TableRegistry& registry, FtsTermCache& cache,
                                                                      const FtsSourceSnapshot* snapshot) {
  if (auto ok = catch_up_fts_index(index, registry, cache, snapshot); !ok) return std::unexpected(ok.error());
  hold_point("fts.caught_up");

  // Another query's catch-up writes documents, terms and postings one
  // table after the other: the scoring reads none of them until it is done.
  const std::optional<uint64_t> terms_id = terms_table_id(index, registry);
  std::shared_ptr<std::shared_mutex> index_lock = terms_id ? cache.index_lock(*terms_id) : nullptr;
  std::shared_lock<std::shared_mutex> reading;
  if (index_lock) {
    reading = std::shared_lock(*index_lock, std::try_to_lock);
    if (!reading) {
      hold_point("fts.scoring_waits");
      reading.lock();
    }
  }

  auto terms = query_terms(index, query, registry, cache);
  if (!terms) return std::unexpected(terms.error());

  double documents = 1.0;
  if (auto docs = registry.node_table_by_name(index.docs_table)) documents = static_cast<double>((*docs)->num_rows());

  std::vector<Scored> scored;
  {
    // The source stays read-locked until the scores are gathered; the
    // documents and posting tables are taken under it.
    auto source = registry.node_table_by_name(index.table_name);
    std::optional<size_t> column = source ? find_column((*source)->columns(), index.column_name) : std::nullopt;
    const NodeTable* live = column ? source->get() : nullptr;
    const size_t text_column = column.value_or(0);
    auto counts = [&](uint64_t doc) {
      if (!live) return true;
      if (doc >= live->num_rows()) return false;
      const std::optional<Value> v = live->value_at(doc, text_column);
      return v && v->kind() == ValueKind::String;
    };
    std::optional<SnapshotChanges> changes;
    if (snapshot != nullptr && live != nullptr) {
      changes = snapshot_reads(index, *terms, registry, cache, terms_id, *snapshot, *live, text_column, documents);
    }
    auto posting = registry.rel_table_by_name(index.posting_table);
    if (posting && changes) {
      scored = score_snapshot(*terms, **posting, documents, *changes, counts);
    } else if (posting) {
      scored = score_index(*terms, **posting, documents, counts);
    }
  }
  // The order is total, so the hash map's order never shows.
  std::sort(scored.begin(), scored.end(), Better{});

  std::vector<DataChunk> result;
  result.push_back(result_chunk(scored));
  return result;
}

}  // namespace tolv
