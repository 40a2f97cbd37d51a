// Interleaved prefix sums for the HNSW distances (hnsw_distance.h) with
// AVX2 on processors that have it: one 256-bit lane per stored vector,
// each lane adding its terms in index order from +0.0 with every product
// rounded on its own (no fused multiply-add), so the sums equal the
// portable ones bit for bit. Only the independent sums of different
// vectors run side by side; that is where the speed comes from, since one
// sum is a chain of dependent additions.
//
// Stored vectors of floats are read by the same sums, each float widened
// to its double (exactly) as it is loaded: the sums equal those over the
// widened doubles bit for bit.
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
void simd_sums(SumTerm term, const double* query, const float* const* stored, std::size_t count, std::size_t dim,
               double* sums, double* norms);

// values[b] = sqrt(values[b]) for b < count, four at a time (a square
// root is correctly rounded, so the bits are std::sqrt's). Requires
// simd_sums_available().
void simd_square_roots(double* values, std::size_t count);

// For b < count (<= 12): sums[b] = the sum over i < dim of term(a[b][i],
// c[b][i]), each lane with its own pair of vectors; with `norms_a` and
// `norms_c`, also the sums of a[b][i]^2 and of c[b][i]^2. Every vector
// holds at least `dim` values. Requires simd_sums_available().
void simd_pair_sums(SumTerm term, const double* const* a, const double* const* c, std::size_t count,
                    std::size_t dim, double* sums, double* norms_a, double* norms_c);
void simd_pair_sums(SumTerm term, const float* const* a, const float* const* c, std::size_t count,
                    std::size_t dim, double* sums, double* norms_a, double* norms_c);

}  // namespace tolv::vector
