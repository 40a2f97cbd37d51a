/*
 * Folds values into a running state whose layout depends on the aggregate kind, merges two such
 * states, and turns one into its result. A caller maps a function name to a kind, folds each
 * value, may combine the state with one over later rows, and then finishes it. finish does not
 * look at refused_, so a caller must also ask refusal, or a result that left values out passes for
 * a complete one. Finishing changes nothing in the state, and list, text and MIN/MAX results
 * depend on the order in which values and states arrive.
 */
#include "core/processor/aggregate/aggregate_state.h"

#include <algorithm>
#include <cmath>

#include "core/function/evaluator/value_ops.h"
#include "core/common/numeric_cast.h"

namespace tolv::processor {

namespace {

// An empty result means "not a number" (Bool and String included), which fold uses both to refuse
// and to skip values. 64-bit integers beyond 2^53 may be rounded here.
std::optional<double> numeric_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.as_int64());
    case ValueKind::Int32: return v.as_int32();
    case ValueKind::Int16: return v.as_int16();
    case ValueKind::Int8: return v.as_int8();
    case ValueKind::UInt64: return static_cast<double>(v.as_uint64());
    case ValueKind::UInt32: return v.as_uint32();
    case ValueKind::UInt16: return v.as_uint16();
    case ValueKind::UInt8: return v.as_uint8();
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return v.as_float();
    default: return std::nullopt;
  }
}

// NaN after every number; a strict weak order.
bool number_before(double a, double b) {
  // NaN has to be settled before the comparison: `<` is false both ways for it, which would make
  // it equivalent to every number and break the ordering std::stable_sort requires. Two NaNs count
  // as equivalent.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

std::optional<std::string> AggregateState::refusal() const {
  if (!refused_) return std::nullopt;
  switch (kind_) {
    case AggregateKind::Sum: return "SUM requires numeric values";
    case AggregateKind::Avg: return "AVG requires numeric values";
    case AggregateKind::Stddev: return "STDDEV requires numeric values";
    // Only Variance gets here, since fold sets refused_ for just the four kinds of this switch.
    default: return "VARIANCE requires numeric values";
  }
}

double wide_average(Int128 sum, uint64_t count) {
  const Int128 n = static_cast<Int128>(count);
  // Whole part and remainder are converted separately so that a large sum is not rounded before
  // the division. Both take the sign of the sum: -7 over 2 gives -3 and -1, then -3 + -0.5 = -3.5.
  // A zero count would divide by zero, so callers check first.
  const Int128 whole = sum / n;
  const Int128 rest = sum % n;
  return static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(count);
}

std::optional<AggregateKind> aggregate_kind_of(std::string_view name, bool star_argument) {
  using K = AggregateKind;
  // Names match exactly, case included, and only COUNT looks at star_argument.
  if (name == "COUNT") return star_argument ? K::CountStar : K::Count;
  if (name == "COUNT(*)") return K::CountStar;
  if (name == "SUM") return K::Sum;
  if (name == "AVG") return K::Avg;
  if (name == "MIN") return K::Min;
  if (name == "MAX") return K::Max;
  if (name == "COLLECT") return K::Collect;
  if (name == "STDDEV") return K::Stddev;
  if (name == "VARIANCE") return K::Variance;
  if (name == "PERCENTILE_DISC") return K::PercentileDisc;
  if (name == "PERCENTILE_CONT") return K::PercentileCont;
  if (name == "COUNT_IF") return K::CountIf;
  if (name == "STRING_AGG" || name == "GROUP_CONCAT") return K::StringAgg;
  return std::nullopt;
}

Value widen_for_sum(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int32: return Value::int64(v.as_int32());
    case ValueKind::Int16: return Value::int64(v.as_int16());
    case ValueKind::Int8: return Value::int64(v.as_int8());
    case ValueKind::UInt64: return Value::int64(static_cast<int64_t>(v.as_uint64()));
    case ValueKind::UInt32: return Value::int64(v.as_uint32());
    case ValueKind::UInt16: return Value::int64(v.as_uint16());
    case ValueKind::UInt8: return Value::int64(v.as_uint8());
    case ValueKind::Float: return Value::float64(v.as_float());
    default: return v;
  }
}

Value add_sum_values(const Value& a, const Value& b) {
  const bool ai = a.kind() == ValueKind::Int64;
  const bool bi = b.kind() == ValueKind::Int64;
  const bool ad = a.kind() == ValueKind::Double;
  const bool bd = b.kind() == ValueKind::Double;
  if (ai && bi) {
    // Added as unsigned because signed overflow is undefined; the largest Int64 plus 1 becomes the
    // smallest.
    return Value::int64(static_cast<int64_t>(static_cast<uint64_t>(a.as_int64()) + static_cast<uint64_t>(b.as_int64())));
  }
  // At least one side is a Double here, so the sum becomes Double and stays so for later
  // additions.
  if ((ai || ad) && (bi || bd)) {
    const double x = ai ? static_cast<double>(a.as_int64()) : a.as_double();
    const double y = bi ? static_cast<double>(b.as_int64()) : b.as_double();
    return Value::float64(x + y);
  }
  return a;
}

