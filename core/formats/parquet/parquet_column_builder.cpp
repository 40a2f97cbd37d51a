/*
 * Turns one column of result values into a chunked Arrow array. make_column_builder scans the
 * chunks to settle the Arrow type and returns a ColumnBuilder, which is then fed by append,
 * append_nulls and append_array and emptied by finish. Values go into an Arrow builder, and whole
 * arrays are taken over as they are, so the column is a sequence of pieces that must stay in row
 * order. Kinds without a builder of their own are kept as Values, and their type is inferred only
 * in finish. Failures of appending and finishing come back as text in std::expected.
 */
#include "core/formats/parquet/parquet_column_builder.h"

#include <limits>
#include <utility>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/int128.h"
#include "core/common/json/json_writer.h"

namespace tolv {

namespace {

using Appended = std::expected<void, std::string>;
using K = ValueKind;

// List elements start with room for this many entries and grow as needed.
constexpr int64_t kElementCapacity = 1024;
// Sizing guess for string and binary data: a column of 1000 rows reserves 32,000 bytes up front.
// Longer content is still accepted, because the buffer grows.
constexpr int64_t kTextBytesPerRow = 32;

Appended check(const arrow::Status& status) {
  if (status.ok()) return {};
  return std::unexpected(status.ToString());
}

// An append of a value the column takes: marks it taken and keeps the
// append's outcome.
struct Take {
  // Both members refer to locals of the append call in progress, so a Take must not outlive that
  // call.
  bool& taken;
  Appended& done;
  void operator()(const arrow::Status& status) const {
    taken = true;
    done = check(status);
  }
};

// The value of a 64-bit-or-narrower integer kind.
std::optional<Int128> integer_of(const Value& v) {
  // Int128 holds the whole range of both int64 and uint64, so one signed comparison covers signed
  // and unsigned sources alike.
  switch (v.kind()) {
    case K::Int64: return v.as_int64();
    case K::Int32: return v.as_int32();
    case K::Int16: return v.as_int16();
    case K::Int8: return v.as_int8();
    case K::UInt64: return v.as_uint64();
    case K::UInt32: return v.as_uint32();
    case K::UInt16: return v.as_uint16();
    case K::UInt8: return v.as_uint8();
    default: return std::nullopt;
  }
}

// Appends an integer of any kind that fits T exactly.
template <typename BuilderT, typename T>
Appended append_integer(arrow::ArrayBuilder& builder, const Value& v, bool& taken) {
  // A value that is no integer or is out of range leaves `taken` false and returns success, and
  // append then turns that into a refusal. For example, a UInt64 of 200 goes into a UInt8 column
  // but is not taken by an Int8 one, whose maximum is 127.
  auto n = integer_of(v);
  if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) return {};
  taken = true;
  return check(static_cast<BuilderT&>(builder).Append(static_cast<T>(*n)));
}

// `type` must be a timestamp type, as the cast is unchecked. The time zone is looked at before the
// unit, so a zoned type gives TimestampTz whatever its unit.
ValueKind timestamp_kind_of(const arrow::DataType& type) {
  const auto& ts = static_cast<const arrow::TimestampType&>(type);
  if (!ts.timezone().empty()) return K::TimestampTz;
  switch (ts.unit()) {
    case arrow::TimeUnit::SECOND: return K::TimestampSec;
    case arrow::TimeUnit::MILLI: return K::TimestampMs;
    case arrow::TimeUnit::NANO: return K::TimestampNs;
    default: return K::Timestamp;
  }
}

// The kind chosen here fixes which concrete builder the append functions cast to, so each case
// must agree with the builder Arrow makes for that type. A type not listed is held as Nested.
ColumnBuilder::Kind kind_for_type(const arrow::DataType& type) {
  using Kind = ColumnBuilder::Kind;
  switch (type.id()) {
    case arrow::Type::BOOL: return Kind::Boolean;
    case arrow::Type::INT8: return Kind::Int8;
    case arrow::Type::INT16: return Kind::Int16;
    case arrow::Type::INT32: return Kind::Int32;
    case arrow::Type::INT64: return Kind::Int64;
    case arrow::Type::UINT8: return Kind::UInt8;
    case arrow::Type::UINT16: return Kind::UInt16;
    case arrow::Type::UINT32: return Kind::UInt32;
    case arrow::Type::UINT64: return Kind::UInt64;
    case arrow::Type::FLOAT: return Kind::Float32;
    case arrow::Type::DOUBLE: return Kind::Float64;
    case arrow::Type::STRING: return Kind::Utf8;
    case arrow::Type::BINARY: return Kind::Binary;
    case arrow::Type::DATE32: return Kind::Date32;
    case arrow::Type::TIMESTAMP: return Kind::Timestamp;
    case arrow::Type::DURATION: return Kind::Duration;
    case arrow::Type::TIME64: return Kind::Time64;
    case arrow::Type::LIST: return Kind::List;
    default: return Kind::Nested;
  }
}

ColumnBuilder scalar_builder(std::shared_ptr<arrow::DataType> type, int64_t capacity) {
  // Computed in its own statement because the next one moves `type` away, and the order in which
  // arguments are evaluated is not fixed.
  const auto kind = kind_for_type(*type);
  return ColumnBuilder(kind, std::move(type), capacity);
}

// The type a column takes from its first deciding value; nullptr for the
// kinds written as nested columns.
std::shared_ptr<arrow::DataType> scalar_type_of(ValueKind kind) {
  // The 128-bit integers and Json become text, which the Utf8 case of append_other renders.
  // Interval becomes a microsecond duration, which can hold only intervals without months and
  // days.
  switch (kind) {
    case K::Bool: case K::Int64: case K::Int32: case K::Int16: case K::Int8: case K::UInt64: case K::UInt32:
    case K::UInt16: case K::UInt8: case K::Double: case K::Float: case K::String: case K::Blob: case K::Date:
    case K::Timestamp: case K::TimestampNs: case K::TimestampMs: case K::TimestampSec: case K::TimestampTz:
    case K::DTime:
      return arrow_type_of_kind(kind);
    case K::Int128: case K::UInt128: case K::Json: return arrow::utf8();
    case K::Interval: return arrow::duration(arrow::TimeUnit::MICRO);
    default: return nullptr;
  }
}

// Visits column j's values in result order until `visit` returns true.
template <typename Visit>
void scan_column(std::span<const DataChunk> chunks, size_t j, Visit visit) {
  // Chunks too narrow to have column j are skipped, as are cells for which get_value yields
  // nothing. Returning from inside the inner loop ends the scan of all chunks, so finding an early
  // deciding value costs little.
  for (const DataChunk& chunk : chunks) {
    if (j >= chunk.num_columns()) continue;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto v = chunk.get_value(j, r);
      if (v && visit(*v)) return;
    }
  }
}

