// The PEG runtime: the state of one parse and the matching primitives that
// the generated rule functions (grammar_rules.cpp) are made of.
//
// Contract of every primitive and of every rule function: on success the
// position may have moved forward; on failure the state (position, token
// queue) is exactly as before the call.  A ParserState serves one parse on
// one thread; parses on different states never interact.
//
// Pairs are recorded in a flat token queue: a rule that yields a pair pushes
// a start entry when it begins and an end entry when it succeeds; failure
// truncates the queue back to where the attempt began, so backtracking costs
// one size change.  Failure tracking keeps the farthest position reached and
// the rules expected (positive) or refused (negative) there.  The two lists
// hold items: a rule, or a group standing for a run of two or more records
// that a remembered call made (a group keeps its distinct rules only, so a
// list never grows with the number of times a call is replayed).  A group
// takes two equal items, so that list lengths still tell one record from
// more.
//
// Memoisation: the rules the generator marks (those an ordered choice may run
// again at the same position) remember their outcome per (rule, position,
// context) and replay it on a later call: the end position, the tracking
// records the call made, and its pairs.  A remembered call's pairs leave the
// queue for an arena and one splice entry stands for them, so a replay costs
// one entry; flatten_tokens() expands the splices into the final flat queue.
// Context is the atomic mode or the look-ahead mode; tracking replays exactly
// because a call's effect on the tracking state depends only on its own
// records at the farthest position it reached (see parser_memo.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/parser/memo_table.h"
#include "core/parser/parse_tree.h"
#include "core/parser/rule.h"
#include "core/parser/track_list.h"

namespace tolv::parser {

// What a rule yields and how its body runs.
//   normal: yields a pair (unless inside an atomic rule or a look-ahead);
//           separators run between its elements.
//   atomic: yields a pair the same way, but nothing inside it yields a pair,
//           is tracked, or runs the separator.
//   silent: yields no pair and is never tracked; in this grammar the silent
//           rules are the separator's own rules, whose bodies run atomically.
enum class RuleKind : std::uint8_t { normal, atomic, silent };

enum class Lookahead : std::uint8_t { none, positive, negative };

// A point to return to: position, end of the last matched text and the
// length of the token queue.
struct Mark {
  std::uint32_t pos;
  std::uint32_t content_end;
  std::uint32_t tokens;
};

// What the rule wrapper notes at entry and needs back at exit.
struct RuleFrame {
  Mark mark;
  std::uint32_t noted_positive;
  std::uint32_t noted_negative;
  Rule rule;
  bool make_pair;
  bool track;
  bool caller_atomic;
};

// What a memoised rule notes before it runs: the key it will be remembered
// under and the state needed to work out the call's effect afterwards.
struct MemoFrame {
  std::uint64_t key;
  std::uint32_t depth;
  std::uint32_t peak;
  std::uint32_t farthest;
  std::uint32_t positives;
  std::uint32_t negatives;
  std::uint32_t content_end;
};

enum class Recall : std::uint8_t { miss, matched, failed };

// The outcome of a shortcut that can also fail: `declined` leaves the state
// untouched and the rule runs as written.
enum class Shortcut : std::uint8_t { declined, matched, failed };

// A set of bytes: the bytes a rule's match can begin with.
struct ByteSet {
  std::uint64_t words[4];
  constexpr bool has(unsigned char byte) const { return ((words[byte >> 6] >> (byte & 63)) & 1u) != 0; }
};

// The remembered outcome of one call of a memoised rule.
struct MemoEntry {
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::uint32_t end;          // position after the match
  std::uint32_t content_end;  // kNone: the match kept no text
  std::uint32_t depth_need;   // deepest nesting reached below the call's own level
  std::uint32_t farthest;     // where its tracking records lie; kNone: none that count
  std::uint32_t positive;     // the item its records add to each list; kNone: none
  std::uint32_t negative;
  std::uint32_t tokens;       // its pairs in memo_tokens_ (token_count 0: none)
  std::uint32_t token_count;
  bool ok;
  bool flat;                  // its pairs hold no splice: they expand as one block
  std::uint64_t expanded;     // entries its pairs take once every splice is expanded
};

class ParserState {
 public:
  // Deepest nesting of rule calls before the parse stops with a "nested too
  // deeply" failure.  Every level of parentheses in an expression costs
  // eleven rule calls, so this allows about 450 levels.  Measured stack use
  // at the limit: under 600 KiB in an optimised build, under 2.5 MiB in a
  // sanitizer debug build; any thread with a default-size stack can parse.
  static constexpr std::uint32_t kMaxRuleDepth = 5000;

