// Interleaved prefix sums for the HNSW distances (hnsw_distance.h) with
// AVX2 on processors that have it: one 256-bit lane per stored vector,
// each lane adding its terms in index order from +0.0 with every product
// rounded on its own (no fused multiply-add), so the sums equal the
// portable ones bit for bit. Only the independent sums of different
// vectors run side by side; that is where the speed comes from, since one
// sum is a chain of dependent additions.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>

namespace tolv::vector {

enum class SumTerm { Product, SquaredDifference, AbsoluteDifference };

// True when the processor runs AVX2 (checked once).
bool simd_sums_available();

// For b < count: sums[b] = the sum over i < dim of term(stored[b][i],
// query[i]); with `norms`, also norms[b] = the sum of stored[b][i]^2. Every
// stored vector holds at least `dim` values. Requires simd_sums_available().
void simd_sums(SumTerm term, const double* query, const double* const* stored, std::size_t count, std::size_t dim,
               double* sums, double* norms);

// The lanes of the float sums (NarrowDistance, hnsw_distance.h).
inline constexpr std::size_t kNarrowLanes = 32;

// Folds the lanes of a float sum pairwise: lane j takes lane j + 16, then
// j + 8, 4, 2 and 1; lane 0 is the sum.
inline float fold_narrow_lanes(float* lanes) {
  for (std::size_t width = kNarrowLanes / 2; width >= 1; width /= 2) {
    for (std::size_t j = 0; j < width; ++j) lanes[j] = lanes[j] + lanes[j + width];
  }
  return lanes[0];
}

// A float sum over i < n of one term of (stored[i], query[i]) in the lane
// order above; a kernel made for norms also sets *norm = the sum of
// stored[i]^2 over i < n (others leave it alone).
using NarrowSum = float (*)(const float* query, const float* stored, std::size_t n, float* norm);

// The AVX2 kernel of `term`, with or without the norm. Requires
// simd_sums_available().
NarrowSum simd_narrow_sum(SumTerm term, bool norm);

}  // namespace tolv::vector
