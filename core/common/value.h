// `Value`: the engine's cell value. Every literal, parameter, column cell,
// function argument and result, table-function row and nested element is
// one `Value`.
//
// A value is a kind tag (`ValueKind`, a fixed byte 0..29 that storage writes
// to disk) and the payload of that kind. The payload lives in a
// `std::variant` whose alternative index equals the tag, so kinds that share
// a payload type (Timestamp/TimestampNs/TimestampMs/TimestampSec share
// `Timestamp`; Int64 and DTime share int64_t) stay distinct. Every value owns
// its payload; copies are deep (a Union's boxed member included).
//
// Equality (`operator==`) is structural identity: same kind and same payload,
// with Double/Float compared by bit pattern, so NaN equals the same NaN and
// -0.0 differs from 0.0 (Json documents follow JSON equality: 1 differs from
// 1.0, floats by value). It is reflexive and agrees with
// `Value::hash`. The SQL comparison and grouping rules live with the
// operators that need them.
//
// Size: 48 bytes. The Json document and the Union payload are boxed
// (`Boxed<...>`) so that rare large payloads do not widen every cell.
//
// Thread safety: plain data; concurrent reads are safe.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/int128.h"
#include "core/common/json/json_reader.h"
#include "core/common/json/json_value.h"

namespace tolv {

// The kind tags, in their fixed order. The numeric values are stored on disk.
enum class ValueKind : uint8_t {
  Null = 0,
  Bool = 1,
  Int64 = 2,
  Int32 = 3,
  Int16 = 4,
  Int8 = 5,
  UInt64 = 6,
  UInt32 = 7,
  UInt16 = 8,
  UInt8 = 9,
  Int128 = 10,
  Double = 11,
  Float = 12,
  String = 13,
  Blob = 14,
  Date = 15,
  Timestamp = 16,
  TimestampTz = 17,
  TimestampNs = 18,
  TimestampMs = 19,
  TimestampSec = 20,
  Interval = 21,
  InternalID = 22,
  UInt128 = 23,
  Json = 24,
  DTime = 25,
  Union = 26,
  List = 27,
  Map = 28,
  Struct = 29,
};

inline constexpr size_t kValueKindCount = 30;

// The kind's name, exactly as the debug text and the JSON form spell it
// ("Null", "Bool", ..., "InternalID", ..., "Struct").
std::string_view value_kind_name(ValueKind kind);
// All 30 names in tag order.
const std::array<std::string_view, kValueKindCount>& value_kind_names();

// Payload records. The field order is the declared order that the debug
// text and the JSON form follow.
struct Date {
  int32_t days = 0;  // day count
  void fmt_debug(std::string& out) const;  // Date(19723)
  friend bool operator==(const Date&, const Date&) = default;
};

// Serves Timestamp, TimestampNs, TimestampMs and TimestampSec: the kind,
// not the record, tells the unit.
struct Timestamp {
  int64_t value = 0;
  void fmt_debug(std::string& out) const;  // Timestamp(5)
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct TimestampTZ {
  int64_t value = 0;
  void fmt_debug(std::string& out) const;  // TimestampTZ(5)
  friend bool operator==(const TimestampTZ&, const TimestampTZ&) = default;
};

struct Interval {
  int32_t months = 0;
  int32_t days = 0;
  int64_t micros = 0;
  void fmt_debug(std::string& out) const;  // Interval { months: 1, days: 2, micros: 3 }
  friend bool operator==(const Interval&, const Interval&) = default;
};

// The identity of a stored node or relationship.
struct InternalID {
  uint64_t table_id = 0;  // the storage's table id
  uint64_t offset = 0;    // the row within that table
  void fmt_debug(std::string& out) const;  // InternalID { table_id: 4, offset: 17 }
  friend bool operator==(const InternalID&, const InternalID&) = default;
};

// A heap-held payload with value semantics (deep copy, structural
// equality). Keeps rarely used large payloads from widening every Value.
template <typename T>
class Boxed {
 public:
  Boxed() : ptr_(std::make_unique<T>()) {}
  explicit Boxed(T v) : ptr_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : ptr_(std::make_unique<T>(*o.ptr_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) ptr_ = std::make_unique<T>(*o.ptr_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  // Never null, except in a moved-from box.
  const T& get() const { return *ptr_; }
  T& get() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

class Value;

// A Union's payload: the member name and one boxed member value. Copies are
// deep. `value` is never null for a Union built through `Value::union_value`;
// a default-constructed UnionValue holds a boxed Null.
struct UnionValue {
  std::string name;
  std::unique_ptr<Value> value;

  UnionValue();
  UnionValue(std::string n, Value v);
  UnionValue(const UnionValue& other);
  UnionValue(UnionValue&&) noexcept = default;
  UnionValue& operator=(const UnionValue& other);
  UnionValue& operator=(UnionValue&&) noexcept = default;
  ~UnionValue();

  friend bool operator==(const UnionValue& a, const UnionValue& b);
};

using Blob = std::vector<uint8_t>;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<Value, Value>>;            // list order; keys not unique
using ValueStruct = std::vector<std::pair<std::string, Value>>;   // list order

enum class SortOrder : int8_t { Less = -1, Equal = 0, Greater = 1 };

class Value {
 public:
  // Alternative index == tag.
  using Payload = std::variant<std::monostate,  // 0 Null
                               bool,            // 1 Bool
                               int64_t,         // 2 Int64
                               int32_t,         // 3 Int32
                               int16_t,         // 4 Int16
                               int8_t,          // 5 Int8
                               uint64_t,        // 6 UInt64
                               uint32_t,        // 7 UInt32
                               uint16_t,        // 8 UInt16
                               uint8_t,         // 9 UInt8
                               Int128,          // 10 Int128
                               double,          // 11 Double
                               float,           // 12 Float
                               std::string,     // 13 String
                               Blob,            // 14 Blob
                               Date,            // 15 Date
                               Timestamp,       // 16 Timestamp
                               TimestampTZ,     // 17 TimestampTz
                               Timestamp,       // 18 TimestampNs
                               Timestamp,       // 19 TimestampMs
                               Timestamp,       // 20 TimestampSec
                               Interval,        // 21 Interval
                               InternalID,      // 22 InternalID
                               UInt128,         // 23 UInt128
                               Boxed<JsonValue>,  // 24 Json
                               int64_t,         // 25 DTime
                               Boxed<UnionValue>,  // 26 Union
                               ValueList,       // 27 List
                               ValueMap,        // 28 Map
                               ValueStruct>;    // 29 Struct

  // The payload type of kind K.
  template <ValueKind K>
  using PayloadOf = std::variant_alternative_t<static_cast<size_t>(K), Payload>;

  Value() = default;  // Null

  // Named constructors, one per kind.
  static Value null() { return Value(); }
  static Value boolean(bool v) { return make<ValueKind::Bool>(v); }
  static Value int64(int64_t v) { return make<ValueKind::Int64>(v); }
  static Value int32(int32_t v) { return make<ValueKind::Int32>(v); }
  static Value int16(int16_t v) { return make<ValueKind::Int16>(v); }
  static Value int8(int8_t v) { return make<ValueKind::Int8>(v); }
  static Value uint64(uint64_t v) { return make<ValueKind::UInt64>(v); }
  static Value uint32(uint32_t v) { return make<ValueKind::UInt32>(v); }
  static Value uint16(uint16_t v) { return make<ValueKind::UInt16>(v); }
  static Value uint8(uint8_t v) { return make<ValueKind::UInt8>(v); }
  static Value int128(Int128 v) { return make<ValueKind::Int128>(v); }
  static Value uint128(UInt128 v) { return make<ValueKind::UInt128>(v); }
  static Value float64(double v) { return make<ValueKind::Double>(v); }  // kind Double
  static Value float32(float v) { return make<ValueKind::Float>(v); }    // kind Float
  static Value string(std::string v) { return make<ValueKind::String>(std::move(v)); }
  static Value blob(Blob v) { return make<ValueKind::Blob>(std::move(v)); }
  static Value date(int32_t days) { return make<ValueKind::Date>(Date{days}); }
  static Value timestamp(int64_t v) { return make<ValueKind::Timestamp>(Timestamp{v}); }
  static Value timestamp_tz(int64_t v) { return make<ValueKind::TimestampTz>(TimestampTZ{v}); }
  static Value timestamp_ns(int64_t v) { return make<ValueKind::TimestampNs>(Timestamp{v}); }
  static Value timestamp_ms(int64_t v) { return make<ValueKind::TimestampMs>(Timestamp{v}); }
  static Value timestamp_sec(int64_t v) { return make<ValueKind::TimestampSec>(Timestamp{v}); }
  static Value interval(Interval v) { return make<ValueKind::Interval>(v); }
  static Value interval(int32_t months, int32_t days, int64_t micros) {
    return interval(Interval{months, days, micros});
  }
  static Value internal_id(InternalID v) { return make<ValueKind::InternalID>(v); }
  static Value internal_id(uint64_t table_id, uint64_t offset) {
    return internal_id(InternalID{table_id, offset});
  }
  static Value json(JsonValue v) { return make<ValueKind::Json>(Boxed<JsonValue>(std::move(v))); }
  static Value dtime(int64_t v) { return make<ValueKind::DTime>(v); }
  static Value union_value(std::string name, Value member);
  static Value list(ValueList v) { return make<ValueKind::List>(std::move(v)); }
  static Value map(ValueMap v) { return make<ValueKind::Map>(std::move(v)); }
  static Value struct_value(ValueStruct v) { return make<ValueKind::Struct>(std::move(v)); }

  // Generic constructor from a kind and its payload.
  template <ValueKind K, typename... Args>
  static Value make(Args&&... args) {
    Value v;
    v.payload_.template emplace<static_cast<size_t>(K)>(std::forward<Args>(args)...);
    return v;
  }

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  uint8_t tag() const { return static_cast<uint8_t>(payload_.index()); }
  bool is_null() const { return payload_.index() == 0; }
  const Payload& payload() const { return payload_; }

  // Typed access by kind. Precondition: kind() == K; otherwise
  // std::bad_variant_access (an internal fault, never a user error).
  template <ValueKind K>
  const PayloadOf<K>& get() const { return std::get<static_cast<size_t>(K)>(payload_); }
  template <ValueKind K>
  PayloadOf<K>& get() { return std::get<static_cast<size_t>(K)>(payload_); }
  // Pointer access: nullptr when the kind differs.
  template <ValueKind K>
  const PayloadOf<K>* get_if() const { return std::get_if<static_cast<size_t>(K)>(&payload_); }

  // Shorthands for `get<K>()` (same precondition).
  bool as_bool() const { return get<ValueKind::Bool>(); }
  int64_t as_int64() const { return get<ValueKind::Int64>(); }
  int32_t as_int32() const { return get<ValueKind::Int32>(); }
  int16_t as_int16() const { return get<ValueKind::Int16>(); }
  int8_t as_int8() const { return get<ValueKind::Int8>(); }
  uint64_t as_uint64() const { return get<ValueKind::UInt64>(); }
  uint32_t as_uint32() const { return get<ValueKind::UInt32>(); }
  uint16_t as_uint16() const { return get<ValueKind::UInt16>(); }
  uint8_t as_uint8() const { return get<ValueKind::UInt8>(); }
  Int128 as_int128() const { return get<ValueKind::Int128>(); }
  UInt128 as_uint128() const { return get<ValueKind::UInt128>(); }
  double as_double() const { return get<ValueKind::Double>(); }
  float as_float() const { return get<ValueKind::Float>(); }
  const std::string& as_string() const { return get<ValueKind::String>(); }
  const Blob& as_blob() const { return get<ValueKind::Blob>(); }
  Date as_date() const { return get<ValueKind::Date>(); }
  // Any of Timestamp, TimestampNs, TimestampMs, TimestampSec.
  Timestamp as_timestamp() const;
  TimestampTZ as_timestamp_tz() const { return get<ValueKind::TimestampTz>(); }
  const Interval& as_interval() const { return get<ValueKind::Interval>(); }
  const InternalID& as_internal_id() const { return get<ValueKind::InternalID>(); }
  const JsonValue& as_json() const { return get<ValueKind::Json>().get(); }
  int64_t as_dtime() const { return get<ValueKind::DTime>(); }
  const UnionValue& as_union() const { return get<ValueKind::Union>().get(); }
  const ValueList& as_list() const { return get<ValueKind::List>(); }
  ValueList& as_list() { return get<ValueKind::List>(); }
  const ValueMap& as_map() const { return get<ValueKind::Map>(); }
  const ValueStruct& as_struct() const { return get<ValueKind::Struct>(); }

  // Display text: plain text of a value (CSV export, primary-key map keys,
  // statement output). Never fails.
  std::string to_display_string() const;
  // Debug text appended to `out`: Int64(5), String("a"), List([Int64(1), Null]).
  // Never fails.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

  // JSON form, appended to `out` (compact, tagged by kind name:
  // "Null", {"Int64":5}, {"List":[{"Int64":1},"Null"]}). Never fails.
  // Non-finite Double/Float payloads are written as the strings "NaN",
  // "inf" and "-inf", which the reader accepts for those two kinds only.
  void serialize(std::string& out) const;
  // Reads one value in the JSON form at the reader's position (see
  // value_json.h for the accepted forms and the error texts).
  static JsonResult<Value> deserialize(JsonReader& reader);

  // Deterministic structural hash (same process or not), consistent with
  // operator==.
  size_t hash() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Payload payload_;
};

// Sort comparison used by the list-sorting functions: Null first, then
// values of one kind in their natural order (Int64 against Double by value,
// NaN last). Every other pair fails with "Cannot compare types for sort".
std::expected<SortOrder, std::string> compare_values_for_sort(const Value& a, const Value& b);

struct ValueHash {
  size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace tolv

template <>
struct std::hash<tolv::Value> {
  size_t operator()(const tolv::Value& v) const { return v.hash(); }
};
