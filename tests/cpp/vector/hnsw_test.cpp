#include "core/vector/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/common/task_system.h"
#include "core/vector/hnsw_distance.h"
#include "core/vector/hnsw_select.h"

namespace tolv::vector {
namespace hnsw_test {

uint32_t level_of(const HnswIndex& index, uint64_t id) { return index.nodes.level(*index.nodes.find(id)); }

// The ids of a node's list on `level`, in list order.
std::vector<uint64_t> links_of(const HnswIndex& index, uint64_t id, uint32_t level) {
  std::vector<uint64_t> ids;
  for (const uint32_t slot : index.nodes.links(*index.nodes.find(id), level)) ids.push_back(index.nodes.id(slot));
  return ids;
}

// A hand-made level-0 graph: node i has id ids[i], vector vectors[i] and
// the list lists[i] (indexes into ids); the entry point is ids[0].
HnswIndex hand_made(VectorMetric metric, const std::vector<uint64_t>& ids,
                    const std::vector<std::vector<double>>& vectors, const std::vector<std::vector<uint32_t>>& lists) {
  HnswIndex index;
  index.metric = metric;
  for (std::size_t i = 0; i < ids.size(); ++i) index.nodes.put(ids[i], vectors[i], 0);
  for (std::size_t i = 0; i < ids.size(); ++i) index.nodes.set_links(static_cast<uint32_t>(i), 0, lists[i]);
  index.entry_point = ids[0];
  return index;  // rng_state 42: the next draw gives level 0
}

// Points round cluster centres drawn from N(0, 1) per coordinate, spread
// round them with `deviation` (1: overlapping clusters, small: tight,
// well-separated ones).
std::vector<std::vector<double>> clustered(std::size_t n, std::size_t dim, std::size_t clusters, uint64_t seed,
                                           double deviation = 1.0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> centre(0.0, 1.0);
  std::normal_distribution<double> spread(0.0, deviation);
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres) {
    for (double& x : c) x = centre(gen);
  }
  std::vector<std::vector<double>> out(n, std::vector<double>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < dim; ++d) out[i][d] = centres[i % clusters][d] + spread(gen);
  }
  return out;
}

// Exact nearest ids by the same distance, ties by id, NaN last.
std::vector<uint64_t> exact_nearest(VectorMetric metric, const std::vector<std::vector<double>>& data,
                                    const std::vector<double>& query, std::size_t k) {
  std::vector<HnswNeighbour> all;
  for (std::size_t i = 0; i < data.size(); ++i) all.push_back({vector_distance(metric, data[i], query), i});
  std::sort(all.begin(), all.end(), [](const HnswNeighbour& a, const HnswNeighbour& b) {
    const bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
    if (an != bn) return bn;
    if (!an && a.distance != b.distance) return a.distance < b.distance;
    return a.id < b.id;
  });
  std::vector<uint64_t> ids;
  for (std::size_t i = 0; i < std::min(k, all.size()); ++i) ids.push_back(all[i].id);
  return ids;
}

TEST(HnswInsert, LevelSequenceFromSeed42ContinuesAcrossClear) {
  HnswIndex index;
  const std::vector<uint32_t> expected = {32, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1};
  for (uint64_t id = 0; id < expected.size(); ++id) {
    hnsw_insert(index, {static_cast<double>(id), 1.0}, id);
    if (id == 0) {
      EXPECT_EQ(index.rng_state, 42u) << "the first node takes the cap without a draw";
      EXPECT_EQ(level_of(index, 0), 32u) << "33 lists";
    }
  }
  for (uint64_t id = 0; id < expected.size(); ++id) EXPECT_EQ(level_of(index, id), expected[id]) << "node " << id;
  EXPECT_EQ(index.entry_point, 0u);
  EXPECT_EQ(index.max_level, 32u);

  // Six inserts, a clear, then the next node is the cap again and the rest
  // take the levels the uncleared sequence gives its 7th to 11th nodes.
  HnswIndex cleared;
  cleared.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < 6; ++id) hnsw_insert(cleared, {static_cast<double>(id)}, id);
  hnsw_clear(cleared);
  EXPECT_TRUE(cleared.nodes.empty());
  EXPECT_FALSE(cleared.entry_point.has_value());
  EXPECT_EQ(cleared.max_level, 0u);
  EXPECT_EQ(cleared.metric, VectorMetric::Euclidean);
  for (uint64_t id = 100; id < 106; ++id) hnsw_insert(cleared, {static_cast<double>(id)}, id);
  const std::vector<uint32_t> after_clear = {32, 1, 1, 0, 0, 1};
  for (uint64_t i = 0; i < after_clear.size(); ++i) EXPECT_EQ(level_of(cleared, 100 + i), after_clear[i]);
  EXPECT_EQ(cleared.entry_point, 100u);
}

