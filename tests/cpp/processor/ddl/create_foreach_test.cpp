// FOREACH: its CREATE bodies are written like every other write (log
// record, undo entry, written row), and FOREACH bodies run inside the
// statement over each row with the loop variable bound.
#include "tests/cpp/processor/ddl/ddl_fixture.h"

#include "core/processor/ddl/foreach.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "core/storage/undo_log.h"

namespace tolv::processor::testing {
namespace create_foreach_test {

namespace p = planner;

TEST_F(DdlTest, ForeachCreatesAreUndoneWithTheFailedStatement) {
  create_t();
  context_.txn_id = 3;
  p::LogicalForeach loop{"x", bound_ints({1, 2}), {{create_row(1, 1, "a")}, {create_row(2, 2, "b")}}, 0};
  // The second iteration repeats the keys: the statement fails part-way.
  auto result = run({std::move(loop)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "INSERT NODE row 0 failed in 'T': index: Duplicate primary key value: '1' in table 'T'");
  ASSERT_EQ(context_.undo_log->entries.size(), 2u);
  EXPECT_EQ(context_.wal_records->size(), 2u);
  ASSERT_TRUE(apply_undo_log(registry(), context_.undo_log->entries));
  EXPECT_EQ(cell("T", 0, 0), Value::null());
  EXPECT_EQ(cell("T", 1, 0), Value::null());
}

TEST_F(DdlTest, ForeachChecksItsListAndHandles) {
  p::LogicalForeach over_variable{"x", bound_var("xs"), {{p::LogicalEmptyResult{0}}}, 0};
  ExecutionContext bare(nullptr, nullptr, nullptr);
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{over_variable})),
            "FOREACH requires a function registry, a table catalog and a file system");
  create_t();
  for (const auto& loop : {p::LogicalForeach{"x", bound_ints({}), {{create_row(1, 1, "a")}}, 0},
                           p::LogicalForeach{"x", bound_ints({1}), {}, 0}}) {
    auto result = run({loop});
    ASSERT_TRUE(result);
    // The loop hands on its input: the plan's one starting row.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].num_rows(), 1u);
  }
  EXPECT_EQ((*registry().node_table_by_name("T"))->num_rows(), 0u);
}

// After its bodies ran, FOREACH reads the columns its SETs wrote again for
// its rows: in each chunk at the places that chunk's own layout has them.
TEST_F(DdlTest, ForeachRereadFollowsEachChunkLayout) {
  create_t();
  statement("CREATE (:T {id: 1, a: 10, b: 'x'})");
  statement("CREATE (:T {id: 2, a: 20, b: 'y'})");
  p::LogicalSet set;
  set.table_name = "T";
  set.table_id = registry().node_table_id("T").value_or(0);
  set.is_node = true;
  set.variable = "n";
  set.items.push_back(p::LogicalSetItem{1, "a", bound_constant(Value::int64(0), LogicalType::Int64)});
  const p::LogicalForeach loop{"x", bound_ints({}), {{set}}, 0};
  Chunks rows;
  rows.push_back(chunk_of({ints({0}), ints({-1}), ints({5})}, {"n._id", "n.a", "z"}));
  rows.push_back(chunk_of({ints({9}), ints({-1}), ints({1})}, {"z", "n.a", "n._id"}));
  rows.push_back(chunk_of({ints({1}), ints({-1}), ints({7})}, {"n._id", "n.a", "z"}));
  auto out = refresh_after_foreach(loop, std::move(rows), registry());
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(chunk_to_rows((*out)[0]), (std::vector<std::vector<Value>>{ints({0, 10, 5})}));
  EXPECT_EQ(chunk_to_rows((*out)[1]), (std::vector<std::vector<Value>>{ints({9, 20, 1})}));
  EXPECT_EQ(chunk_to_rows((*out)[2]), (std::vector<std::vector<Value>>{ints({1, 20, 7})}));
}

TEST(ForeachLoopTest, RunsEveryBodyPerRowAndItemWithTheVariableBound) {
  // Two input rows of n; items: a literal, a variable read from the row, a
  // long text (kept whole).
  DataChunk input({values_to_column(std::vector<Value>{Value::int64(10), Value::int64(20)}).array},
                  {PhysicalType::Int64});
  input.set_field_names({"n"});
  const std::string long_text(300, 'q');
  binder::BoundExpr::Children items;
  items.push_back(*bound_constant(Value::int64(1), LogicalType::Int64));
  items.push_back(*bound_var("n"));
  items.push_back(*bound_constant(Value::string(long_text), LogicalType::String));
  p::LogicalForeach loop{"x", std::make_shared<const binder::BoundExpr>(binder::BoundExpr::List{}, std::move(items)),
                         {{p::LogicalEmptyResult{0}}, {p::LogicalEmptyResult{0}}}, 0};
  std::vector<std::string> seen;
  ExpressionEvaluator evaluator{make_function_registry(), nullptr, nullptr, nullptr, nullptr};
  auto result = run_foreach(loop, {input}, evaluator, [&](std::span<const LogicalOperator> plan, DataChunk chunk) {
    EXPECT_EQ(plan.size(), 1u);
    EXPECT_EQ(chunk.num_rows(), 1u);
    EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"n", "x"}));
    const Value x = chunk.get_value(1, 0).value_or(Value::null());
    seen.push_back(fmt::format("{}:{}", chunk.get_value(0, 0)->as_int64(),
                               x.kind() == ValueKind::String ? std::to_string(x.as_string().size()) : x.to_debug_string()));
    return ExecResult<Chunks>(Chunks{});
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0], input) << "the input rows are handed on";
  EXPECT_EQ(seen, (std::vector<std::string>{"10:Int64(1)", "10:Int64(1)", "10:Int64(10)", "10:Int64(10)", "10:300",
                                            "10:300", "20:Int64(1)", "20:Int64(1)", "20:Int64(20)", "20:Int64(20)",
                                            "20:300", "20:300"}));
}

}  // namespace create_foreach_test
}  // namespace tolv::processor::testing
