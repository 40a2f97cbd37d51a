/*
 * Evaluates unary and binary operators over Arrow columns and scalars, choosing between loops
 * written here and functions of Arrow's compute library. A caller widens narrow signed integers
 * with widen_operand, asks kernel_agrees about the pair, and then calls binary_kernel. That
 * function sends "mod" to its own loops, tries a short Int64 comparison loop next, and otherwise
 * looks up an Arrow function by name and passes the outcome through finish. unary_kernel uses the
 * same lookup, except that null tests on mixed-kind columns go cell by cell. Computation failures
 * come back as ExecutionError values, while failed buffer allocations in the remainder and
 * comparison loops throw std::bad_alloc.
 */
#include "core/processor/expression/kernels/operators.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/mixed_kind_array.h"
#include "core/common/invariant_divisor.h"

namespace tolv::processor {

namespace {

// Pairs the short operator name used by callers and in error messages with the function name in
// Arrow's registry.
struct KernelName {
  std::string_view name;
  std::string_view arrow_function;
};

// The checked arithmetic variants return an error on integer overflow, where the plain ones would
// wrap. The Kleene variants let a known side decide: false and null is false, true or null is
// true. Plain xor gives null if either side is null. "mod" has no entry because binary_kernel
// handles it before the lookup.
constexpr KernelName kBinary[] = {
    {"eq", "equal"},          {"neq", "not_equal"},          {"lt", "less"},
    {"lt_eq", "less_equal"},  {"gt", "greater"},             {"gt_eq", "greater_equal"},
    {"add", "add_checked"},   {"sub", "subtract_checked"},   {"mul", "multiply_checked"},
    {"div", "divide_checked"}, {"and", "and_kleene"},        {"or", "or_kleene"},
    {"xor", "xor"},
};

// negate_checked fails on the Int64 minimum, which has no positive counterpart, and invert keeps
// nulls as nulls.
constexpr KernelName kUnary[] = {
    {"not", "invert"}, {"negate", "negate_checked"}, {"is_null", "is_null"}, {"is_not_null", "is_valid"}};

bool is_comparison(std::string_view n) {
  return n == "eq" || n == "neq" || n == "lt" || n == "lt_eq" || n == "gt" || n == "gt_eq";
}
bool is_logic(std::string_view n) { return n == "and" || n == "or" || n == "xor" || n == "not"; }

// Tells whether a present value satisfies pred, stopping at the first hit. Nulls never count, so
// the bits under a null entry cannot influence the answer; a null scalar or an empty array gives
// false.
template <typename ArrayT, typename ScalarT, typename Pred>
bool any_value(const arrow::Datum& d, Pred pred) {
  if (d.is_scalar()) {
    const auto& s = static_cast<const ScalarT&>(*d.scalar());
    return s.is_valid && pred(s.value);
  }
  // make_array() builds a fresh Array over the datum's data: keep it alive.
  const std::shared_ptr<arrow::Array> array = d.make_array();
  const auto& a = static_cast<const ArrayT&>(*array);
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.IsValid(i) && pred(a.Value(i))) return true;
  }
  return false;
}

// Float values widen exactly to double, so one predicate on NaN or zero serves both widths.
// Non-float types answer false without a scan.
bool has_float_where(const arrow::Datum& d, bool (*pred)(double)) {
  switch (d.type()->id()) {
    case arrow::Type::DOUBLE:
      return any_value<arrow::DoubleArray, arrow::DoubleScalar>(d, [&](double v) { return pred(v); });
    case arrow::Type::FLOAT:
      return any_value<arrow::FloatArray, arrow::FloatScalar>(d, [&](float v) { return pred(v); });
    default: return false;
  }
}

// Types whose comparison may go to Arrow. Int32, Int16 and Int8 are absent because widen_operand
// turns them into Int64 beforehand.
bool comparable_type(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::UINT32:
    case arrow::Type::DOUBLE:
    case arrow::Type::FLOAT:
    case arrow::Type::STRING:
    case arrow::Type::DATE32: return true;
    // Equal units and zones on both sides are not enough: only microsecond timestamps without a
    // time zone qualify.
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(t);
      return ts.unit() == arrow::TimeUnit::MICRO && ts.timezone().empty();
    }
    default: return false;
  }
}

