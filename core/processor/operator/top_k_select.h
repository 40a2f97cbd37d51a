// Choosing the rows TopK keeps.
//
// Rows are positions compared by `cmp(a, b)` (<0, 0, >0). TopK's outcome is
// fixed by its heap discipline (`TopKHeap`): a max-heap of at most `budget`
// rows; a push appends and moves the row up while it is strictly greater
// than its parent; removing the greatest moves the hole from the root to a
// leaf along the greater child (the right one on equality), puts the last
// entry there and moves it up; the final heap sort swaps the root with the
// last unsorted entry and sinks the new root the same way. Which of several
// equal rows survive, and their order, follow from that discipline alone.
//
// When `cmp` is a total preorder (every typed key form), two cheaper routes
// give exactly the same rows:
//  - Without ties that can decide anything, the kept rows are just the
//    `budget` least rows in ascending order: `top_k_candidates` finds them
//    per range of rows (a threshold and partial selection, so a range costs
//    about one comparison per row), and `unique_top_k` merges the ranges
//    and says whether a tie could have changed the outcome.
//  - Otherwise the heap runs with shortcuts: a row strictly greater than the
//    root only rearranges the heap (it climbs to the root and leaves again).
//    When that rearrangement moves rows of equal keys only, the next such
//    row repeats it exactly, so the rearrangements are counted and applied
//    as one permutation power before the heap next changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tolv::processor {

template <typename Cmp>
class TopKHeap {
 public:
  // `total`: `cmp` is a total preorder (enables the shortcuts).
  TopKHeap(uint64_t budget, Cmp cmp, bool total) : budget_(budget), cmp_(std::move(cmp)), total_(total) {}
  // Goes on from `heap`, the `layout()` of a heap of the same budget over
  // rows that `cmp` compares as that one did (rows renumbered by slot).
  TopKHeap(uint64_t budget, Cmp cmp, bool total, std::vector<uint32_t> heap)
      : budget_(budget), cmp_(std::move(cmp)), total_(total), heap_(std::move(heap)) {}

  void push(uint32_t p) {
    if (heap_.size() < budget_) {
      flush();
      heap_.push_back(p);
      sift_up(heap_.size() - 1);
      sigma_known_ = false;
      return;
    }
    if (total_ && cmp_(p, heap_[0]) > 0) {
      reject();
      return;
    }
    flush();
    heap_.push_back(p);
    sift_up(heap_.size() - 1);
    pop_greatest();
    sigma_known_ = false;
  }

  // `count` rows, each known to be strictly greater than the root of the
  // full heap (as `push` would find): only their rearrangements apply.
  void skip_greater(uint64_t count) {
    for (; count > 0 && !sigma_known_; --count) reject();
    pending_ += count;
  }

  // The rows held, slot by slot (a heap to go on from).
  const std::vector<uint32_t>& layout() {
    flush();
    return heap_;
  }

  // The kept rows in ascending order.
  std::vector<uint32_t> finish() {
    flush();
    for (size_t end = heap_.size(); end > 1; --end) {
      std::swap(heap_[0], heap_[end - 1]);
      size_t i = 0;
      while (2 * i + 1 < end - 1) {
        size_t child = 2 * i + 1;
        if (child + 1 < end - 1 && !greater(heap_[child], heap_[child + 1])) ++child;
        if (!greater(heap_[child], heap_[i])) break;
        std::swap(heap_[i], heap_[child]);
        i = child;
      }
    }
    return std::move(heap_);
  }

 private:
  // Stands for a row greater than every row (never a real position: a
  // gather takes fewer than 2^32 - 1 rows).
  static constexpr uint32_t kAbove = std::numeric_limits<uint32_t>::max();

  bool greater(uint32_t a, uint32_t b) const {
    if (a == kAbove || b == kAbove) return a == kAbove && b != kAbove;
    return cmp_(a, b) > 0;
  }

