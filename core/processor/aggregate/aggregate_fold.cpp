/*
 * Computes one aggregate per group by running row loops over an Arrow array and then building a
 * result column. The constructor picks a path from the aggregate kind and the array type, and
 * sizes only the vectors that path uses, so every later method must branch the same way before it
 * indexes one. The fold entry points describe their rows as a small row-set type, and fold()
 * dispatches these to a typed loop or to per-value states. Partial folds are merged with absorb,
 * and finish comes last. For MIN and MAX the state is row numbers into argument_, so the two must
 * change together.
 */
#include "core/processor/aggregate/aggregate_fold.h"

#include <algorithm>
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
// Marks a group that has no chosen row yet. A real row numbered UINT32_MAX could not be told apart
// from it, so row numbers must stay below that value.
constexpr uint32_t kNone = UINT32_MAX;

// NaN above every number, as the comparison functions order it.
bool float_less(double a, double b) {
  // This test comes first so that two NaNs compare as equal: neither is less than the other. MIN
  // over NaN and 3 therefore gives 3, while MAX gives NaN.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Every row 0..n-1, row i in group group_of_row[i].
struct AllRows {
  std::span<const uint32_t> group_of_row;
};

// Rows first, first + 1, ..., row first + i in group groups[i].
struct BlockRows {
  uint32_t first;
  std::span<const uint32_t> groups;
};

// Rows 0..n-1, all in group 0.
struct OneGroupRows {
  uint32_t n;
};

// Calls f(row, group) for every row in order.
template <typename F>
void each_row(const AllRows& rows, F&& f) {
  const uint32_t* of = rows.group_of_row.data();
  for (size_t r = 0; r < rows.group_of_row.size(); ++r) f(static_cast<uint32_t>(r), of[r]);
}

template <typename F>
void each_row(const OneGroupRows& rows, F&& f) {
  // The group is the constant 0, so the fold must have been built with at least one group.
  for (uint32_t r = 0; r < rows.n; ++r) f(r, 0);
}

template <typename F>
void each_row(const BlockRows& rows, F&& f) {
  const uint32_t* groups = rows.groups.data();
  // With first = 1000 and groups = {2, 0} this calls f(1000, 2) and then f(1001, 0). The row
  // number indexes the whole argument array, while i indexes only the block.
  for (size_t i = 0; i < rows.groups.size(); ++i) f(rows.first + static_cast<uint32_t>(i), groups[i]);
}

// Compares two rows without looking at validity. Both must hold a value, which is so for rows
// taken from chosen_, since fold_min_max stores valid rows only.
template <typename T, typename ArrowArray>
bool typed_better(const arrow::Array& array, bool min, uint32_t a, uint32_t b) {
  const auto& typed = static_cast<const ArrowArray&>(array);
  const T x = static_cast<T>(typed.Value(a));
  const T y = static_cast<T>(typed.Value(b));
  if constexpr (std::is_floating_point_v<T>) {
    return min ? float_less(x, y) : float_less(y, x);
  } else {
    return min ? x < y : y < x;
  }
}

// The accumulator entries in output order.
template <typename T>
std::vector<T> in_order(const std::vector<T>& values, std::span<const uint32_t> order) {
  // An empty order means all groups in id order, not an empty result. With values {5, 7, 9}, the
  // order {2, 0} gives {9, 5}.
  if (order.empty()) return values;
  std::vector<T> out;
  out.reserve(order.size());
  for (uint32_t g : order) out.push_back(values[g]);
  return out;
}

ArrowColumn int64_column(std::vector<int64_t> values, const std::vector<int64_t>* counts) {
  // Without nulls the vector becomes the array's buffer as is: no builder, no bitmap, no copy (a
  // keyless count of one row per statement pays for neither).
  if (counts == nullptr || std::ranges::find(*counts, 0) == counts->end()) {
    // The size is read before the vector is moved into the buffer, because the move leaves it
    // without its elements.
    const auto n = static_cast<int64_t>(values.size());
    return {std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(values))), PhysicalType::Int64};
  }
  arrow::Int64Builder b;
  // The unsafe appends below do not check capacity, so the whole length must be reserved first.
  throw_if_error(b.Reserve(static_cast<int64_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    // A count of 0 means the group met no non-null value, so its sum is null rather than 0.
    if (counts != nullptr && (*counts)[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Int64};
}

// The count alone decides about null: a sum of 0.0 over three values stays 0.0, and a group with
// count 0 becomes null whatever its sum slot holds.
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
  // A null index makes the take kernel yield a null entry, which is how a group without values
  // gets its null. A failed take is returned as an error, whereas a failing builder throws.
  auto taken = take_array(argument, value_or_throw(b.Finish()));
  if (!taken) return std::unexpected(execution_error(taken.error()));
  return ArrowColumn{*taken, physical_type_of_array(**taken)};
}

// The entries of a typed argument array read in place: a row's value as
// `T` and whether it is valid (the validity bitmap is null when every entry
// is).
template <typename T, typename ArrowArray>
struct TypedCells {
  // raw_values() already accounts for the offset of a sliced array but null_bitmap_data() does
  // not, so the offset is kept for the bitmap only. The pointers are borrowed and the array must
  // outlive this object.
  explicit TypedCells(const ArrowArray& typed)
      : values(typed.raw_values()),
        bitmap(typed.null_count() > 0 ? typed.null_bitmap_data() : nullptr),
        offset(static_cast<uint64_t>(typed.offset())) {}
  T cell(uint32_t r) const { return static_cast<T>(values[r]); }
  bool valid(uint32_t r) const {
    // Validity bits are stored lowest bit first. With offset 3, row 6 is bit 9, which is bit 1 of
    // byte 1.
    return bitmap == nullptr || ((bitmap[(offset + r) / 8] >> ((offset + r) % 8)) & 1) != 0;
  }

  const typename ArrowArray::value_type* values;
  const uint8_t* bitmap;
  uint64_t offset;
};

bool typed_kind(K kind) { return kind == K::Count || kind == K::Sum || kind == K::Avg || kind == K::Min || kind == K::Max; }

}  // namespace

