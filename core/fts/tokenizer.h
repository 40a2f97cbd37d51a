// `tokenize_text`: the first step of the full-text term pipeline. A token is
// a run of ASCII letters and digits, optionally followed by one ASCII
// apostrophe and a run of ASCII letters; every other character (non-ASCII
// letters, the typographic apostrophe U+2019, '_', white space) separates
// tokens.
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// The token pattern as a regular expression, exactly these 28 bytes (both
// characters inside the first bracket are the ASCII apostrophe): the
// contract the scanner implements.
inline constexpr std::string_view kTokenPattern = "[a-zA-Z0-9]+([''][a-zA-Z]+)?";

// Every non-overlapping match of the pattern, left to right (leftmost
// first, greedy), each lower-cased. Empty when the text has no match.
std::vector<std::string> tokenize_text(std::string_view text);

// The same matches as views into `text`, as written (not lower-cased),
// appended to `out`; for callers that lower-case into a buffer of their own.
void find_token_spans(std::string_view text, std::vector<std::string_view>& out);

}  // namespace tolv
