#include "core/vector/hnsw_distance_simd.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

namespace tolv::vector {
namespace {

#define TOLV_AVX2 __attribute__((target("avx2")))

template <SumTerm T>
TOLV_AVX2 inline __m256d term(__m256d s, __m256d q) {
  if constexpr (T == SumTerm::Product) {
    return _mm256_mul_pd(s, q);
  } else if constexpr (T == SumTerm::SquaredDifference) {
    const __m256d d = _mm256_sub_pd(s, q);
    return _mm256_mul_pd(d, d);
  } else {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(s, q));  // |s - q|, exact
  }
}

// The columns i and i + 1 of four vectors p[0..3], one lane per vector:
// the 128-bit halves of p[0] and p[2] in one register, those of p[1] and
// p[3] in another, and one unpack each.
TOLV_AVX2 inline void load_columns(const double* const* p, std::size_t i, __m256d& c0, __m256d& c1) {
  const __m256d ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p[0] + i)), _mm_loadu_pd(p[2] + i), 1);
  const __m256d bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p[1] + i)), _mm_loadu_pd(p[3] + i), 1);
  c0 = _mm256_unpacklo_pd(ac, bd);
  c1 = _mm256_unpackhi_pd(ac, bd);
}

// (first[i], first[i+1], second[i], second[i+1]) widened to doubles,
// exactly.
TOLV_AVX2 inline __m256d widen_pairs(const float* first, const float* second, std::size_t i) {
  const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + i)));
  return _mm256_cvtps_pd(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(second + i)));
}

// The same from vectors of floats: two floats of p[0] and two of p[2] in
// one register widened to four doubles, likewise p[1] and p[3].
TOLV_AVX2 inline void load_columns(const float* const* p, std::size_t i, __m256d& c0, __m256d& c1) {
  const __m256d ac = widen_pairs(p[0], p[2], i);
  const __m256d bd = widen_pairs(p[1], p[3], i);
  c0 = _mm256_unpacklo_pd(ac, bd);
  c1 = _mm256_unpackhi_pd(ac, bd);
}

