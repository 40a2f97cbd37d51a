/*
 * Writes JSON into a string as the calls arrive, tracking a stack of open levels and a flag for a
 * key that awaits its value. Scalars and opening brackets first go through before_value, which
 * adds the comma and indent their position needs. Inside an object, key must precede each value. A
 * call out of order throws std::logic_error, leaving the text written so far in place. Whole trees
 * are written through the same calls, so both ways give the same layout.
 */
#include "core/common/json/json_writer.h"

#include <stdexcept>

#include "core/common/text/decimal_text.h"
#include "core/common/text/float_format.h"
#include "core/common/json/json_text.h"

namespace tolv {

void JsonWriter::newline_indent(size_t depth) {
  // Two spaces per level: depth 2 gives a line feed and four spaces.
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  // The key has already written the comma and indent for this member, so its value only clears the
  // flag and follows on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (top.is_object) throw std::logic_error("JSON writer: object member without a key");
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == JsonStyle::Pretty) newline_indent(levels_.size());
}

void JsonWriter::key(std::string_view k) {
  // The after_key_ test also refuses a second key while the first still lacks its value.
  if (levels_.empty() || !levels_.back().is_object || after_key_) {
    throw std::logic_error("JSON writer: key outside an object");
  }
  Level& top = levels_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  append_json_string(out_, k);
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  // Must run before the push: it places the new object within its parent. With the new level
  // already on top, the object would count as a member of itself and throw for want of a key.
  before_value();
  out_ += '{';
  levels_.push_back({true});
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false});
}

void JsonWriter::close(bool is_object, char bracket) {
  // Testing after_key_ keeps an object from closing right after a key, which would leave a member
  // without a value.
  if (levels_.empty() || levels_.back().is_object != is_object || after_key_) {
    throw std::logic_error("JSON writer: unbalanced end");
  }
  bool empty = levels_.back().empty;
  levels_.pop_back();
  // The level is already popped, so the bracket lines up with the line that opened it: closing the
  // second level indents by two spaces. An empty container stays on one line as {} or [].
  if (style_ == JsonStyle::Pretty && !empty) newline_indent(levels_.size());
  out_ += bracket;
}

void JsonWriter::end_object() { close(true, '}'); }
void JsonWriter::end_array() { close(false, ']'); }

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::uint_value(uint64_t v) {
  before_value();
  append_decimal(out_, v);
}

void JsonWriter::int_value(int64_t v) {
  before_value();
  append_decimal(out_, v);
}

void JsonWriter::double_value(double v) {
  before_value();
  append_float_json(out_, v);
}

void JsonWriter::float_value(float v) {
  before_value();
  append_float_json(out_, v);
}

void JsonWriter::number_value(const JsonNumber& n) {
  before_value();
  append_json_number(out_, n);
}

void JsonWriter::string_value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: null_value(); return;
    case JsonValue::Kind::Bool: bool_value(v.as_bool()); return;
    case JsonValue::Kind::Number: number_value(v.as_number()); return;
    case JsonValue::Kind::String: string_value(v.as_string()); return;
    case JsonValue::Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      return;
    case JsonValue::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

void append_json(std::string& out, const JsonValue& v, JsonStyle style) {
  // A fresh writer per call, so text already in the string gets no comma after it.
  JsonWriter w(out, style);
  w.value(v);
}

std::string to_json_string(const JsonValue& v, JsonStyle style) {
  std::string out;
  append_json(out, v, style);
  return out;
}

}  // namespace tolv
