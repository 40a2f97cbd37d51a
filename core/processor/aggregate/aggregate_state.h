// Aggregate functions and the running state of one aggregate in one group.
//
// Folding rules (a Null value is never folded):
//   COUNT counts values, COUNT(*) rows, COUNT_IF true Bools.
//   SUM adds: integers are widened to Int64 (wrapping on overflow) and Float
//     to Double before adding; Int64 and Double together give Double; a sum
//     that is not numeric keeps its first value.
//   AVG: the SUM of its values divided by their count, as Double (Null for
//     no value; a non-numeric sum is returned as it is).
//   MIN / MAX by the comparison functions' order; values they cannot
//     compare with the current one are skipped.
//   COLLECT: the values in folding order (an empty List for none).
//   STDDEV / VARIANCE: population formulas over the numeric values (a
//     value without one counts as 0.0); Null for no value.
//   PERCENTILE_DISC / PERCENTILE_CONT: element ceil(n x 0.5) of the sorted
//     numeric values (NaN last), as Double; no interpolation.
//   STRING_AGG / GROUP_CONCAT: display texts joined with ",".
//
// Thread safety: a state belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/value.h"

namespace tolv::processor {

enum class AggregateKind : uint8_t {
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  CountStar,
  Stddev,
  Variance,
  StringAgg,
  PercentileDisc,
  PercentileCont,
  CountIf,
};

// By upper-cased name: "COUNT" (with a Star argument: CountStar), "SUM",
// "AVG", "MIN", "MAX", "COLLECT", "STDDEV", "VARIANCE", "PERCENTILE_DISC",
// "PERCENTILE_CONT", "COUNT_IF", "STRING_AGG" and "GROUP_CONCAT"; none for
// any other name.
std::optional<AggregateKind> aggregate_kind_of(std::string_view upper_name, bool star_argument);

// Int8..Int64 and UInt8..UInt64 widened to Int64 (UInt64 by its bits), Float
// to Double; other values unchanged.
Value widen_for_sum(const Value& v);
// Int64 + Int64 wrapping, Int64/Double mixes and Doubles as Double; any
// other pair gives `a`.
Value add_sum_values(const Value& a, const Value& b);

class AggregateState {
 public:
  explicit AggregateState(AggregateKind kind) : kind_(kind) {}

  AggregateKind kind() const { return kind_; }
  // Folds one value (Null is ignored; COUNT(*) takes `fold_row`).
  void fold(const Value& v);
  void fold_row() { ++count_; }
  // Folds in the state of the same aggregate over later rows of the same
  // group: counts and sums add, MIN/MAX keep the earlier of equal values,
  // lists and texts append in order.
  void combine(const AggregateState& later);
  Value finish() const;

 private:
  AggregateKind kind_;
  uint64_t count_ = 0;
  Value value_;  // SUM, AVG sums; MIN, MAX current
  double sum_ = 0.0;
  double sum_squares_ = 0.0;
  std::vector<Value> values_;    // COLLECT
  std::vector<double> numbers_;  // PERCENTILE
  std::vector<std::string> texts_;
};

}  // namespace tolv::processor