// The columns i .. i + 3 of four vectors of floats, as doubles: each
// vector's four floats widened in one conversion from memory, then the
// four rows turned into columns (c[k] = (p[0][i+k], .., p[3][i+k])). Per
// position this costs two shuffles; pairs of positions (load_columns)
// cost three.
TOLV_AVX2 inline void load_columns4(const float* const* p, std::size_t i, __m256d* c) {
  const __m256d r0 = _mm256_cvtps_pd(_mm_loadu_ps(p[0] + i));
  const __m256d r1 = _mm256_cvtps_pd(_mm_loadu_ps(p[1] + i));
  const __m256d r2 = _mm256_cvtps_pd(_mm_loadu_ps(p[2] + i));
  const __m256d r3 = _mm256_cvtps_pd(_mm_loadu_ps(p[3] + i));
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // p0[i], p1[i], p0[i+2], p1[i+2]
  const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // p0[i+1], p1[i+1], p0[i+3], p1[i+3]
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
  const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Positions i .. i + 3 of a vector, as doubles.
TOLV_AVX2 inline __m256d load_row(const double* p, std::size_t i) { return _mm256_loadu_pd(p + i); }
TOLV_AVX2 inline __m256d load_row(const float* p, std::size_t i) { return _mm256_cvtps_pd(_mm_loadu_ps(p + i)); }

// Four rows (r[b] = four consecutive terms of lane b) turned into columns
// (c[k] = the k-th term of every lane).
TOLV_AVX2 inline void rows_to_columns(const __m256d* r, __m256d* c) {
  const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);
  const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
  const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The column i of four vectors, as doubles.
template <typename V>
TOLV_AVX2 inline __m256d load_column(const V* const* p, std::size_t i) {
  return _mm256_set_pd(static_cast<double>(p[3][i]), static_cast<double>(p[2][i]), static_cast<double>(p[1][i]),
                       static_cast<double>(p[0][i]));
}

// G groups of four vectors. Positions are read two at a time as columns
// (a_i, b_i, c_i, d_i) and (a_i+1, ...) (load_columns), so a lane always
// meets its own vector's terms in order.
template <SumTerm T, bool Norms, int G, typename V>
TOLV_AVX2 void group_sums(const double* q, const V* const* s, std::size_t dim, double* sums, double* norms) {
  __m256d acc[G];
  __m256d nacc[G];
  for (int g = 0; g < G; ++g) acc[g] = nacc[g] = _mm256_setzero_pd();
  std::size_t i = 0;
  if constexpr (std::is_same_v<V, float>) {
    for (; i + 4 <= dim; i += 4) {
      __m256d qk[4];
      for (int k = 0; k < 4; ++k) qk[k] = _mm256_broadcast_sd(q + i + k);
      for (int g = 0; g < G; ++g) {
        __m256d c[4];
        load_columns4(s + 4 * g, i, c);
        for (int k = 0; k < 4; ++k) acc[g] = _mm256_add_pd(acc[g], term<T>(c[k], qk[k]));
        if constexpr (Norms) {
          for (int k = 0; k < 4; ++k) nacc[g] = _mm256_add_pd(nacc[g], _mm256_mul_pd(c[k], c[k]));
        }
      }
    }
  }
  for (; i + 2 <= dim; i += 2) {
    const __m256d q0 = _mm256_broadcast_sd(q + i);
    const __m256d q1 = _mm256_broadcast_sd(q + i + 1);
    for (int g = 0; g < G; ++g) {
      __m256d c0, c1;
      load_columns(s + 4 * g, i, c0, c1);
      acc[g] = _mm256_add_pd(acc[g], term<T>(c0, q0));
      acc[g] = _mm256_add_pd(acc[g], term<T>(c1, q1));
      if constexpr (Norms) {
        nacc[g] = _mm256_add_pd(nacc[g], _mm256_mul_pd(c0, c0));
        nacc[g] = _mm256_add_pd(nacc[g], _mm256_mul_pd(c1, c1));
      }
    }
  }
  if (i < dim) {  // an odd length: the last position alone
    const __m256d q0 = _mm256_broadcast_sd(q + i);
    for (int g = 0; g < G; ++g) {
      const __m256d c0 = load_column(s + 4 * g, i);
      acc[g] = _mm256_add_pd(acc[g], term<T>(c0, q0));
      if constexpr (Norms) nacc[g] = _mm256_add_pd(nacc[g], _mm256_mul_pd(c0, c0));
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_pd(sums + 4 * g, acc[g]);
    if constexpr (Norms) _mm256_storeu_pd(norms + 4 * g, nacc[g]);
  }
}

// G groups of four lanes, lane b summing term(a[b][i], c[b][i]) in index
// order; the columns of both sides are gathered as in group_sums.
template <SumTerm T, bool Norms, int G, typename V>
TOLV_AVX2 void pair_group_sums(const V* const* a, const V* const* c, std::size_t dim, double* sums,
                               double* norms_a, double* norms_c) {
  __m256d acc[G];
  __m256d na[G];
  __m256d nc[G];
  for (int g = 0; g < G; ++g) acc[g] = na[g] = nc[g] = _mm256_setzero_pd();
  std::size_t i = 0;
  if constexpr (!Norms) {
    // Without norms the terms are formed on rows, four positions of one
    // pair at a time, and only the terms are turned into columns: one
    // transpose per four positions instead of one per side.
    for (; i + 4 <= dim; i += 4) {
      for (int g = 0; g < G; ++g) {
        __m256d rows[4];
        for (int b = 0; b < 4; ++b) rows[b] = term<T>(load_row(a[4 * g + b], i), load_row(c[4 * g + b], i));
        __m256d cols[4];
        rows_to_columns(rows, cols);
        for (int k = 0; k < 4; ++k) acc[g] = _mm256_add_pd(acc[g], cols[k]);
      }
    }
  }
  if constexpr (std::is_same_v<V, float>) {
    for (; i + 4 <= dim; i += 4) {
      for (int g = 0; g < G; ++g) {
        __m256d ak[4];
        __m256d ck[4];
        load_columns4(a + 4 * g, i, ak);
        load_columns4(c + 4 * g, i, ck);
        for (int k = 0; k < 4; ++k) acc[g] = _mm256_add_pd(acc[g], term<T>(ak[k], ck[k]));
        if constexpr (Norms) {
          for (int k = 0; k < 4; ++k) {
            na[g] = _mm256_add_pd(na[g], _mm256_mul_pd(ak[k], ak[k]));
            nc[g] = _mm256_add_pd(nc[g], _mm256_mul_pd(ck[k], ck[k]));
          }
        }
      }
    }
  }
  for (; i + 2 <= dim; i += 2) {
    for (int g = 0; g < G; ++g) {
      __m256d a0, a1, c0, c1;
      load_columns(a + 4 * g, i, a0, a1);
      load_columns(c + 4 * g, i, c0, c1);
      acc[g] = _mm256_add_pd(acc[g], term<T>(a0, c0));
      acc[g] = _mm256_add_pd(acc[g], term<T>(a1, c1));
      if constexpr (Norms) {
        na[g] = _mm256_add_pd(na[g], _mm256_mul_pd(a0, a0));
        na[g] = _mm256_add_pd(na[g], _mm256_mul_pd(a1, a1));
        nc[g] = _mm256_add_pd(nc[g], _mm256_mul_pd(c0, c0));
        nc[g] = _mm256_add_pd(nc[g], _mm256_mul_pd(c1, c1));
      }
    }
  }
  if (i < dim) {  // an odd length: the last position alone
    for (int g = 0; g < G; ++g) {
      const __m256d a0 = load_column(a + 4 * g, i);
      const __m256d c0 = load_column(c + 4 * g, i);
      acc[g] = _mm256_add_pd(acc[g], term<T>(a0, c0));
      if constexpr (Norms) {
        na[g] = _mm256_add_pd(na[g], _mm256_mul_pd(a0, a0));
        nc[g] = _mm256_add_pd(nc[g], _mm256_mul_pd(c0, c0));
      }
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_pd(sums + 4 * g, acc[g]);
    if constexpr (Norms) {
      _mm256_storeu_pd(norms_a + 4 * g, na[g]);
      _mm256_storeu_pd(norms_c + 4 * g, nc[g]);
    }
  }
}

template <SumTerm T, bool Norms, typename V>
void pair_sums(const V* const* a, const V* const* c, std::size_t count, std::size_t dim, double* sums,
               double* norms_a, double* norms_c) {
  constexpr std::size_t kLanes = 12;
  const std::size_t groups = (count + 3) / 4;
  // Spare lanes of the last group repeat the first pair.
  const V* pa[kLanes];
  const V* pc[kLanes];
  for (std::size_t b = 0; b < 4 * groups; ++b) {
    pa[b] = a[b < count ? b : 0];
    pc[b] = c[b < count ? b : 0];
  }
  double out[kLanes];
  double out_a[kLanes];
  double out_c[kLanes];
  switch (groups) {
    case 1: pair_group_sums<T, Norms, 1, V>(pa, pc, dim, out, out_a, out_c); break;
    case 2: pair_group_sums<T, Norms, 2, V>(pa, pc, dim, out, out_a, out_c); break;
    default: pair_group_sums<T, Norms, 3, V>(pa, pc, dim, out, out_a, out_c); break;
  }
  std::copy_n(out, count, sums);
  if constexpr (Norms) {
    std::copy_n(out_a, count, norms_a);
    std::copy_n(out_c, count, norms_c);
  }
}

// Three groups (twelve sums) at a time keep the adder busy while each sum
// waits on its previous addition, and still leave registers for pointers.
constexpr std::size_t kMaxGroups = 3;

template <SumTerm T, bool Norms, typename V>
void chunked_sums(const double* q, const V* const* stored, std::size_t count, std::size_t dim, double* sums,
                  double* norms) {
  constexpr std::size_t kChunk = 4 * kMaxGroups;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    const std::size_t groups = (n + 3) / 4;
    // Spare lanes of the last group repeat the chunk's first vector.
    const V* s[kChunk];
    for (std::size_t b = 0; b < 4 * groups; ++b) s[b] = stored[start + (b < n ? b : 0)];
    double out[kChunk];
    double out_norms[kChunk];
    switch (groups) {
      case 1: group_sums<T, Norms, 1, V>(q, s, dim, out, out_norms); break;
      case 2: group_sums<T, Norms, 2, V>(q, s, dim, out, out_norms); break;
      default: group_sums<T, Norms, 3, V>(q, s, dim, out, out_norms); break;
    }
    std::copy_n(out, n, sums + start);
    if constexpr (Norms) std::copy_n(out_norms, n, norms + start);
  }
}

template <typename V>
void sums_of(SumTerm term, const double* query, const V* const* stored, std::size_t count, std::size_t dim,
             double* sums, double* norms) {
  switch (term) {
    case SumTerm::Product:
      if (norms != nullptr) return chunked_sums<SumTerm::Product, true>(query, stored, count, dim, sums, norms);
      return chunked_sums<SumTerm::Product, false>(query, stored, count, dim, sums, norms);
    case SumTerm::SquaredDifference:
      return chunked_sums<SumTerm::SquaredDifference, false>(query, stored, count, dim, sums, norms);
    case SumTerm::AbsoluteDifference:
      return chunked_sums<SumTerm::AbsoluteDifference, false>(query, stored, count, dim, sums, norms);
  }
}

template <typename V>
void pair_sums_of(SumTerm term, const V* const* a, const V* const* c, std::size_t count, std::size_t dim,
                  double* sums, double* norms_a, double* norms_c) {
  switch (term) {
    case SumTerm::Product:
      if (norms_a != nullptr) return pair_sums<SumTerm::Product, true>(a, c, count, dim, sums, norms_a, norms_c);
      return pair_sums<SumTerm::Product, false>(a, c, count, dim, sums, norms_a, norms_c);
    case SumTerm::SquaredDifference:
      return pair_sums<SumTerm::SquaredDifference, false>(a, c, count, dim, sums, norms_a, norms_c);
    case SumTerm::AbsoluteDifference:
      return pair_sums<SumTerm::AbsoluteDifference, false>(a, c, count, dim, sums, norms_a, norms_c);
  }
}

}  // namespace

bool simd_sums_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

TOLV_AVX2 void simd_square_roots(double* values, std::size_t count) {
  std::size_t b = 0;
  for (; b + 4 <= count; b += 4) _mm256_storeu_pd(values + b, _mm256_sqrt_pd(_mm256_loadu_pd(values + b)));
  for (; b < count; ++b) _mm_store_sd(values + b, _mm_sqrt_pd(_mm_load_sd(values + b)));
}

void simd_sums(SumTerm term, const double* query, const double* const* stored, std::size_t count, std::size_t dim,
               double* sums, double* norms) {
  sums_of(term, query, stored, count, dim, sums, norms);
}

void simd_sums(SumTerm term, const double* query, const float* const* stored, std::size_t count, std::size_t dim,
               double* sums, double* norms) {
  sums_of(term, query, stored, count, dim, sums, norms);
}

void simd_pair_sums(SumTerm term, const double* const* a, const double* const* c, std::size_t count,
                    std::size_t dim, double* sums, double* norms_a, double* norms_c) {
  pair_sums_of(term, a, c, count, dim, sums, norms_a, norms_c);
}

void simd_pair_sums(SumTerm term, const float* const* a, const float* const* c, std::size_t count,
                    std::size_t dim, double* sums, double* norms_a, double* norms_c) {
  pair_sums_of(term, a, c, count, dim, sums, norms_a, norms_c);
}

}  // namespace tolv::vector
