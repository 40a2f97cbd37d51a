// The Array category: cosine similarity, distances, products and
// intersection of two numeric lists.
#include <array>
#include <bit>
#include <cmath>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/function/array/array_functions.h"
#include "core/function/evaluator/value_ops.h"

namespace tolv {
namespace {

using Floats = std::vector<double>;
using Args = std::span<const Value>;

// Copies the elements to doubles in list order. The first element of another kind fails the whole
// conversion, so a successful result has exactly as many entries as the list and the length check
// in on_two_arrays can use it.
std::expected<Floats, std::string> list_to_f64s(const Value& v) {
  const ValueList* items = v.get_if<ValueKind::List>();
  if (items == nullptr) return std::unexpected(std::string("Expected list/array"));
  Floats out;
  out.reserve(items->size());
  for (const Value& e : *items) {
    switch (e.kind()) {
      // Beyond 2^53 in magnitude an Int64 may be rounded to the nearest double.
      case ValueKind::Int64: out.push_back(static_cast<double>(e.as_int64())); break;
      case ValueKind::Double: out.push_back(e.as_double()); break;
      case ValueKind::Float: out.push_back(static_cast<double>(e.as_float())); break;
      default: return std::unexpected(fmt::format("Expected numeric value in array, got {}", value_type_name(e)));
    }
  }
  return out;
}

// Precondition: b is at least as long as a, since a's size bounds the index into both.
// on_two_arrays ensures it by requiring equal lengths.
double dot(const Floats& a, const Floats& b) {
  // -0.0 is the exact identity of IEEE addition: a sum of only -0.0 terms stays -0.0, where a
  // start of 0.0 would turn it into 0.0. Empty lists therefore give -0.0.
  double sum = -0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Has the same length precondition as dot. For (1, 2) and (4, 6) the terms are 9 and 16, so the
// sum is 25 and array_distance returns 5.
double squared_distance(const Floats& a, const Floats& b) {
  double sum = -0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// 0.0 when either norm is 0: a zero vector points nowhere, so it is
// similar to nothing (not identical to everything).
double cosine_similarity(const Floats& a, const Floats& b) {
  const double na = dot(a, a);
  const double nb = dot(b, b);
  // The -0.0 that dot gives for empty lists compares equal to 0.0 and returns here too. A NaN norm
  // equals nothing, so beside a nonzero norm it carries through to a NaN result.
  if (na == 0.0 || nb == 0.0) return 0.0;
  // The roots are taken before multiplying because na * nb can overflow where each fits: 1e200 *
  // 1e200 is infinite, while the roots multiply to about 1e200. For (3, 4) and (4, 3) this is 24 /
  // (5 * 5) = 0.96.
  return dot(a, b) / (std::sqrt(na) * std::sqrt(nb));
}

ScalarResult cross_product(const Floats& a, const Floats& b) {
  // Measuring a is enough, because on_two_arrays has already matched the two lengths.
  if (a.size() != 3) return scalar_failure("Cross product requires 3D arrays");
  // The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
  // swapping them negates the last component.
  return Value::list({Value::float64(a[1] * b[2] - a[2] * b[1]), Value::float64(a[2] * b[0] - a[0] * b[2]),
                      Value::float64(a[0] * b[1] - a[1] * b[0])});
}

// Elements of `a` whose bit pattern occurs in `b`, in the order of `a`.
ScalarResult intersect(const Floats& a, const Floats& b) {
  // Comparing bits rather than values means 0.0 and -0.0 do not match, while NaNs with identical
  // bits do. Repeats in a are kept: (1, 1, 2) with (1, 3, 5) gives (1, 1).
  absl::flat_hash_set<uint64_t> in_b;
  in_b.reserve(b.size());
  for (double x : b) in_b.insert(std::bit_cast<uint64_t>(x));
  ValueList out;
  for (double x : a) {
    if (in_b.contains(std::bit_cast<uint64_t>(x))) out.push_back(Value::float64(x));
  }
  return Value::list(std::move(out));
}

using ArrF = ArrayFunction;

// The name an argument count error gives.
constexpr std::string_view array_message_name(ArrF f) {
  switch (f) {
    case ArrF::CosineSimilarity: return "CosineSimilarity";
    case ArrF::Distance: return "Distance";
    case ArrF::InnerProduct: return "InnerProduct";
    case ArrF::DotProduct: return "DotProduct";
    case ArrF::CrossProduct: return "CrossProduct";
    case ArrF::SquaredDistance: return "SquaredDistance";
    default: return "Intersect";
  }
}

// Two numeric lists of one length, then the function of both.
template <ArrF F, ScalarResult (*Combine)(const Floats&, const Floats&)>
ScalarResult on_two_arrays(Args args) {
  // The count must be tested here, before args[0] and args[1] are read, because the rows declare a
  // minimum of 0 and evaluate_array_function does not check it. Arguments after the second are
  // ignored.
  if (args.size() < 2) return std::unexpected(fmt::format("Array function {} requires 2 arguments", array_message_name(F)));
  const auto a = list_to_f64s(args[0]);
  if (!a) return std::unexpected(a.error());
  const auto b = list_to_f64s(args[1]);
  if (!b) return std::unexpected(b.error());
  // This applies to every row, array_intersect included, although only the index-by-index
  // functions depend on it.
  if (a->size() != b->size()) return scalar_failure("Arrays must have the same length");
  return Combine(*a, *b);
}

// Serves both the InnerProduct and DotProduct rows, which differ only in the name an argument
// count error shows.
ScalarResult dot_product(const Floats& a, const Floats& b) { return Value::float64(dot(a, b)); }

using ArrayRow = BuiltinScalar<ArrF>;

// Each function checks its own arguments.
constexpr std::array kArrayFunctions{
    ArrayRow{ArrF::CosineSimilarity, {"array_cosine_similarity"}, 0,
             on_two_arrays<ArrF::CosineSimilarity,
                           [](const Floats& a, const Floats& b) -> ScalarResult {
                             return Value::float64(cosine_similarity(a, b));
                           }>, 2},
    ArrayRow{ArrF::Distance, {"array_distance"}, 0,
             on_two_arrays<ArrF::Distance,
                           [](const Floats& a, const Floats& b) -> ScalarResult {
                             return Value::float64(std::sqrt(squared_distance(a, b)));
                           }>, 2},
    ArrayRow{ArrF::InnerProduct, {"array_inner_product"}, 0, on_two_arrays<ArrF::InnerProduct, dot_product>, 2},
    ArrayRow{ArrF::DotProduct, {"array_dot_product"}, 0, on_two_arrays<ArrF::DotProduct, dot_product>, 2},
    ArrayRow{ArrF::CrossProduct, {"array_cross_product"}, 0, on_two_arrays<ArrF::CrossProduct, cross_product>, 2},
    ArrayRow{ArrF::SquaredDistance, {"array_squared_distance"}, 0,
             on_two_arrays<ArrF::SquaredDistance,
                           [](const Floats& a, const Floats& b) -> ScalarResult {
                             return Value::float64(squared_distance(a, b));
                           }>, 2},
    ArrayRow{ArrF::Intersect, {"array_intersect"}, 0, on_two_arrays<ArrF::Intersect, intersect>, 2},
};
// evaluate_array_function uses the function number as the table position, so a row out of place
// would run another function's kernel.
static_assert(in_number_order(kArrayFunctions));

}  // namespace

std::span<const BuiltinScalar<ArrayFunction>> array_functions() { return kArrayFunctions; }

// The bounds check comes first because index is a raw number that may lie past the table; the
// kernel then does its own argument checks.
ScalarResult evaluate_array_function(uint8_t index, std::span<const Value> args) {
  if (index >= kArrayFunctions.size()) return std::unexpected(fmt::format("Unknown Array function index {}", index));
  return kArrayFunctions[index].kernel(args);
}

}  // namespace tolv
