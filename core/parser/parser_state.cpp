#include "core/parser/parser_state.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>

#include "core/common/text/utf8.h"

namespace tolv::parser {

namespace {

// The memo storage of the thread's last parse that stored anything, emptied:
// allocating the table, the entry list and the pair arena anew for each such
// parse cost more than storing. Kept only while small; a parse takes it at
// its first store.
struct SpareMemo {
  MemoTable index;
  std::vector<MemoEntry> entries;
  std::vector<TokenEntry> tokens;
};
thread_local SpareMemo spare_memo;
constexpr std::size_t kKeptMemoSlots = 256;
constexpr std::size_t kKeptMemoEntries = 256;
constexpr std::size_t kKeptMemoTokens = 4096;

}  // namespace

ParserState::ParserState(std::string_view input, bool memoise, bool track_failures)
    : input_(input),
      size_(static_cast<std::uint32_t>(input.size())),
      memoise_(memoise),
      track_failures_(track_failures) {
  // A pair costs two entries; typical statements yield about one pair per
  // input byte, so this covers most parses without growing.
  // Uninitialised storage: only the entries written are ever touched, so a
  // generous size costs address space, not memory.
  tokens_ = token_buffer(static_cast<std::uint32_t>(std::min<std::size_t>(input.size() + 64, kMaxTokens)));
  if (track_failures) {
    positives_.reserve(16);
    negatives_.reserve(4);
  }
}

bool ParserState::literal_ci(const char* lower, std::uint32_t n) {
  if (n > size_ - pos_) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(input_[pos_ + i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  advance(n);
  return true;
}

bool ParserState::any() {
  const std::size_t n = utf8_char_length(input_, pos_);
  if (n == 0) return false;
  advance(static_cast<std::uint32_t>(n));
  return true;
}

void ParserState::skip_separator() { pos_ = separator_end(pos_); }

std::uint32_t ParserState::separator_end(std::uint32_t p) const {
  // WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*: both rules are silent, so a
  // direct scan is equivalent to running them.  A comment runs up to, not
  // including, the next line feed (the input is valid UTF-8, so no
  // character is split).
  for (;;) {
    while (p < size_) {
      const char c = input_[p];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++p;
    }
    if (size_ - p >= 2 && input_[p] == '/' && input_[p + 1] == '/') {
      p += 2;
      while (p < size_ && input_[p] != '\n') ++p;
      continue;
    }
    break;
  }
  return p;
}

Lookahead ParserState::begin_lookahead(bool negative) {
  const Lookahead saved = lookahead_;
  if (negative) {
    lookahead_ = saved == Lookahead::negative ? Lookahead::positive : Lookahead::negative;
  } else {
    lookahead_ = saved == Lookahead::negative ? Lookahead::negative : Lookahead::positive;
  }
  return saved;
}

bool ParserState::refuse_depth() {
  if (!aborted_) {
    aborted_ = true;
    depth_exceeded_ = true;
    depth_failure_pos_ = pos_;
  }
  return false;
}

bool ParserState::grow_tokens() {
  // Entry indices are 32-bit: a queue that would outgrow them abandons the
  // parse (the entry point reports the text as too long).
  if (tokens_.capacity >= kMaxTokens) {
    tokens_exhausted_ = true;
    aborted_ = true;
    return false;
  }
  const auto capacity = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{tokens_.capacity} * 2, kMaxTokens));
  auto data = std::make_unique_for_overwrite<TokenEntry[]>(capacity);
  std::copy_n(tokens_.data.get(), tokens_.size, data.get());
  tokens_.data = std::move(data);
  tokens_.capacity = capacity;
  return true;
}

void ParserState::take_spare_memo() {
  memo_taken_ = true;
  SpareMemo spare = std::exchange(spare_memo, SpareMemo{});
  memo_index_ = std::move(spare.index);
  memo_ = std::move(spare.entries);
  memo_tokens_ = std::move(spare.tokens);
}

ParserState::~ParserState() {
  give_back(std::move(tokens_));
  if (memo_taken_ && memo_index_.capacity() <= kKeptMemoSlots && memo_.capacity() <= kKeptMemoEntries &&
      memo_tokens_.capacity() <= kKeptMemoTokens) {
    memo_index_.clear();
    memo_.clear();
    memo_tokens_.clear();
    spare_memo = SpareMemo{std::move(memo_index_), std::move(memo_), std::move(memo_tokens_)};
  }
}

void ParserState::track(const RuleFrame& frame, bool ok) {
  // Called for a failure outside a negative look-ahead (a positive record)
  // or a success inside one (a negative record).
  const bool positive_record = !ok;
  if (aborted_) return;
  const std::uint32_t p = frame.mark.pos;
  if (p < farthest_) return;
  const std::uint32_t noted = frame.noted_positive + frame.noted_negative;
  const std::uint32_t current =
      p == farthest_ ? positives_.size() + negatives_.size() : 0;
  // A single, more specific rule that failed at p inside this one stands
  // for it.  (A group takes two items, so it never passes for one record.)
  if (current == noted + 1) return;
  if (p == farthest_) {
    // Lists never fall below what a rule still running noted: these only cut.
    positives_.truncate(frame.noted_positive);
    negatives_.truncate(frame.noted_negative);
  } else {
    positives_.clear();
    negatives_.clear();
    farthest_ = p;
  }
  (positive_record ? positives_ : negatives_).push(static_cast<std::uint32_t>(frame.rule));
}

std::vector<Rule> ParserState::distinct_rules(const TrackList& items) const {
  std::bitset<kGroupBase> seen;
  for (const std::uint32_t item : items) {
    if (item < kGroupBase) {
      seen.set(item);
      continue;
    }
    // A group's second item repeats its first; setting the bits twice is harmless.
    const RecordGroup& group = groups_[item - kGroupBase];
    for (std::uint32_t i = 0; i < group.count; ++i) seen.set(static_cast<std::size_t>(group_rules_[group.begin + i]));
  }
  std::vector<Rule> rules;
  for (std::size_t r = 0; r < kRuleCount; ++r) {
    if (seen.test(r)) rules.push_back(static_cast<Rule>(r));
  }
  return rules;
}

}  // namespace tolv::parser
