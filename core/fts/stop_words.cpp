#include "core/fts/stop_words.h"

#include <cstddef>

namespace tolv {
namespace {

constexpr size_t kLongestStopWord = 7;

// The entries grouped by length, each group in stored order: the walk
// compares by length first, so it skips the entries of other lengths in
// one step instead of one at a time. Built at compile time.
struct ByLength {
  std::array<std::string_view, kFtsStopWords.size()> entries{};
  std::array<size_t, kLongestStopWord + 2> begin{};
};

constexpr ByLength group_by_length() {
  ByLength out;
  size_t next = 0;
  for (size_t length = 0; length <= kLongestStopWord; ++length) {
    out.begin[length] = next;
    for (std::string_view entry : kFtsStopWords) {
      if (entry.size() == length) out.entries[next++] = entry;
    }
  }
  out.begin[kLongestStopWord + 1] = next;
  return out;
}

constexpr ByLength kByLength = group_by_length();
static_assert(kByLength.begin[kLongestStopWord + 1] == kFtsStopWords.size(), "an entry longer than the longest");

}  // namespace

bool is_fts_stop_word(std::string_view stem) {
  if (stem.size() > kLongestStopWord) return false;
  for (size_t e = kByLength.begin[stem.size()]; e < kByLength.begin[stem.size() + 1]; ++e) {
    const std::string_view entry = kByLength.entries[e];
    // Short entries: a byte loop beats a memcmp call.
    size_t i = 0;
    while (i < entry.size() && entry[i] == stem[i]) ++i;
    if (i == entry.size()) return true;
  }
  return false;
}

}  // namespace tolv