  // A call of a memoised rule is remembered only when rule calls inside it
  // nested at least this deep.  Work only doubles per level of nesting, and
  // one level of the memoised rule inside itself costs at least eleven rule
  // levels (the operator chain of an expression), so a shallower call holds
  // at most one level and running it again costs a constant factor; the
  // common statement (operands of a name, literal or short call) never pays
  // for storing its pairs.
  static constexpr std::uint32_t kMinRememberedDepth = 16;

  // `input` must be valid UTF-8 shorter than 2^32 - 1 bytes (the parse entry
  // checks both) and must outlive the state and every tree made from it.
  // `memoise` false gives the plain parse: no memoisation and no shortcut for
  // number lists (same results, exponential time on some inputs); it exists
  // to check the two against each other.  `track_failures` false keeps no
  // failure records: the parse matches and yields exactly the same pairs,
  // but a failed parse has no report (farthest() and the rule lists are
  // empty); the entry parses again with tracking to write the report.
  explicit ParserState(std::string_view input, bool memoise = true, bool track_failures = true);
  // Gives the token queue back for the thread's next parse unless taken.
  ~ParserState();
  ParserState(const ParserState&) = delete;
  ParserState& operator=(const ParserState&) = delete;

  std::uint32_t position() const { return pos_; }
  std::string_view input() const { return input_; }

  // ---- primitives --------------------------------------------------------
  // Literals are short keywords: a byte loop beats a library call.
  [[gnu::always_inline]] bool literal(const char* bytes, std::uint32_t n) {
    if (n > size_ - pos_) return false;
    const char* at = input_.data() + pos_;
    if (at[0] != bytes[0]) return false;
    for (std::uint32_t i = 1; i < n; ++i) {
      if (at[i] != bytes[i]) return false;
    }
    advance(n);
    return true;
  }
  // `lower` holds the literal with its ASCII letters in lower case.
  bool literal_ci(const char* lower, std::uint32_t n);
  [[gnu::always_inline]] bool range(unsigned char lo, unsigned char hi) {
    if (pos_ >= size_) return false;
    const auto c = static_cast<unsigned char>(input_[pos_]);
    if (c < lo || c > hi) return false;
    advance(1);
    return true;
  }
  // One byte of `set` (a choice of ranges and one-byte literals).
  [[gnu::always_inline]] bool byte_in(const ByteSet& set) {
    if (pos_ >= size_ || !set.has(static_cast<unsigned char>(input_[pos_]))) return false;
    advance(1);
    return true;
  }
  // Every byte of `set` from here on: a repetition of such a choice where no
  // separator runs between the repeats (an atomic body).
  [[gnu::always_inline]] void skip_bytes(const ByteSet& set) {
    std::uint32_t p = pos_;
    while (p < size_ && set.has(static_cast<unsigned char>(input_[p]))) ++p;
    if (p != pos_) advance(p - pos_);
  }
  // One UTF-8 character (1 to 4 bytes); fails only at the end of the input.
  bool any();
  bool at_end() const { return pos_ == size_; }
  // The implicit separator: white space and "//" comments, not in atomic mode.
  // Most calls stand before a byte that starts no separator: that test is
  // made here and the scan is called only for a separator.
  [[gnu::always_inline]] void skip() {
    if (atomic_ || pos_ == size_) return;
    const char c = input_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/') skip_separator();
  }

  Mark mark() const { return Mark{pos_, content_end_, tokens_.size}; }
  void reset(const Mark& m) {
    pos_ = m.pos;
    content_end_ = m.content_end;
    tokens_.size = m.tokens;
  }

  Lookahead begin_lookahead(bool negative);
  void end_lookahead(Lookahead saved) { lookahead_ = saved; }