// Turns the outcome of an Arrow call into a Column. Errors carry the short operator name, so an
// overflowing add reads "Arrow add failed: ...". Arrow answers two scalar operands with a scalar,
// which is repeated here `rows` times so that the result has the chunk's length.
ExecResult<Column> finish(arrow::Result<arrow::Datum> result, std::string_view name, int64_t rows) {
  if (!result.ok()) {
    return std::unexpected(execution_error(fmt::format("Arrow {} failed: {}", name, result.status().ToString())));
  }
  std::shared_ptr<arrow::Array> array;
  if (result->is_scalar()) {
    auto made = arrow::MakeArrayFromScalar(*result->scalar(), rows);
    if (!made.ok()) {
      return std::unexpected(execution_error(fmt::format("Arrow {} failed: {}", name, made.status().ToString())));
    }
    array = std::move(*made);
  } else {
    array = result->make_array();
  }
  const PhysicalType type = physical_type_of_array(*array);
  return Column{std::move(array), type};
}

// Type names for error messages only; types without a case fall back to Arrow's own spelling.
std::string arrow_type_debug(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::INT64: return "Int64";
    case arrow::Type::INT32: return "Int32";
    case arrow::Type::DOUBLE: return "Float64";
    case arrow::Type::FLOAT: return "Float32";
    case arrow::Type::STRING: return "Utf8";
    case arrow::Type::UINT64: return "UInt64";
    default: return t.ToString();
  }
}

// Returns an error when the operand is not Boolean and nothing when it is, so a caller tests the
// result for presence of a failure.
std::optional<ExecutionError> require_boolean(std::string_view name, const Operand& o) {
  if (o.datum.type()->id() == arrow::Type::BOOL) return std::nullopt;
  return execution_error(fmt::format("Arrow {}: expected BooleanArray, got {}", name, arrow_type_debug(*o.datum.type())));
}

// One side of a remainder: an array's values and validity, or a constant.
template <typename ArrowT>
struct ModuloSide {
  using C = typename ArrowT::c_type;
  // Also keeps the memory behind `values` alive, so it must live as long as that pointer is used.
  std::shared_ptr<arrow::Array> array;  // null for a constant
  const C* values = nullptr;
  C constant{};
  bool constant_valid = false;

  explicit ModuloSide(const arrow::Datum& d) {
    if (d.is_scalar()) {
      const auto& scalar = static_cast<const typename arrow::TypeTraits<ArrowT>::ScalarType&>(*d.scalar());
      constant_valid = scalar.is_valid;
      constant = scalar.value;
    } else {
      array = d.make_array();
      // raw_values() already includes the array's offset, so value(i) indexes from the first
      // logical row even for a slice.
      values = static_cast<const typename arrow::TypeTraits<ArrowT>::ArrayType&>(*array).raw_values();
    }
  }
  bool valid(int64_t i) const { return array ? array->IsValid(i) : constant_valid; }
  C value(int64_t i) const { return array ? values[i] : constant; }
};

// An integer column's remainders by one constant other than 0 and -1 (no
// row can fail): computed for every slot by multiplication, the column's
// validity taken over as it is. Null when the sides are of another shape.
template <typename ArrowT>
std::shared_ptr<arrow::Array> modulo_by_constant(const ModuloSide<ArrowT>& a, const ModuloSide<ArrowT>& b,
                                                 int64_t rows) {
  using C = typename ArrowT::c_type;
  // Only a full-length array on the left with a present constant on the right qualifies; a null
  // constant goes to the row loop, which yields nulls.
  if (!a.array || a.array->length() != rows || b.array || !b.constant_valid) return nullptr;
  const C y = b.constant;
  // Zero is left to the row loop because it is an error only where the dividend is present: [null,
  // null] % 0 is [null, null], while [5] % 0 fails.
  if (y == 0) return nullptr;
  if constexpr (std::is_signed_v<C>) {
    if (y == -1) return nullptr;
  }
  auto values = arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(C)));
  if (!values.ok()) throw std::bad_alloc();
  C* out = reinterpret_cast<C*>((*values)->mutable_data());
  const C* in = a.values;
  // C's remainder takes the dividend's sign: |x| % |y|, signed back.
  const auto magnitude = [](C v) -> uint64_t {
    // Negating in unsigned arithmetic keeps the minimum defined: for Int64 it gives 2^63, which a
    // signed negation could not represent.
    if constexpr (std::is_signed_v<C>) return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return static_cast<uint64_t>(v);
  };
  const InvariantDivisor divisor(magnitude(y));
  // For -7 % 3 the magnitudes 7 and 3 leave 1, and the negative dividend turns it into -1. For 7 %
  // -3 the result stays 1, since the divisor's sign is dropped.
  divisor.for_each(rows, [&](int64_t i, auto remainder) {
    const C x = in[i];
    const uint64_t r = remainder(magnitude(x));
    if constexpr (std::is_signed_v<C>) {
      out[i] = x < 0 ? static_cast<C>(uint64_t{0} - r) : static_cast<C>(r);
    } else {
      out[i] = static_cast<C>(r);
    }
  });
  std::shared_ptr<arrow::Buffer> validity;
  const int64_t nulls = a.array->null_count();
  if (nulls > 0) {
    // The new array starts at offset 0 while the source may be a slice, so the bitmap is copied
    // from the source's offset to realign its bits. Without nulls no bitmap is attached.
    auto copied = arrow::internal::CopyBitmap(arrow::default_memory_pool(), a.array->null_bitmap_data(),
                                              a.array->offset(), rows);
    if (!copied.ok()) throw std::bad_alloc();
    validity = std::move(*copied);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(a.array->type(), rows,
                                                 {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(*values))},
                                                 nulls));
}