  void sift_up(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!greater(heap_[i], heap_[parent])) break;
      std::swap(heap_[i], heap_[parent]);
      i = parent;
    }
  }

  void pop_greatest() {
    size_t hole = 0;
    const size_t n = heap_.size();
    while (2 * hole + 1 < n) {
      size_t child = 2 * hole + 1;
      if (child + 1 < n && !greater(heap_[child], heap_[child + 1])) ++child;
      heap_[hole] = heap_[child];
      hole = child;
    }
    const uint32_t last = heap_.back();
    heap_.pop_back();
    if (hole < heap_.size()) {
      heap_[hole] = last;
      sift_up(hole);
    }
  }

  // A row above the root: it climbs to the root and is removed again. Only
  // the slots on its way up and on the hole's way down change.
  void reject() {
    if (sigma_known_) {
      ++pending_;
      return;
    }
    const size_t n = heap_.size();
    touched_.clear();
    before_.clear();
    for (size_t i = n; i > 0;) {
      i = (i - 1) / 2;
      touched_.push_back(i);
      before_.push_back(heap_[i]);
    }
    heap_.push_back(kAbove);
    sift_up(n);
    // The hole's way down, as pop_greatest will take it; slots off the
    // climb still hold their rows.
    for (size_t hole = 0; 2 * hole + 1 < n + 1;) {
      size_t child = 2 * hole + 1;
      if (child + 1 < n + 1 && !greater(heap_[child], heap_[child + 1])) ++child;
      hole = child;
      if (hole < n && std::find(touched_.begin(), touched_.end(), hole) == touched_.end()) {
        touched_.push_back(hole);
        before_.push_back(heap_[hole]);
      }
    }
    pop_greatest();
    // Repeatable when every touched slot holds a row of the same key.
    for (size_t k = 0; k < touched_.size(); ++k) {
      if (cmp_(heap_[touched_[k]], before_[k]) != 0) return;
    }
    // Slot touched_[k] now holds the row that was in slot touched_[from_[k]].
    from_.assign(touched_.size(), 0);
    for (size_t k = 0; k < touched_.size(); ++k) {
      from_[k] = static_cast<size_t>(std::find(before_.begin(), before_.end(), heap_[touched_[k]]) - before_.begin());
    }
    sigma_known_ = true;
    pending_ = 0;
  }

  // Applies the counted rearrangements.
  void flush() {
    if (pending_ == 0) return;
    before_.resize(touched_.size());
    for (size_t k = 0; k < touched_.size(); ++k) before_[k] = heap_[touched_[k]];
    for (size_t k = 0; k < touched_.size(); ++k) {
      size_t length = 1;
      for (size_t j = from_[k]; j != k; j = from_[j]) ++length;
      size_t j = k;
      for (uint64_t step = pending_ % length; step > 0; --step) j = from_[j];
      heap_[touched_[k]] = before_[j];
    }
    pending_ = 0;
  }

  uint64_t budget_;
  Cmp cmp_;
  bool total_;
  std::vector<uint32_t> heap_;
  bool sigma_known_ = false;
  uint64_t pending_ = 0;
  std::vector<size_t> touched_;
  std::vector<uint32_t> before_;
  std::vector<size_t> from_;
};

// The least rows of one range: at most `budget` rows (unordered), and,
// when rows equal to the greatest of them were left out, that row.
// `arrivals`: in position order, every row not greater than the range's
// threshold when it came; each other row was greater than the budget-th
// least row before it, so the heap, once full, finds it above its root.
template <typename Row>
struct RangeCandidates {
  std::vector<Row> rows;
  std::optional<Row> tie;
  std::vector<Row> arrivals;
};
using TopKCandidates = RangeCandidates<uint32_t>;

// Keeps the k least of `out.rows`; `threshold` becomes the greatest of them
// and `out.tie` a row left out that equals it (rows left out at a higher
// threshold tie with nothing kept).
template <typename Row, typename Cmp>
void keep_least_candidates(RangeCandidates<Row>& out, size_t k, std::optional<Row>& threshold, const Cmp& cmp) {
  std::vector<Row>& buffer = out.rows;
  auto less = [&](const Row& a, const Row& b) { return cmp(a, b) < 0; };
  std::nth_element(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k - 1), buffer.end(), less);
  const Row greatest = buffer[k - 1];
  if (threshold && cmp(greatest, *threshold) < 0) out.tie.reset();
  for (size_t i = k; i < buffer.size() && !out.tie; ++i) {
    if (cmp(buffer[i], greatest) == 0) out.tie = greatest;
  }
  buffer.resize(k);
  threshold = greatest;
}