// The Arrow type of a declared storage kind that has a direct counterpart.
std::shared_ptr<arrow::DataType> declared_type(PhysicalType type) {
  switch (type) {
    case PhysicalType::Bool: return arrow::boolean();
    case PhysicalType::Int64: return arrow::int64();
    case PhysicalType::Int32: return arrow::int32();
    case PhysicalType::Int16: return arrow::int16();
    case PhysicalType::Int8: return arrow::int8();
    case PhysicalType::UInt64: return arrow::uint64();
    case PhysicalType::UInt32: return arrow::uint32();
    case PhysicalType::UInt16: return arrow::uint16();
    case PhysicalType::UInt8: return arrow::uint8();
    case PhysicalType::Double: return arrow::float64();
    case PhysicalType::Float: return arrow::float32();
    case PhysicalType::String: return arrow::utf8();
    default: return nullptr;
  }
}

// The value kind of the same name as a storage kind (Null for none).
ValueKind kind_named_like(PhysicalType type) {
  // Null works as "no match" because make_column_builder compares the result only with the kind of
  // a non-null value. A storage kind without a namesake therefore gives way to the values.
  switch (type) {
    case PhysicalType::Bool: return K::Bool;
    case PhysicalType::Int64: return K::Int64;
    case PhysicalType::Int32: return K::Int32;
    case PhysicalType::Int16: return K::Int16;
    case PhysicalType::Int8: return K::Int8;
    case PhysicalType::UInt64: return K::UInt64;
    case PhysicalType::UInt32: return K::UInt32;
    case PhysicalType::UInt16: return K::UInt16;
    case PhysicalType::UInt8: return K::UInt8;
    case PhysicalType::Double: return K::Double;
    case PhysicalType::Float: return K::Float;
    case PhysicalType::String: return K::String;
    case PhysicalType::List: return K::List;
    default: return K::Null;
  }
}

int64_t total_rows(std::span<const DataChunk> chunks) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();
  return static_cast<int64_t>(rows);
}

}  // namespace

