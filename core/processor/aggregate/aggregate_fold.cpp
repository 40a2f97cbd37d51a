#include "core/processor/aggregate/aggregate_fold.h"

#include <cmath>
#include <type_traits>

#include <arrow/api.h>

#include "core/common/columnar/arrow_status.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using K = AggregateKind;
using ArrayPtr = std::shared_ptr<arrow::Array>;
constexpr uint32_t kNone = UINT32_MAX;

// Every row 0..n-1, row i in group group_of_row[i].
struct AllRows {
  std::span<const uint32_t> group_of_row;
};

// Listed rows, rows[i] in group base + groups[i].
struct ListedRows {
  std::span<const uint32_t> rows;
  std::span<const uint32_t> groups;
  uint32_t base;
};

// Calls f(row, group) for every row in order.
template <typename F>
void each_row(const AllRows& rows, F&& f) {
  const uint32_t* of = rows.group_of_row.data();
  for (size_t r = 0; r < rows.group_of_row.size(); ++r) f(static_cast<uint32_t>(r), of[r]);
}

template <typename F>
void each_row(const ListedRows& rows, F&& f) {
  const uint32_t* listed = rows.rows.data();
  const uint32_t* groups = rows.groups.data();
  for (size_t i = 0; i < rows.rows.size(); ++i) f(listed[i], rows.base + groups[i]);
}

// The accumulator entries in output order.
template <typename T>
std::vector<T> in_order(const std::vector<T>& values, std::span<const uint32_t> order) {
  if (order.empty()) return values;
  std::vector<T> out;
  out.reserve(order.size());
  for (uint32_t g : order) out.push_back(values[g]);
  return out;
}

