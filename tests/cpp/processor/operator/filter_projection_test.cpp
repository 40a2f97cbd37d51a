// Filter, Projection and the executor's own operators over hand-built chunks.
#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_executor.h"
#include "core/processor/plan_fields.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::processor::testing {
namespace filter_projection_test {

using planner::LogicalFilter;
using planner::LogicalProjection;

ast::Expression property(std::string v, std::string key) {
  return ast::Expression(ast::Expression::PropertyAccess{ast::Box<ast::Expression>(var(std::move(v))), std::move(key)});
}
ast::Expression integer(int64_t v) { return ast::make_constant(ast::Literal::Integer{v}); }

DataChunk people() {
  return chunk_of({{Value::string("a"), Value::string("b"), Value::string("c")}, {Value::int64(20), Value(), Value::int64(40)}},
                  {"n.name", "n.age"});
}

TEST_F(OperatorTest, FilterKeepsOneChunkPerInputChunk) {
  auto gt = ast::make_binary(ast::BinaryOperator::GreaterThan, property("n", "age"), integer(30));
  auto out = applied(LogicalFilter{tolv::testing::bound_tree(gt), {}, 0}, {people(), people()});
  EXPECT_EQ(row_counts(out), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(column_of(out, 0), (std::vector<Value>{Value::string("c"), Value::string("c")}));
  // Nothing passes: a chunk of zero rows stays in its place.
  auto none = ast::make_binary(ast::BinaryOperator::GreaterThan, property("n", "age"), integer(100));
  auto empty = applied(LogicalFilter{tolv::testing::bound_tree(none), {}, 0}, {people()});
  EXPECT_EQ(row_counts(empty), std::vector<uint64_t>{0});
  EXPECT_EQ(empty[0].num_columns(), 2u);
}

TEST_F(OperatorTest, FilterWithoutRegistryUsesTheBuiltIns) {
  ExecutionContext bare(nullptr, nullptr, nullptr);
  OperatorContext oc(bare);
  auto gt = ast::make_binary(ast::BinaryOperator::GreaterThan, property("n", "age"), integer(30));
  auto out = map_projection(LogicalFilter{tolv::testing::bound_tree(gt), {}, 0}, {people()}, oc);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(column_of(*out, 0), std::vector<Value>{Value::string("c")});
  // A missing property of a node is Null, as everywhere else.
  auto unknown = ast::make_binary(ast::BinaryOperator::GreaterThan, property("n", "height"), integer(30));
  auto none = map_projection(LogicalFilter{tolv::testing::bound_tree(unknown), {}, 0}, {people()}, oc);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(row_counts(*none), std::vector<uint64_t>{0});
  // Arithmetic and functions need no registry of the context's own.
  auto sum = ast::make_binary(ast::BinaryOperator::GreaterThan,
                              ast::make_binary(ast::BinaryOperator::Add, property("n", "age"), integer(1)), integer(30));
  auto kept = map_projection(LogicalFilter{tolv::testing::bound_tree(sum), {}, 0}, {people()}, oc);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  EXPECT_EQ(column_of(*kept, 0), std::vector<Value>{Value::string("c")});
}

TEST_F(OperatorTest, ProjectionSelectsColumnsOrFailsNamingTheUnknown) {
  LogicalProjection renamed{{tolv::testing::bound_item(property("n", "name"), "x")}, {}, 0};
  auto out = applied(renamed, {people()});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].field_names(), std::vector<std::string>{"x"});
  LogicalProjection whole{{tolv::testing::bound_item(var("n"))}, {}, 0};
  EXPECT_EQ(applied(whole, {people()})[0].field_names(), (std::vector<std::string>{"n.name", "n.age"}));
  // A missing property of a node present through its columns is Null.
  LogicalProjection missing{{tolv::testing::bound_item(property("n", "height"))}, {}, 0};
  EXPECT_EQ(column_of(applied(missing, {people()}), 0), (std::vector<Value>(3)));
  // A variable no input names is refused when the plan is made, before
  // anything runs.
  planner::LogicalPlan unknown;
  unknown.push_back(planner::LogicalUnwind{bound_ints({1}), "n", 0});
  unknown.push_back(LogicalProjection{{tolv::testing::bound_item(var("m"))}, {}, 0});
  EXPECT_EQ(unnamed_variable(unknown), "m");
}

