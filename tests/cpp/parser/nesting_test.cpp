// Nested forms whose alternatives share text: each level used to be parsed
// once per alternative, doubling the work per level.  At these depths the
// old parse ran for hours; the results must be exactly those of the plain
// parse (the memo off), which the differential tests check on small depths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace nesting_test {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string nested_undirected_edge(int n) {
  std::string text = "1";
  for (int i = 0; i < n; ++i) text = "EXISTS { MATCH ()-[{a: " + text + "}]-() RETURN 1 }";
  return "RETURN " + text;
}

std::vector<Pair> pairs_of(const ParseTree& tree, Rule rule) {
  std::vector<Pair> out;
  testing::collect_pairs(tree.root(), rule, out);
  return out;
}

TEST(NestedParse, CallOfFunctionNamedCaseIsOneCallPerLevel) {
  constexpr int kLevels = 40;
  const std::string text = "RETURN " + repeat("CASE(", kLevels) + "1" + repeat(")", kLevels);
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(pairs_of(*tree, Rule::case_expr).empty());
  const std::vector<Pair> args = pairs_of(*tree, Rule::function_args);
  ASSERT_EQ(args.size(), static_cast<std::size_t>(kLevels));
  // Outermost first: level i spans from its "(" to its ")".
  for (int i = 0; i < kLevels; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(args[i].start(), 7u + 5u * i + 4u);
    EXPECT_EQ(args[i].end(), text.size() - i);
  }
  const Pair outer = *testing::find_pair(tree->root(), Rule::primary);
  EXPECT_EQ(testing::child_rules(outer), "variable function_args");
  EXPECT_EQ(tree->token_count() % 2, 0u);
}

TEST(NestedParse, CallOfAnyWithInArgumentIsOneCallPerLevel) {
  constexpr int kLevels = 40;
  const std::string text = "RETURN " + repeat("ANY(x IN ", kLevels) + "[1]" + repeat(")", kLevels);
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(pairs_of(*tree, Rule::list_predicate).empty());
  EXPECT_EQ(pairs_of(*tree, Rule::function_args).size(), static_cast<std::size_t>(kLevels));
  EXPECT_EQ(pairs_of(*tree, Rule::in_op).size(), static_cast<std::size_t>(kLevels));
  EXPECT_EQ(pairs_of(*tree, Rule::list_literal).size(), 1u);
}

TEST(NestedParse, UndirectedEdgesNestedInPropertyMaps) {
  constexpr int kLevels = 30;
  const std::string text = nested_undirected_edge(kLevels);
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  const std::vector<Pair> edges = pairs_of(*tree, Rule::edge_pattern);
  ASSERT_EQ(edges.size(), static_cast<std::size_t>(kLevels));
  for (const Pair& edge : edges) {
    EXPECT_EQ(testing::child_rules(edge), "property_map");
    EXPECT_EQ(edge.text().substr(0, 6), "-[{a: ");
    EXPECT_EQ(edge.text().substr(edge.text().size() - 2), "]-");
  }
  EXPECT_EQ(pairs_of(*tree, Rule::exists_subquery).size(), static_cast<std::size_t>(kLevels));
}

TEST(NestedParse, RepeatedCaseWithoutThenFailsAtTheEnd) {
  constexpr int kLevels = 40;
  const std::string text = "RETURN " + repeat("CASE CASE WHEN ", kLevels) + "1";
  const std::string column = std::to_string(text.size() + 1);
  EXPECT_EQ(testing::report(text),
            " --> 1:" + column + "\n  |\n1 | " + text + "\n  | " + std::string(text.size(), ' ') +
                "^---\n  |\n  = expected or_kw, and_kw, not_kw, xor_kw, comparison_op, is_check_op, in_kw, "
                "starts_with_kw, ends_with_kw, contains_kw, like_kw, between_kw, add_op, mul_op, "
                "property_access, or case_then");
}

TEST(NestedParse, SmallDepthsMatchThePlainParse) {
  // Every level count where the plain parse is still quick, for each form,
  // valid and cut short (failure reports included).
  for (int n = 1; n <= 8; ++n) {
    const std::vector<std::string> texts = {
        "RETURN " + repeat("CASE(", n) + "1" + repeat(")", n),
        "RETURN " + repeat("ANY(x IN ", n) + "[1]" + repeat(")", n),
        "RETURN " + repeat("CASE CASE WHEN ", n) + "1",
        nested_undirected_edge(n),
        "RETURN " + repeat("CASE(", n) + "1" + repeat(")", n - 1),
        "RETURN " + repeat("ANY(x IN ", n) + "[1] WHERE" + repeat(")", n),
        "RETURN " + repeat("CASE CASE WHEN ", n) + "1 THEN 2 END",
        nested_undirected_edge(n).substr(0, nested_undirected_edge(n).size() - 3),
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
    }
  }
}

