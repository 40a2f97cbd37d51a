/*
 * Turns one Arrow key array into a form that can be hashed and compared quickly. The constructor
 * picks a class from the array's type and copies numbers, booleans and temporals into flat
 * vectors; texts and bytes stay in the array, and the remaining types become cell values. Hashing
 * and comparing then switch on that class, and pairs that differ in class or are both mixed-kind
 * go through `mixed_equal`. The rule binding the helpers together is that cells which compare
 * equal must hash alike, even across classes. `KeyRows` folds the columns' hashes in key order and
 * compares rows key by key.
 */
#include "core/processor/join/key_column.h"

#include <bit>
#include <cmath>
#include <limits>

#include <absl/hash/hash.h>
#include <arrow/api.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/structural_hash.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

// Not symmetric: `a` is also shifted into the sum, so the keys (1, 2) and (2, 1) normally hash
// apart. The callers below pass a small constant as `a` to separate kinds of value. The arithmetic
// is unsigned, so overflow just wraps.
uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t x = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <typename ArrowArray>
void read_ints(const arrow::Array& array, std::vector<int64_t>& out) {
  // The cast is unchecked, so the template argument must be the array class of the type id being
  // handled. Slots of null rows are copied too and hold no meaningful number, so nullness has to
  // be asked of the array.
  const auto& typed = static_cast<const ArrowArray&>(array);
  out.resize(static_cast<size_t>(array.length()));
  for (int64_t i = 0; i < array.length(); ++i) out[static_cast<size_t>(i)] = static_cast<int64_t>(typed.Value(i));
}

// Numbers of every class hash alike when `=` calls them equal: an integral
// value in the Int64 range by that integer (+0.0 and -0.0 as 0), any other
// float by its bits; an integer beyond 2^53 by its binary64 form, which is
// what a float equal to it holds.
constexpr double kTwo63 = 9223372036854775808.0;
// Up to this magnitude every integer has its own binary64 form. Beyond it neighbours share one:
// 2^53 + 1 rounds to 2^53.
constexpr int64_t kExact = int64_t{1} << 53;

uint64_t float_hash(double d) {
  // 3.0 gives mix(1, 3), the same as the integer 3, while 0.5 goes by its bits. The range test
  // must come before the cast, which is undefined for values that do not fit; the upper bound is
  // strict because 2^63 itself is outside int64. Infinities fail the range test and NaN fails the
  // first comparison.
  if (std::trunc(d) == d && d >= -kTwo63 && d < kTwo63) return mix(1, static_cast<uint64_t>(static_cast<int64_t>(d)));
  return mix(4, std::bit_cast<uint64_t>(d));
}

uint64_t integer_hash(int64_t i) {
  // The integer 2^53 + 1 equals the float 2^53 under `mixed_equal`, so both must land on mix(1,
  // 2^53). Distinct integers may collide this way; `equal` still tells them apart.
  if (i >= -kExact && i <= kExact) return mix(1, static_cast<uint64_t>(i));
  return float_hash(static_cast<double>(i));
}

uint64_t unsigned_hash(uint64_t u) {
  if (u <= static_cast<uint64_t>(kExact)) return mix(1, u);
  // The largest int64 and the uint64 2^63 both round to the double 2^63, which is out of the int64
  // range, so both are hashed by the same bits.
  return float_hash(static_cast<double>(u));
}

