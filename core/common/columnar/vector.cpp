/*
 * Maps the engine's value kinds and logical type codes to storage types, and fills and reads the
 * fixed-slot column buffer built on them. One table gives the name and slot width of each storage
 * type, and the constructor takes from it the width that fixes every row's byte offset. A write
 * checks the row against the capacity, copies the bytes into the slot, and only then updates
 * validity, size and the record of stored kinds, so a refused write changes none of them. Reading
 * goes by the vector's type alone, and the recorded kind is what still tells a Date from a plain
 * Int64. A separate helper turns a List value into doubles without touching a vector.
 */
#include "core/common/columnar/vector.h"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/common/numeric_cast.h"
#include "core/common/text/utf8.h"

namespace tolv {

static_assert(std::endian::native == std::endian::little,
              "vector slots are little-endian and written with memcpy");

namespace {

struct PhysicalTypeInfo {
  PhysicalType type;
  std::string_view name;
  size_t width;
};

// Lookups compare the type field and do not index by position, so rows may stand in any order. A
// new PhysicalType needs a row here, or info_of throws for it and no vector of that type can be
// built.
constexpr std::array<PhysicalTypeInfo, 19> kPhysicalTypes = {{
    {PhysicalType::Any, "Any", 1},         {PhysicalType::Bool, "Bool", 1},
    {PhysicalType::Int64, "Int64", 8},     {PhysicalType::Int32, "Int32", 4},
    {PhysicalType::Int16, "Int16", 2},     {PhysicalType::Int8, "Int8", 1},
    {PhysicalType::UInt64, "UInt64", 8},   {PhysicalType::UInt32, "UInt32", 4},
    {PhysicalType::UInt16, "UInt16", 2},   {PhysicalType::UInt8, "UInt8", 1},
    {PhysicalType::Int128, "Int128", 16},  {PhysicalType::Double, "Double", 8},
    {PhysicalType::Float, "Float", 4},     {PhysicalType::Interval, "Interval", 8},
    {PhysicalType::String, "String", 256}, {PhysicalType::Struct, "Struct", 8},
    {PhysicalType::List, "List", 16},      {PhysicalType::Array, "Array", 16},
    {PhysicalType::Blob, "Blob", 256},
}};

const PhysicalTypeInfo& info_of(PhysicalType type) {
  for (const auto& info : kPhysicalTypes) {
    if (info.type == type) return info;
  }
  // Reached when a byte outside the table, such as 18, was cast straight to PhysicalType. For raw
  // codes, physical_type_from_code gives std::nullopt instead of throwing.
  throw std::invalid_argument("unassigned PhysicalType code");
}

// The kind a raw setter writes, from the vector's own type.
ValueKind own_kind(PhysicalType type) {
  switch (type) {
    case PhysicalType::Bool: return ValueKind::Bool;
    case PhysicalType::Int64: return ValueKind::Int64;
    case PhysicalType::Int32: return ValueKind::Int32;
    case PhysicalType::Int16: return ValueKind::Int16;
    case PhysicalType::Int8: return ValueKind::Int8;
    case PhysicalType::UInt64: return ValueKind::UInt64;
    case PhysicalType::UInt32: return ValueKind::UInt32;
    case PhysicalType::UInt16: return ValueKind::UInt16;
    case PhysicalType::UInt8: return ValueKind::UInt8;
    case PhysicalType::Double: return ValueKind::Double;
    case PhysicalType::Float: return ValueKind::Float;
    case PhysicalType::String: return ValueKind::String;
    // Types without a matching case here record Null as their kind. note_kind treats that as a
    // real entry, so after a raw write to an Interval vector stored_kind returns Null, not
    // std::nullopt.
    default: return ValueKind::Null;
  }
}

}  // namespace

std::string_view physical_type_name(PhysicalType type) { return info_of(type).name; }

size_t physical_type_width(PhysicalType type) { return info_of(type).width; }

std::optional<PhysicalType> physical_type_from_code(uint8_t code) {
  for (const auto& info : kPhysicalTypes) {
    if (static_cast<uint8_t>(info.type) == code) return info.type;
  }
  return std::nullopt;
}

PhysicalType physical_type_of_kind(ValueKind kind) {
  switch (kind) {
    // An Any vector can hold nulls only: set_value accepts Null before it looks at the type, and
    // no non-null kind has a branch that writes to Any.
    case ValueKind::Null: return PhysicalType::Any;
    case ValueKind::Bool: return PhysicalType::Bool;
    case ValueKind::Int64: return PhysicalType::Int64;
    case ValueKind::Int32: return PhysicalType::Int32;
    case ValueKind::Int16: return PhysicalType::Int16;
    case ValueKind::Int8: return PhysicalType::Int8;
    case ValueKind::UInt64: return PhysicalType::UInt64;
    case ValueKind::UInt32: return PhysicalType::UInt32;
    case ValueKind::UInt16: return PhysicalType::UInt16;
    case ValueKind::UInt8: return PhysicalType::UInt8;
    case ValueKind::Int128: return PhysicalType::Int128;
    case ValueKind::Double: return PhysicalType::Double;
    case ValueKind::Float: return PhysicalType::Float;
    case ValueKind::String:
    case ValueKind::Blob:
    case ValueKind::Json: return PhysicalType::String;
    case ValueKind::Date:
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::Interval:
    case ValueKind::InternalID:
    case ValueKind::DTime: return PhysicalType::Int64;
    case ValueKind::UInt128: return PhysicalType::Int128;
    case ValueKind::List: return PhysicalType::List;
    case ValueKind::Union:
    case ValueKind::Map:
    case ValueKind::Struct: return PhysicalType::Struct;
  }
  // The switch has no default, which lets a compiler warn when a new ValueKind lacks a case. This
  // line catches a kind whose number matches none of the cases.
  return PhysicalType::Any;
}

std::optional<PhysicalType> physical_type_of_logical_code(uint8_t code) {
  using P = PhysicalType;
  using L = LogicalType;
  // A code no LogicalType holds falls to the default.
  switch (static_cast<L>(code)) {
    case L::Any: return P::Any;
    case L::Bool: return P::Bool;
    case L::Serial: case L::Int64: case L::Date: case L::Timestamp: case L::TimestampSec: case L::TimestampMs:
    case L::TimestampNs: case L::TimestampTz: case L::Time:
      return P::Int64;
    case L::Int32: return P::Int32;
    case L::Int16: return P::Int16;
    case L::Int8: return P::Int8;
    case L::UInt64: return P::UInt64;
    case L::UInt32: return P::UInt32;
    case L::UInt16: return P::UInt16;
    case L::UInt8: return P::UInt8;
    case L::Int128: case L::Decimal: case L::UInt128: return P::Int128;
    case L::Double: return P::Double;
    case L::Float: return P::Float;
    case L::Interval: return P::Interval;
    case L::Json: case L::String: case L::Blob: case L::Uuid: return P::String;
    case L::List: case L::Array: return P::List;
    case L::Node: case L::Rel: case L::RecursiveRel: case L::InternalID: case L::Struct: case L::Map: case L::Union:
      return P::Struct;
    // physical_type_of in the header dereferences this result without a test, so a LogicalType
    // added without a case here would make it read an empty optional.
    default: return std::nullopt;
  }
}

// The size of data_ uses width_, which works because width_ is declared before data_ in the class;
// members are initialized in declaration order, not in the order written here.
ValueVector::ValueVector(PhysicalType type, uint64_t capacity)
    : type_(type),
      width_(physical_type_width(type)),
      capacity_(capacity),
      data_(capacity * width_, 0),
      validity_(capacity, 1) {}

void ValueVector::check_row(uint64_t row) const {
  // The bound is the capacity, not the current size, so rows may be written in any order. Callers
  // run this first because mark_written indexes validity_ without a check of its own.
  if (row >= capacity_) {
    throw std::out_of_range(fmt::format("row {} outside vector of capacity {}", row, capacity_));
  }
}

void ValueVector::mark_written(uint64_t row, bool valid) {
  // Writing a value over a null row makes it valid again, and a null over a value hides it.
  validity_[row] = valid ? 1 : 0;
  // The size never shrinks. Writing only row 2 of a new Int64 vector gives size 3, and rows 0 and
  // 1 then read as 0, since data starts zeroed and validity starts at 1.
  if (size_ <= row) size_ = row + 1;
}

void ValueVector::note_kind(ValueKind kind) {
  // Once set, the mixed flag stays. Date, Date, Int64 leaves stored_kind_ at Date with the flag
  // on, and later writes are ignored, even one that overwrites the odd row.
  if (mixed_kinds_) return;
  if (!stored_kind_) {
    stored_kind_ = kind;
  } else if (*stored_kind_ != kind) {
    mixed_kinds_ = true;
  }
}

std::optional<ValueKind> ValueVector::stored_kind() const {
  if (mixed_kinds_) return std::nullopt;
  return stored_kind_;
}

template <typename T>
void ValueVector::store(uint64_t row, T v) {
  // The raw setters write sizeof(T) bytes whatever the slot width; refuse a
  // write that would leave the data buffer.
  size_t offset = static_cast<size_t>(row) * width_;
  // In an Int32 vector of capacity 4 the data is 16 bytes, so an 8-byte write at row 3 would end
  // at byte 20 and throws. This happens before mark_written, so size and validity stay as they
  // were.
  if (offset + sizeof(T) > data_.size()) {
    throw std::out_of_range(fmt::format("{}-byte write outside vector data", sizeof(T)));
  }
  std::memcpy(data_.data() + offset, &v, sizeof(T));
}

// Has no bounds check: get_value first ensures the row is below size_, and picks a T no wider than
// the slot. Copying with memcpy avoids reading a byte buffer through a pointer of another type.
template <typename T>
T ValueVector::load(uint64_t row) const {
  T v;
  std::memcpy(&v, data_.data() + static_cast<size_t>(row) * width_, sizeof(T));
  return v;
}

void ValueVector::set_i64(uint64_t row, int64_t v) {
  check_row(row);
  store(row, v);
  mark_written(row, true);
  // The kind comes from the vector, not the argument. A Date stored by set_value followed by
  // set_i64 in an Int64 vector therefore counts as mixed, Date against Int64.
  note_kind(own_kind(type_));
}

void ValueVector::set_i32(uint64_t row, int32_t v) {
  check_row(row);
  store(row, v);
  mark_written(row, true);
  note_kind(own_kind(type_));
}

void ValueVector::set_f64(uint64_t row, double v) {
  check_row(row);
  // The bits are copied, not converted: 1.0 written to an Int64 vector reads back as
  // 4607182418800017408, whereas set_value would go through saturating_to_i64.
  store(row, v);
  mark_written(row, true);
  note_kind(own_kind(type_));
}

// The steps of `set_value`: a boolean or integer value, and a date, time
// or timestamp, written through `store` where the vector's type takes it;
// false (nothing written) where it does not.
bool ValueVector::store_integer(uint64_t row, const Value& value) {
  using P = PhysicalType;
  const P t = type_;
  bool stored = true;
  // The explicit store<int64_t> and store<int32_t> forms matter, because store writes as many
  // bytes as its T. An Int32 value of -1 stored in an Int64 slot without widening would fill only
  // four bytes, and a zeroed slot would read 4294967295.
  switch (value.kind()) {
    case ValueKind::Bool:
      if (t == P::Bool) store<uint8_t>(row, value.as_bool() ? 1 : 0);
      else stored = false;
      break;
    case ValueKind::Int64: {
      int64_t v = value.as_int64();
      // UInt64 takes the same eight bytes, so -1 reads back as 18446744073709551615. Int32 keeps
      // the low 32 bits, so 4294967298 becomes 2. Double takes the nearest binary64, exact for
      // magnitudes up to 2^53.
      if (t == P::Int64 || t == P::UInt64) store(row, v);
      else if (t == P::Int32) store(row, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
      else if (t == P::Double) store(row, static_cast<double>(v));
      else stored = false;
      break;
    }
    case ValueKind::Int32: {
      int32_t v = value.as_int32();
      if (t == P::Int64) store<int64_t>(row, v);
      else if (t == P::Int32 || t == P::UInt32) store(row, v);
      else stored = false;
      break;
    }
    case ValueKind::Int16: {
      int16_t v = value.as_int16();
      if (t == P::Int64) store<int64_t>(row, v);
      else if (t == P::Int32) store<int32_t>(row, v);
      else if (t == P::Int16 || t == P::UInt16) store(row, v);
      else stored = false;
      break;
    }
    case ValueKind::Int8: {
      int8_t v = value.as_int8();
      if (t == P::Int64) store<int64_t>(row, v);
      else if (t == P::Int32) store<int32_t>(row, v);
      else if (t == P::Int8 || t == P::UInt8) store(row, v);
      else stored = false;
      break;
    }
    case ValueKind::UInt64: {
      uint64_t v = value.as_uint64();
      if (t == P::Int64 || t == P::UInt64) store(row, v);
      else stored = false;
      break;
    }
    case ValueKind::UInt32:
      if (t == P::Int64) store<int64_t>(row, value.as_uint32());
      else if (t == P::UInt32) store(row, value.as_uint32());
      else stored = false;
      break;
    case ValueKind::UInt16:
      if (t == P::Int64) store<int64_t>(row, value.as_uint16());
      else if (t == P::UInt16) store(row, value.as_uint16());
      else stored = false;
      break;
    case ValueKind::UInt8:
      if (t == P::Int64) store<int64_t>(row, value.as_uint8());
      else if (t == P::UInt8) store(row, value.as_uint8());
      else stored = false;
      break;
    default:
      stored = false;
      break;
  }
  return stored;
}

bool ValueVector::store_temporal(uint64_t row, const Value& value) {
  using P = PhysicalType;
  const P t = type_;
  bool stored = true;
  switch (value.kind()) {
    case ValueKind::Date:
      // The day count is widened to fill the whole 8-byte slot. The unit is not stored with it;
      // only the kind noted by set_value tells days from timestamps.
      if (t == P::Int64) store<int64_t>(row, value.as_date().days);
      else stored = false;
      break;
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      if (t == P::Int64) store(row, value.as_timestamp().value);
      else stored = false;
      break;
    case ValueKind::TimestampTz:
      if (t == P::Int64) store(row, value.as_timestamp_tz().value);
      else stored = false;
      break;
    case ValueKind::DTime:
      if (t == P::Int64) store(row, value.as_dtime());
      else stored = false;
      break;
    default:
      stored = false;
      break;
  }
  return stored;
}

std::expected<void, std::string> ValueVector::set_value(uint64_t row, const Value& value) {
  check_row(row);
  const ValueKind kind = value.kind();
  // Handled before the type is looked at, so a vector of any type takes nulls. note_kind is
  // skipped, so nulls between Dates do not make the column mixed.
  if (kind == ValueKind::Null) {
    mark_written(row, false);
    return {};
  }
  using P = PhysicalType;
  const P t = type_;
  // Each accepted pair writes through `store` and ends in `done`.
  bool stored = true;
  switch (kind) {
    case ValueKind::Bool:
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8:
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8: stored = store_integer(row, value); break;
    case ValueKind::Double:
    case ValueKind::Float: {
      const bool is_double = kind == ValueKind::Double;
      // Widening a float to double is exact, so both kinds can share one variable. A Float going
      // to a Float vector is still taken from the value directly, with no rounding step.
      double wide = is_double ? value.as_double() : static_cast<double>(value.as_float());
      if (t == P::Int64) store(row, saturating_to_i64(wide));
      else if (t == P::Double) store(row, wide);
      else if (t == P::Float) store(row, is_double ? round_to_float(wide) : value.as_float());
      else stored = false;
      break;
    }
    case ValueKind::String: {
      if (t != P::String) {
        stored = false;
        break;
      }
      const std::string& text = value.as_string();
      // Tested before the slot is touched, so a refused string leaves the old one intact. The
      // limit comes from the one-byte length: 256 would be cast to 0.
      if (text.size() > 255) {
        return std::unexpected(fmt::format(
            "Cannot store string of {} bytes: inline string storage limit is 255 bytes", text.size()));
      }
      // Written without store, so the bounds rest on check_row and the size test: one length byte
      // plus at most 255 text bytes fill the 256-byte slot exactly. Row 2 starts at byte 512. A
      // shorter string leaves the tail of a longer one behind, and the length byte keeps readers
      // from reaching it.
      uint8_t* slot = data_.data() + static_cast<size_t>(row) * width_;
      slot[0] = static_cast<uint8_t>(text.size());
      std::memcpy(slot + 1, text.data(), text.size());
      break;
    }
    case ValueKind::Date:
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::TimestampTz:
    case ValueKind::DTime: stored = store_temporal(row, value); break;
    default:
      stored = false;
      break;
  }
  if (!stored) {
    return std::unexpected(fmt::format("Cannot set value {} into vector of type {}", value.to_debug_string(),
                                       physical_type_name(t)));
  }
  // Both updates come after the bytes are in place and after every error return, which is what
  // keeps the vector unchanged on failure.
  mark_written(row, true);
  note_kind(kind);
  return {};
}

std::optional<Value> ValueVector::get_value(uint64_t row) const {
  // The size test is needed besides validity: rows not yet written have validity 1 from creation
  // and would otherwise read as zeros. It also keeps the index within validity_, since size never
  // exceeds capacity.
  if (row >= size_ || validity_[row] == 0) return std::nullopt;
  // The result has the vector's kind, not the stored one: a Date written to an Int64 vector comes
  // back as an Int64 holding its days.
  switch (type_) {
    case PhysicalType::Bool: return Value::boolean(load<uint8_t>(row) != 0);
    case PhysicalType::Int64: return Value::int64(load<int64_t>(row));
    case PhysicalType::Int32: return Value::int32(load<int32_t>(row));
    case PhysicalType::Int16: return Value::int16(load<int16_t>(row));
    case PhysicalType::Int8: return Value::int8(load<int8_t>(row));
    case PhysicalType::UInt64: return Value::uint64(load<uint64_t>(row));
    case PhysicalType::UInt32: return Value::uint32(load<uint32_t>(row));
    case PhysicalType::UInt16: return Value::uint16(load<uint16_t>(row));
    case PhysicalType::UInt8: return Value::uint8(load<uint8_t>(row));
    case PhysicalType::Double: return Value::float64(load<double>(row));
    case PhysicalType::Float: return Value::float32(load<float>(row));
    case PhysicalType::String: {
      const auto* slot = reinterpret_cast<const char*>(data_.data() + static_cast<size_t>(row) * width_);
      // The cast to uint8_t matters where char is signed: a length of 200 would otherwise be -56
      // and turn into a huge size.
      std::string_view text(slot + 1, static_cast<uint8_t>(slot[0]));
      return Value::string(is_valid_utf8(text) ? std::string(text) : utf8_lossy(text));
    }
    case PhysicalType::Struct: return Value::struct_value({});
    case PhysicalType::List: return Value::list({});
    default: return std::nullopt;
  }
}

std::expected<std::vector<double>, std::string> value_to_f64_vector(const Value& value) {
  const ValueList* list = value.get_if<ValueKind::List>();
  if (list == nullptr) {
    return std::unexpected("Expected List value for vector, got " + value.to_debug_string());
  }
  std::vector<double> out;
  out.reserve(list->size());
  for (const Value& element : *list) {
    switch (element.kind()) {
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      case ValueKind::Int64: out.push_back(static_cast<double>(element.as_int64())); break;
      case ValueKind::Int32: out.push_back(element.as_int32()); break;
      case ValueKind::Double: out.push_back(element.as_double()); break;
      case ValueKind::Float: out.push_back(element.as_float()); break;
      // Any other kind ends the conversion, including Null, Bool, Int16 and the unsigned integers,
      // and the numbers gathered so far are dropped. An empty list never gets here and yields an
      // empty vector.
      default:
        return std::unexpected("Expected numeric value in vector list, got " + element.to_debug_string());
    }
  }
  return out;
}

}  // namespace tolv
