#include "core/vector/hnsw_distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace tolv::vector {
namespace hnsw_distance_test {

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

struct DistanceCase {
  VectorMetric metric;
  std::vector<double> a;
  std::vector<double> b;
  double expected;  // compared bit for bit
};

TEST(HnswDistance, FormulasOverTheCommonPrefix) {
  using M = VectorMetric;
  const double inv_sqrt2 = 1.0 / (std::sqrt(2.0) * std::sqrt(1.0));
  const std::vector<DistanceCase> cases = {
      // Cosine norms run over each whole vector, the dot over the prefix.
      {M::Cosine, {1, 0}, {1}, 0.0},
      {M::Cosine, {1, 1}, {1}, 1.0 - inv_sqrt2},
      {M::Cosine, {1, 0}, {-1, 0}, 2.0},
      {M::Cosine, {0, 0}, {1, 2}, 1.0},
      {M::Cosine, {1, 2}, {0, 0}, 1.0},
      {M::Cosine, {1, 2}, {}, 1.0},
      {M::Cosine, {}, {1, 2}, 1.0},
      {M::Euclidean, {0, 0}, {3, 4}, 5.0},
      {M::Euclidean, {3, 4, 100}, {0, 0}, 5.0},
      {M::Manhattan, {1, -2}, {0, 0, 7}, 3.0},
      {M::SquaredEuclidean, {1, 2}, {4, 6}, 25.0},
      {M::NegativeDot, {1, 2}, {3, 4}, -11.0},
      // An empty prefix: sums start at +0.0.
      {M::Euclidean, {}, {1}, 0.0},
      {M::Manhattan, {1}, {}, 0.0},
      {M::SquaredEuclidean, {}, {}, 0.0},
      // -(+0.0 + -0.0): the +0.0 start shows through the sign.
      {M::NegativeDot, {-1}, {0}, -0.0},
  };
  for (const DistanceCase& c : cases) {
    EXPECT_EQ(bits(vector_distance(c.metric, c.a, c.b)), bits(c.expected))
        << "metric " << static_cast<int>(c.metric) << " got " << vector_distance(c.metric, c.a, c.b)
        << " want " << c.expected;
    EXPECT_EQ(bits(vector_distance(c.metric, c.b, c.a)), bits(c.expected)) << "not symmetric";
  }
}

TEST(HnswDistance, SumsRunInIndexOrder) {
  // (1e16 + 1) - 1e16 is 0 in binary64 when added left to right.
  const std::vector<double> a = {1e16, 1.0, -1e16};
  const std::vector<double> ones = {1.0, 1.0, 1.0};
  EXPECT_EQ(vector_distance(VectorMetric::NegativeDot, a, ones), -0.0);
}

constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::Manhattan,
                                     VectorMetric::SquaredEuclidean, VectorMetric::NegativeDot};

template <typename T>
std::vector<double> widened(const std::vector<T>& v) {
  return {v.begin(), v.end()};
}

// The query kernel, AVX2 and portable, over blocks of every size up to a
// full list: the first `count` stored vectors (one length), then the last
// `count` (ending in the longer one). Each distance has the bits of the
// pairwise formula over the vectors widened to doubles, and of the kernel
// measuring one vector.
template <typename T>
void expect_blocks_match_the_formula(const std::vector<std::vector<T>>& stored, const std::vector<double>& query) {
  for (const VectorMetric metric : kMetrics) {
    for (const bool simd : {true, false}) {
      const QueryDistance kernel(metric, query, simd);
      for (std::size_t count = 1; count <= QueryDistance::kBlock; ++count) {
        for (const std::size_t start : {std::size_t{0}, stored.size() - count}) {
          std::span<const T> block[QueryDistance::kBlock];
          for (std::size_t b = 0; b < count; ++b) block[b] = stored[start + b];
          double out[QueryDistance::kBlock];
          kernel.block(block, count, out);
          for (std::size_t b = 0; b < count; ++b) {
            ASSERT_EQ(bits(out[b]), bits(vector_distance(metric, widened(stored[start + b]), query)))
                << "metric " << static_cast<int>(metric) << " dim " << query.size() << " count " << count
                << " start " << start << " simd " << simd;
            ASSERT_EQ(bits(kernel(std::span<const T>(stored[start + b]))), bits(out[b]));
          }
        }
      }
    }
  }
}

