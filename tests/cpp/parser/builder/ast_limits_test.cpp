// The tree-depth limit of the builders and the teardown of deep trees.
#include <gtest/gtest.h>

#include <string>

#include "core/parser/ast/clause.h"
#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_limits_test {

// Checks that trees deeper than 1000 levels are refused while being built from text, and that far
// deeper trees made by hand can still be destroyed. The first tests generate long or nested
// statements around the limit and look only at the message. The later ones bypass the parser and
// work on expression objects directly, covering teardown and assignment from a part of the same
// tree.
constexpr const char* kTooDeep = "expression nested too deeply (more than 1000 levels)";

// "1 + 1 + ... + 1" with `ops` operators: a left-deep tree ops + 1 levels deep.
std::string chain(std::size_t ops, const char* op) {
  std::string text = "1";
  // The operator text brings its own spaces and may hold more than an operator, as one caller
  // below does.
  for (std::size_t i = 0; i < ops; ++i) (text += op) += "1";
  return text;
}

TEST(AstLimits, OperatorChainsUpToTheLimit) {
  // 999 operators make exactly 1000 levels, the deepest tree allowed; one more operator makes
  // 1001.
  EXPECT_EQ(error_of("RETURN " + chain(999, " + ")), "<parsed>");
  EXPECT_EQ(error_of("RETURN " + chain(1000, " + ")), kTooDeep);
  EXPECT_EQ(error_of("RETURN " + chain(100000, " + ")), kTooDeep);
  // Each step appends " = 1 OR 1" and then "1", so the text reads 1 = 1 OR 11 = 1 OR 11 and so on,
  // and the closing " = 1" completes the last comparison.
  EXPECT_EQ(error_of("MATCH (a) WHERE " + chain(5000, " = 1 OR 1") + " = 1 RETURN a"), kTooDeep);
  EXPECT_EQ(error_of("RETURN " + chain(5000, " AND ")), kTooDeep);
}

TEST(AstLimits, PostfixChainsAndNesting) {
  std::string props = "a";
  // Each suffix wraps everything before it, so these chains grow one level per suffix although
  // nothing in the text is nested.
  for (int i = 0; i < 3000; ++i) props += ".b";
  EXPECT_EQ(error_of("RETURN " + props), kTooDeep);
  std::string index = "a";
  for (int i = 0; i < 1200; ++i) index += "[0]";
  EXPECT_EQ(error_of("RETURN " + index), kTooDeep);
  // Nested lists: each level is one record deeper.
  std::string lists(300, '[');
  lists += std::string(300, ']');
  EXPECT_EQ(error_of("RETURN " + lists), "<parsed>");
  // Parentheses add no level of their own.
  std::string parens = std::string(200, '(') + "1" + std::string(200, ')');
  EXPECT_EQ(statement_text("RETURN " + parens), statement_text("RETURN 1"));
  // Long EXPLAIN runs are refused instead of recursing.
  std::string explains;
  for (int i = 0; i < 1001; ++i) explains += "EXPLAIN ";
  EXPECT_EQ(error_of(explains + "RETURN 1"), kTooDeep);
}

TEST(AstLimits, DepthCountsInsideSubqueriesAndPatterns) {
  // 999 operators inside an EXISTS sit one level deeper than at the top.
  EXPECT_EQ(error_of("RETURN " + chain(998, " + ")), "<parsed>");
  // 998 operators make 999 levels, the comparison with 1 makes 1000, and EXISTS takes it to 1001.
  EXPECT_EQ(error_of("RETURN EXISTS { MATCH (n) WHERE " + chain(998, " + ") + " = 1 RETURN n }"), kTooDeep);
  EXPECT_EQ(error_of("MATCH (n {x: " + chain(2000, " * ") + "}) RETURN n"), kTooDeep);
}

using ast::Expression;

// The tree is made by hand because the builders would refuse one this deep.
TEST(AstLimits, DeepTreesAreDestroyedWithoutRecursion) {
  // Far deeper than any stack could recurse through.
  Expression deep = ast::make_constant(ast::Literal::Integer{1});
  // Alternating binary, list and unary nodes makes the teardown pass through each of these ways to
  // hold a child.
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 3 == 0) {
      deep = ast::make_binary(ast::BinaryOperator::Add, std::move(deep), ast::make_constant(ast::Literal::Integer{i}));
    } else if (i % 3 == 1) {
      std::vector<Expression> items;
      // Moved in, because an initializer list would copy the whole tree.
      items.push_back(std::move(deep));
      deep = Expression(Expression::List{std::move(items)});
    } else {
      deep = ast::make_unary(ast::UnaryOperator::Not, std::move(deep));
    }
  }
  // Through a subquery's clauses as well.
  ast::Query query;
  query.clauses.push_back(ast::Clause{ast::Clause::Where{ast::WhereClause{std::move(deep)}}});
  Expression outer = Expression(Expression::ExistsSubquery(std::move(query)));
  for (int i = 0; i < 100'000; ++i) {
    ast::Query q;
    q.clauses.push_back(ast::Clause{ast::Clause::Unwind{ast::UnwindClause{std::move(outer), "x"}}});
    outer = Expression(Expression::ExistsSubquery(std::move(q)));
  }
  { Expression gone = std::move(outer); }
  // Getting here is the check itself: a recursive teardown would have run out of stack and
  // crashed.
  SUCCEED();
}

// The source is owned by the target, so the assignment must secure the new value before it
// releases the old tree. Otherwise it would read a node already destroyed.
TEST(AstLimits, AssigningAPartOfTheSameTree) {
  auto tree = [] {
    return ast::make_binary(ast::BinaryOperator::Add,
                            ast::make_binary(ast::BinaryOperator::Multiply, Expression(Expression::Variable{"a"}),
                                             Expression(Expression::Variable{"b"})),
                            Expression(Expression::Variable{"c"}));
  };
  Expression copied = tree();
  copied = *copied.as<Expression::BinaryOp>()->left;
  EXPECT_EQ(copied.debug_string(), "BinaryOp(Multiply, Variable(\"a\"), Variable(\"b\"))");
  Expression moved = tree();
  moved = std::move(*moved.as<Expression::BinaryOp>()->left);
  EXPECT_EQ(moved.debug_string(), "BinaryOp(Multiply, Variable(\"a\"), Variable(\"b\"))");
}

}  // namespace ast_limits_test
}  // namespace tolv::parser::testing