// A Nested column gets no Arrow builder, and its type may be null until finish, so every method
// has to test for Nested before touching builder_ or type_.
ColumnBuilder::ColumnBuilder(Kind kind, std::shared_ptr<arrow::DataType> type, int64_t capacity)
    : kind_(kind), type_(std::move(type)), capacity_(capacity) {
  if (kind_ == Kind::Nested) {
    values_.reserve(static_cast<size_t>(capacity));
    return;
  }
  if (kind_ == Kind::List) {
    const auto& element_type = static_cast<const arrow::ListType&>(*type_).value_type();
    // The list builder and element_ share one child builder: whatever element_ appends lands in
    // the list entry opened last. The element type must therefore map to a kind other than Nested,
    // which would have no builder to share.
    element_ = std::make_unique<ColumnBuilder>(scalar_builder(element_type, kElementCapacity));
    // Lets Double elements go into a list of floats, rounded to the nearest float. A plain Float32
    // column refuses them.
    element_->narrow_doubles_ = true;
    builder_ = std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(), element_->builder_, type_);
  } else {
    builder_ = std::shared_ptr<arrow::ArrayBuilder>(value_or_throw(arrow::MakeBuilder(type_)));
  }
}

// Runs at the first append rather than at construction, so a column made up only of whole arrays
// reserves nothing. The flag is not reset when a run is closed, so later runs grow on demand.
void ColumnBuilder::reserve_once() {
  if (reserved_) return;
  reserved_ = true;
  // A failed reservation only means the builder grows as it goes.
  (void)builder_->Reserve(capacity_);
  // Arrow's StringBuilder derives from BinaryBuilder, so the one cast serves both kinds.
  if (kind_ == Kind::Utf8 || kind_ == Kind::Binary) {
    (void)static_cast<arrow::BinaryBuilder&>(*builder_).ReserveData(capacity_ * kTextBytesPerRow);
  }
}

// Moves the values appended so far into a piece of their own. Finish also resets the builder,
// which can then start the next run. An empty builder adds no piece, so calling this twice in a
// row is harmless.
std::expected<void, std::string> ColumnBuilder::close_run() {
  if (builder_->length() == 0) return {};
  std::shared_ptr<arrow::Array> piece;
  auto done = check(builder_->Finish(&piece));
  if (done) pieces_.push_back(std::move(piece));
  return done;
}

ColumnBuilder::ColumnBuilder(ColumnBuilder&&) noexcept = default;
ColumnBuilder& ColumnBuilder::operator=(ColumnBuilder&&) noexcept = default;
ColumnBuilder::~ColumnBuilder() = default;

std::string ColumnBuilder::refusal(const Value& value) const {
  if (value.kind() == K::Interval) {
    return fmt::format("an Interval with months or days cannot be written as {}", type_->ToString());
  }
  const std::string_view kind = value_kind_name(value.kind());
  // U is left out on purpose of the vowel test, since "UInt64" is spoken with a leading consonant:
  // "an Int64 value", but "a UInt64 value".
  const bool vowel = !kind.empty() && std::string_view("AEIO").find(kind.front()) != std::string_view::npos;
  return fmt::format("{} {} value cannot be written into a column of type {}", vowel ? "an" : "a", kind,
                     type_->ToString());
}

std::expected<void, std::string> ColumnBuilder::append_nulls(int64_t count) {
  if (kind_ == Kind::Nested) {
    // The added elements are default-constructed Values, which stand for the nulls until finish
    // converts them.
    values_.resize(values_.size() + static_cast<size_t>(count));
    return {};
  }
  reserve_once();
  return check(builder_->AppendNulls(count));
}

// Dispatches on the column's kind, not the value's. `done` starts out as success, so the result
// means something only once `taken` is true. Kinds that are neither boolean nor numeric pass on to
// append_other.
Appended ColumnBuilder::append_number(const Value& value, bool& taken) {
  arrow::ArrayBuilder& b = *builder_;
  Appended done;
  const Take take{taken, done};
  switch (kind_) {
    case Kind::Boolean:
      if (value.kind() == K::Bool) take(static_cast<arrow::BooleanBuilder&>(b).Append(value.as_bool()));
      break;
    case Kind::Int8: done = append_integer<arrow::Int8Builder, int8_t>(b, value, taken); break;
    case Kind::Int16: done = append_integer<arrow::Int16Builder, int16_t>(b, value, taken); break;
    case Kind::Int32: done = append_integer<arrow::Int32Builder, int32_t>(b, value, taken); break;
    case Kind::Int64:
      // integer_of does not know timestamps, so an int64 column takes a Timestamp here, as its
      // bare count.
      if (value.kind() == K::Timestamp) {
        take(static_cast<arrow::Int64Builder&>(b).Append(value.as_timestamp().value));
      } else {
        done = append_integer<arrow::Int64Builder, int64_t>(b, value, taken);
      }
      break;
    case Kind::UInt8: done = append_integer<arrow::UInt8Builder, uint8_t>(b, value, taken); break;
    case Kind::UInt16: done = append_integer<arrow::UInt16Builder, uint16_t>(b, value, taken); break;
    case Kind::UInt32: done = append_integer<arrow::UInt32Builder, uint32_t>(b, value, taken); break;
    case Kind::UInt64: done = append_integer<arrow::UInt64Builder, uint64_t>(b, value, taken); break;
    case Kind::Float64:
      // Widening a float to double is exact. Integers are not taken by floating-point columns,
      // even when they would fit.
      if (value.kind() == K::Double) take(static_cast<arrow::DoubleBuilder&>(b).Append(value.as_double()));
      if (value.kind() == K::Float) take(static_cast<arrow::DoubleBuilder&>(b).Append(value.as_float()));
      break;
    case Kind::Float32:
      if (value.kind() == K::Float) take(static_cast<arrow::FloatBuilder&>(b).Append(value.as_float()));
      if (value.kind() == K::Double && narrow_doubles_) {
        take(static_cast<arrow::FloatBuilder&>(b).Append(static_cast<float>(value.as_double())));
      }
      break;
    default: return append_other(value, taken);
  }
  return done;
}