// The pair kernel, AVX2 and portable, over pairs (left[i], right[i]) in
// blocks of every size up to kPairBlock, from the start and from the end of
// the two sides: each distance has the bits of the pairwise formula over
// the vectors widened to doubles.
template <typename T>
void expect_pairs_match_the_formula(const std::vector<std::vector<T>>& left_side,
                                    const std::vector<std::vector<T>>& right_side) {
  for (const VectorMetric metric : kMetrics) {
    for (const bool simd : {true, false}) {
      for (std::size_t count = 1; count <= kPairBlock; ++count) {
        for (const std::size_t start : {std::size_t{0}, left_side.size() - count}) {
          std::span<const T> left[kPairBlock];
          std::span<const T> right[kPairBlock];
          for (std::size_t b = 0; b < count; ++b) {
            left[b] = left_side[start + b];
            right[b] = right_side[start + b];
          }
          double out[kPairBlock];
          pair_distances(metric, left, right, count, out, simd);
          for (std::size_t b = 0; b < count; ++b) {
            ASSERT_EQ(bits(out[b]), bits(vector_distance(metric, widened(left_side[start + b]),
                                                         widened(right_side[start + b]))))
                << "metric " << static_cast<int>(metric) << " dim " << left_side.front().size() << " count "
                << count << " start " << start << " simd " << simd;
          }
        }
      }
    }
  }
}

TEST(HnswDistance, BlockedQueryKernelMatchesThePairwiseFormulaBitForBit) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> dist(0.0, 10.0);
  // Odd and even lengths (the vector kernel reads positions in pairs), and
  // every block size up to a full list (groups of four, spare lanes).
  for (const std::size_t dim : {19u, 16u, 1u}) {
    std::vector<double> query(dim);
    for (double& x : query) x = dist(gen);
    std::vector<std::vector<double>> stored(QueryDistance::kBlock + 3, std::vector<double>(dim));
    for (auto& v : stored) {
      for (double& x : v) x = dist(gen);
    }
    stored[7][0] = std::numeric_limits<double>::quiet_NaN();  // NaN flows through
    stored[9].assign(dim, 0.0);                                // zero norm
    stored.back().push_back(1.0);                              // another length breaks a block
    ASSERT_NO_FATAL_FAILURE(expect_blocks_match_the_formula(stored, query));
  }
}

TEST(HnswDistance, PairKernelMatchesThePairwiseFormulaBitForBit) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> dist(0.0, 10.0);
  for (const std::size_t dim : {19u, 16u, 1u}) {
    // Two sides of kPairBlock + 1 vectors each; a NaN, a zero vector and,
    // at the end of one side, a longer vector (another length: the pair
    // falls back to the formula, and so does every pair beside it).
    std::vector<std::vector<double>> a(kPairBlock + 1, std::vector<double>(dim));
    std::vector<std::vector<double>> c(kPairBlock + 1, std::vector<double>(dim));
    for (auto* side : {&a, &c}) {
      for (auto& v : *side) {
        for (double& x : v) x = dist(gen);
      }
    }
    a[3][0] = std::numeric_limits<double>::quiet_NaN();
    c[5].assign(dim, 0.0);
    c.back().push_back(2.0);
    ASSERT_NO_FATAL_FAILURE(expect_pairs_match_the_formula(a, c));
  }
}

// Values a float holds exactly, of every kind the widening must keep:
// signs, both zeros, float subnormals, magnitudes near the float limits,
// infinities and a NaN.
float exact_float(std::mt19937_64& gen) {
  static constexpr float kFinite[] = {0.0f, -0.0f, 1e-40f, -3e-45f, 3.4e38f, -1.7e38f, 1e-30f};
  std::normal_distribution<float> normal(0.0f, 10.0f);
  const int roll = std::uniform_int_distribution<int>(0, 255)(gen);
  if (roll < 28) return kFinite[roll / 4];
  if (roll < 30) return std::numeric_limits<float>::infinity();
  if (roll == 30) return -std::numeric_limits<float>::infinity();
  if (roll == 31) return std::numeric_limits<float>::quiet_NaN();
  return normal(gen);
}

// Vectors stored as floats measure as the doubles they widen to: the query
// kernel (blocks of every size, AVX2 and portable) and the pair kernel.
TEST(HnswDistance, FloatStoredVectorsMeasureAsTheirWidenedDoublesBitForBit) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> dist(0.0, 10.0);
  for (const std::size_t dim : {19u, 16u, 1u}) {
    std::vector<double> query(dim);
    for (double& x : query) x = dist(gen);  // not floats: the query stays double
    std::vector<std::vector<float>> stored(QueryDistance::kBlock + 3, std::vector<float>(dim));
    for (auto& v : stored) {
      for (float& x : v) x = exact_float(gen);
    }
    stored[9].assign(dim, 0.0f);  // zero norm
    stored.back().push_back(1.0f);  // another length breaks a block
    ASSERT_NO_FATAL_FAILURE(expect_blocks_match_the_formula(stored, query));
    // Pairs (i, i + 7): unrelated vectors on the two sides.
    const std::vector<std::vector<float>> left(stored.begin(), stored.end() - 7);
    const std::vector<std::vector<float>> right(stored.begin() + 7, stored.end());
    ASSERT_NO_FATAL_FAILURE(expect_pairs_match_the_formula(left, right));
  }
}

}  // namespace hnsw_distance_test
}  // namespace tolv::vector