TEST(HnswSearch, SmallIndexReturnsEveryNodeInExactOrder) {
  // Fewer nodes than the working breadth of 50: a search reaches every
  // node of the connected graph; a NaN vector ranks last without failing.
  std::vector<std::vector<double>> data = clustered(32, 4, 3, 5);
  data.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0, 0});
  for (const VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::Manhattan,
                                    VectorMetric::SquaredEuclidean, VectorMetric::NegativeDot}) {
    HnswIndex index;
    index.metric = metric;
    for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(index, data[id], id);
    const std::vector<double> query = {1.0, -2.0, 0.5, 3.0};
    const auto found = hnsw_search(index, query, 100);
    std::vector<uint64_t> ids;
    for (const HnswNeighbour& n : found) ids.push_back(n.id);
    EXPECT_EQ(ids, exact_nearest(metric, data, query, 100)) << "metric " << static_cast<int>(metric);
    EXPECT_EQ(ids.back(), 32u);
    // The answer is cut to ef / top_k; 0 asks for nothing.
    EXPECT_EQ(search_layer(index, *index.entry_point, query, 0, 10).size(), 10u);
    EXPECT_TRUE(search_layer(index, *index.entry_point, query, 0, 0).empty());
    EXPECT_TRUE(hnsw_search(index, query, 0).empty());
  }
  EXPECT_TRUE(hnsw_search(HnswIndex{}, std::vector<double>{1.0}, 5).empty());
}

// A hand-made level-0 path 0 - 1 - 2 - 3 over the line: from node 0 the
// distances to the query 0 rise before they fall.
HnswIndex path_index() {
  return hand_made(VectorMetric::Euclidean, {0, 1, 2, 3}, {{5}, {6}, {7}, {1}}, {{1}, {0, 2}, {1, 3}, {2}});
}

TEST(HnswSearch, NarrowSearchStillExploresFiftyWide) {
  const HnswIndex index = path_index();
  const std::vector<double> query = {0.0};
  // A breadth of 1 would stop at node 0; the working breadth of 50 walks
  // over the hump to node 3 and then returns the single nearest.
  EXPECT_EQ(search_layer(index, 0, query, 0, 1), (std::vector<HnswNeighbour>{{1.0, 3}}));
  // Greedy search stops at the local minimum.
  EXPECT_EQ(greedy_search(index, 0, query, 0), (HnswNeighbour{5.0, 0}));
  EXPECT_EQ(greedy_search(index, 2, query, 0), (HnswNeighbour{1.0, 3}));
  // A level the nodes have no list for: the start is the answer.
  EXPECT_EQ(search_layer(index, 1, query, 4, 5), (std::vector<HnswNeighbour>{{6.0, 1}}));
  // Ids that name no node give empty answers instead of faults.
  EXPECT_TRUE(search_layer(index, 99, query, 0, 5).empty());
  EXPECT_TRUE(std::isnan(greedy_search(index, 99, query, 0).distance));
}

TEST(HnswInsert, NeighbourNearerToAKeptOneIsSkipped) {
  // Points on a line; the new node 0 at the origin meets 1 first. The
  // point at 2 lies nearer to 1 than to the origin and is skipped (the M
  // nearest would take it); -1.5 lies the other way and is kept.
  HnswIndex index = hand_made(VectorMetric::Euclidean, {10, 11, 12}, {{1}, {2}, {-1.5}}, {{1, 2}, {0}, {0}});
  hnsw_insert(index, {0.0}, 0);
  EXPECT_EQ(links_of(index, 0, 0), (std::vector<uint64_t>{10, 12}));
  // Lists with room take the new node at their end.
  EXPECT_EQ(links_of(index, 10, 0), (std::vector<uint64_t>{11, 12, 0}));
  EXPECT_EQ(links_of(index, 11, 0), (std::vector<uint64_t>{10}));

  // Equal distances go by id, NaN distances last: from the origin 5 and 3
  // lie at 2, 4 at NaN; 3 is taken first and 5 too (they lie 4 apart).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HnswIndex ties = hand_made(VectorMetric::Euclidean, {5, 4, 3}, {{2}, {nan}, {-2}}, {{1, 2}, {0, 2}, {0, 1}});
  hnsw_insert(ties, {0.0}, 0);
  EXPECT_EQ(links_of(ties, 0, 0), (std::vector<uint64_t>{3, 5, 4}));
}

