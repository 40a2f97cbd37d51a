/*
 * Translates between `Value` kinds and Arrow types with one switch for each direction.
 * `arrow_type_of_kind` takes the types that Arrow has no plain built-in for from accessor
 * functions, which build their type on the first call and keep it in a function-local static. The
 * "tolv." accessors go through `make_registered`, while JSON uses Arrow's own extension class. In
 * the other direction, `kind_of_arrow_type` recognises the "tolv." types by their C++ class and
 * reads the kind stored in the type object. A further extension kind built this way therefore
 * needs an accessor and a case in the first switch, but no case in the second.
 */
#include "core/common/columnar/arrow_types.h"

#include <string>

#include <arrow/api.h>
#include <arrow/extension/json.h>
#include <arrow/extension_type.h>

namespace tolv {

namespace {

// An extension type identified by its name and storage type alone; it has no
// parameters to serialise.
class NamedExtensionType : public arrow::ExtensionType {
 public:
  NamedExtensionType(std::string name, ValueKind kind, std::shared_ptr<arrow::DataType> storage)
      : arrow::ExtensionType(std::move(storage)), name_(std::move(name)), kind_(kind) {}

  ValueKind kind() const { return kind_; }

  std::string extension_name() const override { return name_; }

  // The kind takes no part in the comparison, so two kinds must not share both a name and a
  // storage type: Arrow would treat their columns as the same type.
  bool ExtensionEquals(const arrow::ExtensionType& other) const override {
    return other.extension_name() == name_ && other.storage_type()->Equals(*storage_type());
  }

  std::shared_ptr<arrow::Array> MakeArray(std::shared_ptr<arrow::ArrayData> data) const override {
    return std::make_shared<arrow::ExtensionArray>(std::move(data));
  }

  // Arrow calls this on the registered instance when a schema names the extension, so the kind is
  // copied from that instance and not read from the schema. A mismatched storage is refused:
  // "tolv.int128" over fixed_size_binary(8) gives Invalid, because readers count on 16-byte
  // entries.
  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(std::shared_ptr<arrow::DataType> storage,
                                                              const std::string&) const override {
    if (!storage->Equals(*storage_type())) {
      return arrow::Status::Invalid("storage type of ", name_, " must be ", storage_type()->ToString());
    }
    return std::make_shared<NamedExtensionType>(name_, kind_, std::move(storage));
  }

  std::string Serialize() const override { return ""; }

 private:
  std::string name_;
  ValueKind kind_;
};

// Returns the object built here whether or not registration succeeds, so building columns does not
// depend on Arrow's registry.
std::shared_ptr<arrow::DataType> make_registered(std::string_view name, ValueKind kind,
                                                 std::shared_ptr<arrow::DataType> storage) {
  auto type = std::make_shared<NamedExtensionType>(std::string(name), kind, std::move(storage));
  // Registration only matters for reading schemas back (IPC, Parquet); a
  // second registration of the same name (another copy of the library in
  // the process) is harmless, so its status is not an error here.
  (void)arrow::RegisterExtensionType(type);
  return type;
}

}  // namespace

// The static is initialised once even under concurrent first calls, and the returned reference
// stays valid for later callers. The width is 128 bits / 8 = 16 bytes.
const std::shared_ptr<arrow::DataType>& int128_arrow_type() {
  static const auto type = make_registered(kInt128ExtensionName, ValueKind::Int128, arrow::fixed_size_binary(16));
  return type;
}

const std::shared_ptr<arrow::DataType>& uint128_arrow_type() {
  static const auto type = make_registered(kUInt128ExtensionName, ValueKind::UInt128, arrow::fixed_size_binary(16));
  return type;
}

// Both children are non-nullable, and Arrow compares that flag in type equality. A struct with
// nullable children is thus a different storage type, which `Deserialize` rejects.
const std::shared_ptr<arrow::DataType>& internal_id_arrow_type() {
  static const auto type = make_registered(
      kInternalIdExtensionName, ValueKind::InternalID,
      arrow::struct_({arrow::field("table_id", arrow::uint64(), false), arrow::field("offset", arrow::uint64(), false)}));
  return type;
}

// `arrow_type_of_kind` does not return this type; a column builder has to choose it. It is needed
// once micros x 1000 passes int64, that is above 9223372036854775 microseconds.
const std::shared_ptr<arrow::DataType>& wide_interval_arrow_type() {
  static const auto type =
      make_registered(kWideIntervalExtensionName, ValueKind::Interval, arrow::fixed_size_binary(16));
  return type;
}

const std::shared_ptr<arrow::DataType>& json_arrow_type() {
  static const auto type = arrow::extension::json(arrow::utf8());
  return type;
}

// There is no default label, so compilers that check enum switches can point out a kind added
// without a type.
std::shared_ptr<arrow::DataType> arrow_type_of_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool: return arrow::boolean();
    case ValueKind::Int64: return arrow::int64();
    case ValueKind::Int32: return arrow::int32();
    case ValueKind::Int16: return arrow::int16();
    case ValueKind::Int8: return arrow::int8();
    case ValueKind::UInt64: return arrow::uint64();
    case ValueKind::UInt32: return arrow::uint32();
    case ValueKind::UInt16: return arrow::uint16();
    case ValueKind::UInt8: return arrow::uint8();
    case ValueKind::Int128: return int128_arrow_type();
    case ValueKind::Double: return arrow::float64();
    case ValueKind::Float: return arrow::float32();
    case ValueKind::String: return arrow::utf8();
    case ValueKind::Blob: return arrow::binary();
    case ValueKind::Date: return arrow::date32();
    case ValueKind::Timestamp: return arrow::timestamp(arrow::TimeUnit::MICRO);
    case ValueKind::TimestampTz: return arrow::timestamp(arrow::TimeUnit::MICRO, "UTC");
    case ValueKind::TimestampNs: return arrow::timestamp(arrow::TimeUnit::NANO);
    case ValueKind::TimestampMs: return arrow::timestamp(arrow::TimeUnit::MILLI);
    case ValueKind::TimestampSec: return arrow::timestamp(arrow::TimeUnit::SECOND);
    case ValueKind::Interval: return arrow::month_day_nano_interval();
    case ValueKind::InternalID: return internal_id_arrow_type();
    case ValueKind::UInt128: return uint128_arrow_type();
    case ValueKind::Json: return json_arrow_type();
    case ValueKind::DTime: return arrow::time64(arrow::TimeUnit::MICRO);
    case ValueKind::Null:
    case ValueKind::Union:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct: return nullptr;
  }
  return nullptr;
}

