// The full-text stop-word list: 107 entries compared by exact byte
// equality with stems (not with words as written). "after" is listed twice;
// membership is all that matters.
//
// Because the test is made on stems, "this", "does", "after" and "during"
// (stems thi, doe, aft, dur) are not dropped, while "being" (be) and
// "only" (on) are.
#pragma once

#include <array>
#include <string_view>

namespace tolv {

inline constexpr std::array<std::string_view, 107> kFtsStopWords{
    "a",       "an",    "the",   "and",     "or",      "but",   "in",    "on",     "at",    "to",
    "for",     "of",    "by",    "with",    "from",    "as",    "is",    "was",    "are",   "were",
    "be",      "been",  "being", "have",    "has",     "had",   "do",    "does",   "did",   "will",
    "would",   "can",   "could", "shall",   "should",  "may",   "might", "must",   "not",   "no",
    "nor",     "none",  "i",     "you",     "he",      "she",   "it",    "we",     "they",  "me",
    "him",     "her",   "us",    "them",    "my",      "your",  "his",   "its",    "our",   "their",
    "this",    "that",  "these", "those",   "what",    "which", "who",   "whom",   "whose", "when",
    "where",   "why",   "how",   "all",     "each",    "every", "both",  "few",    "more",  "most",
    "some",    "any",   "such",  "only",    "own",     "same",  "so",    "than",   "too",   "very",
    "just",    "about", "above", "after",   "again",   "against", "below", "between", "into", "through",
    "during",  "before", "after", "then",   "once",    "here",  "there",
};

// Whether `stem` equals an entry: compared by length and then byte by
// byte, stopping at the first equal entry (no hashing, no set).
bool is_fts_stop_word(std::string_view stem);

}  // namespace tolv
