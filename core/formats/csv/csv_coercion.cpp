/*
 * Turns one field's text into a Value, or into a failure that names the text, the type and the
 * reason. The LogicalType entry point reads scalars, and nested literals whose parts stay strings.
 * The ColumnType one starts coerce_part at depth 0, which calls coerce_item for the parts of
 * lists, maps, structs and unions and is called back for each part's own type; scalars then go to
 * the LogicalType form. Both trim and test for the null word first, so the scalar helpers see
 * neither padding nor null words.
 */
#include "core/formats/csv/csv_coercion.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/common/json/json_reader.h"
#include "core/common/text/unicode.h"
#include "core/formats/csv/csv_literals.h"
#include "core/formats/csv/csv_numbers.h"
#include "core/formats/csv/csv_temporal.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {

constexpr std::string_view kBoolReason = "expected true/false, 1/0, yes/no, or t/f";
constexpr std::string_view kTimestampReason = "expected YYYY-MM-DD HH:MM:SS[.ffffff] format";
constexpr std::string_view kIntervalReason =
    "expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 seconds')";

// Copies all three views into owned strings, because the text may be a view of a buffer that dies
// with the caller, such as the lower-cased word in coerce_bool or the unquoted item in
// coerce_item.
std::unexpected<CsvCoercionFailure> failure(std::string_view text, std::string_view type_name,
                                            std::string_view reason) {
  return std::unexpected(CsvCoercionFailure{std::string(text), std::string(type_name), std::string(reason)});
}

std::unexpected<CsvCoercionFailure> number_failure(std::string_view text, std::string_view type_name) {
  return failure(text, type_name, fmt::format("cannot parse '{}' as {}", text, type_name));
}

// T picks the parser and Make the kind of Value, so the two must agree. The name is passed
// separately because Serial shares the Int64 reader and reports INT64.
template <typename T, Value (*Make)(T)>
std::expected<Value, CsvCoercionFailure> coerce_integer(std::string_view text, std::string_view type_name) {
  const auto parsed = parse_csv_integer<T>(text);
  if (!parsed) return number_failure(text, type_name);
  return Make(*parsed);
}

std::expected<Value, CsvCoercionFailure> coerce_bool(std::string_view text) {
  // The words are short ASCII; only a longer or non-ASCII text needs the
  // full lower-casing, and then only to be matched and quoted.
  char small[5];
  std::string_view lower;
  std::string full;
  bool ascii = text.size() <= sizeof(small);
  for (size_t i = 0; ascii && i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
    small[i] = ascii_lower(text[i]);
  }
  if (ascii) {
    lower = std::string_view(small, text.size());
  } else {
    full = to_lower_full(text);
    lower = full;
  }
  if (lower == "1" || lower == "t" || lower == "true" || lower == "yes") return Value::boolean(true);
  if (lower == "0" || lower == "f" || lower == "false" || lower == "no") return Value::boolean(false);
  return failure(lower, "BOOL", kBoolReason);
}

// Parses to microseconds once, then scales to the type's unit. TimestampMs gets no name of its own
// here, so its failures say TIMESTAMP.
std::expected<Value, CsvCoercionFailure> coerce_timestamp(std::string_view text, LogicalType type) {
  std::string_view name = "TIMESTAMP";
  if (type == LogicalType::TimestampSec) name = "TIMESTAMP_SEC";
  if (type == LogicalType::TimestampNs) name = "TIMESTAMP_NS";
  if (type == LogicalType::TimestampTz) name = "TIMESTAMP_TZ";
  const auto micros = parse_csv_timestamp(text);
  if (!micros) return failure(text, name, kTimestampReason);
  switch (type) {
    // A time 1.5 seconds before the epoch, -1500000 microseconds, becomes -1 and not -2.
    case LogicalType::TimestampSec: return Value::timestamp_sec(*micros / 1'000'000);  // towards zero
    case LogicalType::TimestampNs: {
      int64_t nanos;
      // Nanoseconds in 64 bits reach only 9223372036854775 microseconds from the epoch, in the
      // year 2262. A time beyond that is refused with the same reason as a malformed text.
      if (__builtin_mul_overflow(*micros, int64_t{1000}, &nanos)) return failure(text, name, kTimestampReason);
      return Value::timestamp_ns(nanos);
    }
    case LogicalType::TimestampTz: return Value::timestamp_tz(*micros);
    default: return Value::timestamp(*micros);  // Timestamp and TimestampMs alike
  }
}


