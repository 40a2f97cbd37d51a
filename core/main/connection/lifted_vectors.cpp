#include "core/main/connection/lifted_vectors.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "absl/container/inlined_vector.h"

#include "core/common/text/byte_masks.h"
#include "core/parser/lexical_scan.h"

namespace tolv {

namespace {

constexpr std::string_view kCallKeyword = "CALL";
constexpr std::string_view kScanName = "vector_similarity_scan";

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
bool is_blank_char(char c) { return parser::is_separator_byte(c); }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char w = word[i];
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
    if (c != w) return false;
  }
  return true;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank_char(text[at])) ++at;
  return at;
}

// One item of a number list at `at`: its value and end; none when the item
// is not a plain number as `lift_number_lists` describes it.
std::optional<std::pair<Value, std::size_t>> read_number(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  const bool negative = at < n && text[at] == '-';
  if (negative) ++at;
  const std::size_t digits = at;
  while (at < n && is_digit_char(text[at])) ++at;
  if (at == digits) return std::nullopt;
  if (at < n && text[at] == '.') {
    ++at;
    while (at < n && is_digit_char(text[at])) ++at;
    if (at < n && (text[at] == 'e' || text[at] == 'E')) {
      std::size_t q = at + 1;
      if (q < n && text[q] == '-') ++q;
      if (q < n && is_digit_char(text[q])) {
        while (q < n && is_digit_char(text[q])) ++q;
        at = q;
      }
    }
    double value = 0;
    const char* first = text.data() + digits;
    const char* last = text.data() + at;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || end != last) return std::nullopt;
    return std::pair{Value::float64(negative ? -value : value), at};
  }
  uint64_t value = 0;
  for (std::size_t i = digits; i < at; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  const auto signed_value = static_cast<int64_t>(value);
  return std::pair{Value::int64(negative ? -signed_value : signed_value), at};
}

// The list literal of plain numbers opening at `at` ("["): its value and
// the position after its "]"; none for any other list.
std::optional<std::pair<Value, std::size_t>> read_number_list(std::string_view text, std::size_t at) {
  std::size_t p = skip_blanks(text, at + 1);
  if (p < text.size() && text[p] == ']') return std::nullopt;
  ValueList items;
  for (;;) {
    auto item = read_number(text, p);
    if (!item) return std::nullopt;
    items.push_back(std::move(item->first));
    p = skip_blanks(text, item->second);
    if (p >= text.size()) return std::nullopt;
    if (text[p] == ']') return std::pair{Value::list(std::move(items)), p + 1};
    if (text[p] != ',') return std::nullopt;
    p = skip_blanks(text, p + 1);
  }
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit_char(c) || c == '_';
}

// Whether the word trimmed[begin, end) is one of the clauses that write.
bool is_write_word(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  if (n < 3 || n > 6) return false;
  for (std::string_view word : {"SET", "DELETE", "CREATE", "MERGE", "REMOVE"}) {
    if (word.size() == n && starts_with_ignoring_case(text, begin, word)) return true;
  }
  return false;
}

// The Int64 a digit run spells; none past Int64 or with a leading zero.
std::optional<int64_t> read_integer(std::string_view digits) {
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return static_cast<int64_t>(value);
}

// At a quote, a backtick or `//`: moves `i` past that string, name or
// comment as the engine's lexer finds it (`last` becomes the opening
// character unless it was a comment) and answers Past, or Unclosed for a
// region the text ends inside; elsewhere answers No.
enum class Region { No, Past, Unclosed };
Region skip_region(std::string_view text, std::size_t& i, char& last) {
  const char c = text[i];
  if (!(c == '\'' || c == '"' || c == '`' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/'))) {
    return Region::No;
  }
  const parser::RegionSpan span = parser::next_region(text, i);
  if (!span.closed) return Region::Unclosed;
  if (span.region != parser::Region::Comment) last = c;
  i = span.end;
  return Region::Past;
}

}  // namespace