// A number read from a cell value: integers of every width exactly, floats
// as binary64.
std::optional<KeyNumber> number_of_value(const Value& v) {
  // The 128-bit value holds the int64 and uint64 ranges together, so Int64 -1 and UInt64 2^64 - 1
  // stay different. A boolean is not in the list, so `true` never equals 1.
  switch (v.kind()) {
    case ValueKind::Int64: return KeyNumber{true, v.as_int64(), 0.0};
    case ValueKind::Int32: return KeyNumber{true, v.as_int32(), 0.0};
    case ValueKind::Int16: return KeyNumber{true, v.as_int16(), 0.0};
    case ValueKind::Int8: return KeyNumber{true, v.as_int8(), 0.0};
    case ValueKind::UInt64: return KeyNumber{true, v.as_uint64(), 0.0};
    case ValueKind::UInt32: return KeyNumber{true, v.as_uint32(), 0.0};
    case ValueKind::UInt16: return KeyNumber{true, v.as_uint16(), 0.0};
    case ValueKind::UInt8: return KeyNumber{true, v.as_uint8(), 0.0};
    case ValueKind::Double: return KeyNumber{false, 0, v.as_double()};
    case ValueKind::Float: return KeyNumber{false, 0, static_cast<double>(v.as_float())};
    default: return std::nullopt;
  }
}

double as_double(const KeyNumber& n) { return n.integer ? static_cast<double>(n.value) : n.real; }

// Texts, bytes, booleans and temporals hash alike whether a typed column or
// a mixed-kind one holds them: a value's group must not depend on the
// chunk that carries it. Temporal hashes leave the type out (equality
// checks it).
uint64_t text_hash(std::string_view s) { return mix(5, absl::HashOf(s)); }
uint64_t bytes_hash(std::string_view s) { return mix(6, absl::HashOf(s)); }
uint64_t bool_hash(bool b) { return mix(3, b ? 1 : 0); }
uint64_t temporal_hash(int64_t raw) { return mix(8, static_cast<uint64_t>(raw)); }

// The hash of a mixed-kind or nested cell that is not a number.
uint64_t value_hash(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return bool_hash(v.as_bool());
    case ValueKind::String: return text_hash(v.as_string());
    case ValueKind::Blob: {
      const Blob& b = v.as_blob();
      return bytes_hash(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case ValueKind::Date: return temporal_hash(v.as_date().days);
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: return temporal_hash(v.as_timestamp().value);
    case ValueKind::TimestampTz: return temporal_hash(v.as_timestamp_tz().value);
    case ValueKind::DTime: return temporal_hash(v.as_dtime());
    default: return mix(7, structural_hash(v));
  }
}

}  // namespace

std::optional<KeyNumber> KeyColumn::number(size_t r) const {
  switch (class_) {
    case Class::Integer: return KeyNumber{true, ints_[r], 0.0};
    // `ints_` keeps a uint64 as its int64 bit pattern, so it is cast back before widening: a
    // stored -1 reads as 2^64 - 1.
    case Class::Unsigned: return KeyNumber{true, static_cast<uint64_t>(ints_[r]), 0.0};
    case Class::Float: return KeyNumber{false, 0, doubles_[r]};
    case Class::Generic: return number_of_value(values_[r]);
    // Booleans and temporals are not numbers here although they live in `ints_`; this keeps a date
    // from matching an integer.
    default: return std::nullopt;
  }
}

