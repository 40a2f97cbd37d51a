// Aggregate functions and the running state of one aggregate in one group.
//
// Folding rules (a Null value is never folded):
//   COUNT counts values, COUNT(*) rows, COUNT_IF true Bools.
//   SUM adds: integers are widened to Int64 (wrapping on overflow) and Float
//     to Double before adding; Int64 and Double together give Double.
//   AVG: the sum of its values divided by their count, as Double (Null for
//     no value). Integers are summed
//     in 128 bits (a UINT64 by its value), so an average never wraps; Doubles
//     apart, added to the integers' sum at the end.
//   MIN / MAX by the comparison functions' order; values they cannot
//     compare with the current one are skipped.
//   COLLECT: the values in folding order (an empty List for none).
//   STDDEV / VARIANCE: population formulas over the values; Null for no
//     value.
//   SUM, AVG, STDDEV and VARIANCE refuse a value that is not a number
//     (`refusal`: "SUM requires numeric values", ...): the aggregation
//     fails rather than skip or zero it.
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

#include "core/common/int128.h"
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

// `sum` / `count` as a Double, the quotient taken in 128 bits first so a
// sum past the Int64 range keeps its precision. `count` > 0.
double wide_average(Int128 sum, uint64_t count);

// Int8..Int64 and UInt8..UInt64 widened to Int64 (UInt64 by its bits), Float
// to Double; other values unchanged.
Value widen_for_sum(const Value& v);
// Int64 + Int64 wrapping, Int64/Double mixes and Doubles as Double; any
// other pair gives `a`.
Value add_sum_values(const Value& a, const Value& b);

class AggregateState {
 public:
  explicit AggregateState(AggregateKind kind) : kind_(kind) {}

  // The state of COUNT, SUM, AVG, MIN or MAX after `count` values folded
  // elsewhere: `value` is SUM's sum or MIN/MAX's current value, `wide` and
  // `sum` AVG's sums of integers and of Doubles (`floats`: a Double was
  // folded).
  static AggregateState resumed(AggregateKind kind, uint64_t count, Value value, Int128 wide, double sum,
                                bool floats) {
    AggregateState state(kind);
    state.count_ = count;
    state.value_ = std::move(value);
    state.wide_ = wide;
    state.sum_ = sum;
    state.floats_ = floats;
    return state;
  }

  AggregateKind kind() const { return kind_; }
  // Folds one value (Null is ignored; COUNT(*) takes `fold_row`).
  void fold(const Value& v);
  void fold_row() { ++count_; }
  // Folds in the state of the same aggregate over later rows of the same
  // group: counts and sums add, MIN/MAX keep the earlier of equal values,
  // lists and texts append in order.
  void combine(const AggregateState& later);
  Value finish() const;
  // The error text when a value was refused (see above); none otherwise.
  std::optional<std::string> refusal() const;

 private:
  AggregateKind kind_;
  uint64_t count_ = 0;
  Value value_;  // SUM sum, AVG's non-numeric value; MIN, MAX current
  Int128 wide_ = 0;       // AVG: the integers' sum
  bool floats_ = false;   // AVG: a Double or Float was folded (into sum_)
  bool refused_ = false;  // a value that is not a number was folded
  double sum_ = 0.0;
  double sum_squares_ = 0.0;
  std::vector<Value> values_;    // COLLECT
  std::vector<double> numbers_;  // PERCENTILE
  std::vector<std::string> texts_;
};

}  // namespace tolv::processor