namespace {

// Whether some write clause's word is written anywhere in `text`, inside
// other words, strings and comments too: without one, no word of the text
// writes. Each such word has an "E" as its second letter (CREATE: its
// third), so only the places around an "e" are compared: most texts are
// reads, and this is their whole cost of the lifting.
bool mentions_write_word(std::string_view text) {
  const auto word_at = [&](std::size_t e) {
    std::string_view word;
    switch (text[e - 1] | 0x20) {
      case 's': word = "SET"; break;
      case 'd': word = "DELETE"; break;
      case 'm': word = "MERGE"; break;
      case 'r':
        if (e >= 2 && starts_with_ignoring_case(text, e - 2, "CREATE")) return true;
        word = "REMOVE";
        break;
      default: return false;
    }
    return starts_with_ignoring_case(text, e - 1, word);
  };
  std::size_t e = 1;
  // Eight bytes at a time, stopping only at an "e" or "E" (ORing 0x20 into
  // every byte makes both "e").
  for (; e + 8 <= text.size(); e += 8) {
    for (std::uint64_t found = equal_bytes(load_word(text, e) | kEveryByte * 0x20, 'e'); found != 0;
         found &= found - 1) {
      if (word_at(e + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return true;
    }
  }
  for (; e < text.size(); ++e) {
    if ((text[e] | 0x20) == 'e' && word_at(e)) return true;
  }
  return false;
}

}  // namespace

std::optional<LiftedVectors> lift_write_integers(std::string_view trimmed) {
  if (!mentions_write_word(trimmed)) return std::nullopt;
  // The scan only notes where the integers stand: most texts are reads,
  // which give nothing back, so the lifted text and its values are made
  // once the text is known to write.
  struct Lift {
    std::size_t begin;
    std::size_t end;
    int64_t value;
  };
  absl::InlinedVector<Lift, 4> lifts;
  char last = ' ';  // the last character outside quotes, comments and blanks
  bool writes = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char c = trimmed[i];
    if (const Region region = skip_region(trimmed, i, last); region != Region::No) {
      if (region == Region::Unclosed) return std::nullopt;
      continue;
    }
    if (c == '$') return std::nullopt;
    if (!is_word_char(c)) {
      if (!is_blank_char(c)) last = c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < trimmed.size() && is_word_char(trimmed[end])) ++end;
    const bool lifts_here = is_digit_char(c) && (last == '=' || last == '<' || last == '>' || last == ':');
    const bool ends_here =
        end == trimmed.size() || (trimmed[end] != '.' && static_cast<unsigned char>(trimmed[end]) < 0x80);
    if (lifts_here && ends_here) {
      bool digits_only = true;
      for (std::size_t k = i; k < end; ++k) digits_only = digits_only && is_digit_char(trimmed[k]);
      if (digits_only) {
        if (const auto value = read_integer(trimmed.substr(i, end - i))) lifts.push_back(Lift{i, end, *value});
      }
    }
    writes = writes || is_write_word(trimmed, i, end);
    last = trimmed[end - 1];
    i = end;
  }
  if (!writes || lifts.empty()) return std::nullopt;
  auto values = std::make_shared<processor::EnclosingValues>();
  std::string text;
  std::size_t copied = 0;  // trimmed[copied, lift.begin) is still to be copied
  for (const Lift& lift : lifts) {
    std::string name = fmt::format("_n{}", values->size());
    text.append(trimmed.substr(copied, lift.begin - copied));
    text += '$';
    text += name;
    values->emplace(std::move(name), Value::int64(lift.value));
    copied = lift.end;
  }
  text.append(trimmed.substr(copied));
  const std::size_t placeholders = values->size();
  return LiftedVectors{std::move(text), std::move(values), placeholders};
}

std::optional<LiftedVectors> lift_number_lists(std::string_view trimmed) {
  if (!starts_with_ignoring_case(trimmed, 0, kCallKeyword)) return std::nullopt;
  std::size_t at = kCallKeyword.size();
  if (at >= trimmed.size() || !is_blank_char(trimmed[at])) return std::nullopt;
  at = skip_blanks(trimmed, at);
  if (!starts_with_ignoring_case(trimmed, at, kScanName)) return std::nullopt;
  at = skip_blanks(trimmed, at + kScanName.size());
  if (at >= trimmed.size() || trimmed[at] != '(') return std::nullopt;

  auto values = std::make_shared<processor::EnclosingValues>();
  std::string text;
  std::size_t copied = 0;  // trimmed[copied, at) is still to be copied
  char last = '(';         // the last character outside quotes, comments and blanks
  for (std::size_t i = at + 1; i < trimmed.size();) {
    const char c = trimmed[i];
    if (const Region region = skip_region(trimmed, i, last); region != Region::No) {
      if (region == Region::Unclosed) return std::nullopt;
    } else if (c == '$') {
      return std::nullopt;
    } else if (c == '[' && (last == '(' || last == ',')) {
      auto list = read_number_list(trimmed, i);
      if (!list) {
        last = c;
        ++i;
        continue;
      }
      std::string name = fmt::format("_v{}", values->size());
      text.append(trimmed.substr(copied, i - copied));
      text += '$';
      text += name;
      values->emplace(std::move(name), std::move(list->first));
      i = copied = list->second;
      last = ']';
    } else {
      if (!is_blank_char(c)) last = c;
      ++i;
    }
  }
  if (values->empty()) return std::nullopt;
  text.append(trimmed.substr(copied));
  const std::size_t placeholders = values->size();
  return LiftedVectors{std::move(text), std::move(values), placeholders};
}

}  // namespace tolv