// Second half of the dispatch, with the same contract: a value the column cannot hold leaves
// `taken` false.
Appended ColumnBuilder::append_other(const Value& value, bool& taken) {
  arrow::ArrayBuilder& b = *builder_;
  Appended done;
  const Take take{taken, done};
  switch (kind_) {
    case Kind::Utf8: {
      auto& text = static_cast<arrow::StringBuilder&>(b);
      if (value.kind() == K::String) take(text.Append(value.as_string()));
      if (value.kind() == K::Int128) take(text.Append(int128_to_string(value.as_int128())));
      if (value.kind() == K::UInt128) take(text.Append(uint128_to_string(value.as_uint128())));
      if (value.kind() == K::Json) take(text.Append(to_json_string(value.as_json())));
      break;
    }
    case Kind::Binary:
      if (value.kind() == K::Blob) {
        const Blob& bytes = value.as_blob();
        take(static_cast<arrow::BinaryBuilder&>(b).Append(bytes.data(), static_cast<int32_t>(bytes.size())));
      }
      break;
    case Kind::Date32:
      if (value.kind() == K::Date) take(static_cast<arrow::Date32Builder&>(b).Append(value.as_date().days));
      break;
    case Kind::Timestamp: {
      // Only the one kind matching the column's type is taken, and no conversion between units
      // happens here. A timestamp[s] column, for instance, refuses a plain Timestamp.
      const ValueKind expected = timestamp_kind_of(*type_);
      if (value.kind() == expected) {
        const int64_t count = expected == K::TimestampTz ? value.as_timestamp_tz().value : value.as_timestamp().value;
        take(static_cast<arrow::TimestampBuilder&>(b).Append(count));
      }
      break;
    }
    case Kind::Duration:
      // Months and days have no fixed length in microseconds, so an interval with either is
      // refused. One with only micros = 5 is stored as 5.
      if (value.kind() == K::Interval && value.as_interval().months == 0 && value.as_interval().days == 0) {
        take(static_cast<arrow::DurationBuilder&>(b).Append(value.as_interval().micros));
      }
      break;
    case Kind::Time64:
      if (value.kind() == K::DTime && dtime_fits_time64(value.as_dtime())) {
        take(static_cast<arrow::Time64Builder&>(b).Append(value.as_dtime()));
      }
      break;
    case Kind::List:
      if (value.kind() == K::List) {
        // The entry has to be opened before its elements are appended, as they belong to the
        // latest entry. An empty list thus becomes an entry of length zero, distinct from null.
        // The first element that fails ends the loop, and its message becomes the result.
        take(static_cast<arrow::ListBuilder&>(b).Append());
        for (const Value& element : value.as_list()) {
          if (!done) break;
          done = element_->append(element);
        }
      }
      break;
    default: break;
  }
  return done;
}

std::expected<void, std::string> ColumnBuilder::append(const Value& value) {
  // Nulls are handled first because every column accepts them, whatever its type.
  if (value.is_null()) return append_nulls(1);
  if (kind_ == Kind::Nested) {
    // A Union is written as its member.
    values_.push_back(value.kind() == K::Union ? *value.as_union().value : value);
    return {};
  }
  reserve_once();
  bool taken = false;
  Appended done = append_number(value, taken);
  // `taken` must be tested before `done`: an unsuitable value leaves `done` at success and would
  // otherwise vanish without a row, shifting all later ones.
  if (!taken) return std::unexpected(refusal(value));
  return done;
}

