/*
 * Checks batch scoring and top-k search over a set of vectors against slower references. Scores
 * from score_candidates are compared with one pairwise call per candidate, and knn_search with
 * small k is compared with its own result for a k above the candidate count. Inputs come from
 * seeded generators, so a failure repeats on the next run.
 */
#include "core/vector/knn_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "core/vector/distance.h"

namespace tolv::vector {
namespace knn_search_test {

// finish_vector closes the values pushed since the last call, so lengths may differ within one
// set.
VectorSet make_set(const std::vector<std::vector<double>>& vectors) {
  VectorSet set;
  for (const auto& v : vectors) {
    for (const double x : v) set.push_value(x);
    set.finish_vector();
  }
  return set;
}

std::vector<std::vector<double>> random_vectors(std::size_t n, std::size_t dim, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1e3, 1e3);
  std::vector<std::vector<double>> out(n, std::vector<double>(dim));
  for (auto& v : out) {
    for (auto& x : v) x = dist(gen);
  }
  return out;
}

// The reference: one candidate at a time through the pairwise functions.
double reference_score(Metric metric, const std::vector<double>& q, const std::vector<double>& c) {
  switch (metric) {
    case Metric::Cosine:
      return q.size() == c.size() ? cosine_of_equal_length(q, c) : 0.0;
    case Metric::Dot:
      return dot_product(q, c);
    case Metric::Euclidean:
      // Distances are negated so that a nearer candidate scores higher. The fallback is -0.0, the
      // negation of a zero distance, and its sign counts because the caller compares bits.
      return q.size() != c.size() || q.empty() ? -0.0 : -euclidean_distance(q, c);
  }
  return 0.0;
}

TEST(KnnScoring, BlockedScoresMatchOneAtATimeBitForBit) {
  auto vectors = random_vectors(23, 37, 7);
  vectors[9].pop_back();  // a mismatched length breaks the blocks midway
  // A different seed matters: with seed 7 the query would equal vectors[0].
  const auto query = random_vectors(1, 37, 8)[0];
  const VectorSet set = make_set(vectors);
  for (const Metric metric : {Metric::Cosine, Metric::Dot, Metric::Euclidean}) {
    const auto scores = score_candidates(set, query, metric);
    ASSERT_EQ(scores.size(), vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      EXPECT_EQ(scores[i].index, i);
      // Comparing bits also tells -0.0 from 0.0, which EXPECT_EQ on doubles would not.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(scores[i].score),
                std::bit_cast<std::uint64_t>(reference_score(metric, query, vectors[i])))
          << "metric " << static_cast<int>(metric) << " candidate " << i;
    }
  }
}

TEST(KnnScoring, SumsRunInIndexOrderFromNegativeZero) {
  // In index order 1e16 + 1.0 rounds back to 1e16, and adding -1e16 leaves 0.0. Adding the two
  // large terms first would give 1.0, so a reordered sum shows up.
  const std::vector<double> a = {1e16, 1.0, -1e16};
  const std::vector<double> ones = {1.0, 1.0, 1.0};
  EXPECT_EQ(sum_of_products(a, ones), 0.0);
  EXPECT_TRUE(std::signbit(sum_of_products({}, {})));
  const VectorSet set = make_set({a, a, a, a, a});
  for (const auto& entry : score_candidates(set, ones, Metric::Dot)) EXPECT_EQ(entry.score, 0.0);
}

TEST(KnnSearch, SelectionKeepsTheSameEntriesAsAFullSort) {
  const auto vectors = random_vectors(200, 8, 11);
  const auto query = random_vectors(1, 8, 12)[0];
  const VectorSet set = make_set(vectors);
  // k = 1000 exceeds the 200 candidates, so this is the full ranking.
  const auto all = knn_search(set, query, 1000, "dot");
  ASSERT_TRUE(all.has_value());
  for (const std::uint64_t k : {1u, 2u, 17u, 199u}) {
    const auto top = knn_search(set, query, k, "dot");
    ASSERT_TRUE(top.has_value());
    ASSERT_EQ(top->size(), k);
    for (std::size_t i = 0; i < k; ++i) EXPECT_EQ((*top)[i].index, (*all)[i].index) << "k " << k;
  }
}

TEST(KnnSearch, ErrorsInOrderOfTheChecks) {
  const VectorSet set = make_set({{1.0, 0.0}, {1.0}});
  // Both the length and the metric name are wrong here; the length is reported.
  EXPECT_EQ(knn_search(set, std::vector<double>{1.0}, 1, "nope").error().kind, KnnErrorKind::DimensionMismatch);
  const std::vector<double> q = {1.0, 0.0};
  // This query passes the dimension check although the second candidate has length 1.
  const auto unknown = knn_search(set, q, 1, "L2");
  EXPECT_EQ(unknown.error().message, "Unknown metric: L2. Use 'cosine', 'euclidean', 'l2', or 'dot'.");
  EXPECT_EQ(knn_search(set, q, 0, "l2").error().kind, KnnErrorKind::ZeroK);
  EXPECT_TRUE(knn_search(set, q, 0, "l2").error().is_internal_failure());
  // NaN times 1.0 stays NaN, which cannot be ranked, so the search fails as a whole.
  const VectorSet with_nan = make_set({{1.0, 0.0}, {NAN, 0.0}});
  EXPECT_EQ(knn_search(with_nan, q, 2, "dot").error().kind, KnnErrorKind::NanScore);
}

}  // namespace knn_search_test
}  // namespace tolv::vector
