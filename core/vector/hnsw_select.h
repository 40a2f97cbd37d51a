// The choice of a node's neighbours among scored candidates, for a new
// node's lists and for shrinking a neighbour's overfull list.
//
// Taking candidates nearest first (distance to the base node, then id, NaN
// last), a candidate is kept unless it lies strictly nearer to a neighbour
// already kept than to the base node: such a candidate is reached through
// that neighbour anyway, and skipping it leaves room for links in other
// directions. Keeping only the M nearest instead would spend every link of
// a node inside its own cluster, and well-separated clusters would split
// into islands that no search can cross.
//
// Pure function of its inputs; thread-safe on a shared, unchanging index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/storage/index/hnsw_index.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {

// Appends to `kept` (cleared first) at most `keep` (<= 32) of `candidates`,
// which must be in CandidateOrder with each distance measured to
// the base node, in that order. Distances between candidates use `metric`.
//
// Bit i of `settled` (i < 64) marks candidate i as one of a settled set:
// candidates of which none lies strictly nearer to an earlier one of the
// set than to the base, as when the set is itself the output of this
// choice over the same distances. Two candidates of the set are then not
// compared; the choice is the same as without the marks.
//
// A `screen` of the build (hnsw_screen.h), of `metric`, settles most
// comparisons between candidates from their floats; the choice is the
// same as without it.
void select_neighbours(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                       std::size_t keep, std::vector<HnswCandidate>& kept, uint64_t settled = 0,
                       const HnswScreen* screen = nullptr);

// Whether inserts mark the settled runs of the full lists they shrink
// (HnswNodes::settled_links); set unless a test turns it off to build the
// graph of comparing every pair, which must be the same.
inline std::atomic<bool> hnsw_marks_settled_runs{true};

}  // namespace tolv::vector
