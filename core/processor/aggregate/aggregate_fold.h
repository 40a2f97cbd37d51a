// One aggregate folded over rows into one result per group.
//
// An `AggregateFold` holds the running results of one aggregate for
// `group_count` groups. Rows are folded in the order given; a group's rows
// must arrive in ascending row order (every caller does so), which makes
// the result independent of how the rows were split between calls: float
// sums add in row order and MIN/MAX keep the first of equal values.
//
// COUNT(*) (and COUNT without argument) counts rows from the group ids
// alone. COUNT, SUM, AVG, MIN and MAX over integer arrays (8 to 32-bit,
// int64) and float arrays run typed loops over the array; MIN and MAX pick
// a row per group and take it from the argument array, so they keep its
// type. Every other case folds each cell's value into an `AggregateState`
// per group. `finish` yields a column of `group_count` entries.
//
// Thread safety: `fold_rows` calls may run concurrently when no two of
// them fold rows of the same group (each group's results are written by
// one call; keeping each call's groups in one range of ids keeps the
// threads off each other's cache lines); `finish` runs alone, after every
// fold.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/vector.h"
#include "core/processor/aggregate/aggregate_state.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

class AggregateFold {
 public:
  // `argument` is null for an aggregate without argument column; otherwise
  // it holds one entry per input row.
  AggregateFold(AggregateKind kind, std::shared_ptr<arrow::Array> argument, size_t group_count);

  // Folds every row 0..group_of_row.size()-1 in order.
  void fold_all(std::span<const uint32_t> group_of_row);
  // Folds the rows listed in `rows` (ascending); row rows[i] belongs to
  // group `group_base + groups[i]`.
  void fold_rows(std::span<const uint32_t> rows, std::span<const uint32_t> groups, uint32_t group_base);

  // The result column: one entry per element of `order` (group ids in
  // output order), or per group in id order when `order` is empty.
  // Errors: the take kernel's failure (out of memory).
  ExecResult<ArrowColumn> finish(std::span<const uint32_t> order = {}) const;

 private:
  enum class Path : uint8_t { CountRows, Int, Float, States };

  template <typename Rows>
  void fold(const Rows& rows);
  template <typename T, typename ArrowArray, typename Rows>
  void fold_typed(const Rows& rows);

  AggregateKind kind_;
  std::shared_ptr<arrow::Array> argument_;
  Path path_ = Path::States;
  std::vector<int64_t> counts_;      // counts, and the values folded per group for SUM/AVG
  std::vector<uint32_t> chosen_;     // MIN/MAX: the chosen row per group
  std::vector<int64_t> int_sums_;    // SUM/AVG over integers, wrapping
  std::vector<double> float_sums_;   // SUM/AVG over floats
  std::vector<AggregateState> states_;
};

}  // namespace tolv::processor
