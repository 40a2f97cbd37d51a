#include "core/vector/hnsw_screen.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/vector/hnsw.h"

namespace tolv::vector {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Values beyond this magnitude are not screened: the float sums of their
// squares could overflow.
constexpr double kMaxScreened = 0x1p50;
constexpr float kNotScreened = std::numeric_limits<float>::quiet_NaN();

// The float sum of squared differences of a and b over n positions, in
// any order (the bounds below hold for every order and for fused or
// separate multiply-adds).
#define TOLV_AVX2_FMA __attribute__((target("avx2,fma")))

TOLV_AVX2_FMA float squared_distance_avx2(const float* a, const float* b, std::size_t n) {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
    acc1 = _mm256_fmadd_ps(d1, d1, acc1);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    acc0 = _mm256_fmadd_ps(d, d, acc0);
  }
  const __m256 acc = _mm256_add_ps(acc0, acc1);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  float sum = _mm_cvtss_f32(s);
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// The float dot product of a and b, in any order.
TOLV_AVX2_FMA float dot_avx2(const float* a, const float* b, std::size_t n) {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
  }
  for (; i + 8 <= n; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
  const __m256 acc = _mm256_add_ps(acc0, acc1);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  float sum = _mm_cvtss_f32(s);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float dot_portable(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_distance_portable(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

bool fma_available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

float squared_distance(const float* a, const float* b, std::size_t n) {
  return fma_available() ? squared_distance_avx2(a, b, n) : squared_distance_portable(a, b, n);
}

float dot(const float* a, const float* b, std::size_t n) {
  return fma_available() ? dot_avx2(a, b, n) : dot_portable(a, b, n);
}

// The float copy of `v` into `out` and an upper bound of its norm; +inf,
// and NaNs, when a value is not finite or too large.
double copy_screened(std::span<const double> v, float* out) {
  double squares = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double x = v[i];
    if (!(std::fabs(x) <= kMaxScreened)) {
      std::fill(out, out + v.size(), kNotScreened);
      return kInfinity;
    }
    out[i] = static_cast<float>(x);
    squares += x * x;
  }
  // The double sum of squares is within a relative (dim + 1) 2^-53 of the
  // exact one (all terms are positive), plus underflow below 2^-1000.
  return std::sqrt(squares * (1.0 + 1e-9) + 0x1p-1000) * (1.0 + 1e-12);
}

// The float copy of `v` divided by its norm, into `out`; NaNs when a value
// is not finite or the double sum of squares is not a normal number far
// from underflow (the double distance is then 1 or NaN, not screened).
void copy_normalised(std::span<const double> v, float* out) {
  double squares = 0.0;
  for (const double x : v) squares += x * x;
  if (!(squares >= 0x1p-900) || !std::isfinite(squares)) {
    std::fill(out, out + v.size(), kNotScreened);
    return;
  }
  const double norm = std::sqrt(squares);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / norm);
}

constexpr double kUp = 1.0 + 1e-12;
constexpr double kDown = 1.0 - 1e-12;

}  // namespace

// The bounds. Let x and y be two vectors of n values, x' and y' their
// floats, a_i the float difference x'_i - y'_i, S' the float sum of the
// a_i^2 (in any order, fused or not), Q the double sum of hnsw_distance.h
// over x - y and R = |x - y| the exact root. With u = 2^-24:
// - a value and its float differ by at most u times the value, or 2^-150
//   below the floats' normal range, and a_i adds one rounding, so
//   |a - (x - y)| <= u (|x| + |y| + |a| / (1 - u)) + sqrt(n) 2^-148, and by
//   the triangle inequality R differs from |a| by at most that much;
// - a float sum of n positive terms, each a rounded product, lies within
//   a relative (n + 1) u / (1 - (n + 1) u) of the exact sum, plus n 2^-149
//   for terms below the normal range; g = 2 (n + 2) u covers the relative
//   part, and 2^-140 n the rest (its root: sqrt(n) 2^-70);
// - Q lies within a relative h = 2 (n + 2) 2^-53 of R^2, plus n 2^-1070
//   for terms below the doubles' normal range.
// Hence, with N at least the norm of every screened vector and
// b = 4uN + 2 sqrt(n) 2^-70 (`slack_`):
//   R >= sqrt(S') (1 - g - 2u (1 + g)) - b   (`shrink_`)
//   R <= sqrt(S') (1 + g) (1 + 2u) + b       (`stretch_`)
// and a comparison of Q with X is certain when R clears the root of
// (X +- n 2^-1070) / (1 -+ h). Every factor is widened by a relative 1e-12
// and every final comparison by 1e-9, far above the rounding of the
// bounds' own arithmetic. The sums cannot overflow: values are at most
// 2^50 and n at most 2^20.
// Cosine: the screen holds each vector divided by its double norm, as
// floats, and the float dot product D of two of them lies within
// 2 (n + 4) u of the exact cosine (each float within a relative u of the
// unit vector's value, up to the norm's own rounding; the products summed
// in any order; the sum of |x_i y_i| over the norms is at most 1 by
// Cauchy-Schwarz), while the double distance lies within 4 (n + 8) 2^-53
// of one minus the exact cosine. So 1 - D is within `cosine_margin_` of
// the double distance; vectors whose sum of squares is zero, not finite
// or near underflow are not screened (their distance is 1 by rule, or NaN).
//
// A single N keeps the per-pair work to the float sum and one comparison
// (a norm per vector would be one more read at a random place); vectors
// whose norm lies far above the others' are left unscreened rather than
// widen every bound.
HnswScreen::HnswScreen(VectorMetric metric, std::size_t dim, std::size_t size)
    : metric_(metric), dim_(dim), values_(dim * size), size_(size) {
  const double n = static_cast<double>(dim);
  constexpr double u = 0x1p-24;
  const double g = 2.0 * (n + 2.0) * u;
  shrink_ = (1.0 - g - 2.0 * u * (1.0 + g)) * kDown;
  stretch_ = (1.0 + g) * (1.0 + 2.0 * u) * kUp;
  slack_ = kInfinity;
  cosine_margin_ = (2.0 * (n + 4.0) * u + 4.0 * (n + 8.0) * 0x1p-53 + 1e-12) * kUp;
  sum_floor_ = n * 0x1p-1070;
  sum_spread_ = 2.0 * (n + 2.0) * 0x1p-53;
}

HnswScreen::Roots HnswScreen::roots_of(double distance) const {
  // The double sum X that the distance stands for: the distance itself,
  // or its square for Euclidean (whose distance is the correctly rounded
  // root of the sum, so a sum clear of the square by a relative 1e-12
  // gives a root on the same side).
  double above = distance;
  double below = distance;
  if (metric_ == VectorMetric::Euclidean) {
    above = distance * distance * kUp;
    below = distance * distance * kDown;
  }
  const double root_above = std::sqrt((above + sum_floor_) / (1.0 - sum_spread_)) * kUp;
  const double low = (below - sum_floor_) / (1.0 + sum_spread_);
  const double root_below = low > 0.0 ? std::sqrt(low) * kDown : -1.0;
  return {root_above, root_below};
}


std::unique_ptr<HnswScreen> HnswScreen::of_items(VectorMetric metric, std::span<const HnswItem> items,
                                                 std::size_t min_items, WorkerPool* pool) {
  if (metric != VectorMetric::Euclidean && metric != VectorMetric::SquaredEuclidean &&
      metric != VectorMetric::Cosine) {
    return nullptr;
  }
  if (items.size() < min_items || items.empty()) return nullptr;
  const std::size_t dim = items[0].vector.size();
  // The allowances for rounding assume vectors of at most a million values.
  if (dim == 0 || dim > (std::size_t{1} << 20)) return nullptr;
  for (const HnswItem& item : items) {
    if (item.vector.size() != dim) return nullptr;
  }
  std::unique_ptr<HnswScreen> screen(new HnswScreen(metric, dim, items.size()));
  std::vector<double> norms(items.size());
  std::atomic<bool> all_floats = true;
  const auto copy = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (all_floats.load(std::memory_order_relaxed) && !every_value_is_a_float(items[i].vector)) {
        all_floats.store(false, std::memory_order_relaxed);
      }
      float* out = screen->values_.data() + i * dim;
      if (metric == VectorMetric::Cosine) {
        copy_normalised(items[i].vector, out);
      } else {
        norms[i] = copy_screened(items[i].vector, out);
      }
    }
  };
  if (pool != nullptr && pool->num_threads() > 1) {
    pool->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, items.size(), 1024),
                                [&](const oneapi::tbb::blocked_range<std::size_t>& r) { copy(r.begin(), r.end()); });
    });
  } else {
    copy(0, items.size());
  }
  // Vectors that are all floats are stored as floats: the screen would
  // read as many bytes as the distances it spares.
  if (all_floats.load(std::memory_order_relaxed)) return nullptr;
  if (metric == VectorMetric::Cosine) return screen;
  // N: the largest norm up to 64 times the median one; vectors above it
  // are not screened.
  std::vector<double> finite;
  finite.reserve(norms.size());
  for (const double norm : norms) {
    if (std::isfinite(norm)) finite.push_back(norm);
  }
  if (finite.empty()) return screen;
  const auto middle = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
  std::nth_element(finite.begin(), middle, finite.end());
  const double cap = *middle > 0.0 ? 64.0 * *middle : kInfinity;
  double largest = 0.0;
  for (std::size_t i = 0; i < norms.size(); ++i) {
    if (!std::isfinite(norms[i])) continue;
    if (norms[i] > cap) {
      std::fill_n(screen->values_.data() + i * dim, dim, kNotScreened);
    } else {
      largest = std::max(largest, norms[i]);
    }
  }
  const double n = static_cast<double>(dim);
  screen->slack_ = (4.0 * 0x1p-24 * largest + 2.0 * std::sqrt(n) * 0x1p-70) * kUp;
  return screen;
}

