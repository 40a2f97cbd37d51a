// The result of a successful parse: pairs (matched rules) over a flat token
// queue, read through light handles that never allocate.
//
// A pair is one matched occurrence of a rule that yields pairs: its rule, its
// span (byte offsets into the statement text) and its inner pairs in input
// order.  Two texts are offered:
//   text()          the whole span the rule matched.  A rule whose last
//                   element is optional or repeated and absent keeps the
//                   separator consumed before that element, so the span may
//                   end in white space or a comment ("UNION " for a UNION
//                   without ALL).
//   trimmed_text()  the span up to the end of the last text actually matched
//                   inside the rule: never ends in a separator.  This is the
//                   text a syntax-tree builder usually wants.
//
// Pair, PairRange and PairIterator hold pointers into the ParseTree's token
// queue and into the statement text: they stay valid while both live (moving
// the ParseTree keeps them valid).  Walking pairs never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/parser/rule.h"

namespace tolv::parser {

// One entry of the token queue, 12 bytes.  A start entry names the index of
// its end entry in `partner` and its rule in `aux`; an end entry names its
// start entry in `partner` and holds in `aux` the end of the pair's text
// without the trailing separator.
struct TokenEntry {
  std::uint32_t partner;
  std::uint32_t pos;  // start offset (start entry) or end offset (end entry)
  std::uint32_t aux;
};

// Storage of the token queue: entries [0, size) are in use; the rest of the
// capacity is left uninitialised.
struct TokenBuffer {
  std::unique_ptr<TokenEntry[]> data;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;
};

// A queue of at least `capacity` entries, empty: one of the two the last
// parses of this thread gave back when it is large enough, else a new one. Each
// statement's parse would otherwise allocate and free a block of a few
// KiB, a size the allocator serves only after sweeping its small-block
// lists.
TokenBuffer token_buffer(std::uint32_t capacity);
// Keeps `buffer` for the thread's next parse in place of the smaller kept
// one (a small one only; a larger one is freed).
void give_back(TokenBuffer buffer);

class Pair;

// Forward iteration over sibling pairs.
class PairIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Pair;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Pair;

  PairIterator() = default;
  PairIterator(const TokenEntry* tokens, const char* input, std::uint32_t index)
      : tokens_(tokens), input_(input), index_(index) {}

  Pair operator*() const;
  PairIterator& operator++() {
    index_ = tokens_[index_].partner + 1;
    return *this;
  }
  PairIterator operator++(int) {
    PairIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const PairIterator& other) const { return index_ == other.index_; }

 private:
  const TokenEntry* tokens_ = nullptr;
  const char* input_ = nullptr;
  std::uint32_t index_ = 0;
};

// The inner pairs of a pair (or the top-level pairs of a tree), walked
// forwards.  Also a cursor: next() hands out the pairs one at a time.
class PairRange {
 public:
  PairRange() = default;
  PairRange(const TokenEntry* tokens, const char* input, std::uint32_t begin, std::uint32_t end)
      : tokens_(tokens), input_(input), begin_(begin), end_(end) {}

  PairIterator begin() const { return {tokens_, input_, begin_}; }
  PairIterator end() const { return {tokens_, input_, end_}; }
  bool empty() const { return begin_ == end_; }
  std::size_t size() const;
  std::optional<Pair> front() const;
  // The next pair, consumed from the range; none when the range is empty.
  std::optional<Pair> next();
  // The first remaining pair of `rule`, consuming it and every pair before it.
  std::optional<Pair> next_of(Rule rule);

 private:
  const TokenEntry* tokens_ = nullptr;
  const char* input_ = nullptr;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
};

class Pair {
 public:
  Pair(const TokenEntry* tokens, const char* input, std::uint32_t start_index)
      : tokens_(tokens), input_(input), index_(start_index) {}

  Rule rule() const { return static_cast<Rule>(tokens_[index_].aux); }
  std::uint32_t start() const { return tokens_[index_].pos; }
  std::uint32_t end() const { return tokens_[tokens_[index_].partner].pos; }
  std::uint32_t trimmed_end() const { return tokens_[tokens_[index_].partner].aux; }
  std::string_view text() const { return {input_ + start(), end() - start()}; }
  std::string_view trimmed_text() const { return {input_ + start(), trimmed_end() - start()}; }

  PairRange children() const { return {tokens_, input_, index_ + 1, tokens_[index_].partner}; }
  std::size_t child_count() const { return children().size(); }
  std::optional<Pair> first_child() const { return children().front(); }
  std::optional<Pair> first_child(Rule rule) const { return children().next_of(rule); }
  // The child when there is exactly one, found without walking the children.
  std::optional<Pair> only_child() const;

 private:
  const TokenEntry* tokens_;
  const char* input_;
  std::uint32_t index_;
};

inline Pair PairIterator::operator*() const { return Pair(tokens_, input_, index_); }

// The builders walk pairs on every statement: these stay inline.
inline std::size_t PairRange::size() const {
  std::size_t n = 0;
  for (std::uint32_t i = begin_; i != end_; i = tokens_[i].partner + 1) ++n;
  return n;
}

inline std::optional<Pair> PairRange::front() const {
  if (empty()) return std::nullopt;
  return Pair(tokens_, input_, begin_);
}

inline std::optional<Pair> PairRange::next() {
  if (empty()) return std::nullopt;
  const Pair pair(tokens_, input_, begin_);
  begin_ = tokens_[begin_].partner + 1;
  return pair;
}

inline std::optional<Pair> PairRange::next_of(Rule rule) {
  while (!empty()) {
    const Pair pair(tokens_, input_, begin_);
    begin_ = tokens_[begin_].partner + 1;
    if (pair.rule() == rule) return pair;
  }
  return std::nullopt;
}

inline std::optional<Pair> Pair::only_child() const {
  const std::uint32_t first = index_ + 1;
  const std::uint32_t end = tokens_[index_].partner;
  if (first == end || tokens_[first].partner + 1 != end) return std::nullopt;
  return Pair(tokens_, input_, first);
}

// Owns the token queue of one successful parse.  The statement text is not
// copied: it must outlive the tree.
class ParseTree {
 public:
  ParseTree(TokenBuffer tokens, std::string_view input) : tokens_(std::move(tokens)), input_(input) {}
  ParseTree(ParseTree&&) noexcept = default;
  ParseTree& operator=(ParseTree&& other) noexcept {
    give_back(std::exchange(tokens_, std::move(other.tokens_)));
    input_ = other.input_;
    return *this;
  }
  ~ParseTree() { give_back(std::move(tokens_)); }

  // The pair of the start rule (`tolv_query`): children `statement`, `EOI`.
  Pair root() const { return Pair(tokens_.data.get(), input_.data(), 0); }
  std::string_view input() const { return input_; }
  std::size_t token_count() const { return tokens_.size; }

 private:
  TokenBuffer tokens_;
  std::string_view input_;
};

}  // namespace tolv::parser