// Node 0 at the origin with a full level-0 list of the 32 unit vectors
// e_0..e_31 (ids 10..41), each listing node 0 back. Unit vectors lie sqrt 2
// apart, farther than from the centre, so all of them are worth keeping.
HnswIndex star_index() {
  std::vector<uint64_t> ids = {0};
  std::vector<std::vector<double>> vectors = {std::vector<double>(32, 0.0)};
  std::vector<std::vector<uint32_t>> lists(1);
  for (uint32_t i = 0; i < 32; ++i) {
    ids.push_back(10 + i);
    vectors.emplace_back(32, 0.0);
    vectors.back()[i] = 1.0;
    lists[0].push_back(i + 1);
    lists.push_back({0});
  }
  return hand_made(VectorMetric::Euclidean, ids, vectors, lists);
}

TEST(HnswInsert, FullListIsChosenAfreshWithTheNewNode) {
  struct Case {
    const char* what;
    double x0;       // the new node is x0 * e_0
    uint64_t id;     // and takes this id
    std::vector<uint64_t> centre;  // the centre's list afterwards
  };
  std::vector<uint64_t> old_list;
  for (uint64_t id = 10; id < 42; ++id) old_list.push_back(id);
  auto with = [&](std::vector<uint64_t> head, uint64_t from, uint64_t to) {
    for (uint64_t id = from; id < to; ++id) head.push_back(id);
    return head;
  };
  const std::vector<Case> cases = {
      // Nearer than every entry: it goes first and e_0, now nearer to it
      // than to the centre, makes room (the M nearest would drop e_31).
      {"nearer", 0.5, 100, with({100}, 11, 42)},
      // As far as every entry, in the other direction: equal distances go
      // by id, so a larger id is left out and a smaller one pushes e_31 out.
      {"tie, larger id", -1.0, 100, old_list},
      {"tie, smaller id", -1.0, 5, with({5}, 10, 41)},
  };
  for (const Case& c : cases) {
    HnswIndex index = star_index();
    std::vector<double> v(32, 0.0);
    v[0] = c.x0;
    hnsw_insert(index, v, c.id);
    EXPECT_EQ(level_of(index, c.id), 0u);
    EXPECT_EQ(links_of(index, 0, 0), c.centre) << c.what;
  }
}

TEST(HnswInsert, ReinsertReplacesTheNodeAndOthersKeepTheirLinks) {
  HnswIndex index;
  index.metric = VectorMetric::SquaredEuclidean;
  for (uint64_t id = 0; id < 5; ++id) hnsw_insert(index, {static_cast<double>(id)}, id);
  const auto names_2 = [&](uint64_t id) {
    const auto list = links_of(index, id, 0);
    return std::find(list.begin(), list.end(), 2u) != list.end();
  };
  ASSERT_TRUE(names_2(1));
  hnsw_insert(index, {100.0}, 2);
  EXPECT_EQ(index.nodes.size(), 5u);
  const auto slot = index.nodes.find(2);
  ASSERT_TRUE(slot);
  EXPECT_EQ(std::vector<double>(index.nodes.vector(*slot).begin(), index.nodes.vector(*slot).end()),
            (std::vector<double>{100.0}));
  EXPECT_TRUE(names_2(1));
  const auto own = links_of(index, 2, 0);
  EXPECT_EQ(std::count(own.begin(), own.end(), 2u), 0) << "never its own neighbour";
  EXPECT_EQ(hnsw_search(index, std::vector<double>{99.0}, 1), (std::vector<HnswNeighbour>{{1.0, 2}}));

  // The entry point (level 32) replaced: its draw gives level 0, yet it
  // keeps its level, so the descent from it still works.
  hnsw_insert(index, {50.0}, 0);
  EXPECT_EQ(level_of(index, 0), 32u);
  EXPECT_EQ(index.entry_point, 0u);
  EXPECT_EQ(index.max_level, 32u);
  EXPECT_EQ(hnsw_search(index, std::vector<double>{3.0}, 2), (std::vector<HnswNeighbour>{{0.0, 3}, {1.0, 4}}));
}

