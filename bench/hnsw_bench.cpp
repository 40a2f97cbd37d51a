// HNSW vector index: build time, query time and recall@10 against exact
// search over clustered data (100,000 vectors of dimension 128 unless
// TOLV_HNSW_BENCH_N sets the count): 100 cluster centres drawn from N(0, 1)
// per coordinate, points spread round them with the deviation given as the
// benchmark's argument in hundredths (35: well-separated clusters, 100:
// overlapping ones). Queries are new points drawn from the same clusters.
// The build runs once per data set; the query benchmarks reuse its index.
// TOLV_HNSW_BENCH_THREADS sets the build's worker pool (1 unless set: one
// insert after another). TOLV_HNSW_BENCH_FLOAT32 set to 1 rounds every
// point and query to the nearest float, as data handed over as float32
// arrays arrives (the index then stores its vectors as floats).
// With TOLV_HNSW_BENCH_DUMP naming a folder, each data set is also written
// there as "hnsw_{spread}.f64" for bench/hnsw_vs_hnswlib.py: three
// little-endian u64 (points, queries, dimension), then the points and the
// queries as f64, row after row.
//
//   build-bench/hnsw_bench --benchmark_filter=Hnsw
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/task_system.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_screen.h"
#include "core/vector/knn_search.h"
#include "core/vector/vector_set.h"

namespace {

using tolv::HnswIndex;
using tolv::VectorMetric;

constexpr std::size_t kDim = 128;
constexpr std::size_t kClusters = 100;
constexpr std::size_t kQueries = 500;
constexpr std::size_t kTopK = 10;

std::size_t vector_count() {
  const char* n = std::getenv("TOLV_HNSW_BENCH_N");
  return n != nullptr ? std::stoul(n) : 100000;
}

struct Data {
  std::vector<std::vector<double>> points;
  std::vector<std::vector<double>> queries;
  std::unique_ptr<HnswIndex> index;
  std::vector<std::vector<uint64_t>> truth;  // exact top-k ids per query
};

std::vector<std::vector<double>> draw(const std::vector<std::vector<double>>& centres, double deviation,
                                      std::size_t n, std::mt19937_64& gen) {
  std::normal_distribution<double> spread(0.0, deviation);
  std::uniform_int_distribution<std::size_t> pick(0, centres.size() - 1);
  std::vector<std::vector<double>> out(n, std::vector<double>(kDim));
  for (auto& v : out) {
    const auto& c = centres[pick(gen)];
    for (std::size_t d = 0; d < kDim; ++d) v[d] = c[d] + spread(gen);
  }
  return out;
}

void dump(const Data& d, const std::string& folder, int64_t spread_percent) {
  const std::string path = folder + "/hnsw_" + std::to_string(spread_percent) + ".f64";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  const uint64_t header[3] = {d.points.size(), d.queries.size(), kDim};
  bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
  for (const auto* rows : {&d.points, &d.queries}) {
    for (const auto& v : *rows) ok = ok && std::fwrite(v.data(), sizeof(double), v.size(), f) == v.size();
  }
  if (std::fclose(f) != 0 || !ok) std::remove(path.c_str());
}

Data& data(int64_t spread_percent) {
  static std::map<int64_t, Data> sets;
  auto [it, added] = sets.try_emplace(spread_percent);
  if (added) {
    Data& out = it->second;
    const double deviation = static_cast<double>(spread_percent) / 100.0;
    std::mt19937_64 gen(20261214);
    std::normal_distribution<double> centre(0.0, 1.0);
    std::vector<std::vector<double>> centres(kClusters, std::vector<double>(kDim));
    for (auto& c : centres) {
      for (double& x : c) x = centre(gen);
    }
    out.points = draw(centres, deviation, vector_count(), gen);
    out.queries = draw(centres, deviation, kQueries, gen);
    if (const char* f32 = std::getenv("TOLV_HNSW_BENCH_FLOAT32"); f32 != nullptr && std::string(f32) == "1") {
      for (auto* rows : {&out.points, &out.queries}) {
        for (auto& v : *rows) {
          for (double& x : v) x = static_cast<double>(static_cast<float>(x));
        }
      }
    }
    if (const char* folder = std::getenv("TOLV_HNSW_BENCH_DUMP")) dump(out, folder, spread_percent);
  }
  return it->second;
}

std::size_t build_threads() {
  const char* n = std::getenv("TOLV_HNSW_BENCH_THREADS");
  return n != nullptr ? std::stoul(n) : 1;
}

void build_index(Data& d) {
  d.index = std::make_unique<HnswIndex>();
  d.index->metric = VectorMetric::Euclidean;
  std::vector<tolv::vector::HnswItem> items;
  items.reserve(d.points.size());
  for (uint64_t id = 0; id < d.points.size(); ++id) items.push_back({id, d.points[id]});
  tolv::WorkerPool pool(build_threads());
  const char* screen = std::getenv("TOLV_HNSW_BENCH_SCREEN");
  tolv::vector::hnsw_screens_builds = screen == nullptr || std::string(screen) != "0";
  tolv::vector::hnsw_insert_all(*d.index, std::move(items), &pool);
}

const std::vector<std::vector<uint64_t>>& truth(Data& d) {
  if (d.truth.empty()) {
    tolv::vector::VectorSet set;
    set.reserve(d.points.size(), kDim);
    for (const auto& p : d.points) {
      for (const double x : p) set.push_value(x);
      set.finish_vector();
    }
    for (const auto& q : d.queries) {
      const auto exact = tolv::vector::knn_search(set, q, kTopK, "euclidean");
      std::vector<uint64_t> ids;
      for (const auto& e : *exact) ids.push_back(e.index);
      d.truth.push_back(std::move(ids));
    }
  }
  return d.truth;
}

// FNV-1a over every node's level and lists (as slots), folded to 52 bits
// so that a counter (a double) carries it exactly: a one-thread build must
// give the same value before and after a change that keeps the graph.
double graph_fingerprint(const HnswIndex& index) {
  uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](uint64_t word) {
    h ^= word;
    h *= 0x100000001b3ULL;
  };
  for (uint32_t s = 0; s < index.nodes.size(); ++s) {
    mix(index.nodes.id(s));
    mix(index.nodes.level(s));
    for (uint32_t l = 0; l <= index.nodes.level(s); ++l) {
      const auto links = index.nodes.links(s, l);
      mix(links.size());
      for (const uint32_t link : links) mix(link);
    }
  }
  return static_cast<double>(h >> 12);
}