// An Unwind's list reads its input as other expressions do: a variable the
// input does not name is refused, its own variables and columns are not.
TEST(UnwindReads, PlanRefusesAListOverAVariableItsInputDoesNotName) {
  using B = binder::BoundExpr;
  const auto property = [](std::string v, std::string key) {
    B::Children object;
    object.push_back(*bound_var(std::move(v)));
    return std::make_shared<const B>(B::PropertyRef{std::move(key)}, std::move(object));
  };
  const auto any_of = [](std::string list, std::string own) {
    B::Children parts;
    parts.push_back(*bound_var(std::move(list)));
    parts.push_back(*bound_var(own));
    return std::make_shared<const B>(B::ListPredicate{ast::Quantifier::Any, std::move(own)}, std::move(parts));
  };
  struct Case {
    binder::BoundExprHandle list;
    std::optional<std::string> unnamed;
  };
  const Case cases[] = {
      {bound_var("m"), "m"},
      {property("m", "tags"), "m"},
      {bound_var("n"), std::nullopt},
      {property("n", "tags"), std::nullopt},
      {any_of("q", "e"), "q"},
      {any_of("n", "e"), std::nullopt},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan;
    plan.push_back(planner::LogicalUnwind{bound_ints({1}), "n", 0});
    plan.push_back(planner::LogicalUnwind{c.list, "x", 0});
    EXPECT_EQ(unnamed_variable(plan), c.unnamed) << c.list->debug_string();
  }
}

TEST_F(OperatorTest, PropertyNeverReadsAColumnNamedLikeItsKey) {
  // x is a variable (UNWIND ... AS x) beside node n: n.x is n's property, by
  // selection, by evaluation and in a filter, whatever the columns' order.
  const auto item = [](ast::Expression e) {
    return tolv::testing::bound_item(std::move(e));
  };
  const DataChunk both = chunk_of({{Value::int64(2)}, {Value::float64(0.5)}}, {"x", "n.x"});
  EXPECT_EQ(column_of(applied(LogicalProjection{{item(property("n", "x"))}, {}, 0}, {both}), 0),
            std::vector<Value>{Value::float64(0.5)});
  auto plus = ast::make_binary(ast::BinaryOperator::Add, property("n", "x"), integer(1));
  EXPECT_EQ(column_of(applied(LogicalProjection{{item(plus)}, {}, 0}, {both}), 0), std::vector<Value>{Value::float64(1.5)});
  auto lt = ast::make_binary(ast::BinaryOperator::LessThan, property("n", "x"), integer(1));
  EXPECT_EQ(row_counts(applied(LogicalFilter{tolv::testing::bound_tree(lt), {}, 0}, {both})), std::vector<uint64_t>{1});
  // n without a column x: its property is Null, not the variable's value.
  const DataChunk other = chunk_of({{Value::int64(2)}, {Value::int64(7)}}, {"x", "n.id"});
  EXPECT_EQ(column_of(applied(LogicalProjection{{item(property("n", "x"))}, {}, 0}, {other}), 0), std::vector<Value>(1));
  EXPECT_EQ(column_of(applied(LogicalProjection{{item(plus)}, {}, 0}, {other}), 0), std::vector<Value>(1));
}

TEST_F(OperatorTest, WithCarriesAnAliasedWholeVariableUnderItsAlias) {
  const auto item = [](ast::Expression e, std::optional<std::string> alias) {
    return tolv::testing::bound_item(std::move(e), std::move(alias));
  };
  // WITH n AS x, n: both selected, the alias renames only its own copy.
  LogicalProjection with{{item(var("n"), "x"), item(var("n"), std::nullopt)}, {}, 0, true};
  EXPECT_EQ(applied(with, {people()})[0].field_names(),
            (std::vector<std::string>{"x.name", "x.age", "n.name", "n.age"}));
  // RETURN n AS x keeps the columns' names.
  LogicalProjection ret{{item(var("n"), "x")}, {}, 0};
  EXPECT_EQ(applied(ret, {people()})[0].field_names(), (std::vector<std::string>{"n.name", "n.age"}));
  // Beside a computed item (evaluating path) the variable is still carried.
  auto plus = ast::make_binary(ast::BinaryOperator::Add, property("n", "age"), integer(1));
  LogicalProjection computed{{item(var("n"), "x"), item(plus, "k")}, {}, 0, true};
  auto out = applied(computed, {people()});
  EXPECT_EQ(out[0].field_names(), (std::vector<std::string>{"x.name", "x.age", "k"}));
  EXPECT_EQ(column_of(out, 2), (std::vector<Value>{Value::int64(21), Value(), Value::int64(41)}));
}