TEST(HnswSearch, RecallOnClusteredData) {
  struct Case {
    const char* what;
    std::size_t n;
    double deviation;
  };
  // Tight clusters are what keeping the M nearest gets wrong: every link of
  // a node stays inside its cluster, level 0 splits into islands, and a
  // query whose descent lands in the wrong one cannot cross over.
  const std::vector<Case> cases = {{"overlapping", 3000, 1.0}, {"tight", 2000, 0.05}};
  const std::size_t dim = 16, k = 10, clusters = 20;
  for (const Case& c : cases) {
    // The last 50 points of the draw are the queries: near the data, not in it.
    auto data = clustered(c.n + 50, dim, clusters, 9, c.deviation);
    const std::vector<std::vector<double>> queries(data.begin() + static_cast<std::ptrdiff_t>(c.n), data.end());
    data.resize(c.n);
    HnswIndex index;
    index.metric = VectorMetric::Euclidean;
    for (uint64_t id = 0; id < c.n; ++id) hnsw_insert(index, data[id], id);
    std::size_t hits = 0;
    for (const auto& q : queries) {
      const auto truth = exact_nearest(VectorMetric::Euclidean, data, q, k);
      const auto found = hnsw_search(index, q, k);
      ASSERT_EQ(found.size(), k) << c.what;
      ASSERT_TRUE(std::is_sorted(found.begin(), found.end(), [](const HnswNeighbour& a, const HnswNeighbour& b) {
        return a.distance < b.distance;
      }));
      for (const HnswNeighbour& f : found) {
        EXPECT_EQ(f.distance, vector_distance(VectorMetric::Euclidean, data[f.id], q));
        hits += std::count(truth.begin(), truth.end(), f.id);
      }
    }
    EXPECT_GE(static_cast<double>(hits) / static_cast<double>(queries.size() * k), 0.95) << c.what;
  }
}

// A full list taking a new node reuses the distances the build kept for
// its entries; once a vector is replaced those are stale, and the graph
// must be the one of measuring every time (here: an index whose kept
// distances were given up before any replacement).
TEST(HnswInsert, ReplacedVectorsAreMeasuredAfreshWhenAFullListTakesANode) {
  const auto data = clustered(900, 4, 6, 5);
  HnswIndex kept;
  HnswIndex measured;
  for (HnswIndex* index : {&kept, &measured}) {
    index->metric = VectorMetric::Euclidean;
    for (uint64_t id = 0; id < 400; ++id) hnsw_insert(*index, data[id], id);
  }
  // Rewriting a list as it is, without distances, gives them up.
  const std::vector<uint32_t> list(measured.nodes.links(0, 0).begin(), measured.nodes.links(0, 0).end());
  measured.nodes.set_links(0, 0, list);
  ASSERT_FALSE(measured.nodes.distances_known());
  ASSERT_TRUE(kept.nodes.distances_known());
  for (HnswIndex* index : {&kept, &measured}) {
    // Nodes of one cluster move to another: lists naming them are full.
    for (uint64_t id = 0; id < 400; id += 6) hnsw_insert(*index, data[id + 1], id);
    for (uint64_t id = 400; id < data.size(); ++id) hnsw_insert(*index, data[id], id);
  }
  EXPECT_FALSE(kept.nodes.distances_known());
  EXPECT_EQ(kept, measured);
}

// The items of hnsw_insert_all: ids 0.. over `data`.
std::vector<HnswItem> items_of(const std::vector<std::vector<double>>& data) {
  std::vector<HnswItem> items;
  for (uint64_t id = 0; id < data.size(); ++id) items.push_back({id, data[id]});
  return items;
}

