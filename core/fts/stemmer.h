// `stem_word`: the suffix stemmer of the full-text term pipeline. A fixed
// rule set that looks only at the end of the word: a plural step, an ending
// step (eed / ed / ing / ingly / edly) and one suffix replacement.
//
// Lengths are counted in bytes of the lower-cased UTF-8 text; a vowel is
// one of a, e, i, o, u (never y).
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

// Trims White_Space characters at both ends, lower-cases with the full
// Unicode mapping (final sigma included), then applies the rules. Never
// fails; a word shorter than 3 bytes after trimming and lower-casing comes
// back as it is then.
std::string stem_word(std::string_view word);

// The rules alone, in place, on a word that is already trimmed and
// lower-cased (a token of `tokenize_text` is).
void stem_lowered_word(std::string& word);

}  // namespace tolv
