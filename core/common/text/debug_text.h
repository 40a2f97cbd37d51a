// The debug-text printer: the one record notation used in messages, plan
// text and value debug text.
//
//   integers           5, -3
//   bool               true / false
//   double / float     debug float notation (1.0, 1e16, NaN)
//   text               "quoted" with escapes (below)
//   std::optional      Some(x) / None
//   std::vector        [a, b]
//   std::pair          (a, b)
//   records            Name { field: value, other: value }   (DebugStruct)
//   tuple records      Name(a, b)                             (DebugTuple)
//   anything with a member `void fmt_debug(std::string&) const`
//
// Quoted text: a double quote, the text, a double quote. A double quote and
// a backslash get a backslash; tab, carriage return, line feed and NUL are
// written \t \r \n \0; any other non-printable character and any combining
// (Grapheme_Extend) character is written \u{hex} in lowercase without
// leading zeros. Single quotes and every other character stand as they are.
// Ill-formed UTF-8 is shown as U+FFFD per maximal invalid subpart.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/text/float_format.h"
#include "core/common/int128.h"

namespace tolv {

// Appends the quoted, escaped form of `text`.
void append_debug_quoted(std::string& out, std::string_view text);
void append_debug_int(std::string& out, int64_t v);
void append_debug_uint(std::string& out, uint64_t v);

template <typename T>
concept HasFmtDebug = requires(const T& v, std::string& out) { v.fmt_debug(out); };

template <typename T>
void append_debug(std::string& out, const T& v);

namespace debug_detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
}  // namespace debug_detail

template <typename T>
void append_debug(std::string& out, const T& v) {
  if constexpr (HasFmtDebug<T>) {
    v.fmt_debug(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Int128>) {
    append_int128(out, v);
  } else if constexpr (std::is_same_v<T, UInt128>) {
    append_uint128(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float_debug(out, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_debug_int(out, static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    append_debug_uint(out, static_cast<uint64_t>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_debug_quoted(out, std::string_view(v));
  } else if constexpr (debug_detail::IsOptional<T>::value) {
    if (v) {
      out += "Some(";
      append_debug(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (debug_detail::IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, e);
    }
    out += ']';
  } else if constexpr (debug_detail::IsPair<T>::value) {
    out += '(';
    append_debug(out, v.first);
    out += ", ";
    append_debug(out, v.second);
    out += ')';
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type");
  }
}

template <typename T>
std::string debug_string(const T& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

// A bare name, printed as is: an enum value in a record ("Add", "None").
struct DebugName {
  std::string_view name;
  void fmt_debug(std::string& out) const { out += name; }
};

// Name { a: 1, b: "x" }; a record without fields prints its name alone.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <typename T>
  DebugStruct& field(std::string_view name, const T& v) {
    begin(name);
    append_debug(out_, v);
    return *this;
  }
  // A field whose value text is written by `write(std::string&)`.
  template <typename F>
  DebugStruct& field_with(std::string_view name, F&& write) {
    begin(name);
    write(out_);
    return *this;
  }
  void finish() {
    if (has_fields_) out_ += " }";
  }

 private:
  void begin(std::string_view name) {
    out_ += has_fields_ ? ", " : " { ";
    has_fields_ = true;
    out_ += name;
    out_ += ": ";
  }
  std::string& out_;
  bool has_fields_ = false;
};

// Name(a, b); a tuple record without fields prints its name alone.
class DebugTuple {
 public:
  DebugTuple(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <typename T>
  DebugTuple& field(const T& v) {
    begin();
    append_debug(out_, v);
    return *this;
  }
  template <typename F>
  DebugTuple& field_with(F&& write) {
    begin();
    write(out_);
    return *this;
  }
  void finish() {
    if (has_fields_) out_ += ')';
  }

 private:
  void begin() {
    out_ += has_fields_ ? ", " : "(";
    has_fields_ = true;
  }
  std::string& out_;
  bool has_fields_ = false;
};

}  // namespace tolv
