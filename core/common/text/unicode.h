// Unicode-aware text helpers on UTF-8, backed by ICU's character database.
// Inputs are expected to be valid UTF-8; an ill-formed byte is treated as
// one U+FFFD (never white space, counted as one character).
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv {

// The White_Space property (space, tab, line breaks, NBSP, U+2000..U+200A,
// U+3000, ...).
bool is_white_space(char32_t cp);

// Text without leading and/or trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Full (not simple) case mapping, locale-independent: "ß" upper-cases to
// "SS", "İ" lower-cases to "i̇".
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

// Number of Unicode scalar values (code points) in the text.
size_t char_count(std::string_view text);

// Printable: not a control, format, surrogate, private-use or unassigned
// character and not a line, paragraph or space separator other than U+0020.
bool is_printable(char32_t cp);
// The Grapheme_Extend property (combining marks and the like).
bool is_grapheme_extend(char32_t cp);

}  // namespace tolv
