/*
 * Appends strings, numbers and whole document trees as text to a caller's string, keeping what it
 * already holds. The string escaper copies stretches that need no escape in one piece and writes
 * the escapes between them. The debug printer walks a tree recursively and shares the number
 * routine with the JSON form, but quotes strings and keys with the debug quoting, so its result is
 * not JSON.
 */
#include "core/common/json/json_text.h"

#include "core/common/text/debug_text.h"
#include "core/common/text/decimal_text.h"
#include "core/common/text/float_format.h"

namespace tolv {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied verbatim
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up pass the 0x20 test below; as negative chars they would
    // be taken for control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the pending run before its escape. For a"b the quote is at i = 1: "a" is copied, run
    // becomes 2, and the append after the loop adds "b".
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void append_json_number(std::string& out, const JsonNumber& n) {
  switch (n.kind()) {
    case JsonNumber::Kind::UInt: append_decimal(out, n.as_uint()); return;
    case JsonNumber::Kind::Int: append_decimal(out, n.as_int()); return;
    case JsonNumber::Kind::Float: append_float_json(out, n.as_float()); return;
  }
}

void append_json_debug(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "Null"; return;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case JsonValue::Kind::Number:
      out += "Number(";
      append_json_number(out, v.as_number());
      out += ')';
      return;
    case JsonValue::Kind::String:
      out += "String(";
      append_debug_quoted(out, v.as_string());
      out += ')';
      return;
    case JsonValue::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_json_debug(out, e);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, k);
        out += ": ";
        append_json_debug(out, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace tolv
