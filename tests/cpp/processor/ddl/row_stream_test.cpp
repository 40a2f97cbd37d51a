// SKIP and duplicate elimination over hand-built chunks.
#include "core/processor/ddl/row_stream.h"

#include "core/processor/plan_executor.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::processor::testing {
namespace row_stream_test {

namespace p = planner;
using Chunks = std::vector<DataChunk>;
using E = ast::Expression;

// Every cell of column 0, as debug texts.
std::vector<std::string> first_column(const Chunks& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) out.push_back(row.front().to_debug_string());
  }
  return out;
}

class RowStreamTest : public ::testing::Test {
 protected:
  ExecutionContext context_{nullptr, nullptr, nullptr};
  OperatorContext op_{context_};
  Chunks three_and_four() {
    return {chunk_of({ints({1, 2, 3})}, {"x"}), chunk_of({ints({4, 5, 6, 7})}, {"x"})};
  }
};

TEST_F(RowStreamTest, SkipCutsOnlyTheChunkTheOffsetEndsIn) {
  auto skipped = execute_skip(p::LogicalSkip{5, {}, 0}, three_and_four(), op_);
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ(first_column(*skipped), (std::vector<std::string>{"Int64(6)", "Int64(7)"}));
  EXPECT_EQ(skipped->front().field_names(), std::vector<std::string>{"x"});

  const Chunks input = three_and_four();
  auto none = execute_skip(p::LogicalSkip{0, {}, 0}, input, op_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, input);  // passed on unchanged
  auto all = execute_skip(p::LogicalSkip{7, {}, 0}, three_and_four(), op_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(RowStreamTest, SkipKeepsCellsOfEveryKind) {
  const std::string long_text(300, 'a');
  Chunks input{chunk_of({{Value::string("s"), Value::string(long_text)},
                         {Value::list({Value::int64(1)}), Value::list({Value::int64(2), Value::int64(3)})}},
                        {"t", "l"})};
  auto skipped = execute_skip(p::LogicalSkip{1, {}, 0}, input, op_);
  ASSERT_TRUE(skipped);
  const auto rows = chunk_to_rows(skipped->front());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Value::string(long_text));
  EXPECT_EQ(rows[0][1], Value::list({Value::int64(2), Value::int64(3)}));
}

TEST_F(RowStreamTest, SkipRunsItsChildPlanInsteadOfTheInput) {
  ExecutionContext context(make_function_registry(), nullptr, nullptr);
  p::LogicalSkip skip{1, {p::LogicalUnwind{bound_ints({8, 9}), "u", 0}}, 0};
  auto result = execute_plan(context, p::LogicalPlan{skip});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(first_column(*result), std::vector<std::string>{"Int64(9)"});
}

TEST_F(RowStreamTest, DuplicateKeysCompareKindAndPayload) {
  Chunks input{chunk_of({{Value::int64(1), Value::int32(1), Value::int64(1), Value::null(), Value::null()},
                         {Value::string("a"), Value::string("b"), Value::string("c"), Value::string("d"),
                          Value::null()}},
                        {"k", "v"}),
               chunk_of({{Value::int32(1), Value::int64(2)}, {Value::string("e"), Value::null()}}, {"k", "v"})};
  auto reduced = execute_multiplicity_reducer(p::LogicalMultiplicityReducer{{0}, {}, 0}, input, op_);
  ASSERT_TRUE(reduced);
  std::vector<std::string> kept;
  for (const auto& chunk : *reduced) {
    for (const auto& row : chunk_to_rows(chunk)) kept.push_back(row[0].to_debug_string() + row[1].to_debug_string());
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"Int64(1)String(\"a\")", "Int32(1)String(\"b\")", "NullString(\"d\")",
                                            "Int64(2)Null"}));

  auto first_only = execute_multiplicity_reducer(p::LogicalMultiplicityReducer{{}, {}, 0}, input, op_);
  ASSERT_TRUE(first_only);
  ASSERT_EQ(first_only->size(), 1u);
  EXPECT_EQ(first_only->front().num_rows(), 1u);
}

}  // namespace row_stream_test
}  // namespace tolv::processor::testing
