#include "src/statement/param_literal.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/common/int128.h"
#include "core/common/text/float_format.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {

namespace {

std::unexpected<std::string> no_literal(std::string_view type) {
  return std::unexpected(fmt::format("Cannot interpolate parameter of type {} into a Cypher literal", type));
}

std::expected<void, std::string> append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return std::unexpected(
        fmt::format("Cannot interpolate non-finite float {} into a Cypher literal", float_display(value)));
  }
  out += format_float_literal(value);
  return {};
}

void append_string_literal(std::string& out, std::string_view text) {
  out += '\'';
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
}

bool plain_key(std::string_view key) { return !key.empty() && quote_identifier(key) == key; }

template <class Entries, class KeyText>
std::expected<void, std::string> append_entries(std::string& out, const Entries& entries, KeyText&& key_text) {
  // A map literal keeps a backticked key with its backticks, and no key can
  // hold a backtick: keys other than plain names go in as string arguments
  // of struct_creation, which builds the same value with the keys exact.
  // A function call is null when any argument is, so a null value would
  // make the whole struct_creation null: with one, the entries go in as
  // {k: key, v: value} records of map_from_entries, whose one argument (a
  // list) is never null and whose fields keep a null value.
  bool all_plain = true;
  bool any_null = false;
  for (const auto& entry : entries) {
    all_plain = all_plain && plain_key(key_text(entry.first));
    any_null = any_null || entry.second.is_null();
  }
  if (!all_plain && any_null) {
    out += "map_from_entries([";
    bool first = true;
    for (const auto& [key, value] : entries) {
      if (!first) out += ", ";
      first = false;
      out += "{k: ";
      append_string_literal(out, key_text(key));
      out += ", v: ";
      if (auto ok = append_literal(out, value); !ok) return ok;
      out += '}';
    }
    out += "])";
    return {};
  }
  if (!all_plain) {
    out += "struct_creation(";
    bool first = true;
    for (const auto& [key, value] : entries) {
      if (!first) out += ", ";
      first = false;
      append_string_literal(out, key_text(key));
      out += ", ";
      if (auto ok = append_literal(out, value); !ok) return ok;
    }
    out += ')';
    return {};
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += quote_identifier(key_text(key));
    out += ": ";
    if (auto ok = append_literal(out, value); !ok) return ok;
  }
  out += '}';
  return {};
}

}  // namespace

std::string format_float_literal(double value) {
  std::string text = float_display(value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::expected<void, std::string> append_literal(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      out += "NULL";
      return {};
    case ValueKind::Bool:
      out += value.as_bool() ? "TRUE" : "FALSE";
      return {};
    case ValueKind::Int64:
      // The grammar reads "-" as negation of the digits after it, and
      // 9223372036854775808 is no Int64: the most negative value is
      // written as an expression of the same value.
      if (value.as_int64() == std::numeric_limits<int64_t>::min()) {
        out += "(-9223372036854775807 - 1)";
        return {};
      }
      fmt::format_to(std::back_inserter(out), "{}", value.as_int64());
      return {};
    case ValueKind::Int32:
      fmt::format_to(std::back_inserter(out), "{}", value.as_int32());
      return {};
    case ValueKind::Int16:
      fmt::format_to(std::back_inserter(out), "{}", value.as_int16());
      return {};
    case ValueKind::Int8:
      fmt::format_to(std::back_inserter(out), "{}", static_cast<int>(value.as_int8()));
      return {};
    case ValueKind::UInt64:
      fmt::format_to(std::back_inserter(out), "{}", value.as_uint64());
      return {};
    case ValueKind::UInt32:
      fmt::format_to(std::back_inserter(out), "{}", value.as_uint32());
      return {};
    case ValueKind::UInt16:
      fmt::format_to(std::back_inserter(out), "{}", value.as_uint16());
      return {};
    case ValueKind::UInt8:
      fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(value.as_uint8()));
      return {};
    case ValueKind::Int128:
      append_int128(out, value.as_int128());
      return {};
    case ValueKind::UInt128:
      append_uint128(out, value.as_uint128());
      return {};
    case ValueKind::Double:
      return append_double(out, value.as_double());
    case ValueKind::Float:
      return append_double(out, static_cast<double>(value.as_float()));
    case ValueKind::String:
      append_string_literal(out, value.as_string());
      return {};
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        if (auto ok = append_literal(out, element); !ok) return ok;
      }
      out += ']';
      return {};
    }
    case ValueKind::Map: {
      // Every key is checked before any entry is written.
      for (const auto& [key, unused] : value.as_map()) {
        if (key.kind() != ValueKind::String) {
          return std::unexpected(fmt::format("Cannot interpolate non-string map key: {}", key.to_debug_string()));
        }
      }
      return append_entries(out, value.as_map(), [](const Value& key) -> std::string_view { return key.as_string(); });
    }
    case ValueKind::Struct:
      return append_entries(out, value.as_struct(), [](const std::string& key) -> std::string_view { return key; });
    case ValueKind::Blob:
      return no_literal("blob");
    case ValueKind::Date:
      return no_literal("date");
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      return no_literal("timestamp");
    case ValueKind::Interval:
      return no_literal("interval");
    case ValueKind::InternalID:
      return no_literal("internal_id");
    case ValueKind::Json:
      return no_literal("json");
    case ValueKind::DTime:
      return no_literal("dtime");
    case ValueKind::Union:
      return no_literal("union");
  }
  return no_literal("unknown");
}

std::expected<std::string, std::string> format_literal(const Value& value) {
  std::string out;
  if (auto ok = append_literal(out, value); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace tolv::statement
