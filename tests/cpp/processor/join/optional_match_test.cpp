#include <gtest/gtest.h>

#include "core/processor/join/optional_match.h"
#include "core/processor/chunk_take.h"
#include "tests/cpp/bound_tree_fixture.h"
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
                               const binder::BoundExprHandle& condition = nullptr) {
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
  const auto cond = tolv::testing::bound_tree(ast::Expression(ast::Expression::BinaryOp{
      ast::BinaryOperator::LessThan, ast::Box<ast::Expression>(var("a")), ast::Box<ast::Expression>(var("b"))}));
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

// The left side coming in random pieces, with any piece size, gives the
// rows of the whole merge in order: a left row's many matches cut across
// pieces, the condition deciding per piece, padding only where no match
// of the row passed; a right side in several chunks is read as one.
TEST_F(OptionalMatchTest, ProbeOverRandomPiecesGivesTheWholeMerge) {
  std::vector<Value> keys, tags;
  for (int64_t i = 0; i < 23; ++i) {
    keys.push_back(i % 7 == 3 ? Value() : Value::int64(i % 5));
    tags.push_back(Value::int64(i));
  }
  const DataChunk left = chunk_of({keys, tags}, {"k", "a"});
  const std::vector<DataChunk> right{chunk_of({ints({1, 2, 1, 1}), ints({4, 9, 30, 2})}, {"k", "b"}),
                                     chunk_of({ints({4, 1, 0}), ints({1, 16, 5})}, {"k", "b"})};
  const auto below = tolv::testing::bound_tree(ast::Expression(ast::Expression::BinaryOp{
      ast::BinaryOperator::LessThan, ast::Box<ast::Expression>(var("a")), ast::Box<ast::Expression>(var("b"))}));
  struct Case {
    const char* name;
    std::vector<DataChunk> right;
    binder::BoundExprHandle condition;
  };
  const std::vector<Case> cases{
      {"keyed", right, nullptr},
      {"keyed, condition", right, below},
      {"no common name", {chunk_of({ints({3, 12, 40})}, {"b"})}, below},
  };
  for (const Case& c : cases) {
    const auto whole = merge({left}, c.right, c.condition);
    ASSERT_FALSE(whole.empty()) << c.name;
    for (const uint64_t piece : {1u, 2u, 5u, 1000u}) {
      for (const uint32_t seed : {1u, 2u, 3u}) {
        auto probe = OptionalMatchProbe::open(c.right, c.condition, evaluator_, piece);
        ASSERT_TRUE(probe) << probe.error().to_string();
        std::vector<DataChunk> pieces;
        for (const DataChunk& part : random_pieces(left, seed)) {
          ASSERT_TRUE(probe->run(part, [&](DataChunk chunk) -> ExecResult<void> {
            EXPECT_LE(chunk.num_rows(), piece);
            pieces.push_back(std::move(chunk));
            return {};
          }));
        }
        EXPECT_EQ(rows_of(pieces), rows_of(whole)) << c.name << ", piece " << piece;
        EXPECT_EQ(pieces.front().field_names(), whole.front().field_names()) << c.name;
      }
    }
  }
  // A left side without rows: both sides' columns.
  auto probe = OptionalMatchProbe::open(right, nullptr, evaluator_, 4);
  ASSERT_TRUE(probe);
  auto shape = probe->shape(slice_chunk(left, 0, 0));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->field_names(), (std::vector<std::string>{"k", "a", "b"}));
  EXPECT_EQ(shape->num_rows(), 0u);
}

// One probe over left chunks whose columns come in different orders: the
// key and the condition's reads follow each chunk's layout.
TEST_F(OptionalMatchTest, ProbeFollowsTheLeftChunksLayout) {
  const auto below = tolv::testing::bound_tree(ast::Expression(ast::Expression::BinaryOp{
      ast::BinaryOperator::LessThan, ast::Box<ast::Expression>(var("a")), ast::Box<ast::Expression>(var("b"))}));
  const std::vector<DataChunk> right{chunk_of({ints({1, 1, 2}), ints({5, 50, 7})}, {"k", "b"})};
  const DataChunk first = chunk_of({ints({1, 2}), ints({10, 6})}, {"k", "a"});
  const DataChunk swapped = chunk_of({ints({40, 3}), ints({1, 2})}, {"a", "k"});
  auto probe = OptionalMatchProbe::open(right, below, evaluator_, 1000);
  ASSERT_TRUE(probe) << probe.error().to_string();
  for (const DataChunk* left : {&first, &swapped, &first}) {
    std::vector<DataChunk> pieces;
    ASSERT_TRUE(probe->run(*left, [&](DataChunk chunk) -> ExecResult<void> {
      pieces.push_back(std::move(chunk));
      return {};
    }));
    EXPECT_EQ(rows_of(pieces), rows_of(merge({*left}, right, below))) << left->field_names().front();
  }
  std::vector<DataChunk> pieces;
  ASSERT_TRUE(probe->run(swapped, [&](DataChunk chunk) -> ExecResult<void> {
    pieces.push_back(std::move(chunk));
    return {};
  }));
  EXPECT_EQ(rows_of(pieces), (std::vector<std::string>{"Int64(40), Int64(1), Int64(50)", "Int64(3), Int64(2), Int64(7)"}));
}

}  // namespace optional_match_test
}  // namespace tolv::processor::testing
