// constant_folding's table and expression_inline.
#include <cmath>
#include <limits>

#include "core/optimizer/expression_rules.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace expression_rules_test {

using B = BinaryOperator;

TEST(ConstantFoldingTest, FoldingTable) {
  struct Case {
    Expression input;
    Expression folded;
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {bin(B::GreaterThan, prop("n", "age"), bin(B::Add, lit(20), lit(10))),
       bin(B::GreaterThan, prop("n", "age"), lit(30))},
      {bin(B::Divide, lit(7), lit(2)), lit(3)},
      {bin(B::Modulo, lit(7), lit(-3)), lit(1)},
      {bin(B::Divide, lit(-7), lit(2)), lit(-3)},
      {bin(B::LessThan, lit(1), lit(2)), boolean(true)},
      {bin(B::And, boolean(true), boolean(false)), boolean(false)},
      {bin(B::Xor, boolean(true), boolean(false)), boolean(true)},
      {bin(B::Add, str("ab"), str("cd")), str("abcd")},
      {bin(B::Concat, str("ab"), str("cd")), str("abcd")},
      {bin(B::Multiply, flt(1.5), flt(2.0)), flt(3.0)},
      {bin(B::Divide, flt(1.0), flt(NAN)), flt(NAN)},
      {ast::make_unary(ast::UnaryOperator::Not, boolean(true)), boolean(false)},
      {ast::make_unary(ast::UnaryOperator::Negate, lit(5)), lit(-5)},
      {call("upper", {bin(B::Add, str("a"), str("b"))}), call("upper", {str("ab")})},
      {ast::make_unary(ast::UnaryOperator::Negate, bin(B::Add, lit(1), lit(2))), lit(-3)},
      {bin(B::Add, bin(B::Multiply, lit(2), lit(3)), lit(1)), lit(7)},
      {Expression::List{{prop("n", "a"), bin(B::Add, lit(1), lit(2))}}, Expression::List{{prop("n", "a"), lit(3)}}},
      {Expression::Map{{{"k", var("n")}, {"v", bin(B::Subtract, lit(5), lit(1))}}},
       Expression::Map{{{"k", var("n")}, {"v", lit(4)}}}},
  };
  // The plan rule leaves an expression with nothing to fold in place: every
  // shape the table folds must still fold through it.
  const auto through_rule = [](const Expression& e) {
    return constant_folding(plan_of({filter(e)}))[0].as<LogicalFilter>()->expression->debug_string();
  };
  // The bound tree folds to the same constants, computed by the functions
  // its operator nodes carry, and prints as the folded parser tree.
  const auto bound_folded = [](const Expression& e) { return fold_bound_expression(tolv::testing::bound_tree(e)); };
  for (const Case& c : cases) {
    EXPECT_EQ(through_rule(c.input), c.folded.debug_string()) << c.input.debug_string();
    EXPECT_EQ(bound_folded(c.input)->debug_string(), c.folded.debug_string());
  }

  // Left alone: overflow, zero divisors, INT64_MIN / -1, mixed kinds, Float
  // comparisons (the evaluator's NaN is equal to itself and above every
  // number), the operators the table does not fold.
  const Expression unfolded[] = {
      bin(B::GreaterThan, bin(B::Add, lit(kMax), lit(1)), prop("n", "x")),
      bin(B::Multiply, lit(kMax), lit(2)),
      bin(B::Divide, lit(1), lit(0)),
      bin(B::Modulo, lit(1), lit(0)),
      bin(B::Divide, lit(kMin), lit(-1)),
      bin(B::Modulo, lit(kMin), lit(-1)),
      bin(B::Divide, flt(1.0), flt(0.0)),
      bin(B::Divide, flt(0.0), flt(-0.0)),
      bin(B::Modulo, flt(5.5), flt(2.0)),
      bin(B::Equal, flt(NAN), flt(NAN)),
      bin(B::NotEqual, flt(NAN), flt(1.0)),
      bin(B::GreaterThan, flt(NAN), flt(1.0)),
      bin(B::LessThan, flt(1.0), flt(2.0)),
      bin(B::Equal, str("a"), str("a")),
      bin(B::Equal, lit(1), flt(1.0)),
      bin(B::LessThan, boolean(true), boolean(false)),
      ast::make_unary(ast::UnaryOperator::Negate, lit(kMin)),
      ast::make_unary(ast::UnaryOperator::IsNull, lit(1)),
  };
  for (const Expression& e : unfolded) {
    EXPECT_EQ(through_rule(e), e.debug_string()) << e.debug_string();
    // Nothing folds: the very tree comes back.
    const binder::BoundExprHandle bound = tolv::testing::bound_tree(e);
    EXPECT_EQ(fold_bound_expression(bound), bound) << e.debug_string();
  }
}

TEST(ConstantFoldingTest, FoldsFiltersAndProjections) {
  LogicalPlan p = constant_folding(plan_of({filter(bin(B::Add, lit(1), lit(2))), projection({item(bin(B::Subtract, lit(5), lit(1)), "x")})}));
  EXPECT_EQ(p[0].as<LogicalFilter>()->expression->debug_string(), lit(3).debug_string());
  EXPECT_EQ(p[1].as<LogicalProjection>()->expressions[0].bound->debug_string(), lit(4).debug_string());
  EXPECT_EQ(p[1].as<LogicalProjection>()->expressions[0].alias, "x");
}

TEST(ExpressionInlineTest, MergesPassThroughProjections) {
  LogicalPlan p = expression_inline(plan_of({projection({item(var("n"))}),
                                             projection({item(prop("n", "name"), "name"), item(var("n"))})}));
  ASSERT_EQ(names(p), "Projection");
  EXPECT_EQ(p[0].as<LogicalProjection>()->expressions.size(), 2u);
}

// A NaN literal equals itself, so a Filter before a Projection is never
// merged into it (the Projection would be lost).
TEST(ExpressionInlineTest, NanFilterKeepsTheProjection) {
  for (const Expression& e : {bin(B::GreaterThan, prop("n", "x"), flt(NAN)), eq(var("n"), var("n"))}) {
    LogicalPlan p = expression_inline(plan_of({filter(e), projection({item(var("n"))})}));
    EXPECT_EQ(names(p), "Filter Projection") << e.debug_string();
  }
}

}  // namespace expression_rules_test
}  // namespace tolv::optimizer::testing
