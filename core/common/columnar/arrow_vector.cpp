// ValueVector::to_arrow (contract in vector.h).
//
// The array is first built by the vector's physical type: fixed-width
// columns are one block copy of the slot bytes plus a validity bitmap. When
// every value stored had one kind whose own Arrow type differs (a Date in an
// Int64 vector, an Int16 in an Int64 vector), the column is then given that
// type by a zero-copy view or an Arrow cast, both exact because the slots
// hold that kind's values widened.
#include <cstring>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>
#include <arrow/util/bit_util.h>

#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/text/utf8.h"

namespace tolv {

namespace {

// Validity bytes (1 = valid) as an Arrow bitmap; nullptr when all are valid.
std::shared_ptr<arrow::Buffer> validity_bitmap(std::span<const uint8_t> validity, int64_t* null_count) {
  const int64_t n = static_cast<int64_t>(validity.size());
  *null_count = 0;
  for (uint8_t byte : validity) *null_count += byte == 0 ? 1 : 0;
  if (*null_count == 0) return nullptr;
  auto bitmap = value_or_throw(arrow::AllocateEmptyBitmap(n));
  uint8_t* bits = bitmap->mutable_data();
  for (int64_t i = 0; i < n; ++i) {
    if (validity[static_cast<size_t>(i)] != 0) arrow::bit_util::SetBit(bits, i);
  }
  return bitmap;
}

std::shared_ptr<arrow::Array> block_copy(const ValueVector& vector, const std::shared_ptr<arrow::DataType>& type) {
  const int64_t n = static_cast<int64_t>(vector.size());
  const size_t bytes = static_cast<size_t>(n) * physical_type_width(vector.physical_type());
  auto values = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(bytes)));
  if (bytes > 0) std::memcpy(values->mutable_data(), vector.data().data(), bytes);
  int64_t null_count = 0;
  auto bitmap = validity_bitmap(vector.validity().first(static_cast<size_t>(n)), &null_count);
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, n, {std::move(bitmap), std::shared_ptr<arrow::Buffer>(std::move(values))}, null_count));
}

std::shared_ptr<arrow::Array> nulls(const std::shared_ptr<arrow::DataType>& type, uint64_t n) {
  return value_or_throw(arrow::MakeArrayOfNull(type, static_cast<int64_t>(n)));
}

std::shared_ptr<arrow::Array> physical_array(const ValueVector& vector) {
  const uint64_t n = vector.size();
  switch (vector.physical_type()) {
    case PhysicalType::Bool: {
      arrow::BooleanBuilder builder;
      throw_if_error(builder.Reserve(static_cast<int64_t>(n)));
      for (uint64_t row = 0; row < n; ++row) {
        if (vector.validity()[row] == 0) {
          builder.UnsafeAppendNull();
        } else {
          builder.UnsafeAppend(vector.data()[row] != 0);
        }
      }
      return value_or_throw(builder.Finish());
    }
    case PhysicalType::Int64: return block_copy(vector, arrow::int64());
    case PhysicalType::Int32: return block_copy(vector, arrow::int32());
    case PhysicalType::Int16: return block_copy(vector, arrow::int16());
    case PhysicalType::Int8: return block_copy(vector, arrow::int8());
    case PhysicalType::UInt64: return block_copy(vector, arrow::uint64());
    case PhysicalType::UInt32: return block_copy(vector, arrow::uint32());
    case PhysicalType::UInt16: return block_copy(vector, arrow::uint16());
    case PhysicalType::UInt8: return block_copy(vector, arrow::uint8());
    case PhysicalType::Double: return block_copy(vector, arrow::float64());
    case PhysicalType::Float: return block_copy(vector, arrow::float32());
    case PhysicalType::Int128:
      return arrow::ExtensionType::WrapArray(int128_arrow_type(), block_copy(vector, arrow::fixed_size_binary(16)));
    case PhysicalType::String: {
      arrow::StringBuilder builder;
      throw_if_error(builder.Reserve(static_cast<int64_t>(n)));
      throw_if_error(builder.ReserveData(static_cast<int64_t>(n) * 16));
      for (uint64_t row = 0; row < n; ++row) {
        if (vector.validity()[row] == 0) {
          throw_if_error(builder.AppendNull());
          continue;
        }
        const auto* slot = reinterpret_cast<const char*>(vector.data().data() + row * 256);
        std::string_view text(slot + 1, static_cast<uint8_t>(slot[0]));
        throw_if_error(is_valid_utf8(text) ? builder.Append(text) : builder.Append(utf8_lossy(text)));
      }
      return value_or_throw(builder.Finish());
    }
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array: {
      std::vector<Value> values;
      values.reserve(n);
      for (uint64_t row = 0; row < n; ++row) {
        auto v = vector.get_value(row);
        values.push_back(v ? std::move(*v) : Value());
      }
      return values_to_arrow(values);
    }
    // Interval slots (8 bytes) cannot hold an interval and Blob vectors
    // accept no value, so these columns only ever hold nulls.
    case PhysicalType::Interval: return nulls(arrow::month_day_nano_interval(), n);
    case PhysicalType::Blob: return nulls(arrow::binary(), n);
    case PhysicalType::Any: return nulls(arrow::int64(), n);
  }
  return nulls(arrow::int64(), n);
}

