// `PhysicalType` and `ValueVector`: the engine's fixed-capacity column
// buffer and the one-byte storage kind that fixes its slot width.
//
// An operator that produces a column row by row creates one vector with the
// number of rows it will write, stores each row with `set_value`, and turns
// the finished vector into an Arrow array with `to_arrow` (defined in
// arrow_vector.cpp) to place it in a `DataChunk`.
//
// Layout: `data` holds capacity x slot-width bytes, zeroed at creation; row r
// owns bytes [r*w, (r+1)*w). Fixed-width values are little-endian in their
// slot. A String slot (256 bytes) is a length byte L followed by L UTF-8
// bytes; this layout is a fixed contract that other writers rely on.
// `validity` holds one byte per row (1 = valid), all 1 at creation. `size` is
// one more than the highest row written (by a value or a null).
//
// Writing at or beyond `capacity` is a caller fault: every writer throws
// std::out_of_range and leaves the vector unchanged.
//
// Thread safety: a vector belongs to the operator that fills it; no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/types.h"
#include "core/common/value.h"

namespace arrow {
class Array;
}

namespace tolv {

// The storage kind of a vector. Codes 18 and 19 are unassigned. For codes
// 1..12 the code equals the tag of the `Value` kind of the same name.
enum class PhysicalType : uint8_t {
  Any = 0,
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
  Interval = 13,
  String = 14,
  Struct = 15,
  List = 16,
  Array = 17,
  Blob = 20,
};

// The type's name ("Any", "Bool", ..., "Blob"), used in error texts.
std::string_view physical_type_name(PhysicalType type);
// The type of an assigned code; std::nullopt for 18, 19 and codes above 20.
std::optional<PhysicalType> physical_type_from_code(uint8_t code);
// Data bytes per row: 1 for Any/Bool/Int8/UInt8, 256 for String and Blob, ...
size_t physical_type_width(PhysicalType type);
// The type a column takes from the kind of its values: Null -> Any; the
// fixed-width kinds -> the type of the same name; String, Blob, Json ->
// String; Date, the Timestamp kinds, Interval, InternalID, DTime -> Int64;
// UInt128 -> Int128; List -> List; Union, Map, Struct -> Struct.
PhysicalType physical_type_of_kind(ValueKind kind);

// The type the storage records for a declared column type, by its one-byte
// `LogicalType` code: Node, Rel, RecursiveRel, InternalID, Struct, Map and
// Union -> Struct; Serial, Date, the Timestamp types and Time -> Int64;
// Int128, Decimal, UInt128 -> Int128; String, Blob, Json, Uuid -> String;
// List, Array -> List; the others -> the type of the same name. std::nullopt
// for a code that names no type.
std::optional<PhysicalType> physical_type_of_logical_code(uint8_t code);
inline PhysicalType physical_type_of(LogicalType type) {
  // Every listed logical type has a physical type.
  return *physical_type_of_logical_code(static_cast<uint8_t>(type));
}

// An Arrow array with the `PhysicalType` that goes with it in a chunk.
struct ArrowColumn {
  std::shared_ptr<arrow::Array> array;
  PhysicalType type = PhysicalType::Any;
};

class ValueVector {
 public:
  // Data zeroed to capacity x width, validity all 1, size 0.
  ValueVector(PhysicalType type, uint64_t capacity);

  PhysicalType physical_type() const { return type_; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  std::span<const uint8_t> data() const { return data_; }
  std::span<const uint8_t> validity() const { return validity_; }

  // Stores `value` into the row's slot (converted as the vector's type
  // requires), marks the row valid and raises `size` to row + 1. Null clears
  // the validity byte and leaves the slot as it was. Errors, with the vector
  // left unchanged:
  //   "Cannot set value {debug text} into vector of type {type name}"
  //   "Cannot store string of {n} bytes: inline string storage limit is 255 bytes"
  std::expected<void, std::string> set_value(uint64_t row, const Value& value);

  // Raw setters: 8, 4 or 8 bytes at row x (this vector's slot width), without
  // looking at the type; mark the row valid and raise `size`.
  void set_i64(uint64_t row, int64_t v);
  void set_i32(uint64_t row, int32_t v);
  void set_f64(uint64_t row, double v);

  // None when row >= size or the row is null; otherwise the slot read back
  // as the vector's own kind (Struct: an empty Struct, List: an empty List;
  // Any, Int128, Interval, Array and Blob have no reader and give none).
  // String text with invalid UTF-8 is returned with U+FFFD replacements.
  std::optional<Value> get_value(uint64_t row) const;

  // The one `Value` kind of every non-null value stored so far through
  // `set_value` (the raw setters count as the vector's own kind); std::nullopt
  // when nothing was stored or kinds were mixed. `to_arrow` uses it to give
  // the column the Arrow type of that kind (a Date stored in an Int64
  // vector becomes a date32 column).
  std::optional<ValueKind> stored_kind() const;

  // The first `size` rows as an Arrow array, with this vector's type.
  // Fixed-width columns are one block copy of the data plus a validity
  // bitmap. Defined in arrow_vector.cpp.
  ArrowColumn to_arrow() const;

 private:
  void check_row(uint64_t row) const;
  void mark_written(uint64_t row, bool valid);
  void note_kind(ValueKind kind);
  bool store_integer(uint64_t row, const Value& value);
  bool store_temporal(uint64_t row, const Value& value);
  template <typename T>
  void store(uint64_t row, T v);
  template <typename T>
  T load(uint64_t row) const;

  PhysicalType type_;
  size_t width_;
  uint64_t capacity_;
  uint64_t size_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> validity_;
  std::optional<ValueKind> stored_kind_;
  bool mixed_kinds_ = false;
};

// The numbers of a List value as binary64 (an embedding). Int64 and Int32
// convert to the nearest binary64, Double as is, Float widened. Errors:
//   "Expected List value for vector, got {debug text}" (not a List)
//   "Expected numeric value in vector list, got {element debug text}"
std::expected<std::vector<double>, std::string> value_to_f64_vector(const Value& value);

}  // namespace tolv