// The remainder of each row: C's remainder for integers, fmod for doubles.
// A zero integer divisor, or the Int64 minimum by -1, is left to the row
// path (which reports it), as an error here.
template <typename ArrowT>
ExecResult<Column> modulo_rows(const Operand& left, const Operand& right, int64_t rows) {
  using C = typename ArrowT::c_type;
  const ModuloSide<ArrowT> a(left.datum);
  const ModuloSide<ArrowT> b(right.datum);
  if constexpr (std::is_integral_v<C>) {
    if (auto by_constant = modulo_by_constant(a, b, rows)) {
      const PhysicalType type = physical_type_of_array(*by_constant);
      return Column{std::move(by_constant), type};
    }
  }
  typename arrow::TypeTraits<ArrowT>::BuilderType builder;
  // Room for all rows is reserved up front because the unchecked appends below do not grow the
  // builder; each pass of the loop appends one entry or returns.
  if (!builder.Reserve(rows).ok()) throw std::bad_alloc();
  for (int64_t i = 0; i < rows; ++i) {
    // Nulls are handled before the divisor is examined, so a zero divisor beside a null dividend
    // gives null and not an error.
    if (!a.valid(i) || !b.valid(i)) {
      builder.UnsafeAppendNull();
      continue;
    }
    const C x = a.value(i);
    const C y = b.value(i);
    if constexpr (std::is_floating_point_v<C>) {
      // fmod keeps the dividend's sign, as in fmod(-7.5, 2) = -1.5, and a zero divisor gives NaN,
      // so this branch has no failing row.
      builder.UnsafeAppend(std::fmod(x, y));
    } else {
      if (y == 0) return std::unexpected(execution_error("Arrow mod failed: a zero divisor"));
      if constexpr (std::is_signed_v<C>) {
        if (y == -1) {
          // x % -1 is 0, but the hardware's remainder of the minimum traps.
          if (x == std::numeric_limits<C>::min()) {
            return std::unexpected(execution_error("Arrow mod failed: overflow"));
          }
          builder.UnsafeAppend(0);
          continue;
        }
      }
      builder.UnsafeAppend(x % y);
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) throw std::bad_alloc();
  const PhysicalType type = physical_type_of_array(*out);
  return Column{std::move(out), type};
}

// Comparisons of Int64 operands over at most this many rows run as a plain
// loop: for the few rows of a point query the compute library's dispatch
// costs far more than the comparisons.
constexpr int64_t kDirectCompareRows = 1024;

// One Int64 operand of a direct comparison: an array's values and validity
// (offset applied), or a scalar.
struct Int64Operand {
  const int64_t* values = nullptr;
  const uint8_t* validity = nullptr;
  int64_t offset = 0;
  int64_t scalar = 0;
  bool scalar_valid = true;
  bool valid(int64_t i) const {
    // A null `values` marks a scalar. The bitmap is addressed from the start of its buffer and
    // needs `offset`, whereas `values` has it applied already.
    return values == nullptr ? scalar_valid : validity == nullptr || arrow::bit_util::GetBit(validity, offset + i);
  }
  int64_t at(int64_t i) const { return values == nullptr ? scalar : values[i]; }
};

// Gives a borrowed view: the pointers belong to the operand's buffers, so the Operand must outlive
// the result. Other types, chunked data and arrays whose length differs from `rows` give none,
// which sends the comparison to Arrow.
std::optional<Int64Operand> int64_operand(const Operand& o, int64_t rows) {
  const auto& type = o.datum.type();
  if (!type || type->id() != arrow::Type::INT64) return std::nullopt;
  if (o.datum.is_scalar()) {
    const auto& s = static_cast<const arrow::Int64Scalar&>(*o.datum.scalar());
    return Int64Operand{nullptr, nullptr, 0, s.is_valid ? s.value : 0, s.is_valid};
  }
  if (!o.datum.is_array()) return std::nullopt;
  const arrow::ArrayData& d = *o.datum.array();
  if (d.length != rows || d.buffers.size() < 2 || !d.buffers[1]) return std::nullopt;
  Int64Operand out;
  out.values = d.GetValues<int64_t>(1);
  // An uncomputed null count is stored as -1, so testing for non-zero still consults the bitmap in
  // that case; only a known count of 0 skips it.
  out.validity = d.buffers[0] && d.null_count != 0 ? d.buffers[0]->data() : nullptr;
  out.offset = d.offset;
  return out;
}

// Builds the result bits and, only if needed, a validity bitmap. A row with a null on either side
// is null, and its value bit stays 0.
template <typename Compare>
Column compare_rows(const Int64Operand& l, const Int64Operand& r, int64_t rows, Compare compare) {
  auto values = arrow::AllocateEmptyBitmap(rows);
  if (!values.ok()) throw std::bad_alloc();
  uint8_t* bits = (*values)->mutable_data();
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = 0;
  for (int64_t i = 0; i < rows; ++i) {
    if (!l.valid(i) || !r.valid(i)) {
      // The bitmap is created at the first null with all bits set, which also marks the earlier
      // rows as present. With a null only in row 1 of 3, it ends as present, null, present.
      if (!validity) {
        auto made = arrow::AllocateBitmap(rows);
        if (!made.ok()) throw std::bad_alloc();
        validity = std::move(*made);
        arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, rows, true);
      }
      arrow::bit_util::ClearBit(validity->mutable_data(), i);
      ++nulls;
      continue;
    }
    // The value bitmap starts zeroed, so only true results need a write.
    if (compare(l.at(i), r.at(i))) arrow::bit_util::SetBit(bits, i);
  }
  return Column{std::make_shared<arrow::BooleanArray>(rows, std::move(*values), std::move(validity), nulls),
                PhysicalType::Bool};
}