std::shared_ptr<arrow::Array> view_as(const std::shared_ptr<arrow::Array>& array,
                                      const std::shared_ptr<arrow::DataType>& type) {
  return value_or_throw(array->View(type));
}

std::shared_ptr<arrow::Array> cast_to(const std::shared_ptr<arrow::Array>& array,
                                      const std::shared_ptr<arrow::DataType>& type) {
  if (auto ready = ensure_arrow_compute(); !ready) throw std::runtime_error(ready.error());
  // Unchecked: valid slots hold values of the target kind widened, so they
  // fit; null slots may hold anything and must not fail the cast.
  return value_or_throw(arrow::compute::Cast(*array, type, arrow::compute::CastOptions::Unsafe()));
}

// The column under the Arrow type of the one kind stored, where the slots
// allow an exact conversion; otherwise the physical column as it is.
// Every valid row of an Int64 vector holds a time of day.
bool dtimes_fit(const ValueVector& vector) {
  for (uint64_t row = 0; row < vector.size(); ++row) {
    if (vector.validity()[row] == 0) continue;
    int64_t micros;
    std::memcpy(&micros, vector.data().data() + row * 8, 8);
    if (!dtime_fits_time64(micros)) return false;
  }
  return true;
}

std::shared_ptr<arrow::Array> refine_by_kind(std::shared_ptr<arrow::Array> array, const ValueVector& vector) {
  const PhysicalType type = vector.physical_type();
  const std::optional<ValueKind> kind = vector.stored_kind();
  if (!kind) return array;
  auto target = arrow_type_of_kind(*kind);
  if (target == nullptr || array->type()->Equals(*target)) return array;
  using K = ValueKind;
  switch (type) {
    case PhysicalType::Int64:
      switch (*kind) {
        case K::Timestamp:
        case K::TimestampTz:
        case K::TimestampNs:
        case K::TimestampMs:
        case K::TimestampSec:
        case K::UInt64: return view_as(array, target);
        case K::DTime: return dtimes_fit(vector) ? view_as(array, target) : array;
        case K::Date: return view_as(cast_to(array, arrow::int32()), target);
        case K::Int32:
        case K::Int16:
        case K::Int8:
        case K::UInt32:
        case K::UInt16:
        case K::UInt8: return cast_to(array, target);
        default: return array;
      }
    case PhysicalType::Int32:
      return *kind == K::Int16 || *kind == K::Int8 ? cast_to(array, target) : array;
    case PhysicalType::UInt64: return *kind == K::Int64 ? view_as(array, target) : array;
    case PhysicalType::UInt32: return *kind == K::Int32 ? view_as(array, target) : array;
    case PhysicalType::UInt16: return *kind == K::Int16 ? view_as(array, target) : array;
    case PhysicalType::UInt8: return *kind == K::Int8 ? view_as(array, target) : array;
    case PhysicalType::Double: return *kind == K::Float ? cast_to(array, target) : array;
    default: return array;
  }
}

}  // namespace

ArrowColumn ValueVector::to_arrow() const {
  return ArrowColumn{refine_by_kind(physical_array(*this), *this), type_};
}

}  // namespace tolv
