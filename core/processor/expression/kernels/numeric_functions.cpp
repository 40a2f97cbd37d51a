// Column kernels of the numeric functions and casts: each reads a typed
// values buffer and writes one, keeping the argument's validity; the value
// under a null entry is computed too (every computation here is defined
// for any bits) and stays hidden by the validity.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/api.h>

#include "core/common/numeric_cast.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/cast/cast_functions.h"
#include "core/processor/expression/kernels/functions.h"

namespace tolv::processor::function_kernels {

namespace {

// Calls `f(values)` with the raw values of a numeric array of any width
// (the kinds `value_to_f64` reads); false for any other type.
template <typename F>
bool with_numeric_values(const arrow::Array& array, F&& f) {
  switch (array.type_id()) {
    case arrow::Type::INT64: f(static_cast<const arrow::Int64Array&>(array).raw_values()); return true;
    case arrow::Type::INT32: f(static_cast<const arrow::Int32Array&>(array).raw_values()); return true;
    case arrow::Type::INT16: f(static_cast<const arrow::Int16Array&>(array).raw_values()); return true;
    case arrow::Type::INT8: f(static_cast<const arrow::Int8Array&>(array).raw_values()); return true;
    case arrow::Type::UINT64: f(static_cast<const arrow::UInt64Array&>(array).raw_values()); return true;
    case arrow::Type::UINT32: f(static_cast<const arrow::UInt32Array&>(array).raw_values()); return true;
    case arrow::Type::UINT16: f(static_cast<const arrow::UInt16Array&>(array).raw_values()); return true;
    case arrow::Type::UINT8: f(static_cast<const arrow::UInt8Array&>(array).raw_values()); return true;
    case arrow::Type::DOUBLE: f(static_cast<const arrow::DoubleArray&>(array).raw_values()); return true;
    case arrow::Type::FLOAT: f(static_cast<const arrow::FloatArray&>(array).raw_values()); return true;
    default: return false;
  }
}

// `out[i] = map(in[i])` for every entry of `array` (length `rows`), as a
// column of `type` with the array's validity.
template <typename Out, typename In, typename Map>
Column map_entries(const arrow::Array& array, const In* in, std::shared_ptr<arrow::DataType> type, Map map) {
  const int64_t rows = array.length();
  auto buffer = arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(Out)));
  if (!buffer.ok()) throw std::bad_alloc();
  Out* out = reinterpret_cast<Out*>((*buffer)->mutable_data());
  for (int64_t i = 0; i < rows; ++i) out[i] = map(in[i]);
  return column_like(array, std::move(type), std::shared_ptr<arrow::Buffer>(std::move(*buffer)));
}

// Any numeric array mapped through its binary64 reading.
template <typename Out, typename Map>
std::optional<Column> map_as_double(const arrow::Array& array, std::shared_ptr<arrow::DataType> type, Map map) {
  std::optional<Column> out;
  with_numeric_values(array, [&](const auto* in) {
    out = map_entries<Out>(array, in, type, [&](auto v) { return map(static_cast<double>(v)); });
  });
  return out;
}

const int64_t* int64_values(const arrow::Array& array) {
  return static_cast<const arrow::Int64Array&>(array).raw_values();
}
const double* double_values(const arrow::Array& array) {
  return static_cast<const arrow::DoubleArray&>(array).raw_values();
}

Column unchanged(const Column& column) { return {column.array, physical_type_of_array(*column.array)}; }

// ceil and floor: an Int64 becomes the Double of its value, a Double is
// rounded; other kinds are refused by the function.
std::optional<Column> rounding(const arrow::Array& a, double (*round)(double)) {
  if (a.type_id() == arrow::Type::INT64) {
    return map_entries<double>(a, int64_values(a), arrow::float64(), [](int64_t v) { return static_cast<double>(v); });
  }
  if (a.type_id() == arrow::Type::DOUBLE) return map_entries<double>(a, double_values(a), arrow::float64(), round);
  return std::nullopt;
}

}  // namespace

std::optional<Column> arithmetic_kernel(uint8_t index, std::span<const Column> args, int64_t /*rows*/) {
  if (args.size() != 1) return std::nullopt;
  const arrow::Array& a = *args[0].array;
  const auto id = a.type_id();
  using AF = ArithmeticFunction;
  switch (static_cast<AF>(index)) {
    case AF::Abs:
      // The Int64 minimum has no opposite: its absolute value is the maximum.
      if (id == arrow::Type::INT64) {
        return map_entries<int64_t>(a, int64_values(a), arrow::int64(), [](int64_t v) {
          if (v == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
          return v < 0 ? -v : v;
        });
      }
      if (id == arrow::Type::UINT64) return unchanged(args[0]);
      if (id == arrow::Type::DOUBLE) {
        return map_entries<double>(a, double_values(a), arrow::float64(), [](double v) { return std::fabs(v); });
      }
      return std::nullopt;
    case AF::Ceil: return rounding(a, [](double v) { return std::ceil(v); });
    case AF::Floor: return rounding(a, [](double v) { return std::floor(v); });
    case AF::Round:
      // Halves away from zero; only a Double is taken.
      if (id != arrow::Type::DOUBLE) return std::nullopt;
      return map_entries<double>(a, double_values(a), arrow::float64(), [](double v) { return std::round(v); });
    case AF::Sign:
      // NaN is neither above nor below zero: 0.
      return map_as_double<int64_t>(a, arrow::int64(),
                                    [](double x) -> int64_t { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); });
    default: break;
  }
  if (const DoubleMap map = arithmetic_double_map(index)) return map_as_double<double>(a, arrow::float64(), map);
  return std::nullopt;
}

std::optional<Column> cast_kernel(uint8_t index, std::span<const Column> args, int64_t /*rows*/) {
  if (args.size() != 1) return std::nullopt;
  const arrow::Array& a = *args[0].array;
  const auto id = a.type_id();
  std::optional<Column> out;
  switch (static_cast<CastFunction>(index)) {
    case CastFunction::ToInt64:
      if (id == arrow::Type::INT64) return unchanged(args[0]);
      // Integers keep their value (an UInt64 its 64 bits); floats truncate
      // and saturate, NaN giving 0.
      with_numeric_values(a, [&](const auto* in) {
        out = map_entries<int64_t>(a, in, arrow::int64(), [](auto v) -> int64_t {
          if constexpr (std::is_floating_point_v<decltype(v)>) {
            return saturating_to_i64(static_cast<double>(v));
          } else {
            return static_cast<int64_t>(v);
          }
        });
      });
      return out;
    case CastFunction::ToDouble:
      // Signed integers and floats only: the cast refuses unsigned kinds.
      if (id == arrow::Type::DOUBLE) return unchanged(args[0]);
      if (id != arrow::Type::INT64 && id != arrow::Type::INT32 && id != arrow::Type::INT16 && id != arrow::Type::INT8 &&
          id != arrow::Type::FLOAT) {
        return std::nullopt;
      }
      return map_as_double<double>(a, arrow::float64(), [](double v) { return v; });
    default: return std::nullopt;
  }
}

}  // namespace tolv::processor::function_kernels