KeyColumn::KeyColumn(std::shared_ptr<arrow::Array> array) : array_(std::move(array)) {
  using arrow::Type;
  // The array must not be null. It is kept after decoding because the null checks, the text and
  // byte views and the boxing in `mixed_equal` still read it.
  const arrow::Array& a = *array_;
  switch (a.type_id()) {
    case Type::NA: class_ = Class::AllNull; break;
    case Type::BOOL: {
      const auto& b = static_cast<const arrow::BooleanArray&>(a);
      ints_.resize(static_cast<size_t>(a.length()));
      for (int64_t i = 0; i < a.length(); ++i) ints_[static_cast<size_t>(i)] = b.Value(i) ? 1 : 0;
      class_ = Class::Bool;
      break;
    }
    case Type::INT8: read_ints<arrow::Int8Array>(a, ints_); class_ = Class::Integer; break;
    case Type::INT16: read_ints<arrow::Int16Array>(a, ints_); class_ = Class::Integer; break;
    case Type::INT32: read_ints<arrow::Int32Array>(a, ints_); class_ = Class::Integer; break;
    case Type::INT64: read_ints<arrow::Int64Array>(a, ints_); class_ = Class::Integer; break;
    // Unsigned types up to 32 bits fit in int64, so they share the signed class and compare
    // directly with it.
    case Type::UINT8: read_ints<arrow::UInt8Array>(a, ints_); class_ = Class::Integer; break;
    case Type::UINT16: read_ints<arrow::UInt16Array>(a, ints_); class_ = Class::Integer; break;
    case Type::UINT32: read_ints<arrow::UInt32Array>(a, ints_); class_ = Class::Integer; break;
    // A class of its own, since values from 2^63 up would look negative among the signed ones.
    case Type::UINT64: read_ints<arrow::UInt64Array>(a, ints_); class_ = Class::Unsigned; break;
    case Type::DATE32: read_ints<arrow::Date32Array>(a, ints_); class_ = Class::Temporal; break;
    case Type::TIMESTAMP: read_ints<arrow::TimestampArray>(a, ints_); class_ = Class::Temporal; break;
    case Type::TIME64: read_ints<arrow::Time64Array>(a, ints_); class_ = Class::Temporal; break;
    case Type::FLOAT: {
      const auto& f = static_cast<const arrow::FloatArray&>(a);
      doubles_.resize(static_cast<size_t>(a.length()));
      for (int64_t i = 0; i < a.length(); ++i) doubles_[static_cast<size_t>(i)] = f.Value(i);
      class_ = Class::Float;
      break;
    }
    case Type::DOUBLE: {
      const auto& d = static_cast<const arrow::DoubleArray&>(a);
      // `raw_values` already points past the array's offset, so a sliced array is copied from its
      // own first row.
      doubles_.assign(d.raw_values(), d.raw_values() + a.length());
      class_ = Class::Float;
      break;
    }
    case Type::STRING: class_ = Class::Text; break;
    case Type::BINARY: class_ = Class::Bytes; break;
    default: {
      values_.reserve(static_cast<size_t>(a.length()));
      for (int64_t i = 0; i < a.length(); ++i) values_.push_back(cell_value(a, i));
      class_ = Class::Generic;
      break;
    }
  }
  // The type's text includes a timestamp's unit and zone, so equal raw numbers in seconds and in
  // milliseconds do not match.
  if (class_ == Class::Temporal) tag_ = absl::HashOf(a.type()->ToString());
}

int64_t KeyColumn::length() const { return array_->length(); }

bool KeyColumn::is_null(int64_t row) const {
  if (class_ == Class::AllNull || array_->IsNull(row)) return true;
  // A cell can read as a null value although the array does not mark its slot null, so both are
  // checked.
  return class_ == Class::Generic && values_[static_cast<size_t>(row)].is_null();
}

bool KeyColumn::absent(int64_t row) const {
  if (class_ == Class::AllNull || array_->IsNull(row)) return true;
  if (class_ == Class::Float) return std::isnan(doubles_[static_cast<size_t>(row)]);
  if (class_ == Class::Generic) return values_[static_cast<size_t>(row)].is_null();
  return false;
}

// Nulls are not checked: a null row of a typed column hashes whatever its slot holds. Ask
// `is_null` or `absent` first.
uint64_t KeyColumn::hash(int64_t row) const {
  const auto r = static_cast<size_t>(row);
  switch (class_) {
    case Class::AllNull: return 0;
    case Class::Integer: return integer_hash(ints_[r]);
    case Class::Unsigned: return unsigned_hash(static_cast<uint64_t>(ints_[r]));
    case Class::Bool: return bool_hash(ints_[r] != 0);
    case Class::Temporal: return temporal_hash(ints_[r]);
    case Class::Float: return float_hash(doubles_[r]);
    case Class::Text:
      return text_hash(static_cast<const arrow::StringArray&>(*array_).GetView(row));
    case Class::Bytes:
      return bytes_hash(static_cast<const arrow::BinaryArray&>(*array_).GetView(row));
    case Class::Generic:
      if (const auto n = number_of_value(values_[r])) {
        if (!n->integer) return float_hash(n->real);
        // Only a UInt64 cell can exceed this limit. It takes the path of a uint64 column; cast to
        // int64, 2^63 would turn negative and hash apart from the same number there.
        if (n->value > std::numeric_limits<int64_t>::max()) return unsigned_hash(static_cast<uint64_t>(n->value));
        return integer_hash(static_cast<int64_t>(n->value));
      }
      return value_hash(values_[r]);
  }
  return 0;
}

