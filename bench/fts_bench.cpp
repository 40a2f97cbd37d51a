// Full-text index build and BM25 queries over 100,000 generated documents.
// The documents and the 100 queries are read from the files named by
// TOLV_FTS_BENCH_DOCS and TOLV_FTS_BENCH_QUERIES (one per line;
// bench/fts_bench.py writes them and times SQLite FTS5 on the same texts);
// without them a corpus of the same shape is generated here.
//
//   BM_FtsSourceInsert      the documents inserted into the source node table
//   BM_FtsBuild             build_fts_index over the filled source table
//   BM_FtsQueries100        the 100 queries, term map cached (the normal case)
//   BM_FtsQueries100Uncached the 100 queries, each reading the terms table
//                           anew (as without the cache)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/fts/fts_index_build.h"
#include "core/fts/fts_scoring.h"
#include "core/storage/catalog_tables.h"

namespace {

using namespace tolv;

// Times the stages of a full-text index on one set of texts, which corpus() loads or generates
// once and then hands out again. The insert and build benchmarks make a new Db for each iteration
// because both change it, whereas the query benchmarks share the Db that built_db fills and
// indexes on first use. The order within a Db is fixed: the constructor makes the catalog entries
// and the storage of Doc, insert_docs fills it, build_fts_index indexes it, and score_fts_query
// reads the result.
struct Corpus {
  std::vector<std::string> docs;
  std::vector<std::string> queries;
};

// A blank line becomes an empty entry, and a file that cannot be opened gives an empty list.
std::vector<std::string> read_lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// Zipf-distributed words of 2 to 4 syllables, 20 to 80 words a document.
Corpus generate() {
  // The fixed seed makes repeated runs of the same binary work on the same texts.
  uint64_t state = 42;
  auto next = [&] {  // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "po", "shi", "ven", "dor", "al", "ex",
                             "ion", "ing", "er", "ful", "ly", "ness", "bo", "gra", "tre", "sun", "mar", "quo"};
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 30000; ++i) {
    std::string w;
    const int n = 2 + static_cast<int>(next() % 3);
    for (int k = 0; k < n; ++k) w += syllables[next() % std::size(syllables)];
    // The digit i % 7 widens the choice of words, but duplicates are not removed, so one word may
    // hold several ranks.
    vocabulary.push_back(w + std::to_string(i % 7));
  }
  std::vector<double> cdf(vocabulary.size());
  double sum = 0;
  // Running sums of 1 / rank, left unnormalised: 1, 1.5, 1.833 and so on. They rise steadily,
  // which the binary search in pick needs.
  for (size_t i = 0; i < cdf.size(); ++i) cdf[i] = sum += 1.0 / static_cast<double>(i + 1);
  auto pick = [&] {
    // The top 53 bits give a fraction in [0, 1), scaled to the total weight. The first running sum
    // not below u names the word: u = 1.2 skips 1 and stops at 1.5, index 1. u cannot exceed the
    // last sum, so the index stays inside the vocabulary.
    const double u = static_cast<double>(next() >> 11) / 9007199254740992.0 * sum;
    return std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
  };
  Corpus c;
  for (int d = 0; d < 100000; ++d) {
    std::string text;
    const int n = 20 + static_cast<int>(next() % 61);
    for (int k = 0; k < n; ++k) {
      // No separator precedes the first word; a full stop comes before words 9, 18 and so on,
      // which makes sentences of nine words.
      if (k) text += k % 9 == 0 ? ". " : " ";
      text += vocabulary[static_cast<size_t>(pick())];
    }
    c.docs.push_back(std::move(text));
  }
  for (int q = 0; q < 100; ++q) {
    // Spreads ranks evenly on a logarithmic scale from about 10 to just under 5,000, so queries
    // mix common and rarer words but skip the very commonest. A draw of 500 gives 10 * 500^0.5 =
    // 223.6, rank 223.
    const auto rank = [&] { return static_cast<size_t>(std::exp(std::log(10.0) + (next() % 1000) / 1000.0 * std::log(500.0))); };
    c.queries.push_back(vocabulary[rank()] + " " + vocabulary[rank()]);
  }
  return c;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    const char* docs = std::getenv("TOLV_FTS_BENCH_DOCS");
    const char* queries = std::getenv("TOLV_FTS_BENCH_QUERIES");
    // Both variables must be set; with only one, it is ignored and the whole corpus is generated.
    if (docs && queries) return Corpus{read_lines(docs), read_lines(queries)};
    return generate();
  }();
  return c;
}

