// The runtime's memo on small hand-written grammars built to reach the
// cases the query grammar never reaches: a replay at the farthest position
// itself (one record, or a group of two), and a replay inside a negative
// look-ahead.  Each grammar runs with the memo on and off; the outcomes
// (pairs, or farthest position with both rule lists) must be equal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/parser/parser_state.h"

namespace tolv::parser {
namespace runtime_memo_test {

template <class Body>
bool rule(ParserState& s, Rule name, Body body) {
  RuleFrame f;
  if (!s.enter(name, RuleKind::normal, f)) return false;
  return s.leave(f, body());
}

template <class Body>
bool memo_rule(ParserState& s, Rule name, Body body) {
  MemoFrame m;
  if (const Recall r = s.recall(name, m); r != Recall::miss) return r == Recall::matched;
  RuleFrame f;
  if (!s.enter(name, RuleKind::normal, f)) return false;
  return s.remember(m, f, s.leave(f, body()));
}

// `levels` pass-through rules around `body`: deep enough to be remembered.
template <class Body>
bool deep(ParserState& s, int levels, Body body) {
  if (levels == 0) return body();
  return rule(s, Rule::expression, [&] { return deep(s, levels - 1, body); });
}

// a then b with the separator between; the state is restored on failure.
template <class A, class B>
bool seq(ParserState& s, A a, B b) {
  const Mark m = s.mark();
  bool ok = a();
  if (ok) {
    s.skip();
    ok = b();
  }
  if (!ok) s.reset(m);
  return ok;
}

bool lit(ParserState& s, std::string_view text) {
  return s.literal(text.data(), static_cast<std::uint32_t>(text.size()));
}

bool not_followed_by(ParserState& s, auto body) {
  const Mark m = s.mark();
  const Lookahead saved = s.begin_lookahead(true);
  const bool ok = body();
  s.end_lookahead(saved);
  s.reset(m);
  return !ok;
}

void dump(const Pair& pair, std::string& out) {
  out += rule_name(pair.rule());
  out += '[' + std::to_string(pair.start()) + ',' + std::to_string(pair.end()) + "](";
  for (const Pair child : pair.children()) dump(child, out);
  out += ')';
}

template <class Grammar>
std::string outcome(std::string_view input, bool memoise, Grammar grammar) {
  ParserState s(input, memoise);
  if (grammar(s) && s.flatten_tokens()) {
    const ParseTree tree(s.take_tokens(), input);
    std::string out;
    dump(tree.root(), out);
    return out;
  }
  std::string out = "failed at " + std::to_string(s.farthest()) + " expected";
  for (const Rule r : s.expected_rules()) out += ' ' + std::string(rule_name(r));
  out += " unexpected";
  for (const Rule r : s.unexpected_rules()) out += ' ' + std::string(rule_name(r));
  return out;
}

template <class Grammar>
void expect_same(std::string_view input, Grammar grammar) {
  SCOPED_TRACE(input);
  EXPECT_EQ(outcome(input, true, grammar), outcome(input, false, grammar));
}

// X: optional rules that fail at X's own start (one or two of them), then
// "x".  Called as Q = X "a" and then R = X "b", so R replays X at the very
// position where X left its records.
auto twice_called(bool two_optionals) {
  return [two_optionals](ParserState& s) {
    auto x = [&] {
      return memo_rule(s, Rule::primary, [&] {
        return deep(s, 20, [&] {
          rule(s, Rule::literal, [&] { return lit(s, "y1"); });
          if (two_optionals) rule(s, Rule::string, [&] { return lit(s, "y2"); });
          return lit(s, "x");
        });
      });
    };
    return rule(s, Rule::statement, [&] { return seq(s, x, [&] { return lit(s, "a"); }); }) ||
           rule(s, Rule::query_statement, [&] { return seq(s, x, [&] { return lit(s, "b"); }); });
  };
}

TEST(RuntimeMemo, ReplayOfOneRecordAtTheFarthestPosition) {
  // The replayed record is the single more specific rule that stands for R.
  for (const char* input : {"xc", "xb", "x b", "q"}) expect_same(input, twice_called(false));
  EXPECT_EQ(outcome("xc", true, twice_called(false)), "failed at 0 expected literal unexpected");
}

TEST(RuntimeMemo, ReplayOfTwoRecordsCountsAsMore) {
  // Two replayed records are not a single rule: R replaces them.
  for (const char* input : {"xc", "xb", "x b", "q"}) expect_same(input, twice_called(true));
  EXPECT_EQ(outcome("xc", true, twice_called(true)), "failed at 0 expected statement query_statement unexpected");
}

TEST(RuntimeMemo, ReplayInsideNegativeLookaheadRecordsLikeARun) {
  // Q = X "a" / R = !X "x": the second call of X runs in a negative
  // look-ahead, where its success is recorded and its inner failures are not.
  const auto grammar = [](ParserState& s) {
    auto x = [&] {
      return memo_rule(s, Rule::primary, [&] {
        return deep(s, 20, [&] {
          rule(s, Rule::literal, [&] { return lit(s, "y1"); });
          rule(s, Rule::string, [&] { return lit(s, "y2"); });
          return lit(s, "x");
        });
      });
    };
    return rule(s, Rule::statement, [&] { return seq(s, x, [&] { return lit(s, "a"); }); }) ||
           rule(s, Rule::query_statement,
                [&] { return seq(s, [&] { return not_followed_by(s, x); }, [&] { return lit(s, "x"); }); });
  };
  for (const char* input : {"xc", "xa", "q"}) expect_same(input, grammar);
  // The innermost rule that succeeded stands for X (and for R).
  EXPECT_EQ(outcome("xc", true, grammar), "failed at 0 expected statement unexpected expression");
}

}  // namespace runtime_memo_test
}  // namespace tolv::parser