// Numbers of different classes, or in mixed-kind columns: by value, as `=`
// compares them (integers exactly, with a float as binary64); other
// mixed-kind cells by structural equality, also with a typed column's cell
// (a text in a mixed-kind column equals that text in a text column).
bool KeyColumn::mixed_equal(size_t r, const KeyColumn& other, size_t o) const {
  const auto x = number(r);
  const auto y = other.number(o);
  // Two integers compare exactly, so 2^53 and 2^53 + 1 differ, yet each equals the float 2^53
  // because the integer is rounded first.
  if (x && y) return x->integer && y->integer ? x->value == y->value : as_double(*x) == as_double(*y);
  if (x || y) return false;
  // `equal` sends a pair of the same class here only when both are mixed-kind, so both `values_`
  // vectors are filled.
  if (class_ == other.class_) return structurally_equal(values_[r], other.values_[o]);
  if (class_ == Class::AllNull || other.class_ == Class::AllNull) return false;
  if (class_ == Class::Generic) return structurally_equal(values_[r], cell_value(*other.array_, static_cast<int64_t>(o)));
  if (other.class_ == Class::Generic) return structurally_equal(cell_value(*array_, static_cast<int64_t>(r)), other.values_[o]);
  return false;
}

// Does not look at nulls: two null slots of a typed column could compare equal by their leftover
// contents, so callers must rule nulls out beforehand.
bool KeyColumn::equal(int64_t row, const KeyColumn& other, int64_t other_row) const {
  const auto r = static_cast<size_t>(row);
  const auto o = static_cast<size_t>(other_row);
  if (class_ != other.class_ || class_ == Class::Generic) [[unlikely]] {
    return mixed_equal(r, other, o);
  }
  switch (class_) {
    case Class::AllNull: return false;
    case Class::Integer:
    case Class::Unsigned:
    case Class::Bool: return ints_[r] == other.ints_[o];
    case Class::Temporal: return tag_ == other.tag_ && ints_[r] == other.ints_[o];
    case Class::Float: return doubles_[r] == other.doubles_[o];
    case Class::Text:
      return static_cast<const arrow::StringArray&>(*array_).GetView(row) ==
             static_cast<const arrow::StringArray&>(*other.array_).GetView(other_row);
    case Class::Bytes:
      return static_cast<const arrow::BinaryArray&>(*array_).GetView(row) ==
             static_cast<const arrow::BinaryArray&>(*other.array_).GetView(other_row);
    case Class::Generic: return structurally_equal(values_[r], other.values_[o]);
  }
  return false;
}

bool KeyRows::absent(int64_t row) const {
  // One absent key is enough to rule the row out: (1, null) is absent. Without key columns no row
  // is.
  for (const KeyColumn& k : keys_) {
    if (k.absent(row)) return true;
  }
  return false;
}

uint64_t KeyRows::hash(int64_t row) const {
  uint64_t h = 0x51ed270b27a3c1d5ULL;
  // Each step feeds the previous hash in as the first argument, so both inputs must list their
  // keys in the same order for matching rows to meet.
  for (const KeyColumn& k : keys_) h = mix(h, k.hash(row));
  return h;
}

bool KeyRows::equal(int64_t row, const KeyRows& other, int64_t other_row) const {
  // Rows with different numbers of keys never match; with no keys on either side any two rows do.
  if (keys_.size() != other.keys_.size()) return false;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!keys_[i].equal(row, other.keys_[i], other_row)) return false;
  }
  return true;
}

}  // namespace tolv::processor
