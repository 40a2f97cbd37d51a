// Memoised rule calls: remembering an outcome, replaying it, and expanding
// the splices of remembered pairs into the final queue.
//
// Why a replay leaves the tracking state exactly as running the call again
// would.  A call's records all lie at start positions of rules inside it; a
// record behind the farthest position changes nothing, and the farthest
// position never shrinks during a parse, so a later call of the same rule at
// the same position starts with a farthest position F at least the one the
// first call started with.  Let M be the farthest position after the first
// call, if the call recorded anything there.  From the call's first record at
// M on, what the lists hold at M is decided by the call alone: cuts go back
// to lengths noted at entries inside the call, never below where the lists
// stood before that first record, and the "single more specific rule" test
// compares two such lengths.  So the call appends a fixed sequence of records
// at M: with F < M the lists become exactly that sequence (the first record at
// M empties them), with F == M it is appended, with F > M nothing changes.
// The sequence is stored as one item per list (a rule, or a group of its
// distinct rules when it is two records or more): no rule entered later notes
// a length inside it, so only its rules and whether it is a single record
// matter.
// A call that recorded nothing at the farthest position it found had all its
// records behind it, hence behind any later F: a replay changes nothing.
//
// Context matters only through the atomic mode (no separator, no records, no
// pairs) and the look-ahead mode (no pairs; inside a negative look-ahead
// successes are recorded instead of failures): both are part of the key.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "absl/container/inlined_vector.h"

#include "core/parser/parser_state.h"

namespace tolv::parser {

namespace {

constexpr std::size_t kMaxArena = std::numeric_limits<std::uint32_t>::max() - 1;
// merge_items() when a group no longer fits its 32-bit indices.
constexpr std::uint32_t kArenaFull = std::numeric_limits<std::uint32_t>::max() - 1;

}  // namespace

Recall ParserState::recall_remembered(MemoFrame& memo) {
  const std::uint32_t index = memo_index_.find(memo.key);
  if (index == MemoTable::kAbsent) return Recall::miss;
  const MemoEntry& entry = memo_[index];
  if (std::uint64_t{depth_} + entry.depth_need < kMaxRuleDepth) {
    replay(entry, index);
    return entry.ok ? Recall::matched : Recall::failed;
  }
  // Running the call again reaches the depth limit, which then stops the
  // parse; nothing is stored twice.
  memo.key = MemoTable::kNoKey;
  return Recall::miss;
}

void ParserState::replay(const MemoEntry& entry, std::uint32_t index) {
  const std::uint32_t reached = depth_ + entry.depth_need;
  if (reached > peak_) peak_ = reached;
  if (entry.farthest != MemoEntry::kNone && entry.farthest >= farthest_) {
    if (entry.farthest > farthest_) {
      farthest_ = entry.farthest;
      positives_.clear();
      negatives_.clear();
    }
    push_item(positives_, entry.positive);
    push_item(negatives_, entry.negative);
  }
  if (!entry.ok) return;
  pos_ = entry.end;
  if (entry.content_end != MemoEntry::kNone) content_end_ = entry.content_end;
  if (entry.token_count != 0) push_splice(entry.end, index);
}

bool ParserState::store(const MemoFrame& memo, const RuleFrame& frame, bool ok, std::uint32_t need) {
  if (!memo_taken_) take_spare_memo();
  MemoEntry entry{};
  entry.ok = ok;
  entry.depth_need = need;
  entry.end = pos_;
  // A match that kept no text leaves the caller's content end as it was;
  // one that kept text ends past its start, so past any caller's value.
  entry.content_end = ok && content_end_ != memo.content_end ? content_end_ : MemoEntry::kNone;
  entry.farthest = MemoEntry::kNone;
  entry.positive = MemoEntry::kNone;
  entry.negative = MemoEntry::kNone;
  std::size_t from_positive = 0;
  std::size_t from_negative = 0;
  bool recorded = farthest_ > memo.farthest;
  if (!recorded) {
    // Lists at an unchanged farthest position only grow past their lengths
    // at the call's start; anything else would break the replay argument.
    if (positives_.size() < memo.positives || negatives_.size() < memo.negatives) return ok;
    from_positive = memo.positives;
    from_negative = memo.negatives;
    recorded = positives_.size() > from_positive || negatives_.size() > from_negative;
  }
  if (recorded) {
    entry.farthest = farthest_;
    entry.positive = merge_items(positives_.data() + from_positive, positives_.size() - from_positive);
    entry.negative = merge_items(negatives_.data() + from_negative, negatives_.size() - from_negative);
    if (entry.positive == kArenaFull || entry.negative == kArenaFull) return ok;
    // The lists keep the merged items in place of the records they stand
    // for: every rule still running noted a length at or before
    // from_positive / from_negative, so no later cut or count can tell the
    // difference, and a caller's own merge then costs what it added itself.
    positives_.truncate(static_cast<std::uint32_t>(from_positive));
    negatives_.truncate(static_cast<std::uint32_t>(from_negative));
    push_item(positives_, entry.positive);
    push_item(negatives_, entry.negative);
  }
  if (memo_.size() >= kMaxArena) return ok;
  const auto index = static_cast<std::uint32_t>(memo_.size());
  if (ok && frame.make_pair && !splice_out(entry, frame.mark.tokens, index)) return ok;
  memo_.push_back(entry);
  memo_index_.insert(memo.key, index);
  return ok;
}

void ParserState::push_item(TrackList& list, std::uint32_t item) {
  // A rule is one item, a group two.
  if (item == MemoEntry::kNone) return;
  list.push(item);
  if (item >= kGroupBase) list.push(item);
}

std::uint32_t ParserState::merge_items(const std::uint32_t* items, std::size_t count) {
  if (count == 0) return MemoEntry::kNone;
  // One record, or one group, stays as it is.
  if (count == 1) return items[0];
  if (count == 2 && items[0] >= kGroupBase && items[0] == items[1]) return items[0];
  std::bitset<kGroupBase> seen;
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i] < kGroupBase) {
      seen.set(items[i]);
      continue;
    }
    const RecordGroup& group = groups_[items[i] - kGroupBase];
    for (std::uint32_t j = 0; j < group.count; ++j) seen.set(static_cast<std::size_t>(group_rules_[group.begin + j]));
  }
  if (groups_.size() >= kMaxArena - kGroupBase || group_rules_.size() + seen.count() > kMaxArena) return kArenaFull;
  const auto begin = static_cast<std::uint32_t>(group_rules_.size());
  for (std::size_t r = 0; r < kRuleCount; ++r) {
    if (seen.test(r)) group_rules_.push_back(static_cast<Rule>(r));
  }
  groups_.push_back(RecordGroup{begin, static_cast<std::uint32_t>(group_rules_.size() - begin)});
  return kGroupBase + static_cast<std::uint32_t>(groups_.size() - 1);
}

