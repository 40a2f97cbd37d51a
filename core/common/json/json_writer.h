// The JSON writer: a streaming writer that appends to a string, so callers
// choose the member order of every object (files with a documented layout),
// plus helpers that write a whole document tree (members in key order).
//
// Compact style: no white space at all. Pretty style: every member and
// element on its own line, indented by two spaces per level, "key": value
// with one space after the colon, an empty array or object as [] / {} on
// the line that holds it, no line feed after the last closing bracket.
//
// Numbers: integers in decimal; doubles in the binary64 JSON float form and
// floats in the binary32 form (float_format.h); a non-finite number is
// written as null. Strings: see append_json_string (json_text.h).
//
// Misuse (a value where a key is required, unbalanced ends) is a programming
// error and throws std::logic_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/json_value.h"

namespace tolv {

enum class JsonStyle : uint8_t { Compact, Pretty };

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::Compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; the member's value follows with one value call.
  void key(std::string_view k);

  void null_value();
  void bool_value(bool v);
  void uint_value(uint64_t v);
  void int_value(int64_t v);
  void double_value(double v);
  void float_value(float v);
  void number_value(const JsonNumber& n);
  void string_value(std::string_view s);
  // A whole tree, objects in key order.
  void value(const JsonValue& v);

 private:
  struct Level {
    bool is_object;
    bool empty = true;
  };
  void before_value();
  void newline_indent(size_t depth);
  void close(bool is_object, char bracket);

  std::string& out_;
  JsonStyle style_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The tree as JSON text.
void append_json(std::string& out, const JsonValue& v, JsonStyle style = JsonStyle::Compact);
std::string to_json_string(const JsonValue& v, JsonStyle style = JsonStyle::Compact);

}  // namespace tolv