ArrowColumn int64_column(const std::vector<int64_t>& values, const std::vector<int64_t>* counts) {
  arrow::Int64Builder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    if (counts != nullptr && (*counts)[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Int64};
}

ArrowColumn double_column(const std::vector<double>& values, const std::vector<int64_t>& counts) {
  arrow::DoubleBuilder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    if (counts[i] == 0) {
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

bool typed_kind(K kind) { return kind == K::Count || kind == K::Sum || kind == K::Avg || kind == K::Min || kind == K::Max; }

}  // namespace

AggregateFold::AggregateFold(AggregateKind kind, ArrayPtr argument, size_t group_count)
    : kind_(kind), argument_(std::move(argument)) {
  if (kind == K::CountStar || (kind == K::Count && argument_ == nullptr)) {
    path_ = Path::CountRows;
  } else if (argument_ != nullptr && typed_kind(kind)) {
    switch (argument_->type_id()) {
      case arrow::Type::INT64:
      case arrow::Type::INT32:
      case arrow::Type::INT16:
      case arrow::Type::INT8:
      case arrow::Type::UINT32:
      case arrow::Type::UINT16:
      case arrow::Type::UINT8: path_ = Path::Int; break;
      case arrow::Type::DOUBLE:
      case arrow::Type::FLOAT: path_ = Path::Float; break;
      default: break;
    }
  }
  if (path_ == Path::States) {
    states_.assign(group_count, AggregateState(kind));
    return;
  }
  counts_.assign(group_count, 0);
  if (path_ == Path::CountRows || kind == K::Count) return;
  if (kind == K::Min || kind == K::Max) {
    chosen_.assign(group_count, kNone);
  } else if (path_ == Path::Int) {
    int_sums_.assign(group_count, 0);
  } else {
    float_sums_.assign(group_count, 0.0);
  }
  // The null count is computed lazily by Arrow; settle it here, before
  // several threads read the array.
  (void)argument_->null_count();
}

template <typename T, typename ArrowArray, typename Rows>
void AggregateFold::fold_typed(const Rows& rows) {
  const auto& typed = static_cast<const ArrowArray&>(*argument_);
  auto cell = [&typed](uint32_t r) { return static_cast<T>(typed.Value(r)); };
  if (kind_ == K::Count) {
    each_row(rows, [&](uint32_t r, uint32_t g) {
      if (typed.IsValid(r)) ++counts_[g];
    });
    return;
  }
  if (kind_ == K::Min || kind_ == K::Max) {
    const bool min = kind_ == K::Min;
    each_row(rows, [&](uint32_t r, uint32_t g) {
      if (!typed.IsValid(r)) return;
      uint32_t& c = chosen_[g];
      if (c == kNone) {
        c = r;
        return;
      }
      const T x = cell(r);
      const T cur = cell(c);
      bool better;
      if constexpr (std::is_floating_point_v<T>) {
        better = min ? float_less(x, cur) : float_less(cur, x);
      } else {
        better = min ? x < cur : cur < x;
      }
      if (better) c = r;
    });
    return;
  }
  // SUM and AVG: integers in Int64 (wrapping), floats in Double.
  each_row(rows, [&](uint32_t r, uint32_t g) {
    if (!typed.IsValid(r)) return;
    if constexpr (std::is_floating_point_v<T>) {
      float_sums_[g] += cell(r);
    } else {
      int_sums_[g] = static_cast<int64_t>(static_cast<uint64_t>(int_sums_[g]) + static_cast<uint64_t>(cell(r)));
    }
    ++counts_[g];
  });
}

template <typename Rows>
void AggregateFold::fold(const Rows& rows) {
  switch (path_) {
    case Path::CountRows: each_row(rows, [&](uint32_t, uint32_t g) { ++counts_[g]; }); return;
    case Path::Int:
      switch (argument_->type_id()) {
        case arrow::Type::INT64: return fold_typed<int64_t, arrow::Int64Array>(rows);
        case arrow::Type::INT32: return fold_typed<int64_t, arrow::Int32Array>(rows);
        case arrow::Type::INT16: return fold_typed<int64_t, arrow::Int16Array>(rows);
        case arrow::Type::INT8: return fold_typed<int64_t, arrow::Int8Array>(rows);
        case arrow::Type::UINT32: return fold_typed<int64_t, arrow::UInt32Array>(rows);
        case arrow::Type::UINT16: return fold_typed<int64_t, arrow::UInt16Array>(rows);
        case arrow::Type::UINT8: return fold_typed<int64_t, arrow::UInt8Array>(rows);
        default: return;
      }
    case Path::Float:
      if (argument_->type_id() == arrow::Type::DOUBLE) return fold_typed<double, arrow::DoubleArray>(rows);
      return fold_typed<double, arrow::FloatArray>(rows);
    case Path::States:
      if (argument_ == nullptr) return;
      each_row(rows, [&](uint32_t r, uint32_t g) {
        if (argument_->IsValid(r)) states_[g].fold(cell_value(*argument_, r));
      });
      return;
  }
}

void AggregateFold::fold_all(std::span<const uint32_t> group_of_row) { fold(AllRows{group_of_row}); }

void AggregateFold::fold_rows(std::span<const uint32_t> rows, std::span<const uint32_t> groups, uint32_t group_base) {
  fold(ListedRows{rows, groups, group_base});
}

ExecResult<ArrowColumn> AggregateFold::finish(std::span<const uint32_t> order) const {
  switch (path_) {
    case Path::CountRows: return int64_column(in_order(counts_, order), nullptr);
    case Path::Int:
    case Path::Float: break;
    case Path::States: {
      const size_t n = order.empty() ? states_.size() : order.size();
      std::vector<Value> results;
      results.reserve(n);
      for (size_t i = 0; i < n; ++i) results.push_back(states_[order.empty() ? i : order[i]].finish());
      return values_to_column(results);
    }
  }
  const std::vector<int64_t> counts = in_order(counts_, order);
  if (kind_ == K::Count) return int64_column(counts, nullptr);
  if (kind_ == K::Min || kind_ == K::Max) return take_rows(argument_, in_order(chosen_, order));
  if (path_ == Path::Float) {
    std::vector<double> sums = in_order(float_sums_, order);
    if (kind_ == K::Avg) {
      for (size_t i = 0; i < sums.size(); ++i) {
        if (counts[i] > 0) sums[i] /= static_cast<double>(counts[i]);
      }
    }
    return double_column(sums, counts);
  }
  const std::vector<int64_t> sums = in_order(int_sums_, order);
  if (kind_ == K::Avg) {
    std::vector<double> avg(sums.size(), 0.0);
    for (size_t i = 0; i < sums.size(); ++i) {
      if (counts[i] > 0) avg[i] = static_cast<double>(sums[i]) / static_cast<double>(counts[i]);
    }
    return double_column(avg, counts);
  }
  return int64_column(sums, &counts);
}

}  // namespace tolv::processor
