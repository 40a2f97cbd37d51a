#include "core/processor/aggregate/aggregate_fold.h"

#include <cmath>

#include <arrow/api.h>

#include "core/common/columnar/arrow_status.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using K = AggregateKind;
using ArrayPtr = std::shared_ptr<arrow::Array>;
constexpr uint32_t kNone = UINT32_MAX;

ArrowColumn int64_column(const std::vector<int64_t>& values, const std::vector<uint8_t>* valid) {
  arrow::Int64Builder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    if (valid != nullptr && (*valid)[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Int64};
}

ArrowColumn double_column(const std::vector<double>& values, const std::vector<uint8_t>& valid) {
  arrow::DoubleBuilder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    if (valid[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Double};
}

// The rows chosen per group (kNone: a null entry), taken from `argument`.
ExecResult<ArrowColumn> take_rows(const ArrayPtr& argument, const std::vector<uint32_t>& chosen) {
  arrow::UInt32Builder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(chosen.size())));
  for (uint32_t r : chosen) {
    if (r == kNone) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(r);
    }
  }
  auto taken = take_array(argument, value_or_throw(b.Finish()));
  if (!taken) return std::unexpected(execution_error(taken.error()));
  return ArrowColumn{*taken, physical_type_of_array(**taken)};
}

// NaN above every number, as the comparison functions order it.
bool float_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

template <typename T, typename Cell>
ExecResult<ArrowColumn> fold_typed(K kind, const ArrayPtr& argument, const GroupIndex& groups, Cell cell) {
  const size_t g = groups.first_row.size();
  const auto& of = groups.group_of_row;
  const arrow::Array& a = *argument;
  std::vector<int64_t> counts(g, 0);
  if (kind == K::Count) {
    for (int64_t r = 0; r < a.length(); ++r) {
      if (a.IsValid(r)) ++counts[of[r]];
    }
    return int64_column(counts, nullptr);
  }
  if (kind == K::Min || kind == K::Max) {
    std::vector<uint32_t> chosen(g, kNone);
    for (int64_t r = 0; r < a.length(); ++r) {
      if (!a.IsValid(r)) continue;
      uint32_t& c = chosen[of[r]];
      if (c == kNone) {
        c = static_cast<uint32_t>(r);
        continue;
      }
      const T x = cell(r);
      const T cur = cell(c);
      bool better;
      if constexpr (std::is_floating_point_v<T>) {
        better = kind == K::Min ? float_less(x, cur) : float_less(cur, x);
      } else {
        better = kind == K::Min ? x < cur : cur < x;
      }
      if (better) c = static_cast<uint32_t>(r);
    }
    return take_rows(argument, chosen);
  }
  // SUM and AVG: integers in Int64 (wrapping), floats in Double.
  std::vector<T> sums(g, T{});
  for (int64_t r = 0; r < a.length(); ++r) {
    if (!a.IsValid(r)) continue;
    T& s = sums[of[r]];
    if constexpr (std::is_floating_point_v<T>) {
      s += cell(r);
    } else {
      s = static_cast<int64_t>(static_cast<uint64_t>(s) + static_cast<uint64_t>(cell(r)));
    }
    ++counts[of[r]];
  }
  std::vector<uint8_t> valid(g);
  for (size_t i = 0; i < g; ++i) valid[i] = counts[i] > 0 ? 1 : 0;
  if (kind == K::Avg) {
    std::vector<double> avg(g, 0.0);
    for (size_t i = 0; i < g; ++i) {
      if (counts[i] > 0) avg[i] = static_cast<double>(sums[i]) / static_cast<double>(counts[i]);
    }
    return double_column(avg, valid);
  }
  if constexpr (std::is_floating_point_v<T>) {
    return double_column(sums, valid);
  } else {
    return int64_column(sums, &valid);
  }
}

template <typename ArrowArray>
ExecResult<ArrowColumn> fold_ints(K kind, const ArrayPtr& argument, const GroupIndex& groups) {
  const auto& typed = static_cast<const ArrowArray&>(*argument);
  return fold_typed<int64_t>(kind, argument, groups, [&typed](int64_t r) { return static_cast<int64_t>(typed.Value(r)); });
}

template <typename ArrowArray>
ExecResult<ArrowColumn> fold_floats(K kind, const ArrayPtr& argument, const GroupIndex& groups) {
  const auto& typed = static_cast<const ArrowArray&>(*argument);
  return fold_typed<double>(kind, argument, groups, [&typed](int64_t r) { return static_cast<double>(typed.Value(r)); });
}

}  // namespace

ExecResult<ArrowColumn> fold_aggregate(AggregateKind kind, const ArrayPtr& argument, const GroupIndex& groups) {
  const size_t g = groups.first_row.size();
  const auto& of = groups.group_of_row;
  if (kind == K::CountStar || (kind == K::Count && argument == nullptr)) {
    std::vector<int64_t> counts(g, 0);
    for (uint32_t group : of) ++counts[group];
    return int64_column(counts, nullptr);
  }
  const bool typed_kind = kind == K::Count || kind == K::Sum || kind == K::Avg || kind == K::Min || kind == K::Max;
  if (argument != nullptr && typed_kind) {
    switch (argument->type_id()) {
      case arrow::Type::INT64: return fold_ints<arrow::Int64Array>(kind, argument, groups);
      case arrow::Type::INT32: return fold_ints<arrow::Int32Array>(kind, argument, groups);
      case arrow::Type::INT16: return fold_ints<arrow::Int16Array>(kind, argument, groups);
      case arrow::Type::INT8: return fold_ints<arrow::Int8Array>(kind, argument, groups);
      case arrow::Type::UINT32: return fold_ints<arrow::UInt32Array>(kind, argument, groups);
      case arrow::Type::UINT16: return fold_ints<arrow::UInt16Array>(kind, argument, groups);
      case arrow::Type::UINT8: return fold_ints<arrow::UInt8Array>(kind, argument, groups);
      case arrow::Type::DOUBLE: return fold_floats<arrow::DoubleArray>(kind, argument, groups);
      case arrow::Type::FLOAT: return fold_floats<arrow::FloatArray>(kind, argument, groups);
      default: break;
    }
  }
  std::vector<AggregateState> states(g, AggregateState(kind));
  if (argument != nullptr) {
    for (int64_t r = 0; r < argument->length(); ++r) {
      if (argument->IsNull(r)) continue;
      states[of[r]].fold(cell_value(*argument, r));
    }
  }
  std::vector<Value> results;
  results.reserve(g);
  for (const AggregateState& s : states) results.push_back(s.finish());
  return values_to_column(results);
}

}  // namespace tolv::processor
