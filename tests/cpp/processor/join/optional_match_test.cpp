#include <gtest/gtest.h>

#include "core/processor/join/optional_match.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace optional_match_test {

std::vector<std::string> rows_of(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) out.push_back(texts(row));
  }
  return out;
}

class OptionalMatchTest : public ::testing::Test {
 protected:
  ExpressionEvaluator evaluator_{make_function_registry(), nullptr, nullptr, nullptr, nullptr};

  std::vector<DataChunk> merge(std::vector<DataChunk> left, std::vector<DataChunk> right,
                               std::optional<ast::Expression> condition = std::nullopt) {
    auto out = merge_optional_match(std::move(left), std::move(right), condition, evaluator_);
    if (!out) {
      ADD_FAILURE() << out.error().to_string();
      return {};
    }
    return std::move(*out);
  }
};

TEST_F(OptionalMatchTest, MatchesInRightOrderAndNullPadding) {
  // Key "k": left 1 matches right rows 0 and 2; left Null and left 5 pad.
  auto left = chunk_of({{Value::int64(1), Value(), Value::int64(5)}}, {"k"});
  auto right = chunk_of({ints({1, 2, 1}), {Value::string("a"), Value::string("b"), Value::string("c")}}, {"k", "m.x"});
  auto out = merge({left}, {right});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"k", "m.x"}));
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"Int64(1), String(\"a\")", "Int64(1), String(\"c\")",
                                                    "Null, Null", "Int64(5), Null"}));
  // The padded right column keeps its type (text), not a stand-in.
  EXPECT_EQ(out[0].column_type(1), right.column_type(1));
}

TEST_F(OptionalMatchTest, RightThatFoundNothingStillNamesItsColumns) {
  auto left = chunk_of({ints({1, 2})}, {"a._id"});
  auto right = chunk_of({std::vector<Value>{}, std::vector<Value>{}}, {"m._id", "m.name"});
  auto out = merge({left}, {right});
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"a._id", "m._id", "m.name"}));
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"Int64(1), Null, Null", "Int64(2), Null, Null"}));
  // No right chunk at all: the left side unchanged.
  EXPECT_EQ(rows_of(merge({left}, {})), (std::vector<std::string>{"Int64(1)", "Int64(2)"}));
  // Right rows arrive after a chunk without rows or columns (a side whose
  // first part found nothing): still read.
  auto found = merge({left}, {DataChunk(), chunk_of({ints({2}), {Value::string("m")}}, {"a._id", "m.name"})});
  EXPECT_EQ(rows_of(found), (std::vector<std::string>{"Int64(1), Null", "Int64(2), String(\"m\")"}));
}

TEST_F(OptionalMatchTest, LeftWithoutRowsGivesBothSidesColumns) {
  // A left side that found nothing: no row, but every name of both sides,
  // so the operators after the merge find them.
  auto left = chunk_of({std::vector<Value>{}}, {"a._id"});
  auto right = chunk_of({ints({1}), {Value::string("x")}}, {"a._id", "m.name"});
  auto out = merge({DataChunk(), left}, {right});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].num_rows(), 0u);
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"a._id", "m.name"}));
  EXPECT_EQ(out[0].column_type(1), right.column_type(1));
}

TEST_F(OptionalMatchTest, KeysByRepresentationAndCondition) {
  // 0.0 does not match -0.0; without a common name every pair is tried and
  // the condition decides.
  auto zero = merge({chunk_of({{Value::float64(0.0)}}, {"k"})},
                    {chunk_of({{Value::float64(-0.0)}, ints({7})}, {"k", "m"})});
  EXPECT_EQ(rows_of(zero), (std::vector<std::string>{"Double(0.0), Null"}));

  auto left = chunk_of({ints({1, 2})}, {"a"});
  auto right = chunk_of({ints({2, 3})}, {"b"});
  ast::Expression cond = ast::Expression(ast::Expression::BinaryOp{ast::BinaryOperator::LessThan, ast::Box<ast::Expression>(var("a")), ast::Box<ast::Expression>(var("b"))});
  auto out = merge({left}, {right}, cond);
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"Int64(1), Int64(2)", "Int64(1), Int64(3)", "Int64(2), Int64(3)"}));
}

// Both sides carry the bound node's columns: the join keys on its identity,
// not on the first shared property (equal names of two nodes must not pair,
// a null name must not drop the node's match).
TEST_F(OptionalMatchTest, KeysOnTheNodeIdentityBeforeAProperty) {
  auto left = chunk_of({{Value::string("x"), Value::string("x"), Value()}, ints({0, 1, 2})}, {"a.name", "a._id"});
  auto right = chunk_of({{Value::string("x"), Value()}, ints({1, 2}), ints({7, 8})}, {"a.name", "a._id", "b._id"});
  auto out = merge({left}, {right});
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"String(\"x\"), Int64(0), Null", "String(\"x\"), Int64(1), Int64(7)",
                                                    "Null, Int64(2), Int64(8)"}));
}

}  // namespace optional_match_test
}  // namespace tolv::processor::testing