// Random nested statements, many of them damaged, parsed with and without
// the memo: same tree or same report.
class RandomStatements {
 public:
  explicit RandomStatements(std::uint32_t seed) : rng_(seed) {}

  std::vector<std::string> statement() {
    std::vector<std::string> parts;
    switch (pick(5)) {
      case 0:
        parts = {"RETURN "};
        expression(parts, 4);
        break;
      case 1:
        parts = {"MATCH (n {a: "};
        expression(parts, 3);
        parts.push_back("}) WHERE ");
        expression(parts, 3);
        parts.push_back(" RETURN n");
        break;
      case 2:
        parts = {"WITH "};
        expression(parts, 4);
        parts.push_back(" AS x RETURN x");
        break;
      case 3:
        parts = {"MATCH (a)-[r {a: "};
        expression(parts, 3);
        parts.push_back("}]-(b) RETURN a");
        break;
      default:
        parts = {"UNWIND "};
        expression(parts, 4);
        parts.push_back(" AS x RETURN CASE x WHEN 1 THEN x END");
        break;
    }
    return parts;
  }

  // Drops, repeats or inserts a few parts.
  void damage(std::vector<std::string>& parts) {
    static const char* const kExtra[] = {"CASE ", "WHEN ", " THEN ", " END", "(", ")", "[", "]", "{", "}", ",",
                                         "-", ">", "<-", "ANY(", " IN ", " WHERE ", "x", "1", " ->", "NOT ",
                                         "'", "EXISTS {", " RETURN ", ":", "$", "."};
    const int edits = 1 + pick(2);
    for (int i = 0; i < edits && !parts.empty(); ++i) {
      const auto at = static_cast<std::size_t>(pick(static_cast<int>(parts.size())));
      switch (pick(3)) {
        case 0:
          parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 1:
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), parts[at]);
          break;
        default:
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at),
                       kExtra[pick(static_cast<int>(std::size(kExtra)))]);
          break;
      }
    }
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

 private:
  void expression(std::vector<std::string>& parts, int depth) {
    static const char* const kAtoms[] = {"1", "x", "'s'", "$p", "[1]", "true", "null", "x.a", "2.5"};
    if (depth == 0 || pick(4) == 0) {
      parts.push_back(kAtoms[pick(static_cast<int>(std::size(kAtoms)))]);
      return;
    }
    const int d = depth - 1;
    auto sub = [&] { expression(parts, d); };
    auto lit = [&](const char* text) { parts.push_back(text); };
    switch (pick(16)) {
      case 0: lit("CASE("); sub(); lit(")"); break;
      case 1: lit("ANY(x IN "); sub(); lit(")"); break;
      case 2: lit("ANY(x IN "); sub(); lit(" WHERE "); sub(); lit(")"); break;
      case 3: lit("CASE WHEN "); sub(); lit(" THEN "); sub(); lit(" END"); break;
      case 4: lit("CASE "); sub(); lit(" WHEN "); sub(); lit(" THEN "); sub(); lit(" ELSE "); sub(); lit(" END"); break;
      case 5: lit("("); sub(); lit(")"); break;
      case 6: lit("["); sub(); lit(", "); sub(); lit("]"); break;
      case 7: lit("{a: "); sub(); lit("}"); break;
      case 8: lit("f("); sub(); lit(")"); break;
      case 9: sub(); lit(" + "); sub(); break;
      case 10: lit("NOT "); sub(); lit(" IN "); sub(); break;
      case 11: lit("x -> "); sub(); break;
      case 12: lit("EXISTS { MATCH ()-[{a: "); sub(); lit("}]-() RETURN "); sub(); lit(" }"); break;
      case 13: lit("EXISTS { MATCH (n)<-[r:R*1..2 {a: "); sub(); lit("}]-(m) RETURN 1 }"); break;
      case 14: sub(); lit(" STARTS WITH "); sub(); break;
      default: sub(); lit("["); sub(); lit("] IS NOT NULL"); break;
    }
  }

  std::mt19937 rng_;
};

TEST(NestedParse, RandomStatementsMatchThePlainParse) {
  RandomStatements random(20261214);
  int failures = 0;
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::string> parts = random.statement();
    if (random.pick(3) != 0) random.damage(parts);
    std::string text;
    for (const std::string& part : parts) text += part;
    const std::string with_memo = testing::outcome(text, Memoisation::on);
    if (with_memo.starts_with("error")) ++failures;
    ASSERT_EQ(with_memo, testing::outcome(text, Memoisation::off)) << text;
  }
  // Both outcomes are well represented.
  EXPECT_GT(failures, 300);
  EXPECT_LT(failures, 1200);
}