AggregateFold::AggregateFold(AggregateKind kind, ArrayPtr argument, size_t group_count)
    : kind_(kind), argument_(std::move(argument)) {
  if (kind == K::CountStar || (kind == K::Count && argument_ == nullptr)) {
    path_ = Path::CountRows;
  } else if (argument_ != nullptr && typed_kind(kind)) {
    // Types not listed keep the default path, States. UINT64 is among them: the integer loops read
    // cells as int64_t, which cannot hold its upper half.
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
  // The other vectors stay empty on this path, so counts_ must not be indexed when path_ is
  // States.
  if (path_ == Path::States) {
    states_.assign(group_count, AggregateState(kind));
    return;
  }
  counts_.assign(group_count, 0);
  if (path_ == Path::CountRows || kind == K::Count) return;
  if (kind == K::Min || kind == K::Max) {
    chosen_.assign(group_count, kNone);
  } else if (path_ == Path::Int && kind == K::Avg) {
    wide_sums_.assign(group_count, 0);
  } else if (path_ == Path::Int) {
    int_sums_.assign(group_count, 0);
  } else {
    float_sums_.assign(group_count, 0.0);
  }
}

template <typename T, typename Cells>
void AggregateFold::fold_one_group_sums(const Cells& cells, uint32_t n) {
  // One group: the running count and sum kept in registers, the sum still
  // taken in row order (the same bits for floats).
  const bool sums = kind_ != K::Count;
  uint64_t count = 0;
  if constexpr (std::is_floating_point_v<T>) {
    double sum = sums ? float_sums_[0] : 0.0;
    for (uint32_t r = 0; r < n; ++r) {
      if (!cells.valid(r)) continue;
      sum += cells.cell(r);
      ++count;
    }
    if (sums) float_sums_[0] = sum;
  } else if (kind_ == K::Avg) {
    Int128 sum = wide_sums_[0];
    for (uint32_t r = 0; r < n; ++r) {
      if (!cells.valid(r)) continue;
      sum += static_cast<Int128>(cells.cell(r));
      ++count;
    }
    wide_sums_[0] = sum;
  } else {
    // The sum is kept unsigned because signed overflow is undefined in C++. Adding 1 to INT64_MAX
    // this way wraps to INT64_MIN.
    uint64_t sum = sums ? static_cast<uint64_t>(int_sums_[0]) : 0;
    // Without a bitmap no row needs a validity test, so the loop is a plain addition and the count
    // is simply n.
    if (cells.bitmap == nullptr) {
      for (uint32_t r = 0; r < n; ++r) sum += static_cast<uint64_t>(cells.cell(r));
      count = n;
    } else {
      for (uint32_t r = 0; r < n; ++r) {
        if (!cells.valid(r)) continue;
        sum += static_cast<uint64_t>(cells.cell(r));
        ++count;
      }
    }
    if (sums) int_sums_[0] = static_cast<int64_t>(sum);
  }
  counts_[0] += count;
}

template <typename T, typename Cells, typename Rows>
void AggregateFold::fold_min_max(const Cells& cells, const Rows& rows) {
  const bool min = kind_ == K::Min;
  each_row(rows, [&](uint32_t r, uint32_t g) {
    if (!cells.valid(r)) return;
    uint32_t& c = chosen_[g];
    // The first valid row is taken without a comparison, as there is nothing to compare it with.
    // MAX over null, 3, 8, 8 chooses row 1, then row 2, and stays there because row 3 is not
    // strictly better.
    if (c == kNone) {
      c = r;
      return;
    }
    const T x = cells.cell(r);
    const T cur = cells.cell(c);
    bool better;
    if constexpr (std::is_floating_point_v<T>) {
      better = min ? float_less(x, cur) : float_less(cur, x);
    } else {
      better = min ? x < cur : cur < x;
    }
    if (better) c = r;
  });
}

template <typename T, typename Cells, typename Rows>
void AggregateFold::fold_sums(const Cells& cells, const Rows& rows) {
  // Integers in Int64 (wrapping) for SUM, in 128 bits for AVG (an average
  // never wraps), floats in Double.
  if constexpr (!std::is_floating_point_v<T>) {
    if (kind_ == K::Avg) {
      each_row(rows, [&](uint32_t r, uint32_t g) {
        if (!cells.valid(r)) return;
        wide_sums_[g] += static_cast<Int128>(cells.cell(r));
        ++counts_[g];
      });
      return;
    }
  }
  each_row(rows, [&](uint32_t r, uint32_t g) {
    if (!cells.valid(r)) return;
    if constexpr (std::is_floating_point_v<T>) {
      float_sums_[g] += cells.cell(r);
    } else {
      int_sums_[g] =
          static_cast<int64_t>(static_cast<uint64_t>(int_sums_[g]) + static_cast<uint64_t>(cells.cell(r)));
    }
    ++counts_[g];
  });
}

template <typename T, typename ArrowArray, typename Rows>
void AggregateFold::fold_typed(const Rows& rows) {
  // The cast is unchecked, so ArrowArray must match the array's actual type; the type switches in
  // fold() see to that.
  const TypedCells<T, ArrowArray> cells(static_cast<const ArrowArray&>(*argument_));
  if constexpr (std::is_same_v<Rows, OneGroupRows>) {
    if (kind_ != K::Min && kind_ != K::Max) return fold_one_group_sums<T>(cells, rows.n);
  }
  if (kind_ == K::Count) {
    each_row(rows, [&](uint32_t r, uint32_t g) {
      if (cells.valid(r)) ++counts_[g];
    });
    return;
  }
  if (kind_ == K::Min || kind_ == K::Max) return fold_min_max<T>(cells, rows);
  fold_sums<T>(cells, rows);
}

template <typename Rows>
void AggregateFold::fold(const Rows& rows) {
  // Each integer width is read as int64_t and FLOAT as double, so the loops differ only in the
  // array class they read from.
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
      if (kind_ == K::Count && argument_->type_id() == arrow::Type::DENSE_UNION) {
        // A valid union entry reads as a union value, never Null: counted
        // without making the value.
        each_row(rows, [&](uint32_t r, uint32_t g) {
          if (argument_->IsValid(r)) states_[g].fold_row();
        });
        return;
      }
      each_row(rows, [&](uint32_t r, uint32_t g) {
        // Nulls are skipped before a value is built, so a state receives only the values of valid
        // entries.
        if (argument_->IsValid(r)) states_[g].fold(cell_value(*argument_, r));
      });
      return;
  }
}

