// The runtime's shortcut for the operator chain in the first parse: the
// levels from `xor_expr` down to `unary_expr` run as one loop over an
// operand instead of one rule call each.
//
// Every operand of an expression climbs the seven levels below `or_expr`,
// and most hold no operator, so most of an expression's rule calls used to
// be levels that only pass their one operand up. Here an operand opens the
// levels it enters (their start entries), the rules the levels call (the
// operator keywords, NOT, the comparison suffixes, postfix_expr) run as the
// generated code runs them, at the same depth and in the same order, and the
// levels close innermost first. So the pairs, the position, the content end,
// the depth of every rule call and the depth peak are exactly those of the
// rules as written; the first parse keeps no failure records, so there is
// nothing else a level could change. A binary level's right operand opens
// the levels below it the same way (one recursion per operator, not per
// level).
//
// The levels' bodies are copied from query.grammar:
//   or_expr              xor_expr ~ (or_kw ~ xor_expr)*
//   xor_expr             and_expr ~ (xor_kw ~ and_expr)*
//   and_expr             not_expr ~ (and_kw ~ not_expr)*
//   not_expr             not_kw? ~ comparison_expr
//   comparison_expr      additive_expr ~ (<suffix rules> / (comparison_op ~ additive_expr))?
//   additive_expr        multiplicative_expr ~ (add_op ~ multiplicative_expr)*
//   multiplicative_expr  unary_expr ~ (mul_op ~ unary_expr)*
//   unary_expr           ("-" / "+")? ~ postfix_expr
// A change to one of them must be made here too;
// tests/cpp/parser/statement_files_test.cpp compares this parse's pairs with
// the plain parse's for every statement of the statement files.
#include <array>
#include <initializer_list>

#include "core/parser/grammar_rules.h"
#include "core/parser/parser_state.h"

