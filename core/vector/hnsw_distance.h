// Distances of the HNSW vector index, one formula per `VectorMetric`.
//
// Over the common prefix of a and b (the first min(len a, len b)
// positions):
//   Cosine            1 - dot / (sqrt(na) * sqrt(nb)); na and nb are the sums
//                     of squares of the whole of a and of b; exactly 1.0 when
//                     b is empty or na or nb is exactly 0
//   Euclidean         sqrt of the sum of squared differences
//   Manhattan         sum of absolute differences
//   SquaredEuclidean  sum of squared differences
//   NegativeDot       minus the sum of products
// Every sum starts at +0.0 and adds its terms in index order, each term
// rounded on its own (this folder is built without contraction), so results
// are reproducible bit for bit. The +0.0 start differs from the kernels of
// distance.h (-0.0): an empty prefix gives +0.0 here, which the search's
// total order tells apart from -0.0. Every formula is symmetric bit for bit
// (a*b == b*a, (a-b)^2 == (b-a)^2), so argument order never matters.
//
// Vectors stored as floats (HnswNodes::stores_floats) are measured by the
// same formulas: each float is widened to its double, exactly, before the
// double arithmetic, so a float vector and the double vector of the same
// values give the same distances bit for bit.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <span>

#include "core/storage/index/hnsw_index.h"

namespace tolv::vector {

double vector_distance(VectorMetric metric, std::span<const double> a, std::span<const double> b);

// The most pairs one `pair_distances` call takes.
inline constexpr std::size_t kPairBlock = 12;

// out[i] = vector_distance(metric, a[i], c[i]) bit for bit, for i < count
// (<= kPairBlock): distances between unrelated pairs, side by side (one
// AVX2 lane per pair when the processor has it and `simd` is set), which
// costs about what one of them costs alone.
void pair_distances(VectorMetric metric, const std::span<const double>* a, const std::span<const double>* c,
                    std::size_t count, double* out, bool simd = true);
void pair_distances(VectorMetric metric, const std::span<const float>* a, const std::span<const float>* c,
                    std::size_t count, double* out, bool simd = true);

// Distances from one query to many stored vectors, equal bit for bit to
// `vector_distance(metric, stored, query)`. The query's squared norm is
// taken once; stored vectors of the query's length are scored several at a
// time, each with its own running sum (the order of every sum is kept,
// only the independent sums interleave; AVX2 when the processor has it,
// hnsw_distance_simd.h). The query must outlive the kernel.
class QueryDistance {
 public:
  // The most vectors one `block` call takes: a full level-0 list.
  static constexpr std::size_t kBlock = 32;

  // `simd` false keeps to the portable sums (the results are the same).
  QueryDistance(VectorMetric metric, std::span<const double> query, bool simd = true);

  double operator()(std::span<const double> stored) const;
  double operator()(std::span<const float> stored) const;
  double operator()(HnswVectorView stored) const {
    return stored.holds_floats() ? (*this)(stored.floats()) : (*this)(stored.doubles());
  }
  // out[i] = distance of stored[i] for i < count (count <= kBlock).
  void block(const std::span<const double>* stored, std::size_t count, double* out) const;
  void block(const std::span<const float>* stored, std::size_t count, double* out) const;
  // The same for vectors known to be as long as the query (which is not
  // empty), given by their first values.
  void block_of_query_length(const double* const* stored, std::size_t count, double* out) const;
  void block_of_query_length(const float* const* stored, std::size_t count, double* out) const;

  VectorMetric metric() const { return metric_; }
  std::span<const double> query() const { return query_; }

 private:
  // kPortableBlock vectors of the query's length, without SIMD.
  static constexpr std::size_t kPortableBlock = 8;
  template <typename T>
  void block_portable(const T* const* s, double* out) const;
  // `count` vectors of the query's length with simd_sums.
  template <typename T>
  void block_simd(const T* const* s, std::size_t count, double* out) const;
  template <typename T>
  void block_of(const std::span<const T>* stored, std::size_t count, double* out) const;
  template <typename T>
  void block_of_pointers(const T* const* s, std::size_t count, double* out) const;
  template <typename T>
  double score(std::span<const T> stored) const;

  VectorMetric metric_;
  std::span<const double> query_;
  double query_norm_;  // Cosine: sum of squares of the whole query, from +0.0
  bool simd_;
};

}  // namespace tolv::vector