void HnswScreen::prefetch(uint32_t slot) const {
  const auto* bytes = reinterpret_cast<const char*>(values(slot));
  for (std::size_t i = 0; i < dim_ * sizeof(float); i += 64) prefetch_line(bytes + i);
}

void HnswScreen::beyond(uint32_t a, const uint32_t* c, std::size_t count, double distance, bool* out) const {
  const float* from = values(a);
  if (metric_ == VectorMetric::Cosine) {
    // 1 - dot > distance + margin.
    const double limit = 1.0 - distance - cosine_margin_;
    for (std::size_t b = 0; b < count; ++b) out[b] = dot(from, values(c[b]), dim_) < limit;
    return;
  }
  const double root = (roots_of(distance).above + slack_) / shrink_;
  const double limit = root * root * (1.0 + 1e-9);
  for (std::size_t b = 0; b < count; ++b) out[b] = squared_distance(from, values(c[b]), dim_) > limit;
}

void HnswScreen::compare(const uint32_t* a, const uint32_t* c, const double* distance, std::size_t count,
                         int8_t* out) const {
  if (metric_ == VectorMetric::Cosine) {
    for (std::size_t b = 0; b < count; ++b) {
      const double product = dot(values(a[b]), values(c[b]), dim_);
      if (product < 1.0 - distance[b] - cosine_margin_) {
        out[b] = 1;
      } else if (product > 1.0 - distance[b] + cosine_margin_) {
        out[b] = -1;
      } else {
        out[b] = 0;
      }
    }
    return;
  }
  for (std::size_t b = 0; b < count; ++b) {
    const double sum = squared_distance(values(a[b]), values(c[b]), dim_);
    const Roots roots = roots_of(distance[b]);
    const double above = (roots.above + slack_) / shrink_;
    const double below = (roots.below - slack_) / stretch_;
    if (sum > above * above * (1.0 + 1e-9)) {
      out[b] = 1;
    } else if (below > 0.0 && sum < below * below * (1.0 - 1e-9)) {
      out[b] = -1;
    } else {
      out[b] = 0;
    }
  }
}

}  // namespace tolv::vector
