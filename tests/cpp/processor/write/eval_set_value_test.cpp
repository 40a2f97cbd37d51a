// The one-row evaluation of the write operators: the evaluator's rules.
#include "core/processor/write/eval_set_value.h"

#include <gtest/gtest.h>

#include "core/processor/write/property_values.h"

namespace tolv::processor::write {
namespace eval_set_value_test {

using ast::BinaryOperator;
using ast::Expression;

// The overloads pick the literal's kind from the C++ argument type. A bare int would convert
// equally well to int64_t and to double and so be ambiguous, which is why integer cases spell out
// int64_t{...}.
Expression lit(int64_t v) { return Expression::Constant{{ast::Literal::Integer{v}}}; }
Expression lit(double v) { return Expression::Constant{{ast::Literal::Float{v}}}; }
Expression lit(const char* v) { return Expression::Constant{{ast::Literal::String{v}}}; }
Expression null_lit() { return Expression::Constant{{ast::Literal::Null{}}}; }
// Takes the operands by value and moves them into boxes, so the node owns both subtrees.
Expression bin(BinaryOperator op, Expression a, Expression b) {
  return Expression::BinaryOp{op, ast::Box<Expression>(std::move(a)), ast::Box<Expression>(std::move(b))};
}

TEST(EvalSetValue, FollowsTheEvaluatorAndNeverFails) {
  // Dividing this value by -1 would give 2^63, one more than int64_t can hold.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // One row and no columns: the cases use only literals, so there is nothing to look up, yet row 0
  // exists to evaluate at.
  const DataChunk row = DataChunk::without_columns(1);
  struct Case {
    Expression e;
    Value want;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the first case fails if integers
  // are added as doubles. Integer addition wraps (max + 1 gives kMin) and integer division
  // truncates (7 / 2 gives 3). One double operand makes the division floating: 7.0 / 2 gives 3.5,
  // and 7.0 / 0 gives infinity where 7 / 0 gives Null.
  const std::vector<Case> cases = {
      {bin(BinaryOperator::Add, lit(int64_t{9007199254740993}), lit(int64_t{0})), Value::int64(9007199254740993)},
      // The operators' errors are Null here.
      {bin(BinaryOperator::Divide, lit(kMin), lit(int64_t{-1})), Value::null()},
      {bin(BinaryOperator::Modulo, lit(kMin), lit(int64_t{-1})), Value::null()},
      {bin(BinaryOperator::Add, lit(std::numeric_limits<int64_t>::max()), lit(int64_t{1})), Value::int64(kMin)},
      {bin(BinaryOperator::Divide, lit(int64_t{7}), lit(int64_t{2})), Value::int64(3)},
      {bin(BinaryOperator::Divide, lit(7.0), lit(int64_t{2})), Value::float64(3.5)},
      {bin(BinaryOperator::Divide, lit(int64_t{7}), lit(int64_t{0})), Value::null()},
      {bin(BinaryOperator::Modulo, lit(int64_t{7}), lit(int64_t{0})), Value::null()},
      {bin(BinaryOperator::Divide, lit(7.0), lit(int64_t{0})), Value::float64(std::numeric_limits<double>::infinity())},
      {bin(BinaryOperator::Subtract, lit(int64_t{1}), lit(2.5)), Value::float64(-1.5)},
      {Expression::FunctionCall{"upper", {lit("x")}}, Value::string("X")},
      {bin(BinaryOperator::Add, lit("a"), lit("b")), Value::string("ab")},
      {bin(BinaryOperator::Equal, null_lit(), null_lit()), Value::null()},
      {bin(BinaryOperator::LessThan, lit(int64_t{1}), null_lit()), Value::null()},
  };
  // Null results are matched with Value's own ==, not with the Equal operator under test, which
  // gives Null for two nulls.
  for (const auto& c : cases) EXPECT_EQ(eval_set_value(c.e, row, 0), c.want) << c.e.debug_string();
}

TEST(PropertyValues, RegistryEvaluatesFunctionsOverTheFirstChunk) {
  const Expression call = Expression::FunctionCall{"upper", {lit("x")}};
  // The expressions go in as pointers, so call must stay alive through both evaluations.
  auto values = evaluate_for_rows(make_function_registry(), {&call}, DataChunk::without_columns(1));
  ASSERT_TRUE(values) << values.error().to_string();
  EXPECT_EQ(*values, (std::vector<std::vector<Value>>{{Value::string("X")}}));
  // Without a registry of its own the built-ins answer.
  auto bare = evaluate_for_rows(nullptr, {&call}, DataChunk::without_columns(1));
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(*bare, (std::vector<std::vector<Value>>{{Value::string("X")}}));
}

}  // namespace eval_set_value_test
}  // namespace tolv::processor::write