CatalogColumn column(const char* name, LogicalType type, bool key = false) {
  CatalogColumn c;
  c.name = name;
  c.logical_type = type;
  c.is_primary_key = key;
  return c;
}

// A database as the binder leaves it before the build: the source table
// "Doc" (id, body) and the catalog entries of index "i".
struct Db {
  std::shared_ptr<SharedCatalog> catalog = std::make_shared<SharedCatalog>();
  std::shared_ptr<TableRegistry> registry = std::make_shared<TableRegistry>();
  FtsTermCache cache;
  // These names must equal the table, column and index names the constructor registers.
  FtsIndexTables index{"i", "Doc", "body", "fts_i_docs", "fts_i_terms", "fts_i_appears_in"};

  Db() {
    Catalog& cat = catalog->catalog;
    cat.create_node_table("Doc", {column("id", LogicalType::Int64, true), column("body", LogicalType::String)});
    // The docs and terms tables come before the relationship table, which needs both ids and runs
    // from terms to docs.
    const DdlOutcome docs = cat.create_node_table(
        "fts_i_docs", {column("doc_id", LogicalType::Int64, true), column("text", LogicalType::String)});
    const DdlOutcome terms = cat.create_node_table(
        "fts_i_terms", {column("term_id", LogicalType::Int64, true), column("term", LogicalType::String),
                        column("doc_freq", LogicalType::Int64)});
    cat.create_rel_table("fts_i_appears_in", terms.table_id(), docs.table_id(),
                         {column("term_freq", LogicalType::Int64)});
    (void)cat.register_fts_index("i", "Doc", "body");
    const CatalogEntry* doc = cat.get_entry("Doc");
    // Only Doc gets storage here, under its catalog id and with columns derived from its catalog
    // entry, so the two descriptions agree. The index tables have catalog entries alone at this
    // point.
    registry->create_node_table(doc->id(), "Doc", storage_columns(*doc->columns()));
  }

  // Keys are the positions in the corpus, so a second call on the same Db would repeat them. Stops
  // at the first failed insert and keeps the rows already added.
  bool insert_docs() {
    auto t = registry->node_table_by_name_mut("Doc");
    const auto& docs = corpus().docs;
    for (size_t i = 0; i < docs.size(); ++i) {
      if (!(*t)->insert_row({Value::int64(static_cast<int64_t>(i)), Value::string(docs[i])}, false, 0)) return false;
    }
    return true;
  }
};

void BM_FtsSourceInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>();
    state.ResumeTiming();
    if (!db->insert_docs()) state.SkipWithError("insert failed");
    state.PauseTiming();
    // Destroyed explicitly while the clock is stopped; left to the end of the scope, the teardown
    // would be timed.
    db.reset();
    state.ResumeTiming();
  }
  state.counters["docs"] = static_cast<double>(corpus().docs.size());
}
BENCHMARK(BM_FtsSourceInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FtsBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>();
    db->insert_docs();
    state.ResumeTiming();
    auto built = build_fts_index(db->index, *db->registry, *db->catalog, db->cache);
    if (!built) state.SkipWithError(built.error().to_string().c_str());
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["docs"] = static_cast<double>(corpus().docs.size());
}
BENCHMARK(BM_FtsBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Db is never deleted, so it outlives both query benchmarks and adds no teardown at exit. It
// is returned mutable because scoring takes its term cache by reference.
Db& built_db() {
  static Db* db = [] {
    auto* d = new Db();
    d->insert_docs();
    (void)build_fts_index(d->index, *d->registry, *d->catalog, d->cache);
    return d;
  }();
  return *db;
}

void run_queries(benchmark::State& state, bool cached) {
  Db& db = built_db();
  uint64_t rows = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the rows of one run through the queries, not a
    // total that grows with the iterations.
    rows = 0;
    for (const std::string& q : corpus().queries) {
      // A new, empty cache for each query. It is constructed in both modes, so they differ only in
      // which cache is passed; db.cache persists across queries and iterations.
      FtsTermCache fresh;
      auto result = score_fts_query(db.index, q, *db.registry, cached ? db.cache : fresh);
      if (!result) {
        state.SkipWithError(result.error().to_string().c_str());
        return;
      }
      rows += result->front().num_rows();
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["queries"] = static_cast<double>(corpus().queries.size());
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_FtsQueries100(benchmark::State& state) { run_queries(state, true); }
BENCHMARK(BM_FtsQueries100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FtsQueries100Uncached(benchmark::State& state) { run_queries(state, false); }
BENCHMARK(BM_FtsQueries100Uncached)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