TEST_F(OperatorTest, InComparesNumbersAcrossIntegerKinds) {
  auto in = ast::make_binary(ast::BinaryOperator::In, var("age"),
                             ast::Expression(ast::Expression::List{{integer(30), integer(40)}}));
  auto out = applied(LogicalFilter{tolv::testing::bound_tree(in), {}, 0}, {chunk_of({{Value::int32(30), Value::int32(35), Value()}}, {"age"})});
  EXPECT_EQ(column_of(out, 0), std::vector<Value>{Value::int32(30)});
}

TEST_F(OperatorTest, NotAProjectionOperator) {
  auto refused = apply(planner::LogicalAccumulate{}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("Not a projection/filter operator: Accumulate(")) << refused.error().to_string();
}

TEST(PlanExecutor, EmptyPlanUnsupportedOperatorsAndAccumulate) {
  ExecutionContext context(nullptr, nullptr, nullptr);
  auto empty = execute_plan(context, {});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].num_rows(), 0u);
  EXPECT_EQ((*empty)[0].num_columns(), 0u);
  // An operator that fails stops the plan: later operators do not run.
  std::vector<planner::LogicalOperator> plan{planner::LogicalDelete{}, planner::LogicalAccumulate{}};
  auto refused = execute_plan(context, plan);
  ASSERT_FALSE(refused.has_value());
  // Two contexts never share their undo or log lists.
  ExecutionContext other(nullptr, nullptr, nullptr);
  EXPECT_NE(context.undo_log, other.undo_log);
  EXPECT_NE(context.wal_records, other.wal_records);
}

TEST(RowConversions, RowsKeepKindsAndLongTexts) {
  const std::string long_text(300, 'y');
  std::vector<Row> rows{{Value(), Value::string(long_text), Value::date(3)},
                        {Value::int64(7), Value::list({Value::int64(1)}), Value::int64(4)}};
  RowColumns built = rows_to_chunk(rows);
  DataChunk chunk(built.columns, built.column_types);
  auto back = chunk_to_rows(chunk);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0][0].is_null());
  EXPECT_EQ(back[1][0], Value::int64(7));
  EXPECT_EQ(back[0][1], Value::string(long_text));
  EXPECT_EQ(back[1][1], Value::list({Value::int64(1)}));
  EXPECT_EQ(back[0][2], Value::date(3));
  EXPECT_EQ(back[1][2], Value::int64(4));
  EXPECT_FALSE(values_eq(Value::float64(std::nan("")), Value::float64(std::nan(""))));
  EXPECT_TRUE(values_eq(Value::float64(0.0), Value::float64(-0.0)));
}

}  // namespace filter_projection_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace filter_projection_test {

TEST_F(OperatorTest, NodeIsNullOverItsPropertyColumns) {
  auto input = chunk_of({{Value::string("a"), Value(), Value()}, {Value(), Value::int64(1), Value()}}, {"n.name", "n.age"});
  auto null_test = ast::make_unary(ast::UnaryOperator::IsNull, ast::Expression(ast::Expression::Variable{"n"}));
  auto out = applied(planner::LogicalFilter{tolv::testing::bound_tree(null_test), {}, 0}, {input});
  EXPECT_EQ(row_counts(out), std::vector<uint64_t>{1});
  auto not_null = ast::make_unary(ast::UnaryOperator::IsNotNull, ast::Expression(ast::Expression::Variable{"n"}));
  EXPECT_EQ(row_counts(applied(planner::LogicalFilter{tolv::testing::bound_tree(not_null), {}, 0}, {input})), std::vector<uint64_t>{2});
}

TEST_F(OperatorTest, NonBooleanPredicateKeepsNonNullRows) {
  auto out = applied(planner::LogicalFilter{tolv::testing::bound_tree(ast::Expression(ast::Expression::Variable{"x"})), {}, 0},
                     {chunk_of({{Value::int64(0), Value(), Value::int64(3)}}, {"x"})});
  EXPECT_EQ(column_of(out, 0), (std::vector<Value>{Value::int64(0), Value::int64(3)}));
}

}  // namespace filter_projection_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace filter_projection_test {