double recall(const HnswIndex& index, const std::vector<std::vector<double>>& data,
              const std::vector<std::vector<double>>& queries, std::size_t k) {
  std::size_t hits = 0;
  for (const auto& q : queries) {
    const auto truth = exact_nearest(index.metric, data, q, k);
    for (const HnswNeighbour& f : hnsw_search(index, q, k)) hits += std::count(truth.begin(), truth.end(), f.id);
  }
  return static_cast<double>(hits) / static_cast<double>(queries.size() * k);
}

TEST(HnswInsertAll, OneWorkerBuildsTheGraphOfInsertsInOrder) {
  const auto data = clustered(1500, 8, 10, 3);
  HnswIndex one_by_one;
  for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(one_by_one, data[id], id);
  WorkerPool single(1);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &single}) {
    HnswIndex built;
    hnsw_insert_all(built, items_of(data), pool);
    EXPECT_EQ(built, one_by_one);
  }
}

TEST(HnswInsertAll, FourWorkersKeepRecallAndTheLevelSequence) {
  // Overlapping and tight clusters, as in the single-thread recall test;
  // the graph of a parallel build depends on scheduling, so only what it
  // answers is compared.
  const std::size_t dim = 16, k = 10;
  for (const double deviation : {1.0, 0.05}) {
    auto data = clustered(4050, dim, 20, 11, deviation);
    const std::vector<std::vector<double>> queries(data.end() - 50, data.end());
    data.resize(4000);
    HnswIndex serial;
    serial.metric = VectorMetric::Euclidean;
    hnsw_insert_all(serial, items_of(data), nullptr);
    HnswIndex parallel;
    parallel.metric = VectorMetric::Euclidean;
    WorkerPool pool(4);
    hnsw_insert_all(parallel, items_of(data), &pool);

    ASSERT_EQ(parallel.nodes.size(), data.size());
    EXPECT_EQ(parallel.rng_state, serial.rng_state);
    EXPECT_EQ(parallel.entry_point, serial.entry_point);
    EXPECT_EQ(parallel.max_level, serial.max_level);
    std::size_t linked = 0;
    for (uint64_t id = 0; id < data.size(); ++id) {
      EXPECT_EQ(level_of(parallel, id), level_of(serial, id));
      EXPECT_TRUE(parallel.nodes.holds_vector(*parallel.nodes.find(id), data[id])) << id;
      linked += links_of(parallel, id, 0).empty() ? 0 : 1;
    }
    EXPECT_EQ(linked, data.size());
    const double serial_recall = recall(serial, data, queries, k);
    const double parallel_recall = recall(parallel, data, queries, k);
    EXPECT_GE(serial_recall, 0.95) << deviation;
    EXPECT_GE(parallel_recall, 0.95) << deviation;
  }
}

// FNV-1a over the graph a build made: the header fields, then per node in
// id order its level and every list as ids, then the answers (ids and
// distance bits) of a few searches. Any change to a level, a link, the
// order of a list or a distance's last bit changes it.
uint64_t graph_fingerprint(const HnswIndex& index, const std::vector<std::vector<double>>& queries) {
  uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](uint64_t word) {
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (word >> (8 * byte)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  };
  mix(index.nodes.size());
  mix(index.entry_point.value_or(~0ULL));
  mix(index.max_level);
  mix(index.rng_state);
  for (uint64_t id = 0; id < index.nodes.size(); ++id) {
    const uint32_t level = level_of(index, id);
    mix(level);
    for (uint32_t l = 0; l <= level; ++l) {
      const auto links = links_of(index, id, l);
      mix(links.size());
      for (const uint64_t link : links) mix(link);
    }
  }
  for (const auto& q : queries) {
    for (const HnswNeighbour& n : hnsw_search(index, q, 10)) {
      mix(n.id);
      mix(std::bit_cast<uint64_t>(n.distance));
    }
  }
  return h;
}

