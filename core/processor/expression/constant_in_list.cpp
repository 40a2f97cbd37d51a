/*
 * Prepares the items of a constant IN list once and then answers membership by binary search, hash
 * lookup or flags. `make` evaluates the items against a single row without columns and passes the
 * values to `from_values`, which sorts them by kind or refuses the whole list. `contains` then
 * picks the lookup by the kind of the left value and scans the items only for kinds that have
 * none. Doubles are held as bit patterns, so building and lookup must treat zero and NaN in the
 * same way.
 */
#include "core/processor/expression/constant_in_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/common/columnar/data_chunk.h"
#include "core/function/evaluator/value_ops.h"

namespace tolv::processor {

namespace {

template <typename T>
bool sorted_has(const std::vector<T>& sorted, T x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

template <typename T>
void sort_unique(std::vector<T>& v) {
  // Sorting comes first because unique drops only neighbouring equals, and sorted_has needs the
  // order.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

using Bound = binder::BoundExpr;

// A constant, or a chain of unary minus signs over one.
bool is_constant_item(const Bound& e) {
  // `- -5` passes, since each step peels one minus; `1 + 2` and a unary operator other than minus
  // do not.
  const Bound* cur = &e;
  while (const auto* op = cur->as<Bound::UnaryOp>()) {
    if (op->op != binder::UnaryOperator::Negate) return false;
    cur = &cur->children[0];
  }
  return cur->is<Bound::Constant>();
}

std::optional<Values> constant_items(const ExpressionEvaluator& evaluator, std::span<const Bound> list) {
  for (const Bound& item : list) {
    if (!is_constant_item(item)) return std::nullopt;
  }
  // Constant items do not read the chunk: one row gives their value.
  const DataChunk one_row = DataChunk::without_columns(1);
  Values items;
  items.reserve(list.size());
  for (const auto& item : list) {
    auto v = evaluate_row(evaluator, item, one_row);
    // The evaluation error is dropped here; one failing item makes the whole list unsuitable.
    if (!v || v->size() != 1) return std::nullopt;
    items.push_back(std::move(v->front()));
  }
  return items;
}

}  // namespace

std::optional<ConstantInList> ConstantInList::make(const ExpressionEvaluator& evaluator,
                                                   std::span<const binder::BoundExpr> items) {
  auto values = constant_items(evaluator, items);
  if (!values) return std::nullopt;
  return from_values(std::move(*values));
}

std::optional<ConstantInList> ConstantInList::from_values(Values items) {
  ConstantInList set;
  for (const Value& item : items) {
    switch (item.kind()) {
      case ValueKind::Null: set.has_null_ = true; break;
      case ValueKind::Bool: (item.as_bool() ? set.has_true_ : set.has_false_) = true; break;
      case ValueKind::Int64:
        set.ints_.push_back(item.as_int64());
        // The conversion can round: 9007199254740993 is stored as the bits of 9007199254740992.0,
        // so a left Double of that value matches the item.
        set.int_bits_.push_back(std::bit_cast<uint64_t>(static_cast<double>(item.as_int64())));
        break;
      case ValueKind::Double: {
        const double d = item.as_double();
        if (std::isnan(d)) {
          set.has_nan_ = true;
        } else {
          // -0.0 and 0.0 differ in their sign bit, so both are stored as 0.0. The bits are sorted
          // as unsigned integers, which is not numeric order but is enough for exact matches.
          set.float_bits_.push_back(std::bit_cast<uint64_t>(d == 0.0 ? 0.0 : d));
        }
        break;
      }
      case ValueKind::String: set.strings_.insert(item.as_string()); break;
      default: return std::nullopt;
    }
  }
  sort_unique(set.ints_);
  sort_unique(set.int_bits_);
  sort_unique(set.float_bits_);
  // Moved only after the loop, which still reads the items.
  set.items_ = std::move(items);
  return set;
}

// A number read as binary64 against the Double items and the double form
// of the Int64 items, as `=` compares mixed kinds: by value (-0.0 equals 0.0),
// NaN equal to NaN.
bool ConstantInList::contains_double(double d) const {
  // NaN has many bit patterns, so a flag answers for it and not the bit search.
  if (std::isnan(d)) return has_nan_;
  const auto bits = std::bit_cast<uint64_t>(d == 0.0 ? 0.0 : d);
  return sorted_has(float_bits_, bits) || sorted_has(int_bits_, bits);
}

bool ConstantInList::contains(const Value& v) const {
  // An integer of mathematical value m equals an Int64 item m; the kinds
  // that have a double form also equal a Double item of the same bits.
  auto integer = [&](auto m, bool has_double_form) {
    using T = decltype(m);
    bool fits = true;
    // Without this test the largest UInt64 would turn into -1 in the cast and match an item -1.
    if constexpr (std::is_same_v<T, uint64_t>) fits = m <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (fits && sorted_has(ints_, static_cast<int64_t>(m))) return true;
    // Int64 items were compared exactly above, Double items are compared after rounding: a left
    // 9007199254740993 misses the Int64 item 9007199254740992 but matches the Double item
    // 9007199254740992.0.
    return has_double_form && sorted_has(float_bits_, std::bit_cast<uint64_t>(static_cast<double>(m)));
  };
  switch (v.kind()) {
    case ValueKind::Bool: return v.as_bool() ? has_true_ : has_false_;
    case ValueKind::String: return strings_.contains(v.as_string());
    case ValueKind::Int64: return integer(v.as_int64(), true);
    case ValueKind::Int32: return integer(static_cast<int64_t>(v.as_int32()), true);
    case ValueKind::Int16: return integer(static_cast<int64_t>(v.as_int16()), true);
    case ValueKind::Int8: return integer(static_cast<int64_t>(v.as_int8()), true);
    case ValueKind::UInt64: return integer(v.as_uint64(), true);
    case ValueKind::UInt32: return integer(static_cast<int64_t>(v.as_uint32()), true);
    case ValueKind::UInt16: return integer(static_cast<int64_t>(v.as_uint16()), true);
    case ValueKind::UInt8: return integer(static_cast<int64_t>(v.as_uint8()), true);
    case ValueKind::Double: return contains_double(v.as_double());
    // Widening is exact, so a Float 0.5 matches the item 0.5, while a Float 0.1 becomes about
    // 0.100000001 and misses the Double 0.1.
    case ValueKind::Float: return contains_double(static_cast<double>(v.as_float()));
    default:
      // Null items are skipped, so they never count as a match; callers learn of them through
      // has_null.
      return std::ranges::any_of(items_, [&](const Value& item) { return !item.is_null() && values_equal(v, item); });
  }
}

}  // namespace tolv::processor
