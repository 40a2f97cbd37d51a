// A build's float copy of its vectors, with which most comparisons of a
// Euclidean build are settled before any double vector is read.
//
// An insert compares distances: a scored node joins the search's results
// only when nearer than the farthest of them, a walk moves only to a
// nearer node, and a candidate neighbour is turned away when it lies
// nearer to a kept one than to the new node. Most of these comparisons are
// far from a tie. The screen measures the same pair over float copies of
// the two vectors (half the bytes, summed in any order, eight at a time)
// and bounds, from the floats' rounding and the vectors' norms, the
// interval in which the double distance of hnsw_distance.h must lie. When
// the interval lies wholly on one side of the other distance, the
// comparison's outcome is known and the double distance is not computed;
// otherwise it is, and compared as before. Every decision is therefore the
// one the double distances make, and the graph is the same bit for bit:
// the screen only spares work.
//
// The bounds (error analysis of the float sums; see hnsw_screen.cpp) hold
// for vectors of one length whose values are finite and at most 2^50 in
// magnitude; no comparison with a vector outside that is settled. Cosine
// builds screen unit vectors by their dot product (hnsw_screen.cpp). The
// Euclidean, SquaredEuclidean and Cosine metrics are screened.
//
// Immutable once made; thread-safe to read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/storage/index/hnsw_index.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::vector {

struct HnswItem;

class HnswScreen {
 public:
  // The screen of a build of `items` into an empty index, in which item i
  // takes slot i; null when the metric is not screened, the items are
  // fewer than `min_items`, their vectors are empty or differ in length,
  // or every value is a float (the index then stores floats, and the
  // screen would spare no bytes).
  // The copy runs on `pool` when given.
  static std::unique_ptr<HnswScreen> of_items(VectorMetric metric, std::span<const HnswItem> items,
                                              std::size_t min_items, WorkerPool* pool);

  std::size_t dim() const { return dim_; }
  std::size_t size() const { return size_; }
  // Whether the slot's vector is screened (its values are finite and not
  // too large, and its norm is not far above the others'): the floats of
  // one that is not are NaN, and no sum with them settles anything.
  bool screened(uint32_t slot) const { return !std::isnan(values(slot)[0]); }
  // Asks the cache for the slot's floats.
  void prefetch(uint32_t slot) const;

  // out[b] = whether the double distance between slots a and c[b] is
  // certainly greater than `distance`, for b < count.
  void beyond(uint32_t a, const uint32_t* c, std::size_t count, double distance, bool* out) const;
  // out[b] = -1 when the double distance between slots a[b] and c[b] is
  // certainly less than distance[b], +1 when it is certainly not less, 0
  // when the screen cannot tell, for b < count.
  void compare(const uint32_t* a, const uint32_t* c, const double* distance, std::size_t count, int8_t* out) const;

 private:
  HnswScreen(VectorMetric metric, std::size_t dim, std::size_t size);

  // The roots between which the double sum of squares must lie for the
  // distance to be certainly above (`above`) or below (`below`) a given
  // distance; below is -1 when no sum is certainly below it.
  struct Roots {
    double above;
    double below;
  };
  Roots roots_of(double distance) const;
  const float* values(uint32_t slot) const { return values_.data() + static_cast<std::size_t>(slot) * dim_; }

  VectorMetric metric_;
  std::size_t dim_;
  // Factors and floors of the bounds (hnsw_screen.cpp), fixed by dim.
  double shrink_;      // the root of the float sum times this, less the slack, is below the exact root
  double stretch_;     // ... times this, plus the slack, is above it
  double slack_;       // what the floats' rounding may move the root by (hnsw_screen.cpp)
  double sum_floor_;   // the doubles' underflow allowance of a sum of squares
  double sum_spread_;  // the doubles' relative rounding of a sum of squares
  double cosine_margin_;  // how far 1 - the float dot product may lie from the double distance
  // In graph storage: read at random places, as the index's vectors are.
  std::vector<float, GraphStorageAllocator<float>> values_;
  std::size_t size_;
};

// The screen seen from one of its slots, as the query of that node's
// insert: its vector is the query, so its floats and norm are the slot's.
class ScreenedQuery {
 public:
  ScreenedQuery(const HnswScreen& screen, uint32_t slot) : screen_(&screen), slot_(slot) {}

  // False when the query itself is not screened, and nothing is certain.
  bool usable() const { return screen_->screened(slot_); }
  const HnswScreen& screen() const { return *screen_; }
  // out[b] = whether the double distance between the query and slots[b]'s
  // vector (as QueryDistance gives it) is certainly greater than
  // `distance`, for b < count.
  void beyond(const uint32_t* slots, std::size_t count, double distance, bool* out) const {
    screen_->beyond(slot_, slots, count, distance, out);
  }

 private:
  const HnswScreen* screen_;
  uint32_t slot_;
};

// Whether builds use a screen; tests turn it off to build the graph of
// double distances alone, which must be the same.
inline std::atomic<bool> hnsw_screens_builds{true};

}  // namespace tolv::vector