// The comparison `name` of two Int64 operands as a loop, when both are and
// the rows are few; none otherwise (the compute library runs it).
std::optional<Column> direct_int64_comparison(std::string_view name, const Operand& left, const Operand& right,
                                              int64_t rows) {
  if (rows > kDirectCompareRows || !is_comparison(name)) return std::nullopt;
  const auto l = int64_operand(left, rows);
  if (!l) return std::nullopt;
  const auto r = int64_operand(right, rows);
  if (!r) return std::nullopt;
  if (name == "eq") return compare_rows(*l, *r, rows, std::equal_to<int64_t>());
  if (name == "neq") return compare_rows(*l, *r, rows, std::not_equal_to<int64_t>());
  if (name == "lt") return compare_rows(*l, *r, rows, std::less<int64_t>());
  if (name == "lt_eq") return compare_rows(*l, *r, rows, std::less_equal<int64_t>());
  if (name == "gt") return compare_rows(*l, *r, rows, std::greater<int64_t>());
  // is_comparison has limited the names above, so only "gt_eq" is left here.
  return compare_rows(*l, *r, rows, std::greater_equal<int64_t>());
}

// Dispatches on the left type alone, and modulo_rows casts both sides to it, so the operands must
// already have equal types, as kernel_agrees requires.
ExecResult<Column> modulo_kernel(const Operand& left, const Operand& right, int64_t rows) {
  switch (left.datum.type()->id()) {
    case arrow::Type::INT64: return modulo_rows<arrow::Int64Type>(left, right, rows);
    case arrow::Type::UINT64: return modulo_rows<arrow::UInt64Type>(left, right, rows);
    case arrow::Type::DOUBLE: return modulo_rows<arrow::DoubleType>(left, right, rows);
    default:
      return std::unexpected(execution_error(
          fmt::format("Arrow mod failed: no remainder of {}", arrow_type_debug(*left.datum.type()))));
  }
}

}  // namespace

