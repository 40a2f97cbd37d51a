/*
 * Holds the float screen of graph builds to the answers of the double distances. A table of vector
 * generators feeds two tests: one asks a screen about single pairs and checks what it claims
 * against vector_distance, the other builds the same items twice, with hnsw_screens_builds on and
 * off, and compares the graphs node by node. The last test pins down when of_items gives a screen
 * at all and when it gives null. The build switch is shared global state, so the code that turns
 * it off must turn it on again.
 */
#include "core/vector/hnsw_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"

namespace tolv::vector {
namespace hnsw_screen_test {

using Vectors = std::vector<std::vector<double>>;

// Ids are positions in data, so one number names the same vector in the data, the items and the
// screen.
std::vector<HnswItem> items_of(const Vectors& data) {
  std::vector<HnswItem> items;
  for (uint64_t id = 0; id < data.size(); ++id) items.push_back({id, data[id]});
  return items;
}

// Sets of vectors on which a screen's certainty is easy to get wrong: near
// ties, values past the floats' precision or range, large offsets with
// small spreads, repeats, and values that are no numbers.
struct Kind {
  std::string name;
  // Must work for every dim from 1 up, which is why the generators pick elements with a remainder
  // by dim. A plain function pointer, so the lambdas below cannot capture.
  Vectors (*make)(std::size_t n, std::size_t dim, std::mt19937_64& gen);
};

// Vector i belongs to centre i % 16. The deviation is relative to scale, but the offset is not
// scaled: deviation 1e-4, offset 1e6 and scale 1 put centres about 1 away from 1e6 and members
// about 1e-4 from their centre.
Vectors clusters(std::size_t n, std::size_t dim, std::mt19937_64& gen, double deviation, double offset,
                 double scale) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Vectors centres(16, std::vector<double>(dim));
  for (auto& c : centres) {
    for (double& x : c) x = offset + scale * normal(gen);
  }
  Vectors out(n, std::vector<double>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < dim; ++d) out[i][d] = centres[i % centres.size()][d] + scale * deviation * normal(gen);
  }
  return out;
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"overlapping clusters", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         return clusters(n, dim, gen, 1.0, 0.0, 1.0);
       }},
      {"tight clusters", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         return clusters(n, dim, gen, 1e-3, 0.0, 1.0);
       }},
      {"a large offset and a small spread", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         // Floats near 1e6 lie 0.0625 apart, so a spread of 1e-4 mostly vanishes when the values
         // are rounded to floats.
         return clusters(n, dim, gen, 1e-4, 1e6, 1.0);
       }},
      {"differences below the floats' precision", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         Vectors out = clusters(n, dim, gen, 1e-9, 1.0, 1.0);
         for (std::size_t i = 0; i < n; ++i) out[i][i % dim] += 1e-12 * static_cast<double>(i % 5);
         return out;
       }},
      {"repeated vectors", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         Vectors base = clusters(40, dim, gen, 0.5, 0.0, 1.0);
         Vectors out(n);
         // 7 and 40 share no factor, so all 40 base vectors appear before one returns: vector 40
         // equals vector 0.
         for (std::size_t i = 0; i < n; ++i) out[i] = base[(i * 7) % base.size()];
         return out;
       }},
      {"values below the floats' range", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         // Floats hold values near 1e-41 only as subnormals, with few significant bits left.
         return clusters(n, dim, gen, 0.3, 0.0, 1e-41);
       }},
      {"values far below the floats' range", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         return clusters(n, dim, gen, 0.3, 0.0, 1e-300);
       }},
      {"values past the screened range", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         Vectors out = clusters(n, dim, gen, 0.5, 0.0, 1.0);
         // 1e20 fits a float, but its square, 1e40, does not. The sign follows the parity of i:
         // vector 0 gets +1e20, vector 9 gets -1e20.
         for (std::size_t i = 0; i < n; i += 9) out[i][i % dim] = 1e20 * (i % 2 == 0 ? 1.0 : -1.0);
         for (std::size_t i = 4; i < n; i += 13) out[i][0] = 0x1p50 * 1.5;
         return out;
       }},
      {"huge values everywhere", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         // Squares near 1e300 are still finite doubles, while the values themselves are already
         // too large for a float.
         return clusters(n, dim, gen, 0.5, 0.0, 1e150);
       }},
      {"zero, parallel and opposite vectors", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         Vectors base = clusters(8, dim, gen, 0.5, 0.0, 1.0);
         Vectors out(n, std::vector<double>(dim));
         for (std::size_t i = 0; i < n; ++i) {
           if (i % 11 == 0) continue;  // all zeros
           // Vectors 4 and 12 share base 4 with scales 5 and -3 and get no nudge below, so they
           // point in opposite directions.
           const double scale = (i % 3 == 0 ? -1.0 : 1.0) * static_cast<double>(1 + i % 5);
           for (std::size_t d = 0; d < dim; ++d) out[i][d] = scale * base[i % base.size()][d];
           out[i][i % dim] += 1e-9 * static_cast<double>(i % 4);
         }
         return out;
       }},
      {"not numbers and infinities", [](std::size_t n, std::size_t dim, std::mt19937_64& gen) {
         Vectors out = clusters(n, dim, gen, 0.5, 0.0, 1.0);
         // Vectors of one dimension get their NaN and infinity in the one
         // element they have.
         for (std::size_t i = 3; i < n; i += 17) out[i][1 % dim] = std::numeric_limits<double>::quiet_NaN();
         for (std::size_t i = 5; i < n; i += 19) out[i][2 % dim] = -std::numeric_limits<double>::infinity();
         return out;
       }},
  };
  return all;
}

