#include "core/main/connection/query_text.h"

#include <array>

#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"

namespace tolv {

// The key of `text` is the text itself when it is ASCII without TAB, VT,
// FF or CR, with no space at the start and no two spaces in a row (quotes
// need no tracking then, as nothing changes inside or outside them).
bool is_own_cache_key(std::string_view text) {
  // Per byte: 0 kept as it is, 1 a space, 2 a byte that changes in the key
  // or may (TAB, VT, FF, CR, and anything outside ASCII).
  static constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> table{};
    for (size_t b = 0; b < table.size(); ++b) {
      if (b >= 0x80 || (b >= 0x09 && b <= 0x0D && b != '\n')) {
        table[b] = 2;
      } else if (b == ' ') {
        table[b] = 1;
      }
    }
    return table;
  }();
  uint8_t previous = 1;  // a space at the start changes the key
  for (const char c : text) {
    const uint8_t byte_class = kClass[static_cast<unsigned char>(c)];
    if (((byte_class >> 1) | (byte_class & previous)) != 0) return false;
    previous = byte_class;
  }
  return true;
}

std::string plan_cache_key(std::string_view text) {
  if (is_own_cache_key(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char quote = 0;        // the open quote character, 0 outside quotes
  bool in_space = true;  // the last thing written was a white-space run's space
  size_t pos = 0;
  while (pos < text.size()) {
    // ASCII bytes (most of any statement, all of a long list of numbers)
    // need neither the decoder nor the Unicode property look-up: the ASCII
    // White_Space characters are TAB, LF, VT, FF, CR and SPACE.
    if (const unsigned char byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      ++pos;
      if (quote != 0) {
        out.push_back(static_cast<char>(byte));
        if (byte == static_cast<unsigned char>(quote)) quote = 0;
      } else if (byte == '\'' || byte == '"' || byte == '`') {
        quote = static_cast<char>(byte);
        out.push_back(static_cast<char>(byte));
        in_space = false;
      } else if (byte == '\n' || byte == '\r') {
        out.push_back('\n');
        in_space = false;
      } else if (byte == ' ' || (byte >= 0x09 && byte <= 0x0C)) {
        if (!in_space) out.push_back(' ');
        in_space = true;
      } else {
        out.push_back(static_cast<char>(byte));
        in_space = false;
      }
      continue;
    }
    Utf8Step step = decode_utf8_step(text.substr(pos));
    std::string_view bytes = text.substr(pos, step.length);
    pos += step.length;
    if (quote != 0) {
      out.append(bytes);
      if (step.valid && step.code_point == static_cast<unsigned char>(quote)) quote = 0;
      continue;
    }
    const char32_t cp = step.valid ? step.code_point : kReplacementChar;
    if (cp == U'\'' || cp == U'"' || cp == U'`') {
      quote = static_cast<char>(cp);
      out.append(bytes);
      in_space = false;
    } else if (cp == U'\n' || cp == U'\r') {
      out.push_back('\n');
      in_space = false;
    } else if (step.valid && is_white_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(bytes);
      in_space = false;
    }
  }
  return out;
}

namespace {

// The text after `=` when `rest` is `name` followed (after white space) by
// "="; none otherwise.
std::optional<std::string_view> assigned_value(std::string_view rest, std::string_view name) {
  if (!rest.starts_with(name)) return std::nullopt;
  std::string_view after = trim_white_space(rest.substr(name.size()));
  if (after.empty() || after.front() != '=') return std::nullopt;
  return trim_white_space(after.substr(1));
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<std::expected<SetCommand, std::string>> parse_set_fast_path(std::string_view trimmed) {
  if (!trimmed.starts_with("SET")) return std::nullopt;
  std::string_view rest = trim_white_space(trimmed.substr(3));
  if (auto value = assigned_value(rest, "spill_threshold")) {
    if (auto bytes = parse_unsigned(*value)) return SetCommand{SetSpillThreshold{*bytes}};
    return std::unexpected(
        fmt::format("Invalid spill_threshold value '{}'. Expected a non-negative integer (bytes).", *value));
  }
  if (auto value = assigned_value(rest, "concurrent_writes")) {
    std::string lowered = to_lower_full(*value);
    if (lowered == "true" || lowered == "yes" || lowered == "1") return SetCommand{SetConcurrentWrites{true}};
    if (lowered == "false" || lowered == "no" || lowered == "0") return SetCommand{SetConcurrentWrites{false}};
    return std::unexpected(std::string("Invalid value for concurrent_writes. Use true or false."));
  }
  return std::nullopt;
}

}  // namespace tolv
