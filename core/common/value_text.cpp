// Display and debug text of `Value` (declared in value.h).
#include "core/common/text/debug_text.h"
#include "core/common/text/display_text.h"
#include "core/common/text/decimal_text.h"
#include "core/common/text/float_format.h"
#include "core/common/int128.h"
#include "core/common/json/json_text.h"
#include "core/common/value.h"

namespace tolv {

namespace {


// Name(payload-debug)
template <typename F>
void tuple1(std::string& out, std::string_view name, F&& payload) {
  // The payload callback writes into the same `out`, between the parentheses, so nested values
  // build one string without temporaries.
  out += name;
  out += '(';
  payload(out);
  out += ')';
}

// Elements go through the `append_debug` overload for their type, so one template serves blobs,
// lists, maps and structs. An empty vector gives "[]".
template <typename T>
void debug_list(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator is written before every element except the first, so three elements get two
    // commas and none trails.
    if (i) out += ", ";
    append_debug(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string Value::to_display_string() const {
  // A string is returned directly, without building a second buffer; the text is the same one the
  // String case of `append_display_string` would add, unquoted.
  if (kind() == ValueKind::String) return as_string();
  std::string out;
  append_display_string(out, *this);
  return out;
}

// Appends to whatever `out` already holds and never clears it. The kind is checked before each
// accessor, so an accessor runs only for the kind it belongs to.
void append_display_string(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: out += "null"; return;
    case ValueKind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case ValueKind::Int64: append_decimal(out, value.as_int64()); return;
    case ValueKind::Int32: append_decimal(out, value.as_int32()); return;
    case ValueKind::Int16: append_decimal(out, value.as_int16()); return;
    case ValueKind::Int8: append_decimal(out, value.as_int8()); return;
    case ValueKind::UInt64: append_decimal(out, value.as_uint64()); return;
    case ValueKind::UInt32: append_decimal(out, value.as_uint32()); return;
    case ValueKind::UInt16: append_decimal(out, value.as_uint16()); return;
    case ValueKind::UInt8: append_decimal(out, value.as_uint8()); return;
    case ValueKind::Double: append_float_display(out, value.as_double()); return;
    case ValueKind::Float: append_float_display(out, value.as_float()); return;
    case ValueKind::String: out += value.as_string(); return;
    // Date and Timestamp call the payload's own `fmt_debug`, not the one of `Value`, so their
    // display text has no kind name or parentheses around it.
    case ValueKind::Date: value.as_date().fmt_debug(out); return;
    case ValueKind::Timestamp: value.as_timestamp().fmt_debug(out); return;
    // Every kind without a case above shows its debug form, name and parentheses included. That
    // covers 128-bit integers, nested values and also TimestampNs, TimestampMs, TimestampSec and
    // TimestampTz, which therefore look different from a plain Timestamp.
    default: value.fmt_debug(out); return;
  }
}

std::string Value::to_debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

// Writes the kind's name with the payload in parentheses, each lambda reading the payload through
// the accessor that matches its case. The switch has no default: a kind without a case would
// append nothing, here and in the display text that falls back to this method.
void Value::fmt_debug(std::string& out) const {
  std::string_view name = value_kind_name(kind());
  switch (kind()) {
    // Null carries no payload, so it is the one kind written without parentheses.
    case ValueKind::Null: out += "Null"; return;
    case ValueKind::Bool: tuple1(out, name, [&](std::string& o) { o += as_bool() ? "true" : "false"; }); return;
    case ValueKind::Int64: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_int64()); }); return;
    case ValueKind::Int32: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_int32()); }); return;
    case ValueKind::Int16: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_int16()); }); return;
    case ValueKind::Int8:
      tuple1(out, name, [&](std::string& o) { append_decimal(o, as_int8()); });
      return;
    case ValueKind::UInt64: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_uint64()); }); return;
    case ValueKind::UInt32: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_uint32()); }); return;
    case ValueKind::UInt16: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_uint16()); }); return;
    case ValueKind::UInt8:
      tuple1(out, name, [&](std::string& o) { append_decimal(o, as_uint8()); });
      return;
    case ValueKind::Int128: tuple1(out, name, [&](std::string& o) { append_int128(o, as_int128()); }); return;
    case ValueKind::UInt128: tuple1(out, name, [&](std::string& o) { append_uint128(o, as_uint128()); }); return;
    case ValueKind::DTime: tuple1(out, name, [&](std::string& o) { append_decimal(o, as_dtime()); }); return;
    case ValueKind::Double: tuple1(out, name, [&](std::string& o) { append_float_debug(o, as_double()); }); return;
    case ValueKind::Float: tuple1(out, name, [&](std::string& o) { append_float_debug(o, as_float()); }); return;
    case ValueKind::String:
      // Quoted here, unlike in the display text, so a string can be told from other payloads when
      // it sits inside a list or union.
      tuple1(out, name, [&](std::string& o) { append_debug_quoted(o, as_string()); });
      return;
    case ValueKind::Blob: tuple1(out, name, [&](std::string& o) { debug_list(o, as_blob()); }); return;
    case ValueKind::Date: tuple1(out, name, [&](std::string& o) { as_date().fmt_debug(o); }); return;
    // These four kinds share one accessor and one payload format; the name in front is what tells
    // their units apart.
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      tuple1(out, name, [&](std::string& o) { as_timestamp().fmt_debug(o); });
      return;
    case ValueKind::TimestampTz:
      tuple1(out, name, [&](std::string& o) { as_timestamp_tz().fmt_debug(o); });
      return;
    case ValueKind::Interval: tuple1(out, name, [&](std::string& o) { as_interval().fmt_debug(o); }); return;
    case ValueKind::InternalID:
      tuple1(out, name, [&](std::string& o) { as_internal_id().fmt_debug(o); });
      return;
    case ValueKind::Json: tuple1(out, name, [&](std::string& o) { append_json_debug(o, as_json()); }); return;
    case ValueKind::Union:
      // The payload is the member's quoted name, a comma and the member value's own debug text, so
      // unions nest by recursion. The `value` pointer is dereferenced unchecked and must not be
      // null.
      tuple1(out, name, [&](std::string& o) {
        append_debug_quoted(o, as_union().name);
        o += ", ";
        as_union().value->fmt_debug(o);
      });
      return;
    case ValueKind::List: tuple1(out, name, [&](std::string& o) { debug_list(o, as_list()); }); return;
    case ValueKind::Map: tuple1(out, name, [&](std::string& o) { debug_list(o, as_map()); }); return;
    case ValueKind::Struct: tuple1(out, name, [&](std::string& o) { debug_list(o, as_struct()); }); return;
  }
}

}  // namespace tolv
