/*
 * Groups arrive piece by piece here, and only the groups and their running results are held.
 * StreamedGroups::add first has PieceGroups number the rows' groups, then passes these numbers to
 * one GroupedFold per aggregate call, whose vectors are indexed by group number. Numbers are dense
 * and given in order of first rows, so finish can write row g of each column for group g. Sums may
 * be kept twice, once over the whole input and once per block of rows, and finish chooses between
 * the two. Pieces must come in input order, because numbers, the sample and the block borders
 * depend on the rows before them.
 */
#include "core/processor/aggregate/streamed_groups.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include <arrow/api.h>

#include "core/common/columnar/arrow_status.h"
#include "core/processor/aggregate/grouped_aggregate.h"
#include "core/processor/aggregate/sharded_groups.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using K = AggregateKind;

// The hash of a single Int64 key (as `GroupKeys` hashes it): a bijection
// of the value, so equal hashes mean equal keys.
uint64_t int_key_hash(int64_t v) {
  // Each step can be undone: a xor with the value's own upper bits, or a multiplication by an odd
  // number modulo 2^64. A step without that property would merge different keys, because
  // add_int_keys looks groups up by this hash and does not compare values.
  uint64_t x = static_cast<uint64_t>(v);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// NaN above every number, as the comparison functions order it.
bool piece_float_less(double a, double b) {
  // The order of the two tests matters: with NaN on both sides the answer is false, so equal NaNs
  // do not replace each other. Over the values NaN and 1.0, MIN gives 1.0 and MAX gives NaN.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// UINT64 is left out because its upper half does not fit the int64_t running values; start sends
// such a column to Path::States.
bool int_type(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::INT64:
    case arrow::Type::INT32:
    case arrow::Type::INT16:
    case arrow::Type::INT8:
    case arrow::Type::UINT32:
    case arrow::Type::UINT16:
    case arrow::Type::UINT8: return true;
    default: return false;
  }
}

// Without `counts` the values are counts themselves and a 0 is written as 0. With `counts` a group
// that folded no value becomes null, which tells an empty SUM from one that adds up to 0. Both
// vectors need at least n entries, and the Reserve must cover n because UnsafeAppend does not
// check capacity.
ArrowColumn counts_column(const std::vector<int64_t>& values, const std::vector<int64_t>* counts, size_t n) {
  arrow::Int64Builder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    if (counts != nullptr && (*counts)[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Int64};
}

// The count decides about null, not the sum, since 0.0 is also a valid result.
ArrowColumn doubles_column(const std::vector<double>& values, const std::vector<int64_t>& counts, size_t n) {
  arrow::DoubleBuilder b;
  throw_if_error(b.Reserve(static_cast<int64_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(values[i]);
    }
  }
  return {value_or_throw(b.Finish()), PhysicalType::Double};
}

// Each group's current MIN/MAX value in the argument's type (null for a
// group without one).
template <typename ArrowType, typename T>
ArrayPtr typed_values(const std::vector<T>& values, const std::vector<int64_t>& counts, size_t n) {
  // The cast back to the narrower type loses nothing: a typed path folds pieces of one type only,
  // so each value kept here was read from an array of that type.
  arrow::NumericBuilder<ArrowType> b;
  throw_if_error(b.Reserve(static_cast<int64_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] == 0) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(static_cast<typename ArrowType::c_type>(values[i]));
    }
  }
  return value_or_throw(b.Finish());
}

}  // namespace

// --- PieceGroups ---