std::expected<Value, CsvCoercionFailure> coerce_uint128(std::string_view text) {
  UInt128 v = 0;
  size_t i = text.starts_with('+') ? 1 : 0;
  if (i == text.size()) return number_failure(text, "UINT128");
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return number_failure(text, "UINT128");
    const UInt128 next = v * 10 + static_cast<UInt128>(c - '0');
    // Unsigned arithmetic wraps silently, so the step is undone to detect it. Without a wrap the
    // division gives back v, as 12 * 10 + 7 = 127 and 127 / 10 = 12; after a wrap the quotient is
    // smaller than v.
    if (next / 10 != v) return number_failure(text, "UINT128");
    v = next;
  }
  return Value::uint128(v);
}

// "HH:MM:SS[.ffffff]" within one day, as microseconds since midnight.
std::expected<Value, CsvCoercionFailure> coerce_time(std::string_view text) {
  constexpr std::string_view kReason = "expected HH:MM:SS[.ffffff] format";
  auto digits = [](std::string_view t, int64_t& out) {
    if (t.empty() || t.size() > 2) return false;
    out = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  const size_t c1 = text.find(':');
  // A missing first colon carries npos over to c2, so one test covers a text with no colon or just
  // one. A third colon stays in the seconds or the fraction and fails the digit checks.
  const size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return failure(text, "TIME", kReason);
  std::string_view seconds = text.substr(c2 + 1);
  std::string_view fraction;
  if (const size_t dot = seconds.find('.'); dot != std::string_view::npos) {
    fraction = seconds.substr(dot + 1);
    seconds = seconds.substr(0, dot);
  }
  int64_t h = 0, m = 0, sec = 0;
  if (!digits(text.substr(0, c1), h) || !digits(text.substr(c1 + 1, c2 - c1 - 1), m) || !digits(seconds, sec) ||
      h > 23 || m > 59 || sec > 59 || fraction.size() > 6) {
    return failure(text, "TIME", kReason);
  }
  // Reads the fraction as if padded with zeros to six places: ".5" gives 500000, a missing
  // fraction 0. So "01:02:03.5" is 3723 seconds plus 500000 microseconds, or 3723500000.
  int64_t micros = 0;
  for (size_t i = 0; i < 6; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return failure(text, "TIME", kReason);
    micros = micros * 10 + (c - '0');
  }
  return Value::dtime(((h * 60 + m) * 60 + sec) * 1'000'000 + micros);
}

std::expected<Value, CsvCoercionFailure> coerce_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return failure(text, "JSON", "invalid JSON");
  return Value::json(std::move(*parsed));
}

// The position of `c` in `text` outside double quotes.
size_t find_outside_quotes(std::string_view text, char c) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled quote flips the flag twice and so leaves it right. In "a=b"=1 the position found
    // is that of the second equals sign.
    if (text[i] == '"') quoted = !quoted;
    else if (!quoted && text[i] == c) return i;
  }
  return std::string_view::npos;
}

// Brackets come off only as a pair; a text without them is kept whole, so 1,2 reads as the same
// list as [1,2].
std::string_view inside(std::string_view text, char open, char close) {
  if (text.size() >= 2 && text.front() == open && text.back() == close) return text.substr(1, text.size() - 2);
  return text;
}

// The items of a bracketed text; none for an empty one.
std::vector<std::string_view> items_of(std::string_view inner) {
  // split_nested_items returns one empty piece for an empty text, which would turn [] into a list
  // of one item.
  if (trim_csv_text(inner).empty()) return {};
  return split_nested_items(inner);
}

std::expected<Value, CsvCoercionFailure> coerce_part(std::string_view text, const ColumnType& type, size_t depth);