TEST(PlanExecutor, AccumulateJoinsEveryChunkIntoOne) {
  ExecutionContext context(make_function_registry(), nullptr, nullptr);
  std::vector<int64_t> items;
  for (int64_t i = 0; i < 2500; ++i) items.push_back(i);
  std::vector<planner::LogicalOperator> plan{planner::LogicalUnwind{bound_ints(items), "x", 0},
                                             planner::LogicalPartitioner{{}, 0}};
  auto pieces = execute_plan(context, plan);
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(row_counts(*pieces), (std::vector<uint64_t>{1024, 1024, 452}));
  plan.push_back(planner::LogicalAccumulate{});
  auto joined = execute_plan(context, plan);
  ASSERT_TRUE(joined.has_value());
  ASSERT_EQ(row_counts(*joined), std::vector<uint64_t>{2500});
  EXPECT_EQ((*joined)[0].field_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(column_of(*joined, 0).back(), Value::int64(2499));
}

// A hash join's filtered probe side arrives wrapped in an Accumulate (the
// optimizer's acc_hash_join rule): its children are the side's plan and
// must run, not be replaced by the running list.
TEST(PlanExecutor, AccumulateRunsItsChildren) {
  ExecutionContext context(make_function_registry(), nullptr, nullptr);
  planner::LogicalAccumulate acc;
  acc.children.push_back(planner::LogicalUnwind{bound_ints({1, 2}), "x", 0});
  acc.children.push_back(planner::LogicalFilter{
      tolv::testing::bound_tree(ast::make_binary(ast::BinaryOperator::GreaterThan,
                                                 ast::Expression(ast::Expression::Variable{"x"}),
                                                 ast::make_constant(ast::Literal::Integer{1}))),
      {}, 0});
  std::vector<planner::LogicalOperator> plan{std::move(acc)};
  auto out = execute_plan(context, plan);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_EQ(row_counts(*out), std::vector<uint64_t>{1});
  EXPECT_EQ((*out)[0].field_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(column_of(*out, 0), (std::vector<Value>{Value::int64(2)}));
}

// An Accumulate whose children keep no row, and an Unwind of an empty list:
// the columns still arrive, without rows.
TEST(PlanExecutor, NoRowsStillNameTheColumns) {
  ExecutionContext context(make_function_registry(), nullptr, nullptr);
  const auto one = ast::make_constant(ast::Literal::Integer{1});
  planner::LogicalAccumulate acc;
  acc.children.push_back(planner::LogicalUnwind{bound_ints({1}), "x", 0});
  acc.children.push_back(planner::LogicalFilter{
      tolv::testing::bound_tree(
          ast::make_binary(ast::BinaryOperator::GreaterThan, ast::Expression(ast::Expression::Variable{"x"}), one)),
      {}, 0});
  std::vector<planner::LogicalOperator> plan{std::move(acc)};
  auto out = execute_plan(context, plan);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_EQ(row_counts(*out), std::vector<uint64_t>{0});
  EXPECT_EQ((*out)[0].field_names(), std::vector<std::string>{"x"});

  // UNWIND [] AS y after the empty x: both names, no row; a Filter after it
  // has nothing to decide.
  plan.push_back(planner::LogicalUnwind{bound_ints({}), "y", 0});
  plan.push_back(planner::LogicalFilter{
      tolv::testing::bound_tree(
          ast::make_binary(ast::BinaryOperator::GreaterThan, ast::Expression(ast::Expression::Variable{"y"}), one)),
      {}, 0});
  out = execute_plan(context, plan);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_EQ(row_counts(*out), std::vector<uint64_t>{0});
  EXPECT_EQ((*out)[0].field_names(), (std::vector<std::string>{"x", "y"}));
}

// The keep-flags scans and steps share read each row's validity at its
// place in a sliced array (a column lent from storage starts at an
// offset), for a Bool result and for any other.
TEST_F(OperatorTest, PredicateFlagsFollowTheSliceOffset) {
  const Value t = Value::boolean(true);
  const Value f = Value::boolean(false);
  const Column flags = values_to_column(std::vector<Value>{t, Value(), t, f, Value(), t, t});
  const Column numbers = values_to_column(std::vector<Value>{Value::int64(1), Value(), Value::int64(2), Value(), Value::int64(3)});
  const Column whole = values_to_column(std::vector<Value>{Value::int64(1), Value::int64(2)});
  struct Case {
    Column column;
    int64_t offset;
    std::vector<uint8_t> kept;
  };
  const Case cases[] = {
      {flags, 1, {0, 1, 0, 0, 1, 1}},
      {flags, 0, {1, 0, 1, 0, 0, 1, 1}},
      {numbers, 1, {0, 1, 0, 1}},
      {whole, 0, {1, 1}},
  };
  OperatorContext oc(context_);
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(oc);
  for (const Case& c : cases) {
    std::shared_ptr<arrow::Array> sliced = c.column.array->Slice(c.offset);
    DataChunk chunk({sliced}, {c.column.type});
    chunk.set_field_names({"x"});
    auto kept = evaluate_predicate(*bound_var("x"), chunk, evaluator);
    ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
    EXPECT_EQ(*kept, c.kept) << c.column.array->ToString() << " from " << c.offset;
  }
}

}  // namespace filter_projection_test
}  // namespace tolv::processor::testing
