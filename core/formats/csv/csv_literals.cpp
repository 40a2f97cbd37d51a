/*
 * Reads the literal forms of blobs, lists, maps and structs without knowing element types, so
 * parts come out as strings or Null and no text is refused. Maps and structs share for_each_pair,
 * which cuts the text with split_nested_items and then each piece at its separator. Lists have a
 * simpler scan of their own, and blobs are decoded byte by byte. split_nested_items is also the
 * splitter for callers that do know the element types.
 */
#include "core/formats/csv/csv_literals.h"

#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {

// The -1 for a character that is no digit is what hex_byte tests to reject an escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte length of the UTF-8 character that starts with `lead` (1 for a byte
// that cannot start one; the text is valid UTF-8, so this is exact).
size_t char_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Two characters of exactly two bytes as an unsigned 8-bit hexadecimal
// number: two hexadecimal digits, or "+" and one digit.
int hex_byte(std::string_view two) {
  // The size is counted in bytes, so an escape cut short by the end of the text, or one holding a
  // multi-byte character, is rejected here. "4F" gives 4 * 16 + 15 = 79 and "+A" gives 10.
  if (two.size() != 2) return -1;
  if (two[0] == '+') return hex_digit(two[1]);
  const int high = hex_digit(two[0]);
  const int low = hex_digit(two[1]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

Value null_or_string(std::string_view piece) {
  return is_csv_null_word(piece) ? Value::null() : Value::string(std::string(piece));
}

// The text inside `open` ... `close`, or the whole text.
std::string_view strip_brackets(std::string_view text, char open, char close) {
  if (text.size() >= 2 && text.front() == open && text.back() == close) return text.substr(1, text.size() - 2);
  return text;
}

template <typename AddPair>
void for_each_pair(std::string_view text, char separator, AddPair add) {
  if (text == "{}") return;
  const std::string_view inner = strip_brackets(text, '{', '}');
  if (trim_csv_text(inner).empty()) return;
  for (std::string_view piece : split_nested_items(inner)) {
    // Empty pieces are skipped, so {a=1,,b=2} has two pairs.
    if (piece.empty()) continue;
    // Cuts at the first separator, quoted or not: a=b=c gives the key a and the value b=c. The
    // flag passed to add tells a missing separator from an empty value.
    const size_t at = piece.find(separator);
    if (at == std::string_view::npos) {
      add(piece, std::string_view(), false);
    } else {
      add(trim_csv_text(piece.substr(0, at)), trim_csv_text(piece.substr(at + 1)), true);
    }
  }
}

}  // namespace

Value parse_csv_blob(std::string_view text) {
  Blob bytes;
  bytes.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
      // Up to two more characters.
      size_t end = i + 2;
      for (int taken = 0; taken < 2 && end < text.size(); ++taken) {
        end += char_length(static_cast<unsigned char>(text[end]));
      }
      // A multi-byte lead near the end can push end past the text, so it is clamped before the
      // substr and the copy below.
      end = std::min(end, text.size());
      const int value = hex_byte(text.substr(i + 2, end - i - 2));
      if (value >= 0) {
        bytes.push_back(static_cast<uint8_t>(value));
      } else {
        bytes.insert(bytes.end(), text.begin() + static_cast<ptrdiff_t>(i), text.begin() + static_cast<ptrdiff_t>(end));
      }
      // A rejected escape is copied whole and the scan resumes after it, so the characters it took
      // cannot start another escape: \x\x41 stays as its eight characters minus none decoded.
      i = end;
      continue;
    }
    // Any other byte, a lone backslash included, stands for itself.
    bytes.push_back(static_cast<uint8_t>(text[i]));
    ++i;
  }
  return Value::blob(std::move(bytes));
}

// Only quotes protect a comma here, and the quote characters themselves are dropped: ["a,b", c]
// gives a,b and c. Brackets do not, so [[1,2],3] gives three items. The null test sees the text
// without quotes, so a quoted null is Null too.
Value parse_csv_list(std::string_view text) {
  const std::string_view inner = strip_brackets(text, '[', ']');
  ValueList items;
  if (trim_csv_text(inner).empty()) return Value::list(std::move(items));
  std::string piece;
  bool in_quotes = false;
  auto finish = [&] {
    items.push_back(null_or_string(trim_csv_text(piece)));
    piece.clear();
  };
  for (char c : inner) {
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ',' && !in_quotes) {
      finish();
    } else {
      piece.push_back(c);
    }
  }
  finish();
  return Value::list(std::move(items));
}

// The pieces are views into text, which must outlive them. A comma splits only outside quotes and
// with all three counts at zero, so a, [b, c], "d,e" gives three pieces. An unmatched closing
// bracket makes its count negative, which also stops splitting until it is balanced.
std::vector<std::string_view> split_nested_items(std::string_view text) {
  std::vector<std::string_view> pieces;
  bool in_quotes = false;
  int64_t parens = 0;
  int64_t brackets = 0;
  int64_t braces = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (in_quotes) continue;
    switch (c) {
      case '(': ++parens; break;
      case ')': --parens; break;
      case '[': ++brackets; break;
      case ']': --brackets; break;
      case '{': ++braces; break;
      case '}': --braces; break;
      case ',':
        if (parens == 0 && brackets == 0 && braces == 0) {
          pieces.push_back(trim_csv_text(text.substr(start, i - start)));
          start = i + 1;
        }
        break;
      default: break;
    }
  }
  pieces.push_back(trim_csv_text(text.substr(start)));
  return pieces;
}

Value parse_csv_map(std::string_view text) {
  ValueMap pairs;
  for_each_pair(text, '=', [&](std::string_view key, std::string_view value, bool has_value) {
    if (has_value) {
      pairs.emplace_back(null_or_string(key), null_or_string(value));
    } else {
      // A key without an equals sign is kept as a string even when it is the null word, while the
      // branch above turns such a key into Null.
      pairs.emplace_back(Value::string(std::string(key)), Value::null());
    }
  });
  return Value::map(std::move(pairs));
}

Value parse_csv_struct(std::string_view text) {
  ValueStruct fields;
  for_each_pair(text, ':', [&](std::string_view name, std::string_view value, bool has_value) {
    // Quotes are kept as part of the text, unlike in lists, and repeated names stay separate
    // fields.
    fields.emplace_back(std::string(name), has_value ? null_or_string(value) : Value::null());
  });
  return Value::struct_value(std::move(fields));
}

}  // namespace tolv