bool ParserState::splice_out(MemoEntry& entry, std::uint32_t begin, std::uint32_t index) {
  // The call's pairs are entries [begin, size): its own start entry, nested
  // pairs and splices, its own end entry.  Partners are stored relative to
  // begin, so in the arena as in the queue a start entry's partner lies after
  // it and an end entry's before it.
  const std::uint32_t count = tokens_.size - begin;
  if (memo_tokens_.size() + count > kMaxArena) return false;
  entry.tokens = static_cast<std::uint32_t>(memo_tokens_.size());
  entry.token_count = count;
  // One growth per call stored, not one per doubling of its pairs.
  if (memo_tokens_.capacity() < memo_tokens_.size() + count) {
    memo_tokens_.reserve(std::max(memo_tokens_.size() + count, 2 * memo_tokens_.capacity()));
  }
  // One block copy, then the partners made relative in place.
  const TokenEntry* from = tokens_.data.get() + begin;
  memo_tokens_.insert(memo_tokens_.end(), from, from + count);
  TokenEntry* stored = memo_tokens_.data() + entry.tokens;
  // No splice was ever written at or above `begin`: the pairs are plain
  // entries (the common case, a whole query stored once), and the loop has
  // no test to make.
  entry.flat = splice_high_ <= begin;
  if (entry.flat) {
    for (std::uint32_t i = 0; i < count; ++i) stored[i].partner -= begin;
    entry.expanded = count;
  } else {
    std::uint64_t expanded = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      TokenEntry& token = stored[i];
      if (token.partner == kSplice) {
        expanded += memo_[token.aux].expanded;
      } else {
        token.partner -= begin;
        ++expanded;
      }
    }
    entry.expanded = expanded;
  }
  tokens_.size = begin;
  push_splice(entry.end, index);
  return true;
}

bool ParserState::flatten_tokens() {
  if (memo_tokens_.empty()) return true;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < tokens_.size; ++i) {
    const TokenEntry& token = tokens_.data[i];
    total += token.partner == kSplice ? memo_[token.aux].expanded : 1;
  }
  if (total > kMaxTokens) {
    tokens_exhausted_ = true;
    aborted_ = true;
    return false;
  }
  // A queue of the usual size, so that the thread's next parse can take it
  // again (token_buffer, give_back).
  TokenBuffer out = token_buffer(std::max(static_cast<std::uint32_t>(total), tokens_.capacity));

  // Runs of entries still to copy: the queue, then the arena runs of the
  // splices met on the way (nested as deep as remembered calls nest).
  struct Run {
    const TokenEntry* entries;
    std::uint32_t next;
    std::uint32_t count;
  };
  absl::InlinedVector<Run, 16> runs;
  runs.push_back(Run{tokens_.data.get(), 0, tokens_.size});
  std::uint32_t written = 0;
  // Open start entries form a chain through their partner fields until their
  // end entry is written.
  std::uint32_t open = kSplice;
  TokenEntry* const to = out.data.get();
  while (!runs.empty()) {
    // The run's cursor is kept in locals while its entries are copied: the
    // writes to the output would otherwise make every step reload it.
    const Run run = runs.back();
    std::uint32_t at = run.next;
    const TokenEntry* splice = nullptr;
    for (; at < run.count; ++at) {
      const TokenEntry token = run.entries[at];
      if (token.partner == kSplice) {
        const MemoEntry& entry = memo_[token.aux];
        if (!entry.flat) {
          splice = &run.entries[at++];
          break;
        }
        // A remembered call without splices inside is one balanced block:
        // its partners, relative to its start, become absolute here.
        TokenEntry* placed = to + written;
        std::memcpy(placed, memo_tokens_.data() + entry.tokens, entry.token_count * sizeof(TokenEntry));
        for (std::uint32_t i = 0; i < entry.token_count; ++i) placed[i].partner += written;
        written += entry.token_count;
        continue;
      }
      if (token.partner > at) {
        to[written] = TokenEntry{open, token.pos, token.aux};
        open = written++;
      } else {
        const std::uint32_t start = open;
        open = to[start].partner;
        to[start].partner = written;
        to[written++] = TokenEntry{start, token.pos, token.aux};
      }
    }
    if (splice == nullptr) {
      runs.pop_back();
      continue;
    }
    runs.back().next = at;
    const MemoEntry& entry = memo_[splice->aux];
    runs.push_back(Run{memo_tokens_.data() + entry.tokens, 0, entry.token_count});
  }
  out.size = written;
  give_back(std::exchange(tokens_, std::move(out)));
  return true;
}

}  // namespace tolv::parser