void AggregateFold::fold_all(std::span<const uint32_t> group_of_row) { fold(AllRows{group_of_row}); }

void AggregateFold::fold_one_group(uint32_t rows) {
  if (path_ == Path::CountRows) {
    // Counting rows needs no loop here, and the argument is not touched. On the other paths, rows
    // must not exceed the argument's length.
    counts_[0] += rows;
    return;
  }
  fold(OneGroupRows{rows});
}

// MIN and MAX are left out because replacing argument_ would leave chosen_ pointing into an array
// that is gone.
bool AggregateFold::folds_piece_by_piece() const {
  return path_ != Path::States && kind_ != K::Min && kind_ != K::Max;
}

void AggregateFold::fold_one_group_of(ArrayPtr piece) {
  const auto rows = static_cast<uint32_t>(piece->length());
  if (path_ != Path::CountRows) argument_ = std::move(piece);
  fold_one_group(rows);
}

void AggregateFold::fold_block(uint32_t first_row, std::span<const uint32_t> groups) {
  fold(BlockRows{first_row, groups});
}

// Both rows index this fold's argument_, which is why absorb needs parts folded over the same
// array. Equal values give false in both directions.
bool AggregateFold::better_row(uint32_t a, uint32_t b) const {
  const bool min = kind_ == K::Min;
  const arrow::Array& array = *argument_;
  switch (array.type_id()) {
    case arrow::Type::INT64: return typed_better<int64_t, arrow::Int64Array>(array, min, a, b);
    case arrow::Type::INT32: return typed_better<int64_t, arrow::Int32Array>(array, min, a, b);
    case arrow::Type::INT16: return typed_better<int64_t, arrow::Int16Array>(array, min, a, b);
    case arrow::Type::INT8: return typed_better<int64_t, arrow::Int8Array>(array, min, a, b);
    case arrow::Type::UINT32: return typed_better<int64_t, arrow::UInt32Array>(array, min, a, b);
    case arrow::Type::UINT16: return typed_better<int64_t, arrow::UInt16Array>(array, min, a, b);
    case arrow::Type::UINT8: return typed_better<int64_t, arrow::UInt8Array>(array, min, a, b);
    case arrow::Type::DOUBLE: return typed_better<double, arrow::DoubleArray>(array, min, a, b);
    case arrow::Type::FLOAT: return typed_better<double, arrow::FloatArray>(array, min, a, b);
    default: return false;
  }
}

