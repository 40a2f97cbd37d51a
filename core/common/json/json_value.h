// The generic JSON document tree shared by the JSON reader and writer, the
// Json kind of `Value` and every component that builds JSON documents.
//
// A number holds exactly one of: an unsigned 64-bit integer (non-negative
// integers), a signed 64-bit integer (negative integers only) or a finite
// binary64. An object keeps its members ordered by key, ascending byte-wise
// (unsigned byte comparison of the UTF-8 text), each key once; whatever
// order a document was read in, it is walked and written in key order.
// Writers that need a fixed member order (files with a documented layout)
// use the ordered-object writer of the JSON component instead of this tree.
//
// Values are plain data: copyable, movable, no shared state, safe to read
// from many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolv {

// One JSON number. Integers are normalised: a non-negative value is always
// stored as unsigned, a negative one as signed. Doubles are always finite.
class JsonNumber {
 public:
  enum class Kind : uint8_t { UInt, Int, Float };

  JsonNumber() : repr_(uint64_t{0}) {}
  static JsonNumber from_uint(uint64_t v) { return JsonNumber(Repr(v)); }
  // Non-negative values are stored as unsigned.
  static JsonNumber from_int(int64_t v);
  // Refuses NaN and the infinities (JSON has no text for them).
  static std::optional<JsonNumber> from_double(double v);

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  // Preconditions: the matching kind (std::bad_variant_access otherwise).
  uint64_t as_uint() const { return std::get<0>(repr_); }
  int64_t as_int() const { return std::get<1>(repr_); }
  double as_float() const { return std::get<2>(repr_); }

  // The value as a double (integers converted to the nearest binary64).
  double to_double() const;
  // The value as a signed/unsigned 64-bit integer when it is an integer
  // within range; floats never convert.
  std::optional<int64_t> to_int64() const;
  std::optional<uint64_t> to_uint64() const;

  // Same kind and same value: an integer never equals a float (1 vs 1.0);
  // floats compare as doubles (0.0 equals -0.0; NaN cannot occur).
  friend bool operator==(const JsonNumber& a, const JsonNumber& b);

 private:
  using Repr = std::variant<uint64_t, int64_t, double>;
  explicit JsonNumber(Repr r) : repr_(r) {}
  Repr repr_;
};

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// std::less<std::string> compares with char_traits<char>, which orders
// bytes as unsigned char: exactly byte-wise UTF-8 order.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  JsonValue() : repr_(std::monostate{}) {}
  // Out of line on purpose: inlined copies and moves of this recursive
  // variant trip g++ 12's -Wmaybe-uninitialized false positives in callers.
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();
  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b) { return make<1>(b); }
  static JsonValue number(JsonNumber n) { return make<2>(n); }
  static JsonValue uint(uint64_t v) { return number(JsonNumber::from_uint(v)); }
  static JsonValue integer(int64_t v) { return number(JsonNumber::from_int(v)); }
  // Non-finite doubles become null, as a JSON writer prints them.
  static JsonValue float64(double v);
  static JsonValue string(std::string s) { return make<3>(std::move(s)); }
  static JsonValue array(JsonArray a = {}) { return make<4>(std::move(a)); }
  static JsonValue object(JsonObject o = {}) { return make<5>(std::move(o)); }

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Preconditions: the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<1>(repr_); }
  const JsonNumber& as_number() const { return std::get<2>(repr_); }
  const std::string& as_string() const { return std::get<3>(repr_); }
  const JsonArray& as_array() const { return std::get<4>(repr_); }
  JsonArray& as_array() { return std::get<4>(repr_); }
  const JsonObject& as_object() const { return std::get<5>(repr_); }
  JsonObject& as_object() { return std::get<5>(repr_); }

  // Object member look-up; nullptr when absent or when this is no object.
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.repr_ == b.repr_; }

 private:
  using Repr = std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject>;
  template <size_t I, typename A>
  static JsonValue make(A&& a) {
    JsonValue v;
    v.repr_.template emplace<I>(std::forward<A>(a));
    return v;
  }
  Repr repr_;
};

}  // namespace tolv