  // ---- rule wrapper ------------------------------------------------------
  // enter() returns false when the rule must not run (the depth limit was
  // hit, now or earlier); the rule then fails without calling leave().
  // `may_be_deepest` false promises that the rule's body always enters
  // another rule before it ends, so this entry never sets the depth peak.
  template <bool may_be_deepest = true>
  [[gnu::always_inline]] bool enter(Rule rule, RuleKind kind, RuleFrame& frame) {
    if (depth_ >= kMaxRuleDepth || aborted_) return refuse_depth();
    if (may_be_deepest && depth_ > peak_) peak_ = depth_;
    ++depth_;
    frame.rule = rule;
    frame.caller_atomic = atomic_;
    frame.track = kind != RuleKind::silent && !atomic_;
    frame.make_pair = frame.track && lookahead_ == Lookahead::none;
    if (frame.track && track_failures_ && pos_ == farthest_) {
      frame.noted_positive = positives_.size();
      frame.noted_negative = negatives_.size();
    } else {
      frame.noted_positive = 0;
      frame.noted_negative = 0;
    }
    frame.mark = mark();
    if (frame.make_pair) push_token(TokenEntry{0, pos_, static_cast<std::uint32_t>(rule)});
    if (kind != RuleKind::normal) atomic_ = true;
    return true;
  }
  // Ends the rule with outcome `ok`: records its pair or discards it, tracks
  // the failure, and returns `ok`.
  [[gnu::always_inline]] bool leave(const RuleFrame& frame, bool ok) {
    atomic_ = frame.caller_atomic;
    --depth_;
    if (ok) {
      if (frame.make_pair) {
        const std::uint32_t start_index = frame.mark.tokens;
        const std::uint32_t trimmed = content_end_ > frame.mark.pos ? content_end_ : frame.mark.pos;
        tokens_.data[start_index].partner = tokens_.size;
        push_token(TokenEntry{start_index, pos_, trimmed});
      }
      // A success is recorded only inside a negative look-ahead.
      if (frame.track && track_failures_ && lookahead_ == Lookahead::negative) track(frame, true);
    } else {
      reset(frame.mark);
      if (frame.track && track_failures_ && lookahead_ != Lookahead::negative && frame.mark.pos >= farthest_) {
        track(frame, false);
      }
    }
    return ok;
  }

  // For a rule that fails on its first byte unless that byte is in `first`,
  // before it consumes anything (the generator gives these rules the set:
  // FirstSets in gen_rules.py): true when the rule would fail here, in a
  // parse that keeps no failure records, and running it would leave no
  // other trace than the depth peak. Its entries, and those of the rules its
  // body begins with, note the peak up to `peak` levels below the caller
  // (-1: none notes it), and nest `reach` levels below; the peak is noted as
  // they would, and the rule returns false without entering. Near the depth
  // limit, after an abandoned parse, or with a token queue too full for the
  // pairs those entries push the rule runs as usual.
  template <int peak, int reach>
  [[gnu::always_inline]] bool fails_before_entry(const ByteSet& first) {
    static_assert(reach >= 0 && peak <= reach);
    if (track_failures_ || aborted_ || depth_ + static_cast<std::uint32_t>(reach) >= kMaxRuleDepth ||
        tokens_.capacity - tokens_.size <= static_cast<std::uint32_t>(reach)) {
      return false;
    }
    if (pos_ < size_ && first.has(static_cast<unsigned char>(input_[pos_]))) return false;
    if constexpr (peak >= 0) {
      if (depth_ + static_cast<std::uint32_t>(peak) > peak_) peak_ = depth_ + static_cast<std::uint32_t>(peak);
    }
    return true;
  }

  // ---- memoised rules ----------------------------------------------------
  // A memoised rule calls recall() before enter().  `matched` / `failed`:
  // the remembered outcome has been replayed (position, pairs, tracking) and
  // the rule returns it without running.  `miss`: the rule runs as usual and
  // passes its outcome through remember(), which stores it.  A remembered
  // call that would now reach the depth limit is run again, so the limit
  // stops the parse exactly where it would without memoisation.
  [[gnu::always_inline]] Recall recall(Rule rule, MemoFrame& memo) {
    if (!memoise_ || aborted_) {
      memo.key = MemoTable::kNoKey;
      return Recall::miss;
    }
    // The key: position, rule, and the context (atomic, or the look-ahead mode).
    const std::uint64_t context = atomic_ ? 3u : static_cast<std::uint64_t>(lookahead_);
    memo.key = (std::uint64_t{pos_} << 32) | (std::uint64_t{static_cast<std::uint8_t>(rule)} << 2) | context;
    if (memo.key == unremembered_) {
      memo.key = MemoTable::kNoKey;
      return Recall::miss;
    }
    if (!memo_index_.empty()) {
      const Recall recalled = recall_remembered(memo);
      if (recalled != Recall::miss || memo.key == MemoTable::kNoKey) return recalled;
    }
    memo.depth = depth_;
    memo.peak = peak_;
    peak_ = depth_;
    memo.farthest = farthest_;
    memo.positives = positives_.size();
    memo.negatives = negatives_.size();
    memo.content_end = content_end_;
    return Recall::miss;
  }
  // `min_depth`: calls that nested less deep are not stored.
  template <std::uint32_t min_depth = kMinRememberedDepth>
  [[gnu::always_inline]] bool remember(const MemoFrame& memo, const RuleFrame& frame, bool ok) {
    if (memo.key == MemoTable::kNoKey) return ok;
    const std::uint32_t need = peak_ - memo.depth;
    if (memo.peak > peak_) peak_ = memo.peak;
    if (need < min_depth || aborted_) return ok;
    return store(memo, frame, ok, need);
  }