namespace tolv::parser {

namespace {

// The levels by index: level k's body runs k levels below or_expr's body.
constexpr std::array<Rule, 8> kLevels = {Rule::or_expr,         Rule::xor_expr,      Rule::and_expr,
                                         Rule::not_expr,        Rule::comparison_expr, Rule::additive_expr,
                                         Rule::multiplicative_expr, Rule::unary_expr};
constexpr int kXor = 1;
constexpr int kNot = 3;
constexpr int kComparison = 4;
constexpr int kAdditive = 5;
constexpr int kUnary = 7;

// The sign of unary_expr.
constexpr ByteSet kSign = ByteSet{{(std::uint64_t{1} << '-') | (std::uint64_t{1} << '+'), 0, 0, 0}};

constexpr ByteSet unite(std::initializer_list<ByteSet> sets) {
  ByteSet out{{0, 0, 0, 0}};
  for (const ByteSet& set : sets) {
    for (int i = 0; i < 4; ++i) out.words[i] |= set.words[i];
  }
  return out;
}

// The bytes the rules a level tries after its first operand can begin with
// (by level index; none for not_expr and unary_expr). On any other byte each
// of those rules would fail before it enters, noting a depth peak no deeper
// than the one unary_expr's entry already noted, so none is called.
constexpr std::array<ByteSet, 8> kTailFirst = {
    rules::first::or_kw,
    rules::first::xor_kw,
    rules::first::and_kw,
    ByteSet{{0, 0, 0, 0}},
    unite({rules::first::is_check_op, rules::first::not_in_op, rules::first::in_op,
           rules::first::not_starts_with_op, rules::first::starts_with_op, rules::first::not_ends_with_op,
           rules::first::ends_with_op, rules::first::not_contains_op, rules::first::contains_op,
           rules::first::like_op, rules::first::between_op, rules::first::comparison_op}),
    rules::first::add_op,
    rules::first::mul_op,
    ByteSet{{0, 0, 0, 0}}};

// The operator of a binary level (or, xor, and, additive, multiplicative).
bool match_operator(ParserState& s, int level) {
  switch (level) {
    case 0: return rules::match_or_kw(s);
    case 1: return rules::match_xor_kw(s);
    case 2: return rules::match_and_kw(s);
    case 5: return rules::match_add_op(s);
    default: return rules::match_mul_op(s);
  }
}

// The comparison suffixes, in the grammar's order.
bool match_suffix(ParserState& s) {
  return rules::match_is_check_op(s) || rules::match_not_in_op(s) || rules::match_in_op(s) ||
         rules::match_not_starts_with_op(s) || rules::match_starts_with_op(s) ||
         rules::match_not_ends_with_op(s) || rules::match_ends_with_op(s) || rules::match_not_contains_op(s) ||
         rules::match_contains_op(s) || rules::match_like_op(s) || rules::match_between_op(s);
}

}  // namespace

Shortcut ParserState::operator_chain() {
  if (track_failures_ || !memoise_ || atomic_ || lookahead_ != Lookahead::none || aborted_) {
    return Shortcut::declined;
  }
  // The emulated levels stay clear of the depth limit; the rules they call
  // check it themselves.
  if (depth_ + kChainLevels + 1 >= kMaxRuleDepth) return Shortcut::declined;
  const std::uint32_t base = depth_;
  if (!chain_operand(base, kXor)) return Shortcut::failed;
  chain_tail(base, 0);
  return Shortcut::matched;
}

bool ParserState::chain_operand(std::uint32_t base, int top) {
  const Mark before = mark();
  std::array<std::uint32_t, kLevels.size()> starts{};
  std::array<std::uint32_t, kLevels.size()> begins{};
  // Entering level k: depth_ is base + k - 1 and becomes base + k.
  for (int k = top; k <= kUnary; ++k) {
    // unary_expr is the one level whose entry notes the depth peak.
    if (k == kUnary && depth_ > peak_) peak_ = depth_;
    ++depth_;
    starts[k] = tokens_.size;
    begins[k] = pos_;
    push_token(TokenEntry{0, pos_, static_cast<std::uint32_t>(kLevels[k])});
    if (k == kNot) {
      if (next_in(rules::first::not_kw)) rules::match_not_kw(*this);
      skip();
    } else if (k == kUnary) {
      byte_in(kSign);
      skip();
    }
  }
  if (!number_operand() && !rules::match_postfix_expr(*this)) {
    depth_ = base + static_cast<std::uint32_t>(top) - 1;
    reset(before);
    return false;
  }
  // Innermost first: each level finishes its body, then leaves.
  for (int k = kUnary; k >= top; --k) {
    chain_tail(base, k);
    --depth_;
    const std::uint32_t trimmed = content_end_ > begins[k] ? content_end_ : begins[k];
    if (starts[k] < tokens_.size) tokens_.data[starts[k]].partner = tokens_.size;
    push_token(TokenEntry{starts[k], pos_, trimmed});
  }
  return true;
}

void ParserState::chain_tail(std::uint32_t base, int level) {
  if (level == kNot || level == kUnary) return;  // their operand ends their body
  skip();
  if (!next_in(kTailFirst[level])) return;
  if (level == kComparison) {
    if (match_suffix(*this)) return;
    const Mark m = mark();
    bool ok = rules::match_comparison_op(*this);
    if (ok) {
      skip();
      ok = chain_operand(base, kAdditive);
    }
    if (!ok) reset(m);
    return;
  }
  // (operator ~ operand)*: a failed repetition leaves the state as it was
  // before its separator.
  for (bool first = true;; first = false) {
    const Mark m = mark();
    if (!first) skip();
    const Mark at_operator = mark();
    bool ok = next_in(kTailFirst[level]) && match_operator(*this, level);
    if (ok) {
      skip();
      ok = chain_operand(base, level + 1);
    }
    if (!ok) reset(at_operator);
    if (!ok || pos_ == m.pos) {
      reset(m);
      return;
    }
  }
}

}  // namespace tolv::parser