// Every answer the screen is certain of is the answer of the double
// distance: thresholds at, and a few float roundings either side of, the
// exact distance of each pair, and at its neighbouring doubles.
TEST(HnswScreen, CertainAnswersAgreeWithTheDoubleDistances) {
  std::mt19937_64 gen(7);
  std::size_t settled = 0;
  std::size_t asked = 0;
  std::size_t violations = 0;
  std::string first;
  for (const VectorMetric metric : {VectorMetric::Euclidean, VectorMetric::SquaredEuclidean, VectorMetric::Cosine}) {
    for (const std::size_t dim : {1u, 7u, 16u, 128u}) {
      for (const Kind& kind : kinds()) {
        const Vectors data = kind.make(64, dim, gen);
        const auto screen = HnswScreen::of_items(metric, items_of(data), 1, nullptr);
        ASSERT_NE(screen, nullptr);
        for (uint32_t a = 0; a < data.size(); ++a) {
          for (uint32_t c = 0; c < data.size(); c += 3) {
            const double exact = vector_distance(metric, data[a], data[c]);
            // The tightest cases: a tie, and the closest doubles on both sides of it.
            std::vector<double> thresholds = {exact, std::nextafter(exact, 0.0), std::nextafter(exact, INFINITY)};
            // For an exact distance of 5, f = 1e-9 gives thresholds that both round to the float
            // 5, while f = 0.5 gives 7.5 and 2.5, which are easy to tell apart.
            for (const double f : {1e-9, 1e-7, 1e-6, 1e-5, 1e-3, 0.5}) {
              thresholds.push_back(exact * (1.0 + f));
              thresholds.push_back(exact * (1.0 - f));
            }
            thresholds.push_back(0.0);
            thresholds.push_back(INFINITY);
            thresholds.push_back(std::numeric_limits<double>::quiet_NaN());
            for (const double t : thresholds) {
              bool beyond = false;
              screen->beyond(a, &c, 1, t, &beyond);
              int8_t side = 0;
              screen->compare(&a, &c, &t, 1, &side);
              ++asked;
              settled += side != 0 ? 1 : 0;
              // The claims differ at a tie: beyond means strictly greater and side -1 strictly
              // less, but side 1 means only "not less". With distance and threshold both 5, side 1
              // passes and the other two are wrong. If either is NaN, beyond and -1 are wrong too.
              // Side 0 claims nothing.
              const bool wrong = (beyond && !(exact > t)) || (side < 0 && !(exact < t)) || (side > 0 && exact < t);
              if (wrong && ++violations == 1) {
                first = kind.name + ", dim " + std::to_string(dim) + ", pair " + std::to_string(a) + "-" +
                        std::to_string(c) + ", threshold " + std::to_string(t) + " against " + std::to_string(exact);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(violations, 0u) << "first: " << first;
  // Most thresholds above lie within a float's rounding of the distance;
  // still, the screen must settle a fair share.
  EXPECT_GT(settled, asked / 5);
}

// Whether two indexes hold the same graph: header, levels and every list
// (the index's == also compares the vectors as numbers, and NaN is unequal
// to itself).
bool same_graph(const HnswIndex& a, const HnswIndex& b) {
  // Equal node counts must be settled first, since the loop below reads both indexes by the slots
  // of a.
  if (a.entry_point != b.entry_point || a.max_level != b.max_level || a.rng_state != b.rng_state ||
      a.nodes.size() != b.nodes.size()) {
    return false;
  }
  for (uint32_t slot = 0; slot < a.nodes.size(); ++slot) {
    // Equal levels guarantee that b has every list read next.
    if (a.nodes.id(slot) != b.nodes.id(slot) || a.nodes.level(slot) != b.nodes.level(slot)) return false;
    for (uint32_t level = 0; level <= a.nodes.level(slot); ++level) {
      const auto la = a.nodes.links(slot, level);
      const auto lb = b.nodes.links(slot, level);
      // Compares lengths as well as slots, and the order of the links counts.
      if (!std::equal(la.begin(), la.end(), lb.begin(), lb.end())) return false;
    }
  }
  return true;
}

// A build that screens its comparisons makes the graph of the double
// distances alone, bit for bit, on every kind of data above.
TEST(HnswScreen, ScreenedBuildsMakeTheGraphOfDoubleDistances) {
  for (const VectorMetric metric : {VectorMetric::Euclidean, VectorMetric::SquaredEuclidean, VectorMetric::Cosine}) {
    for (const Kind& kind : kinds()) {
      // Seeded anew for each kind, so a kind's data does not depend on those before it.
      std::mt19937_64 gen(11);
      const Vectors data = kind.make(kHnswParallelBuildMin + 100, 9, gen);
      HnswIndex screened;
      HnswIndex plain;
      screened.metric = plain.metric = metric;
      hnsw_insert_all(screened, items_of(data), nullptr);
      hnsw_screens_builds = false;
      hnsw_insert_all(plain, items_of(data), nullptr);
      // Back on before the next round; left off, its first build would be unscreened too and the
      // comparison would prove nothing.
      hnsw_screens_builds = true;
      EXPECT_TRUE(same_graph(screened, plain)) << kind.name << " metric " << static_cast<int>(metric);
    }
  }
}

TEST(HnswScreen, OnlyEuclideanAndCosineBuildsOfDoublesOfOneLengthAreScreened) {
  std::mt19937_64 gen(3);
  const Vectors data = clusters(50, 4, gen, 1.0, 0.0, 1.0);
  EXPECT_NE(HnswScreen::of_items(VectorMetric::Euclidean, items_of(data), 50, nullptr), nullptr);
  // The third argument is the fewest items worth a screen: 50 items meet a minimum of 50 but not
  // 51.
  EXPECT_EQ(HnswScreen::of_items(VectorMetric::Euclidean, items_of(data), 51, nullptr), nullptr);
  for (const VectorMetric metric : {VectorMetric::Manhattan, VectorMetric::NegativeDot}) {
    EXPECT_EQ(HnswScreen::of_items(metric, items_of(data), 1, nullptr), nullptr);
  }
  Vectors ragged = data;
  ragged[7].push_back(1.0);
  EXPECT_EQ(HnswScreen::of_items(VectorMetric::Euclidean, items_of(ragged), 1, nullptr), nullptr);
  // Five vectors of equal length, but that length is zero, which gives no screen either.
  EXPECT_EQ(HnswScreen::of_items(VectorMetric::Euclidean, items_of(Vectors(5)), 1, nullptr), nullptr);
  // Floats are stored as floats, and a screen would spare no bytes.
  Vectors floats = data;
  for (auto& v : floats) {
    for (double& x : v) x = static_cast<float>(x);
  }
  EXPECT_EQ(HnswScreen::of_items(VectorMetric::Euclidean, items_of(floats), 1, nullptr), nullptr);
  // One element in 200 that no float holds exactly is enough to bring the screen back.
  floats[9][2] += 1e-12;
  EXPECT_NE(HnswScreen::of_items(VectorMetric::Euclidean, items_of(floats), 1, nullptr), nullptr);
}

}  // namespace hnsw_screen_test
}  // namespace tolv::vector
