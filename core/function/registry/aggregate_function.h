// `AggregateFunction`: what the function registry stores for an aggregate
// name. The aggregation operator reads the kind and, for the kinds that
// carry one, the separator or the fraction.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/types.h"

namespace tolv {

// Numbers are fixed (declaration order of the variants).
enum class AggregateKind : uint8_t {
  Count = 0,
  Sum = 1,
  Avg = 2,
  Min = 3,
  Max = 4,
  Collect = 5,
  CountStar = 6,
  Stddev = 7,
  Variance = 8,
  StringAgg = 9,
  PercentileDisc = 10,
  PercentileCont = 11,
  CountIf = 12,
};

struct AggregateFunction {
  AggregateKind kind = AggregateKind::Count;
  std::string separator;  // StringAgg only
  double fraction = 0.0;  // PercentileDisc and PercentileCont only
  // The type the binder gives a call under this name (Any: not known before
  // it runs).
  LogicalType result_type = LogicalType::Any;

  static AggregateFunction of(AggregateKind kind, LogicalType result_type = LogicalType::Any) {
    return AggregateFunction{kind, {}, 0.0, result_type};
  }
  static AggregateFunction string_agg(std::string separator) {
    return AggregateFunction{AggregateKind::StringAgg, std::move(separator), 0.0};
  }
  static AggregateFunction percentile_disc(double fraction) {
    return AggregateFunction{AggregateKind::PercentileDisc, {}, fraction};
  }
  static AggregateFunction percentile_cont(double fraction) {
    return AggregateFunction{AggregateKind::PercentileCont, {}, fraction};
  }

  friend bool operator==(const AggregateFunction&, const AggregateFunction&) = default;
};

}  // namespace tolv