TEST(NestedParse, DepthLimitStopsWhereThePlainParseStops) {
  // The argument of ANY is parsed first as a list predicate and then again,
  // one rule level deeper, as the argument of a call.  Near the depth limit
  // the remembered first parse must not stand in for the deeper one.  Levels
  // of "(" (11 rule levels each) and "[" (12) reach every depth around it.
  int first_fits_second_does_not = 0;
  for (int parens = 440; parens <= 460; ++parens) {
    for (int brackets = 0; brackets < 11; ++brackets) {
      const std::string deep =
          repeat("[", brackets) + repeat("(", parens) + "1" + repeat(")", parens) + repeat("]", brackets);
      const std::string text = "RETURN ANY(x IN " + deep + ")";
      SCOPED_TRACE(text.size());
      const std::string with_memo = testing::outcome(text, Memoisation::on);
      EXPECT_EQ(with_memo, testing::outcome(text, Memoisation::off));
      if (with_memo.starts_with("error") && parse_tolv_query("RETURN ANY(x IN " + deep + " WHERE 1)")) {
        EXPECT_EQ(parse_tolv_query(text).error().kind, ParseErrorKind::nested_too_deeply);
        ++first_fits_second_does_not;
      }
    }
  }
  EXPECT_GT(first_fits_second_does_not, 0);
}

TEST(NestedParse, DepthLimitAtKeywordRulesStopsWhereThePlainParseStops) {
  // The first parse lets a rule that must begin with a keyword or punctuation
  // fail without entering when the next byte cannot start it, except at the
  // depth limit: there the plain parse refuses the entry and stops the
  // statement.  Each form below is nested twice around an innermost
  // expression, inside a padding of "[" (12 rule levels each) and "(" (11)
  // that reaches any depth; from the last padding that parses on, the limit
  // falls on every rule of the nested part in turn.  Below a literal the
  // number rules, which have no first bytes, are entered at the deepest
  // point, so the limit stops the first pass there too; below an empty node
  // or edge pattern the deepest rules are only the optional name, label,
  // length and property rules, which the first pass would skip on ")" or
  // "]" and the text would parse although the plain parse stops.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"(", ")"},
      {"[1, ", "]"},
      {"{a: ", "}"},
      {"NOT (", ")"},
      {"CASE WHEN ", " THEN 1 END"},
      {"CASE 1 WHEN 2 THEN 3 ELSE ", " END"},
      {"ANY(y IN [", "] WHERE y)"},
      {"EXISTS { MATCH ({a: ", "}) }"},
      {"EXISTS { MATCH ()-[{a: ", "}]->() }"},
  };
  const std::vector<std::string> innermost = {"1", "EXISTS { MATCH () }", "EXISTS { MATCH ()<-[]-() }"};
  const auto text_at = [](int depth, const std::string& inner) {
    const int brackets = depth % 11;
    const int parens = (depth - 12 * brackets) / 11;
    return "RETURN " + repeat("[", brackets) + repeat("(", parens) + inner + repeat(")", parens) +
           repeat("]", brackets);
  };
  const auto too_deep = [](const std::string& text) {
    const auto result = parse_tolv_query(text, Memoisation::off);
    return !result && result.error().kind == ParseErrorKind::nested_too_deeply;
  };
  int accepted_at_the_edge = 0;
  for (const auto& [open, close] : forms) {
    for (const std::string& atom : innermost) {
      const std::string inner = open + open + atom + close + close;
      // The least padding at which the plain parse stops.
      int fits = 120;
      int stops = 6000;
      ASSERT_FALSE(too_deep(text_at(fits, inner))) << inner;
      ASSERT_TRUE(too_deep(text_at(stops, inner))) << inner;
      while (stops - fits > 1) {
        const int mid = (fits + stops) / 2;
        (too_deep(text_at(mid, inner)) ? stops : fits) = mid;
      }
      for (int depth = fits; depth <= stops + 60; ++depth) {
        const std::string text = text_at(depth, inner);
        SCOPED_TRACE(inner + " at padding " + std::to_string(depth));
        const std::string first_pass = testing::outcome(text, Memoisation::on);
        const std::string plain = testing::outcome(text, Memoisation::off);
        // The outcomes hold whole trees: on a difference show their heads.
        ASSERT_TRUE(first_pass == plain) << "first pass: " << first_pass.substr(0, 200) << "\nplain: "
                                         << plain.substr(0, 200);
        if (depth == fits && !first_pass.starts_with("error")) ++accepted_at_the_edge;
      }
    }
  }
  // Every text parses right below the limit.
  EXPECT_EQ(accepted_at_the_edge, static_cast<int>(forms.size() * innermost.size()));
}

}  // namespace nesting_test
}  // namespace tolv::parser