// The graph a one-worker build makes is pinned: a faster walk, kernel or
// layout must pick the same levels, neighbours and answers bit for bit. The
// fingerprints were taken from the build before any of those changes. An
// odd dimension takes the kernels' tail path.
TEST(HnswInsertAll, OneWorkerGraphMatchesTheRecordedFingerprint) {
  struct Case {
    VectorMetric metric;
    double deviation;
    uint64_t fingerprint;
  };
  const std::vector<Case> cases = {
      {VectorMetric::Euclidean, 1.0, 0x3cd232bf855d120cULL},
      {VectorMetric::Euclidean, 0.05, 0xba5538167fd72e45ULL},
      {VectorMetric::Cosine, 1.0, 0x52ade222a3e83ef1ULL},
      {VectorMetric::SquaredEuclidean, 0.3, 0xe13c082fcbca289fULL},
      {VectorMetric::Manhattan, 1.0, 0x7268b1144b173eb9ULL},
      {VectorMetric::NegativeDot, 1.0, 0xcc168ab903da7138ULL},
  };
  for (const Case& c : cases) {
    auto data = clustered(3020, 19, 12, 17, c.deviation);
    const std::vector<std::vector<double>> queries(data.end() - 20, data.end());
    data.resize(3000);
    HnswIndex index;
    index.metric = c.metric;
    WorkerPool single(1);
    hnsw_insert_all(index, items_of(data), &single);
    EXPECT_EQ(graph_fingerprint(index, queries), c.fingerprint)
        << "metric " << static_cast<int>(c.metric) << " deviation " << c.deviation << std::hex << " got 0x"
        << graph_fingerprint(index, queries);
  }
}

// `data` with every value rounded to a float, as data handed over as
// float arrays arrives.
std::vector<std::vector<double>> rounded_to_floats(std::vector<std::vector<double>> data) {
  for (auto& v : data) {
    for (double& x : v) x = static_cast<double>(static_cast<float>(x));
  }
  return data;
}

// Vectors that are floats are stored as floats, and the index builds the
// graph and gives the answers of the same vectors stored as doubles, bit
// for bit, for every metric (an odd dimension takes the kernels' tail).
// The first vector that is no float, new or replacing one, switches the
// storage to doubles and the index goes on as the all-double one.
TEST(HnswInsert, FloatStorageBuildsTheGraphOfDoubleStorage) {
  for (const VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::Manhattan,
                                    VectorMetric::SquaredEuclidean, VectorMetric::NegativeDot}) {
    auto data = rounded_to_floats(clustered(1520, 19, 12, 17, 0.3));
    const std::vector<std::vector<double>> queries(data.end() - 20, data.end());
    data.resize(1500);
    std::vector<double> no_float = data[5];
    no_float[3] += 1e-9;
    HnswIndex floats;
    HnswIndex doubles;
    for (HnswIndex* index : {&floats, &doubles}) index->metric = metric;
    doubles.nodes.store_doubles();
    const std::vector<std::vector<double>> first(data.begin(), data.begin() + 1000);
    for (HnswIndex* index : {&floats, &doubles}) hnsw_insert_all(*index, items_of(first), nullptr);
    EXPECT_TRUE(floats.nodes.stores_floats());
    EXPECT_FALSE(doubles.nodes.stores_floats());
    EXPECT_EQ(graph_fingerprint(floats, queries), graph_fingerprint(doubles, queries))
        << "metric " << static_cast<int>(metric);

    // One replaced by a vector of floats stays; one that is no float
    // switches, and the rest goes on in doubles.
    for (HnswIndex* index : {&floats, &doubles}) {
      hnsw_insert(*index, data[1001], 17);
      hnsw_insert(*index, no_float, 1000);
    }
    EXPECT_FALSE(floats.nodes.stores_floats());
    for (HnswIndex* index : {&floats, &doubles}) {
      for (uint64_t id = 1001; id < data.size(); ++id) hnsw_insert(*index, data[id], id);
    }
    EXPECT_EQ(floats, doubles) << "metric " << static_cast<int>(metric);
    EXPECT_EQ(graph_fingerprint(floats, queries), graph_fingerprint(doubles, queries))
        << "metric " << static_cast<int>(metric);
  }
}

