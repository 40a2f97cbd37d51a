/*
 * Covers how the scalar evaluator dispatches: sequence functions refuse, custom functions receive
 * their arguments unchanged, and indexes beyond a category's table yield errors.
 */
#include "core/function/evaluator/scalar_evaluator.h"

#include <gtest/gtest.h>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace scalar_evaluator_test {

using namespace tolv::testing;

TEST(ScalarEvaluatorTest, SequenceEntriesAlwaysRefuse) {
  const std::string text =
      "Sequence operations (nextval/currval) require catalog access \u2014 handle at connection/processor level";
  // The size counts bytes: in UTF-8 the dash takes three of them.
  EXPECT_EQ(text.size(), 101u);
  for (uint8_t index : {0, 1}) {
    EXPECT_EQ(call(FunctionCategory::Sequence, index, {str("seq")}).error(), text);
    // The same text without arguments shows that the refusal does not depend on the argument
    // count.
    EXPECT_EQ(call(FunctionCategory::Sequence, index, {}).error(), text);
  }
}

TEST(ScalarEvaluatorTest, CustomSeesArgumentsAndItsErrorPassesThrough) {
  const auto echo = ScalarFunction::custom("echo", [](std::span<const Value> args) -> ScalarResult {
    if (args.size() != 2) return std::unexpected(std::string("bad arity ") + std::to_string(args.size()));
    return args[1];
  });
  // A null first argument must still reach the callback; returning null early would lose the "x".
  const std::vector<Value> two = {Value(), str("x")};
  EXPECT_EQ(evaluate_scalar_function(echo, two).value(), str("x"));
  const std::vector<Value> one = {i64(1)};
  EXPECT_EQ(evaluate_scalar_function(echo, one).error(), "bad arity 1");
}

TEST(ScalarEvaluatorTest, IndexesOutsideACategoryFail) {
  // Only failure is required here, so the wording of these errors is free to change.
  EXPECT_FALSE(call(FunctionCategory::Arithmetic, 45, {i64(1)}).has_value());
  EXPECT_FALSE(call(FunctionCategory::Comparison, 8, {i64(1), i64(1)}).has_value());
  EXPECT_FALSE(call(FunctionCategory::Cast, 9, {i64(1)}).has_value());
  EXPECT_FALSE(call(FunctionCategory::Misc, 10, {}).has_value());
}

}  // namespace scalar_evaluator_test
}  // namespace tolv
