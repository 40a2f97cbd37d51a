// The JSON reader: RFC 8259 text (or bytes) to tokens, document trees and
// typed values, with exact, positioned error texts.
//
// Two entry points share one behaviour: `JsonReader(text)` over text and
// `JsonReader::over_bytes(bytes)` over raw bytes. Both refuse strings that
// are not valid UTF-8 ("invalid UTF-8 in string"), so nothing ill-formed
// enters the engine through either.
//
// Error texts (`JsonError::message`); `JsonError::to_string()` appends
// " at line {line} column {column}" (both 1-based; the column counts bytes
// and points at the first byte of the offending token, or one past the end
// of the input when it ended early):
//   syntax      "expected value", "trailing characters", "expected `:`",
//               "expected `,` or `]`", "expected `,` or `}`",
//               "key must be a string", "unexpected end of input",
//               "invalid number", "number out of range", "invalid escape",
//               "invalid \u escape", "lone surrogate in \u escape",
//               "control character in string", "invalid UTF-8 in string",
//               "recursion limit exceeded"
//   data        "invalid type: {found}, expected {expectation}"
//               "invalid value: {found}, expected {expectation}"
//               "invalid length {count}, expected {expectation}"
//               "missing field `{}`", "duplicate field `{}`",
//               "unknown variant `{}`, expected {}"
// where {found} describes the value read: "integer `5`", "floating point
// `3.0`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
//
// Nesting: every array and object opens one level; reaching 128 open levels
// fails with "recursion limit exceeded".
//
// Not thread-safe (a cursor); the input must outlive the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/json/json_value.h"

namespace tolv {

struct JsonError {
  std::string message;
  size_t line = 1;
  size_t column = 1;

  // "{message} at line {line} column {column}".
  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

inline constexpr size_t kJsonMaxDepth = 128;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : data_(text) {}
  static JsonReader over_bytes(std::span<const uint8_t> bytes) {
    return JsonReader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // ---- whole documents -------------------------------------------------
  // One value of any kind as a document tree (integers beyond the 64-bit
  // ranges become doubles; object keys given twice keep the last value).
  JsonResult<JsonValue> read_value();
  // Succeeds when only white space remains; else "trailing characters".
  JsonResult<void> finish();

  // ---- tokens ----------------------------------------------------------
  // Skips white space (space, tab, line feed, carriage return) and returns
  // the next byte without consuming it; nullopt at the end of input.
  std::optional<char> peek();
  // Consumes `c` after white space or fails with `message`.
  JsonResult<void> expect(char c, std::string_view message);
  // Consumes `c` when it is next (after white space).
  bool consume(char c);
  JsonResult<std::string> read_string();

  // A number token as written: `text` is the token, `is_integer` when it has
  // neither fraction nor exponent.
  struct NumberToken {
    std::string_view text;
    bool is_integer = false;
    bool negative = false;
  };
  JsonResult<NumberToken> read_number_token();

  // ---- typed values: refuse other JSON types with "invalid type" -------
  // `what` names the expectation in errors ("u64", "i32", "f64", ...).
  JsonResult<bool> read_bool(std::string_view what = "a boolean");
  // A JSON integer within T's range (T: 8- to 64-bit, signed or not); a
  // fraction or exponent is "invalid type", an integer outside the range
  // "invalid value: integer `{}`, expected {what}".
  template <typename T>
  JsonResult<T> read_integer(std::string_view what);
  JsonResult<uint64_t> read_u64(std::string_view what = "u64") { return read_integer<uint64_t>(what); }
  JsonResult<int64_t> read_i64(std::string_view what = "i64") { return read_integer<int64_t>(what); }
  JsonResult<int32_t> read_i32(std::string_view what = "i32") { return read_integer<int32_t>(what); }
  // Any JSON number, integers included, as the nearest double.
  JsonResult<double> read_f64(std::string_view what = "f64");
  JsonResult<std::string> read_string_value(std::string_view what = "a string");
  JsonResult<void> read_null(std::string_view what = "unit");
  // Reads and discards one value of any kind (nesting limit applies).
  JsonResult<void> skip_value();

  // Arrays, element by element: after `begin_array`, call `next_element`
  // before each element; it returns false at the closing bracket.
  JsonResult<void> begin_array(std::string_view what = "a sequence");
  JsonResult<bool> next_element();
  // Objects: after `begin_object`, `next_key` returns the next key or
  // nullopt at the closing brace.
  JsonResult<void> begin_object(std::string_view what = "a map");
  JsonResult<std::optional<std::string>> next_key();

  // A record given either as an object (members in any order, unknown keys
  // skipped with their values, "duplicate field `{}`", then "missing field
  // `{}`" for the first absent field in declared order) or as an array of
  // exactly the field values in declared order ("invalid length {}, expected
  // struct {name} with {n} elements" when shorter, "trailing characters"
  // when longer). Any other JSON type: "invalid type: {}, expected struct
  // {name}". `read_field(i)` reads field i's value at the cursor. Bit i of
  // `optional_fields` lets field i be absent from the object form (the
  // caller keeps its default).
  JsonResult<void> read_record(std::string_view name, std::span<const std::string_view> fields,
                               const std::function<JsonResult<void>(size_t)>& read_field,
                               uint64_t optional_fields = 0);

  // ---- errors ----------------------------------------------------------
  // An error positioned at byte offset `at` (default: the cursor).
  JsonError error_at(size_t at, std::string message) const;
  JsonError error(std::string message) const { return error_at(pos_, std::move(message)); }
  // "invalid type: {description of the next value}, expected {what}";
  // consumes the offending value where that is needed to describe it.
  JsonError invalid_type(std::string_view what);
  // "invalid value: {found}, expected {what}" at byte offset `at`.
  JsonError invalid_value(size_t at, std::string_view found, std::string_view what) const;
  // "invalid value: integer `{digits}`, expected {what}" at byte offset `at`.
  JsonError integer_out_of_range(size_t at, std::string_view digits, std::string_view what) const;
  // "invalid length {count}, expected {what}" at the cursor.
  JsonError invalid_length(size_t count, std::string_view what) const;
  // "unknown variant `{found}`, expected {names}" at the cursor, the names
  // in backquotes: "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`,
  // `c`" for more; "unknown variant `{found}`, there are no variants" for
  // none.
  JsonError unknown_variant(std::string_view found, std::span<const std::string_view> names) const;

  size_t offset() const { return pos_; }
  // Moves the cursor back to an offset returned by `offset()` at the same
  // nesting level (to re-read a token for an error description).
  void rewind_to(size_t offset) { pos_ = offset; }
  size_t depth() const { return depth_; }

 private:
  JsonResult<void> enter();
  void leave() { --depth_; }
  void skip_ws();
  JsonResult<JsonValue> read_number_value();
  JsonResult<void> read_literal(std::string_view word);
  JsonResult<void> read_hex4(uint32_t* out);

  std::string_view data_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  // Per open level: whether the next element/key is the first one.
  std::array<bool, kJsonMaxDepth + 1> first_{};
};

// Whole-text helpers: one value, then only white space.
JsonResult<JsonValue> parse_json(std::string_view text);
JsonResult<JsonValue> parse_json_bytes(std::span<const uint8_t> bytes);

}  // namespace tolv