// One item of a nested text: a quoted item is its text, never Null. An
// element of a list, map or struct (`element`) that is a quoted byte string
// is its bytes; a union's member trial keeps the rule that refuses an empty
// quoted item.
std::expected<Value, CsvCoercionFailure> coerce_item(std::string_view item, const ColumnType& type, size_t depth,
                                                     bool element = true) {
  item = trim_csv_text(item);
  if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
    std::string unquoted;
    const std::string_view body = item.substr(1, item.size() - 2);
    // Drops the second quote of each doubled pair, so a""b becomes a"b; a lone inner quote is
    // kept.
    for (size_t i = 0; i < body.size(); ++i) {
      unquoted.push_back(body[i]);
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
    // These two take the text before any trimming or null test, so "" is an empty string and
    // "null" is the word itself.
    if (type.code == LogicalType::String || type.code == LogicalType::Uuid) return Value::string(std::move(unquoted));
    // A quoted byte string is its bytes too: empty, the null word or padded.
    if (element && type.code == LogicalType::Blob) return parse_csv_blob(unquoted);
    // coerce_part would take a blank text for Null, so it is refused first. In a union trial this
    // failure moves the text on to the next member.
    if (trim_csv_text(unquoted).empty()) return failure(item, scalar_type_text(type.code), "empty quoted item");
    return coerce_part(unquoted, type, depth);
  }
  return coerce_part(item, type, depth);
}

std::expected<Value, CsvCoercionFailure> coerce_part(std::string_view field, const ColumnType& type, size_t depth) {
  const std::string_view text = trim_csv_text(field);
  if (is_csv_null_word(text)) return Value::null();
  // Each nested part adds one to depth, so this bounds the recursion between coerce_part and
  // coerce_item.
  if (depth > kMaxColumnTypeDepth) return failure(text, column_type_text(type), "nested too deeply");
  switch (type.code) {
    case LogicalType::List: {
      // Without exactly one element type the list falls out of the switch to the untyped reader,
      // which gives its parts as strings. A map without two child types does the same.
      if (type.children.size() != 1) break;
      ValueList items;
      for (std::string_view item : items_of(inside(text, '[', ']'))) {
        auto value = coerce_item(item, type.children[0], depth + 1);
        // The first part that fails ends the whole field, and the failure passed up names that
        // part rather than the field.
        if (!value) return value;
        items.push_back(std::move(*value));
      }
      return Value::list(std::move(items));
    }
    case LogicalType::Map: {
      if (type.children.size() != 2) break;
      ValueMap pairs;
      for (std::string_view item : items_of(inside(text, '{', '}'))) {
        // With no equals sign, at is npos and substr(0, at) is the whole item, which becomes a key
        // with a Null value. Repeated keys stay separate pairs.
        const size_t at = find_outside_quotes(item, '=');
        auto key = coerce_item(item.substr(0, at), type.children[0], depth + 1);
        if (!key) return key;
        auto value = at == std::string_view::npos ? std::expected<Value, CsvCoercionFailure>(Value::null())
                                                  : coerce_item(item.substr(at + 1), type.children[1], depth + 1);
        if (!value) return value;
        pairs.emplace_back(std::move(*key), std::move(*value));
      }
      return Value::map(std::move(pairs));
    }
    case LogicalType::Struct: {
      ValueStruct fields;
      // Every field is laid out first, Null and in declared order, so the order in the text does
      // not matter: with fields a and b, {b: 2} gives a Null and b 2. The index f picks both the
      // slot and the child type, so names and children must run parallel.
      for (size_t f = 0; f < type.names.size(); ++f) fields.emplace_back(type.names[f], Value::null());
      for (std::string_view item : items_of(inside(text, '{', '}'))) {
        const size_t at = find_outside_quotes(item, ':');
        const std::string_view name = trim_csv_text(item.substr(0, at));
        size_t f = 0;
        while (f < type.names.size() && type.names[f] != name) ++f;
        if (f == type.names.size()) return failure(text, column_type_text(type), "unknown field");
        // A bare name must still be a declared field, but it leaves that field's value as it was.
        // A name given twice with values keeps the last one.
        if (at == std::string_view::npos) continue;
        auto value = coerce_item(item.substr(at + 1), type.children[f], depth + 1);
        if (!value) return value;
        fields[f].second = std::move(*value);
      }
      return Value::struct_value(std::move(fields));
    }
    case LogicalType::Union: {
      for (size_t m = 0; m < type.children.size() && m < type.names.size(); ++m) {
        // Declared order decides: a quoted "42" is the integer 42 when INT64 comes before STRING,
        // and a string the other way round. Passing false for element makes a Blob member refuse a
        // quoted blank instead of taking it as bytes.
        auto value = coerce_item(text, type.children[m], depth + 1, false);
        // A quoted null word reads as Null for a member such as Int64. That counts as not read, so
        // a later String member can still take it.
        if (value && !value->is_null()) return Value::union_value(type.names[m], std::move(*value));
      }
      return failure(text, column_type_text(type), "no member type reads the text");
    }
    default: break;
  }
  return coerce_csv_field(text, type.code);
}

}  // namespace

