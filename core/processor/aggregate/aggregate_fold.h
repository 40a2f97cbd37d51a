// One aggregate folded over rows into one result per group.
//
// An `AggregateFold` holds the running results of one aggregate for
// `group_count` groups. Rows are folded in ascending row order. A fold over
// a later range of rows can be absorbed group by group into a fold over
// the earlier rows (`absorb`): counts and sums add, MIN/MAX keep the
// earlier of equal values, lists append; absorbing the ranges in row order
// gives one result whatever the threads that folded them.
//
// COUNT(*) (and COUNT without argument) counts rows from the group ids
// alone. COUNT, SUM, AVG, MIN and MAX over integer arrays (8 to 32-bit,
// int64) and float arrays run typed loops over the array; MIN and MAX pick
// a row per group and take it from the argument array, so they keep its
// type. Every other case folds each cell's value into an `AggregateState`
// per group. `finish` yields a column of `group_count` entries.
//
// Thread safety: a fold is written by one thread at a time; `absorb` calls
// into one fold may run concurrently when they write different groups
// (keeping each thread's groups in one range of ids keeps the threads off
// each other's cache lines), and read the absorbed folds only.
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
  // Folds rows 0..rows-1 in order, all into group 0.
  void fold_one_group(uint32_t rows);
  // Whether a fold of one group can go on over the next piece of its
  // input, an array of the same type (`fold_one_group_of`): counts, sums and
  // averages of numbers, whose state holds no row numbers.
  bool folds_piece_by_piece() const;
  // Folds every entry of `piece`, the input's next rows, into group 0 after
  // those folded so far. Precondition: `folds_piece_by_piece()` and `piece`
  // of the argument's type (any, without argument).
  void fold_one_group_of(std::shared_ptr<arrow::Array> piece);
  // Folds every entry of `piece`, the input's next rows, into group 0 after
  // those folded so far, for any aggregate and any piece: the result is the
  // one fold over all pieces joined into one column gives (pieces of
  // another type than the first joined through their values). A piece
  // without a non-null entry changes nothing but COUNT(*). MIN and MAX keep
  // their current row only; a piece of another type turns a typed fold
  // into per-group states carrying what it folded so far.
  void fold_next_piece(std::shared_ptr<arrow::Array> piece);
  // Folds the rows first_row, first_row + 1, ... in order; row
  // first_row + i belongs to group groups[i].
  void fold_block(uint32_t first_row, std::span<const uint32_t> groups);
  // Folds `part`'s group `part_group` (over rows after those folded here)
  // into group `group`. Precondition: `part` is a fold of the same
  // aggregate over the same argument.
  void absorb(uint32_t group, const AggregateFold& part, uint32_t part_group);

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
  // The loops of `fold_typed` over `cells` (a row's value and validity):
  // one group's count and sum, MIN/MAX's row per group, SUM/AVG per group.
  template <typename T, typename Cells>
  void fold_one_group_sums(const Cells& cells, uint32_t n);
  template <typename T, typename Cells, typename Rows>
  void fold_min_max(const Cells& cells, const Rows& rows);
  template <typename T, typename Cells, typename Rows>
  void fold_sums(const Cells& cells, const Rows& rows);
  // True when the argument at row `a` is strictly before (MIN) or after
  // (MAX) the one at row `b`.
  bool better_row(uint32_t a, uint32_t b) const;
  // Group 0's typed results as a state (Int and Float paths).
  AggregateState state_of_first_group() const;

  AggregateKind kind_;
  std::shared_ptr<arrow::Array> argument_;
  Path path_ = Path::States;
  std::vector<int64_t> counts_;      // counts, and the values folded per group for SUM/AVG
  std::vector<uint32_t> chosen_;     // MIN/MAX: the chosen row per group
  std::vector<int64_t> int_sums_;    // SUM over integers, wrapping
  std::vector<Int128> wide_sums_;    // AVG over integers, never wrapping
  std::vector<double> float_sums_;   // SUM/AVG over floats
  std::vector<AggregateState> states_;
};

}  // namespace tolv::processor
