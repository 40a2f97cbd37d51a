/*
 * Builds numbers in one normalised form and converts, compares and looks up values on top of it.
 * Integers go to the unsigned slot unless negative, and non-finite doubles are refused, so
 * equality may compare kinds first and the conversions can decide largely by kind. The variant
 * indices used here must follow the order of Kind, because kind() is a cast of the index.
 */
#include "core/common/json/json_value.h"

#include <cmath>
#include <limits>

namespace tolv {

JsonNumber JsonNumber::from_int(int64_t v) {
  // Without this branch a 5 built from a signed integer would sit in another slot than an unsigned
  // 5, and the two would compare unequal.
  if (v >= 0) return JsonNumber(Repr(std::in_place_index<0>, static_cast<uint64_t>(v)));
  return JsonNumber(Repr(std::in_place_index<1>, v));
}

std::optional<JsonNumber> JsonNumber::from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return JsonNumber(Repr(std::in_place_index<2>, v));
}

double JsonNumber::to_double() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::Float: return as_float();
  }
  return 0.0;
}

std::optional<int64_t> JsonNumber::to_int64() const {
  switch (kind()) {
    case Kind::UInt:
      // Compared as unsigned, before the cast: 9223372036854775807 still converts, while
      // 9223372036854775808 yields nullopt instead of turning negative.
      if (as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(as_uint());
    case Kind::Int: return as_int();
    case Kind::Float: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> JsonNumber::to_uint64() const {
  // A signed slot holds negative values only, so no range test is needed.
  if (kind() == Kind::UInt) return as_uint();
  return std::nullopt;
}

bool operator==(const JsonNumber& a, const JsonNumber& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonNumber::Kind::UInt: return a.as_uint() == b.as_uint();
    case JsonNumber::Kind::Int: return a.as_int() == b.as_int();
    case JsonNumber::Kind::Float:
      // By value: documents hold no NaN, so this is reflexive; 0.0 equals -0.0.
      return a.as_float() == b.as_float();
  }
  return false;
}

JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue JsonValue::float64(double v) {
  auto n = JsonNumber::from_double(v);
  if (!n) return JsonValue();
  return number(*n);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  // The map's transparent comparator finds a string_view without building a std::string.
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

}  // namespace tolv