// Only group 0 is carried over. A SUM that met no value passes an empty Value rather than 0, so
// the resumed state can still tell the two apart.
AggregateState AggregateFold::state_of_first_group() const {
  const uint64_t count = static_cast<uint64_t>(counts_[0]);
  Value value;
  if (kind_ == K::Min || kind_ == K::Max) {
    if (chosen_[0] != kNone) value = cell_value(*argument_, chosen_[0]);
  } else if (kind_ == K::Sum && count > 0) {
    value = path_ == Path::Float ? Value::float64(float_sums_[0]) : Value::int64(int_sums_[0]);
  }
  const bool floats = path_ == Path::Float && kind_ == K::Avg;
  return AggregateState::resumed(kind_, count, std::move(value), kind_ == K::Avg && !floats ? wide_sums_[0] : 0,
                                 floats ? float_sums_[0] : 0.0, floats && count > 0);
}

void AggregateFold::fold_next_piece(ArrayPtr piece) {
  const auto rows = static_cast<uint32_t>(piece->length());
  if (path_ == Path::CountRows) {
    counts_[0] += rows;
    return;
  }
  if (piece->null_count() == piece->length()) return;
  // An empty array passes this test as well, since 0 equals 0. Starting over runs the constructor
  // again, so the path is chosen from the new piece's type.
  if (argument_ != nullptr && argument_->null_count() == argument_->length()) {
    // Nothing folded yet: the fold starts over with this piece's type.
    *this = AggregateFold(kind_, std::move(piece), 1);
    fold_one_group(rows);
    return;
  }
  // Types are compared exactly, so an INT32 piece after INT64 ones also leaves the typed path. The
  // state must be taken before *this is overwritten, and path_ is then set by hand because the
  // constructor would pick CountRows for a COUNT without argument.
  if (path_ != Path::States && !piece->type()->Equals(*argument_->type())) {
    // The joined column would hold values of several types: per-value
    // states from here on, starting from what was folded.
    AggregateState state = state_of_first_group();
    *this = AggregateFold(kind_, nullptr, 1);
    path_ = Path::States;
    states_.assign(1, std::move(state));
  }
  if ((kind_ == K::Min || kind_ == K::Max) && path_ != Path::States) {
    // The current row, then the piece: ties keep the earlier.
    arrow::ArrayVector parts;
    const bool current = chosen_[0] != kNone;
    // The current row becomes row 0 of the joined array, so a tie keeps it. With a current minimum
    // of 4 and the piece 7, 4, 2, the array is 4, 7, 4, 2 and row 3 is chosen.
    if (current) parts.push_back(argument_->Slice(chosen_[0], 1));
    parts.push_back(std::move(piece));
    argument_ = value_or_throw(arrow::Concatenate(parts));
    const int64_t before = counts_[0];
    counts_[0] = 0;
    chosen_[0] = kNone;
    fold_one_group(static_cast<uint32_t>(argument_->length()));
    counts_[0] += before - (current ? 1 : 0);
    return;
  }
  argument_ = std::move(piece);
  fold_one_group(rows);
}