  // ---- list literals of numbers -----------------------------------------
  // Called by the list_literal rule right after it entered, at its "[":
  // when every item of the list is a plain number (an optional "-" or "+"
  // right before digits, then an integer or float literal) followed by "," or
  // "]", queues exactly the pairs the full rule chain yields for each item
  // (expression down to integer / float), moves past the "]" and returns
  // true.  Otherwise (another item, an empty list, a look-ahead or atomic
  // context, nesting near the depth limit, the plain parse) returns false
  // with the state untouched, and the rule runs as written.  The failures
  // the chain would track inside the list are skipped: they lie before the
  // "]", and a list that closes is always followed by an attempt farther on
  // (the property access after a primary), which supersedes them.
  bool number_list();
  // Called by the operator chain where it would run postfix_expr over an
  // operand: when the operand is a plain number (an integer or float literal
  // beginning with a digit) that no property access or subscript follows,
  // queues the four pairs postfix_expr yields for it (postfix_expr, primary,
  // literal, integer / float; postfix_expr also covers the separator after
  // the number), notes the depth peak the rules would note and returns true.
  // Otherwise (another operand, failure records, the plain parse, nesting
  // near the depth limit) returns false with the state untouched.
  bool number_operand();

  // ---- the operator chain -----------------------------------------------
  // Called by the or_expr rule right after it entered: in the first parse
  // (no failure records, memoisation on, neither atomic nor look-ahead, clear
  // of the depth limit) runs or_expr's body with the levels below it down to
  // unary_expr emulated (operator_chain.cpp): the same pairs, positions, rule
  // calls and depth peak as the rules as written, without a call per level.
  // `failed` restores the state as a failed body would; otherwise declines.
  Shortcut operator_chain();

  // ---- lambdas -----------------------------------------------------------
  // Called by the lambda_expr rule before it enters, once its first byte is
  // known to start a name: true when, in the first parse, no "->" follows
  // the name (and the separator after it), so the rule would fail with no
  // other trace than the depth peak its variable's entry notes; that peak is
  // noted and the rule fails without entering. Near the depth limit, with a
  // token queue too full for the pairs the attempt pushes, or in an atomic
  // or look-ahead context, false: the rule runs as usual.
  bool lambda_lacks_arrow();

  // ---- a lone query ------------------------------------------------------
  // Called by the statement rule right after it entered: in the first parse,
  // at a byte none of the alternatives before union_statement but that one
  // can start with, and with no "UNION" at or after the position, union_statement
  // can only fail after its query_statement, and the query_statement
  // alternative would then replay that call. Runs query_statement once, one
  // level deeper as inside union_statement, and does not remember it:
  // `matched` when it matched, else declined (the rule runs as written).
  Shortcut lone_query();

  // ---- results -----------------------------------------------------------
  bool depth_exceeded() const { return depth_exceeded_; }
  // The token queue reached its 32-bit limit; the parse was abandoned.
  bool tokens_exhausted() const { return tokens_exhausted_; }
  std::uint32_t depth_failure_position() const { return depth_failure_pos_; }
  std::uint32_t farthest() const { return farthest_; }
  // The rules of the positive (expected) and negative (unexpected) lists in
  // index order, each once.
  std::vector<Rule> expected_rules() const { return distinct_rules(positives_); }
  std::vector<Rule> unexpected_rules() const { return distinct_rules(negatives_); }
  // The pairs of a successful parse as one flat queue (splices expanded).
  // Fails (tokens_exhausted() turns true) when the queue would outgrow its
  // 32-bit indices.
  bool flatten_tokens();
  TokenBuffer take_tokens() { return std::move(tokens_); }

