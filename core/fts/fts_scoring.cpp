#include "core/fts/fts_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <arrow/builder.h>
#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "core/common/columnar/arrow_status.h"
#include "core/fts/fts_catch_up.h"
#include "core/fts/term_pipeline.h"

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

// The query's known terms with their ids and document frequencies, in query
// order (repeats kept).
std::expected<std::vector<QueryEntry>, ExecutionError> query_entries(const FtsIndexTables& index,
                                                                     std::string_view query,
                                                                     TableRegistry& registry, FtsTermCache& cache) {
  std::vector<std::string> terms = text_terms(query);
  std::shared_ptr<const FtsTermMap> map;
  {
    auto table = registry.node_table_by_name(index.terms_table);
    if (!table) {
      return std::unexpected(ExecutionError::execution(
          fmt::format("FTS terms table '{}' not found. Has the index been created?", index.terms_table)));
    }
    map = cache.get(**table);
  }
  std::vector<QueryEntry> entries;
  entries.reserve(terms.size());
  for (const std::string& term : terms) {
    if (auto it = map->terms.find(term); it != map->terms.end()) {
      entries.push_back(QueryEntry{it->second.term_id, it->second.doc_freq});
    }
  }
  return entries;
}

}  // namespace

double bm25_idf(double documents, int64_t doc_freq) {
  const auto df = static_cast<double>(doc_freq);
  return std::log(((documents - df) + kSmoothing) / (df + kSmoothing) + kIdfOffset);
}

double bm25_contribution(double term_freq, double idf) { return ((term_freq * kK1PlusOne) * idf) / (term_freq + kK1); }

std::expected<std::vector<DataChunk>, ExecutionError> score_fts_query(const FtsIndexTables& index,
                                                                      std::string_view query,
                                                                      TableRegistry& registry, FtsTermCache& cache) {
  if (auto ok = catch_up_fts_index(index, registry, cache); !ok) return std::unexpected(ok.error());

  auto entries = query_entries(index, query, registry, cache);
  if (!entries) return std::unexpected(entries.error());

  double documents = 1.0;
  if (auto docs = registry.node_table_by_name(index.docs_table)) documents = static_cast<double>((*docs)->num_rows());

  std::vector<Scored> scored;
  {
    // The source stays read-locked until the scores are gathered; the
    // posting table is taken under it.
    auto source = registry.node_table_by_name(index.table_name);
    std::optional<size_t> column = source ? find_column((*source)->columns(), index.column_name) : std::nullopt;
    const NodeTable* live = column ? source->get() : nullptr;
    auto counts = [&](uint64_t doc) {
      if (!live) return true;
      if (doc >= live->num_rows()) return false;
      const std::optional<Value> v = live->value_at(doc, *column);
      return v && v->kind() == ValueKind::String;
    };

    auto posting = registry.rel_table_by_name(index.posting_table);
    if (posting && !entries->empty()) {
      const RelTable& rel = **posting;
      const RelColumn* freqs = rel.properties().empty() ? nullptr : &rel.properties()[0];
      uint64_t expected = 0;
      for (const QueryEntry& entry : *entries) {
        expected += rel.forward().find(static_cast<uint64_t>(entry.term_id)).size();
      }
      // doc ids are the documents table's row offsets: below N as a rule.
      ScoreTable scores(static_cast<uint64_t>(documents), expected);
      for (const QueryEntry& entry : *entries) {
        const double idf = bm25_idf(documents, entry.doc_freq);
        for (const auto& [doc, edge] : rel.forward().find(static_cast<uint64_t>(entry.term_id))) {
          if (!counts(doc)) continue;
          double tf = 1.0;
          if (freqs != nullptr) {
            const Value freq = freqs->value(edge);
            if (freq.kind() == ValueKind::Int64) tf = static_cast<double>(freq.as_int64());
          }
          scores.add(doc, bm25_contribution(tf, idf));
        }
      }
      scored = scores.take();
    }
  }
  // The order is total, so the hash map's order never shows.
  std::sort(scored.begin(), scored.end(), Better{});

  std::vector<DataChunk> result;
  result.push_back(result_chunk(scored));
  return result;
}

}  // namespace tolv