void AggregateFold::absorb(uint32_t group, const AggregateFold& part, uint32_t part_group) {
  const uint32_t g = group;
  const uint32_t l = part_group;
  switch (path_) {
    case Path::CountRows: counts_[g] += part.counts_[l]; return;
    case Path::States: states_[g].combine(part.states_[l]); return;
    case Path::Int:
    case Path::Float: break;
  }
  counts_[g] += part.counts_[l];
  if (kind_ == K::Count) return;
  if (kind_ == K::Min || kind_ == K::Max) {
    const uint32_t candidate = part.chosen_[l];
    if (candidate == kNone) return;
    // Only a strictly better row replaces the current one. If rows 10 and 900 hold equal values,
    // row 10 stays.
    if (chosen_[g] == kNone || better_row(candidate, chosen_[g])) chosen_[g] = candidate;
    return;
  }
  if (path_ == Path::Float) {
    // The part's sum is added as one already rounded number, so where the ranges are cut can
    // affect the last bits of the result.
    float_sums_[g] += part.float_sums_[l];
  } else if (kind_ == K::Avg) {
    wide_sums_[g] += part.wide_sums_[l];
  } else {
    int_sums_[g] = static_cast<int64_t>(static_cast<uint64_t>(int_sums_[g]) + static_cast<uint64_t>(part.int_sums_[l]));
  }
}

ExecResult<ArrowColumn> AggregateFold::finish(std::span<const uint32_t> order) const {
  switch (path_) {
    case Path::CountRows: return int64_column(in_order(counts_, order), nullptr);
    case Path::Int:
    case Path::Float: break;
    case Path::States: {
      // All states are checked before any result is built, including groups that order leaves out,
      // so one refusal fails the whole column.
      for (const AggregateState& state : states_) {
        if (auto refused = state.refusal()) return std::unexpected(execution_error(std::move(*refused)));
      }
      const size_t n = order.empty() ? states_.size() : order.size();
      std::vector<Value> results;
      results.reserve(n);
      for (size_t i = 0; i < n; ++i) results.push_back(states_[order.empty() ? i : order[i]].finish());
      return values_to_column(results);
    }
  }
  // The counts are put in output order so that counts[i] belongs to the same group as sums[i]
  // below.
  const std::vector<int64_t> counts = in_order(counts_, order);
  if (kind_ == K::Count) return int64_column(in_order(counts_, order), nullptr);
  if (kind_ == K::Min || kind_ == K::Max) return take_rows(argument_, in_order(chosen_, order));
  if (path_ == Path::Float) {
    std::vector<double> sums = in_order(float_sums_, order);
    if (kind_ == K::Avg) {
      for (size_t i = 0; i < sums.size(); ++i) {
        // Groups without values skip the division by zero; double_column turns them into nulls
        // from the same counts.
        if (counts[i] > 0) sums[i] /= static_cast<double>(counts[i]);
      }
    }
    return double_column(sums, counts);
  }
  if (kind_ == K::Avg) {
    // Two values of INT64_MAX add up exactly in 128 bits, so their average comes from the true sum
    // and not from a wrapped one.
    const std::vector<Int128> sums = in_order(wide_sums_, order);
    std::vector<double> avg(sums.size(), 0.0);
    for (size_t i = 0; i < sums.size(); ++i) {
      if (counts[i] > 0) avg[i] = wide_average(sums[i], counts[i]);
    }
    return double_column(avg, counts);
  }
  const std::vector<int64_t> sums = in_order(int_sums_, order);
  return int64_column(sums, &counts);
}

}  // namespace tolv::processor