void AggregateState::fold(const Value& v) {
  using K = AggregateKind;
  if (v.is_null()) return;
  // Checked ahead of the switch so that the cases below may read the number without testing again.
  // The flag is never cleared by later values.
  if ((kind_ == K::Sum || kind_ == K::Avg || kind_ == K::Stddev || kind_ == K::Variance) && !numeric_value(v)) {
    refused_ = true;
    return;
  }
  switch (kind_) {
    case K::Count:
    case K::CountStar: ++count_; break;
    case K::CountIf:
      if (v.kind() == ValueKind::Bool && v.as_bool()) ++count_;
      break;
    case K::Sum: {
      Value w = widen_for_sum(v);
      // A Null value_ means nothing was summed yet, so the first value is taken as it is and SUM
      // over no values stays Null.
      value_ = value_.is_null() ? std::move(w) : add_sum_values(value_, w);
      ++count_;
      break;
    }
    case K::Avg: {
      // UInt64 is taken before widen_for_sum, which keeps only its bits: 18446744073709551615
      // would be added as -1.
      if (v.kind() == ValueKind::UInt64) {
        wide_ += static_cast<Int128>(v.as_uint64());
      } else if (Value w = widen_for_sum(v); w.kind() == ValueKind::Int64) {
        wide_ += w.as_int64();
      } else {
        sum_ += w.as_double();
        floats_ = true;
      }
      ++count_;
      break;
    }
    case K::Min:
    case K::Max: {
      if (value_.is_null()) {
        value_ = v;
        break;
      }
      auto order = compare_values(v, value_);
      // Only a strictly smaller or larger value replaces the current one, so the first of equal
      // values stays; an empty order leaves it too.
      if (order && ((kind_ == K::Min && *order == SortOrder::Less) || (kind_ == K::Max && *order == SortOrder::Greater))) {
        value_ = v;
      }
      break;
    }
    case K::Collect: values_.push_back(v); break;
    case K::Stddev:
    case K::Variance: {
      const double x = *numeric_value(v);
      sum_ += x;
      sum_squares_ += x * x;
      ++count_;
      break;
    }
    case K::PercentileDisc:
    case K::PercentileCont:
      // Values that are not numbers are skipped here without setting refused_, so numbers_ can
      // stay empty even after values were folded.
      if (auto x = numeric_value(v)) numbers_.push_back(*x);
      break;
    case K::StringAgg: texts_.push_back(v.kind() == ValueKind::String ? v.as_string() : v.to_display_string()); break;
  }
}

// Both states must be of one kind, as only this state's kind_ picks the fields to merge, and
// `later` must cover the later rows, since its lists and texts go at the end.
void AggregateState::combine(const AggregateState& later) {
  using K = AggregateKind;
  refused_ = refused_ || later.refused_;
  switch (kind_) {
    case K::Count:
    case K::CountStar:
    case K::CountIf: count_ += later.count_; break;
    case K::Sum:
      if (!later.value_.is_null()) value_ = value_.is_null() ? later.value_ : add_sum_values(value_, later.value_);
      count_ += later.count_;
      break;
    case K::Avg:
      wide_ += later.wide_;
      sum_ += later.sum_;
      floats_ = floats_ || later.floats_;
      count_ += later.count_;
      break;
    case K::Min:
    case K::Max:
      // The other state's extreme is folded like one more value, so on a tie this state's value
      // stays.
      if (!later.value_.is_null()) fold(later.value_);
      break;
    case K::Collect: values_.insert(values_.end(), later.values_.begin(), later.values_.end()); break;
    case K::Stddev:
    case K::Variance:
      sum_ += later.sum_;
      sum_squares_ += later.sum_squares_;
      count_ += later.count_;
      break;
    case K::PercentileDisc:
    case K::PercentileCont: numbers_.insert(numbers_.end(), later.numbers_.begin(), later.numbers_.end()); break;
    case K::StringAgg: texts_.insert(texts_.end(), later.texts_.begin(), later.texts_.end()); break;
  }
}

Value AggregateState::finish() const {
  using K = AggregateKind;
  switch (kind_) {
    case K::Count:
    case K::CountStar:
    case K::CountIf: return Value::int64(static_cast<int64_t>(count_));
    case K::Sum:
    case K::Min:
    case K::Max: return value_;
    case K::Avg:
      // Also keeps wide_average from dividing by zero.
      if (count_ == 0) return Value();
      if (!floats_) return Value::float64(wide_average(wide_, count_));
      return Value::float64((static_cast<double>(wide_) + sum_) / static_cast<double>(count_));
    case K::Collect: return Value::list(values_);
    case K::Stddev:
    case K::Variance: {
      if (count_ == 0) return Value();
      const double n = static_cast<double>(count_);
      // Mean of the squares less the square of the mean: for 2 and 4, sum_ is 6 and sum_squares_
      // 20, giving (20 - 18) / 2 = 1.
      const double variance = (sum_squares_ - sum_ * sum_ / n) / n;
      return Value::float64(kind_ == K::Stddev ? std::sqrt(variance) : variance);
    }
    case K::PercentileDisc:
    case K::PercentileCont: {
      if (numbers_.empty()) return Value();
      // Sorts a copy, because finish is const and numbers_ keeps its folding order.
      std::vector<double> sorted = numbers_;
      std::stable_sort(sorted.begin(), sorted.end(), number_before);
      const double c = std::ceil(static_cast<double>(sorted.size()) * 0.5);
      const auto rank = static_cast<uint64_t>(std::max<int64_t>(saturating_to_i64(c), 0));
      // Turns the 1-based rank into an index within bounds: 4 numbers give rank 2 and index 1, 5
      // numbers give rank 3 and index 2.
      const uint64_t index = std::min<uint64_t>(rank == 0 ? 0 : rank - 1, sorted.size() - 1);
      return Value::float64(sorted[index]);
    }
    case K::StringAgg: {
      if (texts_.empty()) return Value();
      std::string joined;
      for (size_t i = 0; i < texts_.size(); ++i) {
        // The comma depends on position, not content, so an empty text still gets its separator:
        // "a" and "" give "a,".
        if (i > 0) joined += ',';
        joined += texts_[i];
      }
      return Value::string(std::move(joined));
    }
  }
  return Value();
}

}  // namespace tolv::processor