void BM_HnswBuild(benchmark::State& state) {
  Data& d = data(state.range(0));
  for (auto _ : state) build_index(d);
  state.counters["vectors"] = static_cast<double>(d.points.size());
  state.counters["graph"] = graph_fingerprint(*d.index);
}
BENCHMARK(BM_HnswBuild)->Arg(35)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HnswQuery(benchmark::State& state) {
  Data& d = data(state.range(0));
  if (!d.index) build_index(d);
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolv::vector::hnsw_search(*d.index, d.queries[q], kTopK));
    q = (q + 1) % d.queries.size();
  }
  const auto& exact = truth(d);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < d.queries.size(); ++i) {
    for (const auto& n : tolv::vector::hnsw_search(*d.index, d.queries[i], kTopK)) {
      for (const uint64_t id : exact[i]) hits += id == n.id ? 1 : 0;
    }
  }
  state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(d.queries.size() * kTopK);
}
BENCHMARK(BM_HnswQuery)->Arg(35)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ExactQuery(benchmark::State& state) {
  Data& d = data(state.range(0));
  tolv::vector::VectorSet set;
  set.reserve(d.points.size(), kDim);
  for (const auto& p : d.points) {
    for (const double x : p) set.push_value(x);
    set.finish_vector();
  }
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolv::vector::knn_search(set, d.queries[q], kTopK, "euclidean"));
    q = (q + 1) % d.queries.size();
  }
}
BENCHMARK(BM_ExactQuery)->Arg(35)->Unit(benchmark::kMicrosecond);

}  // namespace