uint64_t PieceGroups::general_hash(const std::vector<KeyColumn>& columns, int64_t row) const {
  // The columns are mixed in one after the other, so their order counts. A null adds a fixed part,
  // which brings null keys together. Different keys may still share a hash, so a match must be
  // confirmed by comparing cells.
  uint64_t h = 0x2545f4914f6cdd1dULL;
  for (const KeyColumn& k : columns) {
    const uint64_t part = k.is_null(row) ? 0x9e3779b97f4a7c15ULL : k.hash(row);
    h = (h ^ part) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return h;
}

bool PieceGroups::same_key(const std::vector<KeyColumn>& columns, int64_t row, uint32_t group) const {
  // The kept cells of the group: the last kept piece starting at or before it.
  const auto it = std::upper_bound(kept_.begin(), kept_.end(), uint64_t{group},
                                   [](uint64_t g, const Kept& k) { return g < k.first_group; });
  // With kept pieces starting at groups 0, 5 and 9, group 7 finds the piece at 9 and steps back to
  // the one at 5, where it is row 2. The step back is valid because the first kept piece starts at
  // group 0.
  const Kept& kept = *(it - 1);
  const auto at = static_cast<int64_t>(group - kept.first_group);
  for (size_t c = 0; c < columns.size(); ++c) {
    const KeyColumn& k = columns[c];
    const KeyColumn& other = kept.columns[c];
    const bool na = k.is_null(row);
    const bool nb = other.is_null(at);
    // As group keys two nulls are equal and a null differs from any value; the cells are compared
    // only when both hold one.
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    if (!k.equal(row, other, at)) return false;
  }
  return true;
}

// Doubles the table and puts the old entries in again by their stored hashes, so no key is read.
// Group numbers do not change, only the places of their slots.
void PieceGroups::grow() {
  std::vector<Slot> old = std::move(slots_);
  const size_t size = old.empty() ? 16 : old.size() * 2;
  slots_.assign(size, Slot{});
  // The size is a power of two, so 16 slots give a shift of 60 and the top 4 bits of the product
  // pick the slot. The mask used for probing relies on the same property.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    // UINT32_MAX marks an empty slot, so it cannot serve as a group number.
    if (slot.group == UINT32_MAX) continue;
    // rehash_general and add_general_keys compute the starting slot with the same multiplier and
    // shift. Changing it in one place alone would make existing groups impossible to find.
    size_t i = static_cast<size_t>((slot.hash * 0x9e3779b97f4a7c15ULL) >> shift_);
    while (slots_[i].group != UINT32_MAX) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// Moves from the hashes of a single Int64 key to general ones when a piece with other keys
// arrives. The hashes stored so far are of no use to general lookups, so they are computed again
// from the kept key cells, while each group keeps its number.
void PieceGroups::rehash_general() {
  slots_.clear();
  const size_t groups = groups_;
  groups_ = 0;
  // The null key loses its special place here: its kept cell is a null that general_hash handles,
  // so the loop below gives it an ordinary slot.
  null_group_.reset();
  while ((groups + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (const Kept& kept : kept_) {
    const int64_t n = kept.arrays.empty() ? 0 : kept.arrays.front()->length();
    for (int64_t r = 0; r < n; ++r) {
      const uint64_t hash = general_hash(kept.columns, r);
      size_t i = static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);
      while (slots_[i].group != UINT32_MAX) i = (i + 1) & mask;
      // Kept rows are distinct groups already, so the first empty slot is right without comparing
      // keys.
      slots_[i] = Slot{hash, static_cast<uint32_t>(kept.first_group + static_cast<uint64_t>(r))};
    }
  }
  groups_ = groups;
}

// Numbers the rows by hash alone. A row that starts a group goes into `new_rows`, in the order the
// numbers are given out, and keep_new_rows depends on that order.
void PieceGroups::add_int_keys(const arrow::Array& key, uint32_t rows, std::vector<uint32_t>& group_of_row,
                               std::vector<uint32_t>& new_rows) {
  const auto& ints = static_cast<const arrow::Int64Array&>(key);
  const int64_t* values = ints.raw_values();
  const bool nulls = ints.null_count() > 0;
  bool added = false;
  for (uint32_t r = 0; r < rows; ++r) {
    if (nulls && ints.IsNull(r)) {
      // Nulls need a group outside the table because every 64-bit hash already belongs to some
      // integer. Its number comes from the same counter, so the order by first row still holds.
      if (!null_group_) {
        null_group_ = static_cast<uint32_t>(groups_++);
        new_rows.push_back(r);
      }
      group_of_row[r] = *null_group_;
      continue;
    }
    group_of_row[r] = find_or_add(int_key_hash(values[r]), added);
    if (added) new_rows.push_back(r);
  }
}

void PieceGroups::add_general_keys(const std::vector<ArrayPtr>& keys, uint32_t rows, uint64_t first_new,
                                   std::vector<uint32_t>& group_of_row, std::vector<uint32_t>& new_rows) {
  std::vector<KeyColumn> columns;
  columns.reserve(keys.size());
  for (const ArrayPtr& key : keys) columns.emplace_back(key);
  // A group this piece started compares with the row that started it
  // (`new_rows`, by group), an earlier one with its kept cells.
  const auto same = [&](uint32_t r, uint32_t group) {
    // Cells of groups started in this piece are not in `kept_` yet; keep_new_rows stores them
    // after the loop. If the piece began at group 10, group 12 was started by the row in
    // new_rows[2].
    if (group < first_new) return same_key(columns, r, group);
    const int64_t at = new_rows[group - first_new];
    for (const KeyColumn& k : columns) {
      const bool na = k.is_null(r);
      const bool nb = k.is_null(at);
      if (na || nb) {
        if (na != nb) return false;
      } else if (!k.equal(r, k, at)) {
        return false;
      }
    }
    return true;
  };
  for (uint32_t r = 0; r < rows; ++r) {
    const uint64_t hash = general_hash(columns, r);
    // Growing comes before the probe: it keeps at least half the slots empty, so the search below
    // ends, and it replaces the slots, which would leave an earlier reference dangling.
    if ((groups_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.group == UINT32_MAX) {
        slot = Slot{hash, static_cast<uint32_t>(groups_++)};
        new_rows.push_back(r);
        group_of_row[r] = slot.group;
        break;
      }
      // Comparing the hash first spares most cell comparisons, but equal hashes alone do not prove
      // equal keys here.
      if (slot.hash == hash && same(r, slot.group)) {
        group_of_row[r] = slot.group;
        break;
      }
    }
  }
}

// Stores the key cells of the groups this piece started, one row per group in number order, so
// that group first_new + i is row i of the kept arrays.
ExecResult<void> PieceGroups::keep_new_rows(const std::vector<ArrayPtr>& keys, uint32_t rows, uint64_t first_new,
                                            const std::vector<uint32_t>& new_rows) {
  Kept kept{first_new, {}, {}};
  // When every row started a group, row r is group first_new + r already and the arrays are shared
  // instead of copied. An array longer than `rows` is cut, since key_columns would otherwise
  // return extra rows.
  if (new_rows.size() == rows) {
    for (const ArrayPtr& key : keys) kept.arrays.push_back(key->length() == rows ? key : key->Slice(0, rows));
  } else {
    const auto positions = positions_array(new_rows);
    for (const ArrayPtr& key : keys) {
      auto taken = take_array(key, positions);
      if (!taken) return std::unexpected(execution_error(taken.error()));
      kept.arrays.push_back(std::move(*taken));
    }
  }
  kept.columns.reserve(kept.arrays.size());
  for (const ArrayPtr& array : kept.arrays) kept.columns.emplace_back(array);
  kept_.push_back(std::move(kept));
  return {};
}

// Fills `group_of_row` with a group number per row and `new_rows` with the rows that started a
// group, both replaced on each call.
ExecResult<void> PieceGroups::add(const std::vector<ArrayPtr>& keys, uint32_t rows,
                                  std::vector<uint32_t>& group_of_row, std::vector<uint32_t>& new_rows) {
  group_of_row.resize(rows);
  new_rows.clear();
  const bool int_key = keys.size() == 1 && keys[0]->type_id() == arrow::Type::INT64;
  if (!int_key_) {
    // The first piece chooses the way of hashing. One piece with other keys switches to the
    // general way for good, and later Int64 pieces then follow it too, because one table cannot
    // mix the two kinds of hash.
    int_key_ = int_key;
  } else if (*int_key_ && !int_key) {
    int_key_ = false;
    rehash_general();
  }
  const uint64_t first_new = groups_;
  if (*int_key_) {
    add_int_keys(*keys[0], rows, group_of_row, new_rows);
  } else {
    add_general_keys(keys, rows, first_new, group_of_row, new_rows);
  }
  // A piece that brings no new key keeps nothing, so the kept cells grow with the groups and not
  // with the input.
  if (new_rows.empty()) return {};
  return keep_new_rows(keys, rows, first_new, new_rows);
}

// Joins the kept pieces in the order they were added, which makes row g the key of group g. Before
// the first group there is nothing kept and no column is returned.
ExecResult<std::vector<ArrayPtr>> PieceGroups::key_columns() const {
  std::vector<ArrayPtr> out;
  const size_t keys = kept_.empty() ? 0 : kept_.front().arrays.size();
  for (size_t k = 0; k < keys; ++k) {
    std::vector<ArrayPtr> parts;
    parts.reserve(kept_.size());
    for (const Kept& kept : kept_) parts.push_back(kept.arrays[k]);
    out.push_back(join_array_pieces(parts));
  }
  return out;
}

// --- GroupedFold ---

GroupedFold::GroupedFold(AggregateKind kind) : kind_(kind) {}

// These kinds add numbers up, and with floating point the order of additions can change the last
// digits. StreamedGroups therefore also folds them block by block.
bool GroupedFold::sums() const {
  return kind_ == K::Sum || kind_ == K::Avg || kind_ == K::Stddev || kind_ == K::Variance;
}

// Chooses how values of this type are folded and drops all running results, so it may run only
// while no value has been folded. STDDEV and VARIANCE, and types without a typed path, use one
// AggregateState per group. The caller must resize afterwards.
void GroupedFold::start(const std::shared_ptr<arrow::DataType>& type) {
  type_ = type;
  counts_.clear();
  int_values_.clear();
  wide_sums_.clear();
  float_values_.clear();
  states_.clear();
  const bool typed = kind_ == K::Count || kind_ == K::Sum || kind_ == K::Avg || kind_ == K::Min || kind_ == K::Max;
  path_ = Path::States;
  if (typed && int_type(type->id())) path_ = Path::Int;
  if (typed && (type->id() == arrow::Type::DOUBLE || type->id() == arrow::Type::FLOAT)) path_ = Path::Float;
}

// Only ever grows the vectors. New groups begin with count 0, which is how the typed paths know
// that a group has no value yet.
void GroupedFold::resize(size_t n) {
  switch (path_) {
    case Path::Unset: return;
    case Path::States:
      if (states_.size() < n) states_.resize(n, AggregateState(kind_));
      return;
    case Path::CountRows:
    case Path::Int:
    case Path::Float: break;
  }
  if (counts_.size() >= n) return;
  counts_.resize(n, 0);
  if (path_ == Path::CountRows || kind_ == K::Count) return;
  // Only the vector that the path and kind use is filled: AVG over integers adds in 128 bits, so
  // the sum cannot overflow before it is divided.
  if (path_ == Path::Int && kind_ == K::Avg) {
    wide_sums_.resize(n, 0);
  } else if (path_ == Path::Int) {
    int_values_.resize(n, 0);
  } else {
    float_values_.resize(n, 0.0);
  }
}

// Gives a MIN or MAX value its argument type back, since the typed paths hold it widened. It is
// meaningful only for a group with a count above 0.
Value GroupedFold::best_value(uint32_t g) const {
  if (path_ == Path::Float) {
    return type_->id() == arrow::Type::FLOAT ? Value::float32(static_cast<float>(float_values_[g]))
                                             : Value::float64(float_values_[g]);
  }
  const int64_t v = int_values_[g];
  switch (type_->id()) {
    case arrow::Type::INT32: return Value::int32(static_cast<int32_t>(v));
    case arrow::Type::INT16: return Value::int16(static_cast<int16_t>(v));
    case arrow::Type::INT8: return Value::int8(static_cast<int8_t>(v));
    case arrow::Type::UINT32: return Value::uint32(static_cast<uint32_t>(v));
    case arrow::Type::UINT16: return Value::uint16(static_cast<uint16_t>(v));
    case arrow::Type::UINT8: return Value::uint8(static_cast<uint8_t>(v));
    default: return Value::int64(v);
  }
}

// Hands typed running results over to AggregateState objects, so that a fold can go on when a
// piece of another type arrives. Row counts are left alone, as they do not depend on a type.
void GroupedFold::to_states(size_t n) {
  if (path_ == Path::States || path_ == Path::CountRows || path_ == Path::Unset) return;
  resize(n);
  std::vector<AggregateState> states;
  states.reserve(counts_.size());
  for (uint32_t g = 0; g < counts_.size(); ++g) {
    const auto count = static_cast<uint64_t>(counts_[g]);
    Value value;
    Int128 wide = 0;
    double sum = 0.0;
    bool floats = false;
    if (kind_ == K::Min || kind_ == K::Max) {
      // A group without a value keeps the default Value, so the 0 in its slot is not mistaken for
      // a minimum or maximum.
      if (count > 0) value = best_value(g);
    } else if (kind_ == K::Sum && count > 0) {
      value = path_ == Path::Float ? Value::float64(float_values_[g]) : Value::int64(int_values_[g]);
    } else if (kind_ == K::Avg) {
      if (path_ == Path::Float) {
        sum = float_values_[g];
        floats = count > 0;
      } else {
        wide = wide_sums_[g];
      }
    }
    // MIN/MAX count their values here only to know a group has one.
    const uint64_t folded = kind_ == K::Min || kind_ == K::Max ? 0 : count;
    states.push_back(AggregateState::resumed(kind_, folded, std::move(value), wide, sum, floats));
  }
  counts_.clear();
  int_values_.clear();
  wide_sums_.clear();
  float_values_.clear();
  states_ = std::move(states);
  path_ = Path::States;
}

// `T` is the widened type of the running results and `ArrowArray` the type of the piece. There
// must be one group number per row, and the vectors must already cover these numbers.
template <typename T, typename ArrowArray>
void GroupedFold::fold_typed(const arrow::Array& piece, std::span<const uint32_t> groups) {
  const auto& typed = static_cast<const ArrowArray&>(piece);
  const auto* values = typed.raw_values();
  const uint8_t* bitmap = typed.null_count() > 0 ? typed.null_bitmap_data() : nullptr;
  const auto offset = static_cast<uint64_t>(typed.offset());
  // raw_values() already includes the array's offset but the bitmap does not, which matters for
  // slices. With offset 3, row 7 is bit 10 of the bitmap: byte 1, bit 2.
  const auto valid = [bitmap, offset](size_t r) {
    return bitmap == nullptr || ((bitmap[(offset + r) / 8] >> ((offset + r) % 8)) & 1) != 0;
  };
  const uint32_t* of = groups.data();
  const size_t n = groups.size();
  if (kind_ == K::Count) {
    for (size_t r = 0; r < n; ++r) {
      if (valid(r)) ++counts_[of[r]];
    }
    return;
  }
  if (kind_ == K::Min || kind_ == K::Max) {
    const bool min = kind_ == K::Min;
    for (size_t r = 0; r < n; ++r) {
      if (!valid(r)) continue;
      const uint32_t g = of[r];
      const T x = static_cast<T>(values[r]);
      if constexpr (std::is_floating_point_v<T>) {
        // The first value is taken whatever the slot holds; otherwise MIN over 5 and 7 would stay
        // at the initial 0. Later values must be strictly better, so the first of equal ones
        // stays.
        if (counts_[g] == 0 || (min ? piece_float_less(x, float_values_[g]) : piece_float_less(float_values_[g], x))) {
          float_values_[g] = x;
        }
      } else {
        if (counts_[g] == 0 || (min ? x < int_values_[g] : int_values_[g] < x)) int_values_[g] = x;
      }
      ++counts_[g];
    }
    return;
  }
  for (size_t r = 0; r < n; ++r) {
    if (!valid(r)) continue;
    const uint32_t g = of[r];
    if constexpr (std::is_floating_point_v<T>) {
      float_values_[g] += static_cast<T>(values[r]);
    } else if (kind_ == K::Avg) {
      wide_sums_[g] += static_cast<Int128>(static_cast<T>(values[r]));
    } else {
      // Adding as unsigned makes an overflow wrap around, where signed addition would be undefined
      // behaviour. The wrapped sum is also the same in any order of additions.
      int_values_[g] =
          static_cast<int64_t>(static_cast<uint64_t>(int_values_[g]) + static_cast<uint64_t>(static_cast<T>(values[r])));
    }
    ++counts_[g];
  }
}

// Folds one piece into the groups its rows belong to. `group_count` is the number of groups so
// far, including those this piece started, and the vectors are grown to it even when the piece has
// no values.
void GroupedFold::fold(const ArrayPtr& piece, std::span<const uint32_t> groups, size_t group_count) {
  if (path_ == Path::Unset) {
    if (kind_ == K::CountStar || (kind_ == K::Count && piece == nullptr)) {
      path_ = Path::CountRows;
    } else if (piece != nullptr) {
      start(piece->type());
    }
  }
  resize(group_count);
  if (path_ == Path::CountRows) {
    for (uint32_t g : groups) ++counts_[g];
    return;
  }
  // A missing, empty or all-null piece adds nothing, and leaving before the type check keeps its
  // type from forcing a running fold into states.
  if (piece == nullptr || piece->null_count() == piece->length()) return;
  if (!piece->type()->Equals(*type_)) {
    if (!folded_) {
      // Nothing folded yet: the fold starts over with this piece's type.
      start(piece->type());
      resize(group_count);
    } else {
      // For example, a SUM that folded Int64 pieces and now gets a Double piece goes on from its
      // integer sums as states.
      to_states(group_count);
    }
  }
  folded_ = true;
  switch (path_) {
    case Path::Int:
      switch (piece->type_id()) {
        case arrow::Type::INT64: return fold_typed<int64_t, arrow::Int64Array>(*piece, groups);
        case arrow::Type::INT32: return fold_typed<int64_t, arrow::Int32Array>(*piece, groups);
        case arrow::Type::INT16: return fold_typed<int64_t, arrow::Int16Array>(*piece, groups);
        case arrow::Type::INT8: return fold_typed<int64_t, arrow::Int8Array>(*piece, groups);
        case arrow::Type::UINT32: return fold_typed<int64_t, arrow::UInt32Array>(*piece, groups);
        case arrow::Type::UINT16: return fold_typed<int64_t, arrow::UInt16Array>(*piece, groups);
        case arrow::Type::UINT8: return fold_typed<int64_t, arrow::UInt8Array>(*piece, groups);
        default: return;
      }
    case Path::Float:
      if (piece->type_id() == arrow::Type::DOUBLE) return fold_typed<double, arrow::DoubleArray>(*piece, groups);
      return fold_typed<double, arrow::FloatArray>(*piece, groups);
    case Path::States:
      if (kind_ == K::Count && piece->type_id() == arrow::Type::DENSE_UNION) {
        // A valid union entry reads as a union value, never Null.
        for (size_t r = 0; r < groups.size(); ++r) {
          if (piece->IsValid(static_cast<int64_t>(r))) states_[groups[r]].fold_row();
        }
        return;
      }
      for (size_t r = 0; r < groups.size(); ++r) {
        if (piece->IsValid(static_cast<int64_t>(r))) states_[groups[r]].fold(cell_value(*piece, static_cast<int64_t>(r)));
      }
      return;
    case Path::CountRows:
    case Path::Unset: return;
  }
}

// Adds the results of `later`, which cover later rows, to this fold and sets them back to empty
// for the listed groups, so `later` can be used for the next block. Only the listed groups are
// visited; they must include every group `later` folded since it was last emptied.
void GroupedFold::absorb(GroupedFold& later, std::span<const uint32_t> groups, size_t group_count) {
  if (later.path_ == Path::Unset) return;
  const bool same_type = (type_ == nullptr) == (later.type_ == nullptr) &&
                         (type_ == nullptr || type_->Equals(*later.type_));
  // With no value folded here yet, the path and type of `later` are simply taken over, which
  // avoids a needless move to states.
  if (path_ == Path::Unset || (!folded_ && (path_ != later.path_ || !same_type))) {
    path_ = later.path_;
    type_ = later.type_;
    counts_.clear();
    int_values_.clear();
    wide_sums_.clear();
    float_values_.clear();
    states_.clear();
  } else if (path_ != later.path_ || !same_type) {
    to_states(group_count);
    later.to_states(group_count);
  }
  folded_ = folded_ || later.folded_;
  resize(group_count);
  later.resize(group_count);
  for (uint32_t g : groups) {
    switch (path_) {
      case Path::Unset: break;
      case Path::States:
        states_[g].combine(later.states_[g]);
        later.states_[g] = AggregateState(kind_);
        break;
      case Path::CountRows:
      case Path::Int:
      case Path::Float: {
        const int64_t n = later.counts_[g];
        if (n == 0) break;
        // A count needs only the addition of `n` after this chain.
        if (path_ == Path::CountRows || kind_ == K::Count) {
        } else if (kind_ == K::Min || kind_ == K::Max) {
          // The old best value may stay in `later`: its count becomes 0, and the next value then
          // overwrites it.
          const bool min = kind_ == K::Min;
          if (path_ == Path::Float) {
            const double x = later.float_values_[g];
            if (counts_[g] == 0 || (min ? piece_float_less(x, float_values_[g]) : piece_float_less(float_values_[g], x))) {
              float_values_[g] = x;
            }
          } else {
            const int64_t x = later.int_values_[g];
            if (counts_[g] == 0 || (min ? x < int_values_[g] : int_values_[g] < x)) int_values_[g] = x;
          }
        } else if (path_ == Path::Float) {
          float_values_[g] += later.float_values_[g];
          // Unlike a minimum, a sum must be cleared, because fold_typed adds to it without looking
          // at the count.
          later.float_values_[g] = 0.0;
        } else if (kind_ == K::Avg) {
          wide_sums_[g] += later.wide_sums_[g];
          later.wide_sums_[g] = 0;
        } else {
          int_values_[g] =
              static_cast<int64_t>(static_cast<uint64_t>(int_values_[g]) + static_cast<uint64_t>(later.int_values_[g]));
          later.int_values_[g] = 0;
        }
        counts_[g] += n;
        later.counts_[g] = 0;
        break;
      }
    }
  }
}

// Builds the result column for groups 0 to n - 1. The last fold or absorb must have covered all n
// groups.
ExecResult<ArrowColumn> GroupedFold::finish(size_t n) const {
  if (path_ == Path::Unset) {
    std::vector<Value> nulls(n);
    return values_to_column(nulls);
  }
  if (path_ == Path::States) {
    // All groups are checked before any result is built, so the error returned is that of the
    // lowest group number that has one.
    for (size_t g = 0; g < n; ++g) {
      if (auto refused = states_[g].refusal()) return std::unexpected(execution_error(std::move(*refused)));
    }
    std::vector<Value> results;
    results.reserve(n);
    for (size_t g = 0; g < n; ++g) results.push_back(states_[g].finish());
    return values_to_column(results);
  }
  if (path_ == Path::CountRows || kind_ == K::Count) return counts_column(counts_, nullptr, n);
  if (kind_ == K::Min || kind_ == K::Max) {
    ArrayPtr array;
    switch (type_->id()) {
      case arrow::Type::INT64: array = typed_values<arrow::Int64Type>(int_values_, counts_, n); break;
      case arrow::Type::INT32: array = typed_values<arrow::Int32Type>(int_values_, counts_, n); break;
      case arrow::Type::INT16: array = typed_values<arrow::Int16Type>(int_values_, counts_, n); break;
      case arrow::Type::INT8: array = typed_values<arrow::Int8Type>(int_values_, counts_, n); break;
      case arrow::Type::UINT32: array = typed_values<arrow::UInt32Type>(int_values_, counts_, n); break;
      case arrow::Type::UINT16: array = typed_values<arrow::UInt16Type>(int_values_, counts_, n); break;
      case arrow::Type::UINT8: array = typed_values<arrow::UInt8Type>(int_values_, counts_, n); break;
      case arrow::Type::FLOAT: array = typed_values<arrow::FloatType>(float_values_, counts_, n); break;
      default: array = typed_values<arrow::DoubleType>(float_values_, counts_, n); break;
    }
    return ArrowColumn{array, physical_type_of_array(*array)};
  }
  if (path_ == Path::Float) {
    // The sums are copied because AVG divides them in place while the fold itself stays unchanged:
    // a sum of 6.0 over 4 values gives 1.5.
    std::vector<double> sums(float_values_.begin(), float_values_.begin() + static_cast<std::ptrdiff_t>(n));
    if (kind_ == K::Avg) {
      for (size_t i = 0; i < n; ++i) {
        if (counts_[i] > 0) sums[i] /= static_cast<double>(counts_[i]);
      }
    }
    return doubles_column(sums, counts_, n);
  }
  if (kind_ == K::Avg) {
    std::vector<double> avg(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      if (counts_[i] > 0) avg[i] = wide_average(wide_sums_[i], static_cast<uint64_t>(counts_[i]));
    }
    return doubles_column(avg, counts_, n);
  }
  return counts_column(int_values_, &counts_, n);
}

// --- StreamedGroups ---

StreamedGroups::StreamedGroups(std::vector<AggregateKind> kinds, uint32_t parallel_rows)
    : parallel_rows_(parallel_rows) {
  for (AggregateKind kind : kinds) {
    // Each call gets three folds: `folds_` over the whole input, `block_parts_` for the open block
    // and `blocked_` for the closed blocks. The last two are fed only for kinds that sum.
    folds_.emplace_back(kind);
    block_parts_.emplace_back(kind);
    blocked_.emplace_back(kind);
    blocks_ = blocks_ || folds_.back().sums();
  }
}

// Ends the open block by adding its partial sums to those of the blocks before it. A group counts
// once in `block_groups_` for each block it appears in, which finish uses to judge how well the
// blocks condense the rows.
void StreamedGroups::close_block() {
  block_groups_ += block_touched_.size();
  for (size_t a = 0; a < folds_.size(); ++a) {
    if (folds_[a].sums()) blocked_[a].absorb(block_parts_[a], block_touched_, groups_.size());
  }
  block_touched_.clear();
}

ExecResult<void> StreamedGroups::add(const std::vector<ArrayPtr>& keys, const std::vector<ArrayPtr>& arguments,
                                     uint32_t n) {
  if (auto added = groups_.add(keys, n, group_of_row_, new_rows_); !added) return added;
  const size_t groups = groups_.size();
  // The whole-input fold is kept up for every call, so block sums can be dropped at any time
  // without losing a result.
  for (size_t a = 0; a < folds_.size(); ++a) folds_[a].fold(arguments[a], group_of_row_, groups);
  if (rows_ < kSampleRows) {
    for (uint32_t r : new_rows_) {
      // A piece may reach past the end of the sample, so only groups whose first row lies inside
      // it are counted.
      if (rows_ + r < kSampleRows) ++sample_groups_;
    }
    // Keys that do not repeat among the first rows never have the input
    // split into blocks.
    if (rows_ + n >= kSampleRows && sample_groups_ * kBlockGroupsPerRow > kSampleRows) blocks_ = false;
  }
  if (blocks_) {
    block_stamp_.resize(groups, 0);
    for (uint32_t begin = 0; begin < n;) {
      const uint64_t block = (rows_ + begin) / kAggregateBlockRows;
      // A piece is cut at block borders. With 30000 rows before it and 5000 in it, the first part
      // ends at row 2768, where block 0 is full, and the second takes the other 2232 rows into
      // block 1.
      const auto end = static_cast<uint32_t>(std::min<uint64_t>(n, (block + 1) * kAggregateBlockRows - rows_));
      const auto stamp = static_cast<uint32_t>(block + 1);
      for (uint32_t r = begin; r < end; ++r) {
        const uint32_t g = group_of_row_[r];
        // Stamps start at 1, so the 0 of a new group matches no block. Comparing stamps lists each
        // group once per block without clearing anything between blocks.
        if (block_stamp_[g] != stamp) {
          block_stamp_[g] = stamp;
          block_touched_.push_back(g);
        }
      }
      const auto span = std::span<const uint32_t>(group_of_row_).subspan(begin, end - begin);
      for (size_t a = 0; a < folds_.size(); ++a) {
        if (!folds_[a].sums()) continue;
        ArrayPtr part;
        if (arguments[a]) part = begin == 0 && end == n ? arguments[a] : arguments[a]->Slice(begin, end - begin);
        block_parts_[a].fold(part, span, groups);
      }
      // Only a full block is closed here; one that ends inside it stays open and the next piece
      // continues it.
      if ((rows_ + end) % kAggregateBlockRows == 0) close_block();
      begin = end;
    }
  }
  // Moved on last, because the sample and the block borders above count from the rows before this
  // piece.
  rows_ += n;
  return {};
}

ExecResult<std::vector<ArrowColumn>> StreamedGroups::finish() {
  const size_t groups = groups_.size();
  // The whole input is split into blocks when it is large, its keys repeat
  // among the first rows and its blocks hold few groups.
  const bool split = blocks_ && rows_ >= parallel_rows_ &&
                     (block_groups_ + block_touched_.size()) * kBlockGroupsPerRow <= rows_;
  // The last block is usually not full, and without this its rows would be missing from the block
  // sums.
  if (split && !block_touched_.empty()) close_block();
  auto keys = groups_.key_columns();
  if (!keys) return std::unexpected(keys.error());
  std::vector<ArrowColumn> columns;
  for (const ArrayPtr& key : *keys) columns.push_back({key, physical_type_of_array(*key)});
  for (size_t a = 0; a < folds_.size(); ++a) {
    // Counts, minimums and maximums come from `folds_` in either case, because `blocked_` receives
    // sums only.
    auto column = split && folds_[a].sums() ? blocked_[a].finish(groups) : folds_[a].finish(groups);
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return columns;
}

}  // namespace tolv::processor
