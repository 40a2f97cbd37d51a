/*
 * Brings a key to the form the map files it under, so that equal display texts meet on one side:
 * the text 42 and an Int32 of 42 both become the integer 42. Integer values skip the text; others
 * are written out and parsed as text keys are.
 */
#include "core/storage/table/keys/primary_key_map.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/common/text/display_text.h"

namespace tolv {

PrimaryKeyMap::PrimaryKeyMap(size_t integer_room, size_t text_room, size_t text_bytes)
    : integers_(integer_room), texts_(text_room, text_bytes) {}

std::optional<int64_t> PrimaryKeyMap::canonical_integer(std::string_view text) {
  // The longest signed 64-bit integer, -9223372036854775808, takes 20 characters.
  if (text.empty() || text.size() > 20) return std::nullopt;
  size_t digits = text[0] == '-' ? 1 : 0;
  // A lone minus sign would leave text[digits] past the end.
  if (digits == text.size()) return std::nullopt;
  // "0" is the only text of zero; no other integer starts with '0'.
  if (text[digits] == '0' && (text.size() > 1)) return std::nullopt;
  // Most texts that are no integer fail at their first character.
  if (text[digits] < '0' || text[digits] > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range (9223372036854775808) or with characters left over (12a), the key stays a text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PrimaryKeyMap::Key PrimaryKeyMap::key_of(const Value& value, std::string& scratch) {
  switch (value.kind()) {
    case ValueKind::Int64: return value.as_int64();
    case ValueKind::Int32: return int64_t{value.as_int32()};
    case ValueKind::Int16: return int64_t{value.as_int16()};
    case ValueKind::Int8: return int64_t{value.as_int8()};
    case ValueKind::UInt32: return int64_t{value.as_uint32()};
    case ValueKind::UInt16: return int64_t{value.as_uint16()};
    case ValueKind::UInt8: return int64_t{value.as_uint8()};
    case ValueKind::UInt64:
      if (value.as_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(value.as_uint64());
      }
      // Above the signed range the parse below overflows, so the key lands on the text side.
      break;
    default: break;
  }
  // Written into the scratch's own room: no new string per key.
  scratch.clear();
  append_display_string(scratch, value);
  // A text key views `scratch`: reusing that string invalidates it.
  return key_of_text(scratch);
}

std::string PrimaryKeyMap::text_of(const Key& key) {
  if (const auto* i = std::get_if<int64_t>(&key)) return fmt::format("{}", *i);
  return std::string(std::get<std::string_view>(key));
}

}  // namespace tolv