// Adds a whole array without copying its cells. True means it was taken, and false means nothing
// was changed and the caller has to append the values itself. The type must equal the column's
// exactly, including a timestamp's unit and time zone.
std::expected<bool, std::string> ColumnBuilder::append_array(const std::shared_ptr<arrow::Array>& array,
                                                            PhysicalType column_type) {
  if (kind_ == Kind::Nested || !array->type()->Equals(*type_)) return false;
  const auto kind = kind_of_arrow_type(*array->type());
  if (!kind || !column_type_reads(column_type, *kind)) return false;
  // Values appended earlier must become a piece before the array does, or the rows would change
  // order. With 100 single values, an array of 50 and 10 more values, the pieces are 100, 50 and
  // 10 long.
  auto closed = close_run();
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (array->length() > 0) pieces_.push_back(array);
  return true;
}

// Call once, after the last append, since the pieces are moved out.
std::expected<std::shared_ptr<arrow::ChunkedArray>, std::string> ColumnBuilder::finish() {
  if (kind_ == Kind::Nested) {
    // Strict: a value the inferred type cannot hold, at any depth, fails
    // the write instead of becoming a null entry.
    auto array = values_to_arrow_strict(values_);
    if (!array) return std::unexpected(std::move(array.error()));
    // Only now is the type of a nested column known, so type_ is brought up to date with it.
    type_ = (*array)->type();
    return std::make_shared<arrow::ChunkedArray>(std::move(*array));
  }
  auto closed = close_run();
  if (!closed) return std::unexpected(std::move(closed.error()));
  // The type is passed explicitly because a column without rows has no pieces to take it from.
  auto column = arrow::ChunkedArray::Make(std::move(pieces_), type_);
  if (!column.ok()) return std::unexpected(column.status().ToString());
  return *column;
}

// The first non-null element in any list decides the element type, so after an empty list and
// [null], a list starting with an Int32 gives int32. Later elements must fit that type or append
// refuses them.
ColumnBuilder build_list_column(std::span<const DataChunk> chunks, size_t j) {
  std::optional<ValueKind> element_kind;
  scan_column(chunks, j, [&](const Value& v) {
    if (v.kind() != K::List) return false;
    for (const Value& element : v.as_list()) {
      if (!element.is_null()) {
        element_kind = element.kind();
        return true;
      }
    }
    return false;
  });
  // Used when every list is empty or holds only nulls.
  std::shared_ptr<arrow::DataType> element_type = arrow::float64();
  if (element_kind) {
    switch (*element_kind) {
      case K::Int128: case K::UInt128: element_type = arrow::utf8(); break;
      case K::Bool: case K::Int64: case K::Int32: case K::Int16: case K::Int8: case K::UInt64: case K::UInt32:
      case K::UInt16: case K::UInt8: case K::Double: case K::Float: case K::String: case K::Blob: case K::Date:
        element_type = arrow_type_of_kind(*element_kind);
        break;
      // Other element kinds, such as lists or timestamps, send the whole column down the nested
      // path, where finish infers the type from all values.
      default: return ColumnBuilder(ColumnBuilder::Kind::Nested, nullptr, total_rows(chunks));
    }
  }
  return ColumnBuilder(ColumnBuilder::Kind::List, arrow::list(arrow::field("item", element_type, true)),
                       total_rows(chunks));
}

// Only the first non-null value is consulted; later ones are checked as they are appended. With
// Int64 declared, a column starting with a Date becomes a date column, while one holding only
// nulls stays int64.
ColumnBuilder make_column_builder(std::span<const DataChunk> chunks, size_t j, std::optional<PhysicalType> declared) {
  const int64_t rows = total_rows(chunks);
  std::optional<ValueKind> first;
  scan_column(chunks, j, [&](const Value& v) {
    if (v.is_null()) return false;
    first = v.kind();
    return true;
  });
  // The declared kind decides when the values are of its own kind or there
  // are none; a storage kind that holds several value kinds (Int64 holds
  // dates and timestamps, String holds blobs) gives way to the values.
  if (declared && (!first || *first == kind_named_like(*declared))) {
    if (*declared == PhysicalType::List) return build_list_column(chunks, j);
    if (auto type = declared_type(*declared)) return scalar_builder(std::move(type), rows);
  }
  // With no values and no usable declared type, a text column is chosen, which can hold the nulls.
  if (!first) return scalar_builder(arrow::utf8(), rows);
  if (*first == K::List) return build_list_column(chunks, j);
  if (auto type = scalar_type_of(*first)) return scalar_builder(std::move(type), rows);
  return ColumnBuilder(ColumnBuilder::Kind::Nested, nullptr, rows);
}

}  // namespace tolv
