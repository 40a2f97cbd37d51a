#include "core/main/connection/query_text.h"

#include <fmt/format.h>

#include "core/common/text/byte_masks.h"
#include "core/common/text/unicode.h"
#include "core/parser/lexical_scan.h"

namespace tolv {

// Only TAB, CR and a space after a space or at the start change in the
// key, wherever they stand (inside a string they are kept, so the copy is
// merely not needed).
bool is_own_cache_key(std::string_view text) {
  bool after_space = true;  // a space at the start changes the key
  std::size_t i = 0;
  // Eight bytes at a time: their spaces, tabs and carriage returns as masks.
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t word = load_word(text, i);
    if ((equal_bytes(word, '\t') | equal_bytes(word, '\r')) != 0) return false;
    // A space right after a space: within the word, or at its start after
    // the last byte of the word before.
    const std::uint64_t spaces = equal_bytes(word, ' ');
    if ((spaces & (spaces << 8)) != 0 || (after_space && (spaces & 0x80) != 0)) return false;
    after_space = (spaces >> 63) != 0;
  }
  char previous = after_space ? ' ' : '\0';
  for (const char c : text.substr(i)) {
    // Most bytes are above the space: one test passes them.
    if (static_cast<unsigned char>(c) > ' ') {
      previous = c;
      continue;
    }
    if (c == '\t' || c == '\r' || (c == ' ' && previous == ' ')) return false;
    previous = c;
  }
  return true;
}

std::string plan_cache_key(std::string_view text) {
  if (is_own_cache_key(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool in_space = true;  // the last thing written was a blank run's space
  parser::for_each_region(text, [&](parser::Region region, std::size_t begin, std::size_t end) {
    if (region != parser::Region::Code) {
      // Strings, names and comments as written: a comment ends at a line
      // feed only, so even its carriage returns must stay.
      out.append(text.substr(begin, end - begin));
      in_space = false;
      return;
    }
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') {
        out.push_back('\n');
        in_space = false;
      } else if (c == ' ' || c == '\t') {
        if (!in_space) out.push_back(' ');
        in_space = true;
      } else {
        out.push_back(c);
        in_space = false;
      }
    }
  });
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
  // Read as the parser reads: a comment separates like white space.
  std::string code;
  if (trimmed.find("//") != std::string_view::npos) {
    code = parser::without_comment_regions(trimmed);
    trimmed = trim_white_space(code);
  }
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