bool kernel_agrees(std::string_view name, const Operand& left, const Operand& right) {
  const auto lt = left.datum.type();
  const auto rt = right.datum.type();
  // Equality is settled first, so the checks below need to look only at the left type. An empty
  // datum has no type and is refused.
  if (!lt || !rt || !lt->Equals(*rt)) return false;
  if (is_logic(name)) return lt->id() == arrow::Type::BOOL;
  if (is_comparison(name)) {
    if (!comparable_type(*lt)) return false;
    auto nan = [](double v) { return std::isnan(v); };
    // This reads the float operands in full when no NaN is found; for other types it costs
    // nothing.
    return !has_float_where(left.datum, nan) && !has_float_where(right.datum, nan);
  }
  const auto id = lt->id();
  if (id != arrow::Type::INT64 && id != arrow::Type::UINT64 && id != arrow::Type::DOUBLE) return false;
  // divide_checked reports a zero divisor as an error even for doubles, so such a column is
  // refused. Negative zero compares equal to 0.0 and is caught too; a zero under a null is
  // ignored.
  if (name == "div" && id == arrow::Type::DOUBLE) {
    return !has_float_where(right.datum, [](double v) { return v == 0.0; });
  }
  return name == "add" || name == "sub" || name == "mul" || name == "div" || name == "mod";
}

// Must run before kernel_agrees, which refuses an Int32 beside an Int64 and has no Int32
// arithmetic. Unsigned types pass through as they are.
ExecResult<Operand> widen_operand(Operand operand) {
  const auto type = operand.datum.type();
  if (!type) return operand;
  const auto id = type->id();
  if (id != arrow::Type::INT32 && id != arrow::Type::INT16 && id != arrow::Type::INT8) return operand;
  if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(execution_error(ready.error()));
  auto cast = arrow::compute::Cast(operand.datum, arrow::int64());
  if (!cast.ok()) return std::unexpected(execution_error(fmt::format("Arrow cast failed: {}", cast.status().ToString())));
  return Operand{std::move(*cast), PhysicalType::Int64};
}

ExecResult<Column> binary_kernel(std::string_view name, const Operand& left, const Operand& right, int64_t rows) {
  if (name == "mod") return modulo_kernel(left, right, rows);
  // Tried before the lookup and ensure_arrow_compute, so a small Int64 comparison needs neither.
  // No result means that the shape, type, name or row count did not fit, not that something
  // failed.
  if (auto direct = direct_int64_comparison(name, left, right, rows)) return std::move(*direct);
  const KernelName* kernel = nullptr;
  for (const auto& k : kBinary) {
    if (k.name == name) kernel = &k;
  }
  if (kernel == nullptr) return std::unexpected(execution_error(fmt::format("Unknown binary kernel: {}", name)));
  if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(execution_error(ready.error()));
  // Checking here gives a message that names the operand's type, such as "Arrow and: expected
  // BooleanArray, got Int64".
  if (name == "and" || name == "or" || name == "xor") {
    if (auto e = require_boolean(name, left)) return std::unexpected(std::move(*e));
    if (auto e = require_boolean(name, right)) return std::unexpected(std::move(*e));
  }
  return finish(arrow::compute::CallFunction(std::string(kernel->arrow_function), {left.datum, right.datum}), name,
                rows);
}

ExecResult<Column> unary_kernel(std::string_view name, const Operand& operand, int64_t rows) {
  const KernelName* kernel = nullptr;
  for (const auto& k : kUnary) {
    if (k.name == name) kernel = &k;
  }
  if (kernel == nullptr) return std::unexpected(execution_error(fmt::format("Unknown unary kernel: {}", name)));
  if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(execution_error(ready.error()));
  if (name == "not") {
    if (auto e = require_boolean(name, operand)) return std::unexpected(std::move(*e));
  }
  if ((name == "is_null" || name == "is_not_null") && is_mixed_kind_type(*operand.datum.type())) {
    // A mixed-kind column's nulls live in its union children.
    const auto array = operand.datum.make_array();
    arrow::BooleanBuilder builder;
    (void)builder.Reserve(array->length());
    for (int64_t i = 0; i < array->length(); ++i) {
      // One comparison serves both names: a null cell gives true for "is_null" and false for
      // "is_not_null", and a present cell the reverse. The result itself has no nulls.
      builder.UnsafeAppend(cell_value(*array, i).is_null() == (name == "is_null"));
    }
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) throw std::bad_alloc();
    return Column{std::move(out), PhysicalType::Bool};
  }
  return finish(arrow::compute::CallFunction(std::string(kernel->arrow_function), {operand.datum}), name, rows);
}

}  // namespace tolv::processor