std::expected<Value, CsvCoercionFailure> coerce_csv_field(std::string_view text, const ColumnType& type) {
  return coerce_part(text, type, 0);
}

// Repeats the word lists of coerce_bool; a change to one must be made in the other, or the two
// would disagree on ASCII texts.
std::optional<bool> parse_csv_bool(std::string_view text) {
  // The words are at most five ASCII letters: a longer ASCII text is none
  // of them, and only a non-ASCII text needs the full lower-casing.
  bool ascii = true;
  for (size_t i = 0; ascii && i < text.size(); ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    if (text.size() > 5) return std::nullopt;
    char small[5];
    for (size_t i = 0; i < text.size(); ++i) small[i] = ascii_lower(text[i]);
    const std::string_view w(small, text.size());
    if (w == "1" || w == "t" || w == "true" || w == "yes") return true;
    if (w == "0" || w == "f" || w == "false" || w == "no") return false;
    return std::nullopt;
  }
  const auto value = coerce_bool(text);
  if (!value) return std::nullopt;
  return value->as_bool();
}

std::expected<Value, CsvCoercionFailure> coerce_csv_field(std::string_view field, LogicalType type) {
  const std::string_view text = trim_csv_text(field);
  if (is_csv_null_word(text)) return Value::null();
  switch (type) {
    case LogicalType::Bool: return coerce_bool(text);
    case LogicalType::Int64:
    case LogicalType::Serial: return coerce_integer<int64_t, Value::int64>(text, "INT64");
    case LogicalType::Int32: return coerce_integer<int32_t, Value::int32>(text, "INT32");
    case LogicalType::Int16: return coerce_integer<int16_t, Value::int16>(text, "INT16");
    case LogicalType::Int8: return coerce_integer<int8_t, Value::int8>(text, "INT8");
    case LogicalType::UInt64: return coerce_integer<uint64_t, Value::uint64>(text, "UINT64");
    case LogicalType::UInt32: return coerce_integer<uint32_t, Value::uint32>(text, "UINT32");
    case LogicalType::UInt16: return coerce_integer<uint16_t, Value::uint16>(text, "UINT16");
    case LogicalType::UInt8: return coerce_integer<uint8_t, Value::uint8>(text, "UINT8");
    case LogicalType::Double: {
      const auto v = parse_csv_double(text);
      if (!v) return number_failure(text, "DOUBLE");
      return Value::float64(*v);
    }
    case LogicalType::Float: {
      const auto v = parse_csv_float(text);
      if (!v) return number_failure(text, "FLOAT");
      return Value::float32(*v);
    }
    case LogicalType::Date: {
      const auto days = parse_csv_date(text);
      if (!days) return failure(text, "DATE", days.error());
      return Value::date(*days);
    }
    case LogicalType::Timestamp:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz: return coerce_timestamp(text, type);
    case LogicalType::Interval: {
      const auto interval = parse_csv_interval(text);
      if (!interval) return failure(text, "INTERVAL", kIntervalReason);
      return Value::interval(*interval);
    }
    case LogicalType::Blob: return parse_csv_blob(text);
    case LogicalType::UInt128: return coerce_uint128(text);
    case LogicalType::Time: return coerce_time(text);
    case LogicalType::Json: return coerce_json(text);
    // No element types are known here, so [1, 2] gives the strings 1 and 2; the ColumnType
    // overload reads them by type.
    case LogicalType::List: return parse_csv_list(text);
    case LogicalType::Map: return parse_csv_map(text);
    case LogicalType::Struct:
    case LogicalType::Node:
    case LogicalType::Rel: return parse_csv_struct(text);
    // Types without a case above, Uuid and Union among them, keep their trimmed text.
    default: return Value::string(std::string(text));
  }
}

}  // namespace tolv