// Offers the range's next row in position order: above the threshold it
// is left out; equal to it, it arrives and is the tie; below it (or before
// the first threshold) it arrives and is kept, and a buffer grown to
// `capacity` is cut back to the k least.
template <typename Row, typename Cmp>
void offer_candidate(RangeCandidates<Row>& out, const Row& row, size_t k, size_t capacity,
                     std::optional<Row>& threshold, const Cmp& cmp) {
  if (threshold) {
    const int c = cmp(row, *threshold);
    if (c > 0) return;
    out.arrivals.push_back(row);
    if (c == 0) {
      if (!out.tie) out.tie = *threshold;
      return;
    }
  } else {
    out.arrivals.push_back(row);
  }
  out.rows.push_back(row);
  if (out.rows.size() == capacity) keep_least_candidates(out, k, threshold, cmp);
}

template <typename Cmp>
TopKCandidates top_k_candidates(uint32_t begin, uint32_t end, uint64_t budget, const Cmp& cmp) {
  TopKCandidates out;
  const uint64_t rows = end - begin;
  if (budget >= rows) {
    out.rows.reserve(rows);
    for (uint32_t r = begin; r < end; ++r) out.rows.push_back(r);
    out.arrivals = out.rows;
    return out;
  }
  const auto k = static_cast<size_t>(budget);
  const size_t capacity = std::max<size_t>(2 * k, 256);
  std::optional<uint32_t> threshold;
  out.rows.reserve(capacity);
  for (uint32_t r = begin; r < end; ++r) offer_candidate(out, r, k, capacity, threshold, cmp);
  if (out.rows.size() > k) keep_least_candidates(out, k, threshold, cmp);
  return out;
}

// The `budget` least rows of all ranges in ascending order, when no tie can
// change which rows from position `skip` on are kept or their order;
// nothing when one can. `Parts` hold `rows` and an optional `tie` of one
// candidate type, which `row_of` turns into its row number.
template <typename Part, typename Cmp, typename RowOf>
std::optional<std::vector<uint32_t>> unique_top_k(std::vector<Part>& parts, uint64_t budget, uint64_t skip,
                                                  const Cmp& cmp, const RowOf& row_of) {
  using Row = typename decltype(Part::rows)::value_type;
  std::vector<Row> all;
  for (auto& part : parts) all.insert(all.end(), part.rows.begin(), part.rows.end());
  auto less = [&](const Row& a, const Row& b) { return cmp(a, b) < 0; };
  const auto kept = static_cast<size_t>(std::min<uint64_t>(budget, all.size()));
  if (kept == 0) return std::vector<uint32_t>{};
  if (kept < all.size()) {
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept - 1), all.end(), less);
  }
  std::sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), less);
  const Row last = all[kept - 1];
  for (size_t i = kept; i < all.size(); ++i) {
    if (cmp(all[i], last) == 0) return std::nullopt;
  }
  for (const auto& part : parts) {
    if (part.tie && cmp(*part.tie, last) == 0) return std::nullopt;
  }
  for (size_t i = std::max<uint64_t>(skip, 1); i < kept; ++i) {
    if (cmp(all[i - 1], all[i]) == 0) return std::nullopt;
  }
  std::vector<uint32_t> out(kept);
  for (size_t i = 0; i < kept; ++i) out[i] = row_of(all[i]);
  return out;
}

template <typename Cmp>
std::optional<std::vector<uint32_t>> unique_top_k(std::vector<TopKCandidates>& parts, uint64_t budget, uint64_t skip,
                                                  const Cmp& cmp) {
  return unique_top_k(parts, budget, skip, cmp, [](uint32_t row) { return row; });
}

}  // namespace tolv::processor