// A full list taking a new node compares no two entries of its settled
// run again; the graph must be the one of comparing every pair. Over
// metrics, dimensions (odd ones take the kernels' tails), tight and
// overlapping clusters, float storage, vectors that repeat (equal
// distances order by id), replaced nodes (after which the kept distances,
// and with them the runs, are given up) and a clear (after which they
// count again).
TEST(HnswInsert, SettledRunsBuildTheGraphOfComparingEveryPair) {
  struct Case {
    VectorMetric metric;
    std::size_t dim;
    double deviation;
    uint64_t seed;
    bool floats;
  };
  const std::vector<Case> cases = {
      {VectorMetric::Euclidean, 19, 1.0, 3, false},      {VectorMetric::Euclidean, 4, 0.05, 5, false},
      {VectorMetric::Cosine, 19, 0.3, 7, false},         {VectorMetric::SquaredEuclidean, 8, 1.0, 9, true},
      {VectorMetric::Manhattan, 3, 0.3, 11, false},      {VectorMetric::NegativeDot, 19, 1.0, 13, false},
      {VectorMetric::Euclidean, 32, 0.3, 15, true},
  };
  struct MarksOff {
    MarksOff() { hnsw_marks_settled_runs = false; }
    ~MarksOff() { hnsw_marks_settled_runs = true; }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "metric " << static_cast<int>(c.metric) << " dim " << c.dim << " seed "
                                    << c.seed);
    auto data = clustered(1000, c.dim, 12, c.seed, c.deviation);
    if (c.floats) data = rounded_to_floats(std::move(data));
    for (std::size_t i = 0; i < data.size(); i += 97) data[i] = data[i / 2];
    HnswIndex skipping;
    HnswIndex comparing;
    // Runs `step` on both indexes, on `comparing` with the marks off.
    const auto on_both = [&](const auto& step) {
      step(skipping);
      const MarksOff off;
      step(comparing);
    };
    // Inserts data[from, to) as ids from `from` on.
    const auto insert = [&](std::size_t from, std::size_t to) {
      on_both([&](HnswIndex& index) {
        for (std::size_t id = from; id < to; ++id) hnsw_insert(index, data[id], id);
      });
    };
    for (HnswIndex* index : {&skipping, &comparing}) index->metric = c.metric;
    insert(0, 700);
    ASSERT_TRUE(skipping.nodes.distances_known());
    EXPECT_EQ(skipping, comparing);

    // Nodes of one cluster move to the next: lists naming them are full.
    on_both([&](HnswIndex& index) {
      for (uint64_t id = 0; id < 700; id += 5) hnsw_insert(index, data[id + 1], id);
    });
    insert(700, 850);
    ASSERT_FALSE(skipping.nodes.distances_known());
    EXPECT_EQ(skipping, comparing);

    on_both([](HnswIndex& index) { hnsw_clear(index); });
    std::reverse(data.begin(), data.end());
    insert(0, 800);
    ASSERT_TRUE(skipping.nodes.distances_known());
    EXPECT_EQ(skipping, comparing);
  }
}

// A parallel build of vectors stored as floats keeps its recall.
TEST(HnswInsertAll, FourWorkersOverFloatStorageKeepRecall) {
  auto data = rounded_to_floats(clustered(4050, 16, 20, 11, 1.0));
  const std::vector<std::vector<double>> queries(data.end() - 50, data.end());
  data.resize(4000);
  HnswIndex parallel;
  parallel.metric = VectorMetric::Euclidean;
  WorkerPool pool(4);
  hnsw_insert_all(parallel, items_of(data), &pool);
  EXPECT_TRUE(parallel.nodes.stores_floats());
  for (uint64_t id = 0; id < data.size(); ++id) {
    EXPECT_TRUE(parallel.nodes.holds_vector(*parallel.nodes.find(id), data[id])) << id;
  }
  EXPECT_GE(recall(parallel, data, queries, 10), 0.95);
}

// A parallel build whose vectors differ in length (nothing checks them
// against the declared dimensions) stores them one after another, each
// as given, and still links every node.
TEST(HnswInsertAll, FourWorkersStoreVectorsOfDifferingLengths) {
  auto data = clustered(2000, 8, 10, 5);
  data[1].push_back(0.5);
  data[1500].pop_back();
  HnswIndex parallel;
  parallel.metric = VectorMetric::Euclidean;
  WorkerPool pool(4);
  hnsw_insert_all(parallel, items_of(data), &pool);
  ASSERT_EQ(parallel.nodes.size(), data.size());
  for (uint64_t id = 0; id < data.size(); ++id) {
    EXPECT_TRUE(parallel.nodes.holds_vector(*parallel.nodes.find(id), data[id])) << id;
    EXPECT_FALSE(links_of(parallel, id, 0).empty()) << id;
  }
}

}  // namespace hnsw_test
}  // namespace tolv::vector