std::optional<ValueKind> kind_of_arrow_type(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::BOOL: return ValueKind::Bool;
    case Type::INT64: return ValueKind::Int64;
    case Type::INT32: return ValueKind::Int32;
    case Type::INT16: return ValueKind::Int16;
    case Type::INT8: return ValueKind::Int8;
    case Type::UINT64: return ValueKind::UInt64;
    case Type::UINT32: return ValueKind::UInt32;
    case Type::UINT16: return ValueKind::UInt16;
    case Type::UINT8: return ValueKind::UInt8;
    case Type::DOUBLE: return ValueKind::Double;
    case Type::FLOAT: return ValueKind::Float;
    case Type::STRING: return ValueKind::String;
    case Type::BINARY: return ValueKind::Blob;
    case Type::DATE32: return ValueKind::Date;
    // The zone matters only for microseconds, where any non-empty zone, not just "UTC", gives
    // TimestampTz. With other units the unit alone decides: timestamp[ms] with a zone is still
    // TimestampMs.
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      switch (ts.unit()) {
        case arrow::TimeUnit::SECOND: return ValueKind::TimestampSec;
        case arrow::TimeUnit::MILLI: return ValueKind::TimestampMs;
        case arrow::TimeUnit::NANO: return ValueKind::TimestampNs;
        case arrow::TimeUnit::MICRO: return ts.timezone().empty() ? ValueKind::Timestamp : ValueKind::TimestampTz;
      }
      return std::nullopt;
    }
    // time64 may also count nanoseconds; those columns get nullopt because DTime counts
    // microseconds.
    case Type::TIME64:
      if (static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::MICRO) return ValueKind::DTime;
      return std::nullopt;
    case Type::INTERVAL_MONTH_DAY_NANO: return ValueKind::Interval;
    case Type::LIST: return ValueKind::List;
    case Type::MAP: return ValueKind::Map;
    case Type::STRUCT: return ValueKind::Struct;
    case Type::DENSE_UNION: return ValueKind::Union;
    case Type::EXTENSION: {
      // Our own types answer without building their name (this runs once
      // per cell read).
      if (const auto* own = dynamic_cast<const NamedExtensionType*>(&type)) return own->kind();
      const auto& ext = static_cast<const arrow::ExtensionType&>(type);
      // The storage id is tested first because it is a cheap integer comparison, while
      // `extension_name()` returns a new string. JSON over another storage, such as large_utf8,
      // gives nullopt.
      if (ext.storage_type()->id() == Type::STRING && ext.extension_name() == kJsonExtensionName) {
        return ValueKind::Json;
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace tolv