 private:
  // Token indices stay below this; a queue that would outgrow it abandons
  // the parse.
  static constexpr std::size_t kMaxTokens = 0xFFFFFFF0u;
  // `partner` of a splice entry: the pairs of the remembered call whose
  // MemoEntry index is in `aux` stand here.
  static constexpr std::uint32_t kSplice = 0xFFFFFFFFu;

  void advance(std::uint32_t n) {
    pos_ += n;
    content_end_ = pos_;
  }
  void skip_separator();
  // Where the separator that starts at `p` ends.
  std::uint32_t separator_end(std::uint32_t p) const;
  void track(const RuleFrame& frame, bool ok);
  bool refuse_depth();
  void push_token(const TokenEntry& entry) {
    if (tokens_.size == tokens_.capacity && !grow_tokens()) return;
    tokens_.data[tokens_.size++] = entry;
  }
  void push_splice(std::uint32_t end, std::uint32_t index) {
    if (tokens_.size >= splice_high_) splice_high_ = tokens_.size + 1;
    push_token(TokenEntry{kSplice, end, index});
  }
  bool grow_tokens();
  // Levels of the operator chain below or_expr (xor_expr .. unary_expr).
  static constexpr std::uint32_t kChainLevels = 7;
  // One operand of the chain: enters the levels from `top` (1..7, an index
  // into the chain's levels) down to unary_expr, runs postfix_expr and
  // leaves the levels again, each after the rest of its body; `base` is
  // or_expr's depth. False (state as before) when the operand fails.
  bool chain_operand(std::uint32_t base, int top);
  // The rest of level `level`'s body after its first operand.
  void chain_tail(std::uint32_t base, int level);
  // Whether the byte at the position is in `set` (false at the end).
  bool next_in(const ByteSet& set) const { return pos_ < size_ && set.has(static_cast<unsigned char>(input_[pos_])); }
  static constexpr std::uint32_t kGroupBase = 256;
  static_assert(kRuleCount <= kGroupBase);
  std::vector<Rule> distinct_rules(const TrackList& items) const;
  static void push_item(TrackList& list, std::uint32_t item);
  std::uint32_t merge_items(const std::uint32_t* items, std::size_t count);
  Recall recall_remembered(MemoFrame& memo);
  bool store(const MemoFrame& memo, const RuleFrame& frame, bool ok, std::uint32_t need);
  // Takes the thread's spare memo storage for this parse's first store.
  void take_spare_memo();
  void replay(const MemoEntry& entry, std::uint32_t index);
  bool splice_out(MemoEntry& entry, std::uint32_t begin, std::uint32_t index);

  std::string_view input_;
  std::uint32_t size_;
  std::uint32_t pos_ = 0;
  // End of the last text matched by a primitive: a pair's text without the
  // separator that trails it ends here.
  std::uint32_t content_end_ = 0;
  // Truncating the queue is one store to its size.
  TokenBuffer tokens_;
  Lookahead lookahead_ = Lookahead::none;
  bool atomic_ = false;
  std::uint32_t depth_ = 0;
  bool depth_exceeded_ = false;
  bool tokens_exhausted_ = false;
  // Set by either limit: every further rule call fails at once.
  bool aborted_ = false;
  std::uint32_t depth_failure_pos_ = 0;
  std::uint32_t farthest_ = 0;
  // Tracking items: a rule index, or kGroupBase + an index into groups_
  // (twice in a row).
  TrackList positives_;
  TrackList negatives_;
  // The deepest depth_ seen at an entry since the innermost memoised call
  // began: what that call needs below its own level.
  std::uint32_t peak_ = 0;
  bool memoise_;
  bool track_failures_;
  // Empty (no storage) until the first store takes the thread's spare.
  bool memo_taken_ = false;
  MemoTable memo_index_;
  // The one call lone_query() runs without remembering it (a memo key).
  std::uint64_t unremembered_ = MemoTable::kNoKey;
  std::vector<MemoEntry> memo_;
  // Groups of records (distinct rules in group_rules_), and remembered pairs.
  struct RecordGroup {
    std::uint32_t begin;
    std::uint32_t count;
  };
  std::vector<RecordGroup> groups_;
  std::vector<Rule> group_rules_;
  std::vector<TokenEntry> memo_tokens_;
  // One past the highest queue index a splice entry was ever written at: a
  // run of the queue that starts at or above it holds no splice.
  std::uint32_t splice_high_ = 0;
};

}  // namespace tolv::parser
