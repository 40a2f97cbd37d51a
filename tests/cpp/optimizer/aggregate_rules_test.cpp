// aggregate_detection, count_rel_table, rel_scan and agg_key_dependency.
#include "core/function/registry/function_registry.h"
#include "core/optimizer/aggregate_rules.h"
#include "core/optimizer/expression_rules.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace aggregate_rules_test {

using tolv::testing::aggregate_call;
using tolv::testing::bound_trees;

const Expression kStar = Expression::Star{};

// Calls of an Aggregate record: (name, arguments).
using Calls = std::vector<std::pair<std::string, std::vector<Expression>>>;
std::vector<AggregateCall> calls_of(const Calls& calls) {
  std::vector<AggregateCall> out;
  for (const auto& [name, args] : calls) out.push_back(aggregate_call(name, args));
  return out;
}

std::string output_name(const std::string& name, std::vector<Expression> args) {
  return aggregate_output_name(aggregate_call(name, std::move(args)));
}

// The debug texts of bound keys and of parser trees, to compare them.
std::vector<std::string> texts(const std::vector<binder::BoundExprHandle>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k->debug_string());
  return out;
}
std::vector<std::string> texts(const std::vector<Expression>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.debug_string());
  return out;
}

TEST(AggregateDetectionTest, SplitsProjectionIntoAggregateAndProjection) {
  LogicalPlan p = aggregate_detection(plan_of({scan("n"), projection({item(prop("n", "city")), item(call("count", {kStar}))})}));
  ASSERT_EQ(names(p), "ScanNode Aggregate Projection");
  const auto& agg = *p[1].as<LogicalAggregate>();
  EXPECT_EQ(texts(agg.group_by), texts({prop("n", "city")}));
  ASSERT_EQ(agg.aggregates.size(), 1u);
  EXPECT_EQ(agg.aggregates[0].name, "COUNT");
  EXPECT_NE(agg.aggregates[0].call->as<binder::BoundExpr::FunctionCall>()->aggregate(), nullptr);
  const auto& out = *p[2].as<LogicalProjection>();
  EXPECT_EQ(tolv::debug_string(out.expressions[1]),
            "BoundExpression { expression: Variable(\"COUNT(*)\"), resolved_type: Any, is_constant: false, alias: None }");
  EXPECT_EQ(out.expressions[1].resolved_type, LogicalType::Any);

  LogicalPlan nested = aggregate_detection(plan_of({projection({item(bin(BinaryOperator::Add, call("sum", {prop("n", "age")}), lit(1)), "s")})}));
  const auto& a = *nested[0].as<LogicalAggregate>();
  EXPECT_TRUE(a.group_by.empty());
  EXPECT_EQ(a.aggregates[0].name, "SUM");
  EXPECT_EQ(nested[1].as<LogicalProjection>()->expressions[0].bound->debug_string(),
            bin(BinaryOperator::Add, var("SUM(n.age)"), lit(1)).debug_string());
  EXPECT_EQ(nested[1].as<LogicalProjection>()->expressions[0].alias, "s");

  EXPECT_EQ(names(aggregate_detection(plan_of({projection({item(call("toUpper", {prop("n", "name")}))})}))),
            "Projection");
}

TEST(AggregateDetectionTest, OutputNames) {
  EXPECT_EQ(output_name("COUNT", {var("x")}), "COUNT(x)");
  EXPECT_EQ(output_name("AVG", {prop("n", "age")}), "AVG(n.age)");
  EXPECT_EQ(output_name("MAX", {kStar}), "MAX(*)");
  EXPECT_EQ(output_name("COUNT", {kStar}), "COUNT(*)");
  // Other arguments are spelled out, so different calls never share a name.
  EXPECT_EQ(output_name("AVG", {lit(2)}), "AVG(Constant(Integer(2)))");
  EXPECT_EQ(output_name("SUM", {}), "SUM()");
  EXPECT_EQ(output_name("PERCENTILE_DISC", {var("x"), lit(1)}),
            "PERCENTILE_DISC(Variable(\"x\"), Constant(Integer(1)))");
  EXPECT_NE(output_name("SUM", {bin(BinaryOperator::Add, prop("n", "age"), lit(1))}),
            output_name("SUM", {bin(BinaryOperator::Multiply, prop("n", "age"), lit(2))}));
  EXPECT_NE(output_name("SUM", {Expression::PropertyAccess{ast::Box<Expression>(call("f", {})), "age"}}),
            output_name("SUM", {var("age")}));
}

// Each different call gets a column of its own; equal calls share one.
TEST(AggregateDetectionTest, EachDifferentCallReadsItsOwnColumn) {
  const Expression plus = call("sum", {bin(BinaryOperator::Add, prop("n", "age"), lit(1))});
  const Expression times = call("SUM", {bin(BinaryOperator::Multiply, prop("n", "age"), lit(2))});
  LogicalPlan p = aggregate_detection(
      plan_of({projection({item(plus, "a"), item(times, "b"), item(bin(BinaryOperator::Add, plus, lit(1)), "c")})}));
  ASSERT_EQ(names(p), "Aggregate Projection");
  const auto& agg = *p[0].as<LogicalAggregate>();
  ASSERT_EQ(agg.aggregates.size(), 2u);
  const auto& items = p[1].as<LogicalProjection>()->expressions;
  const std::string first = aggregate_output_name(agg.aggregates[0]);
  const std::string second = aggregate_output_name(agg.aggregates[1]);
  EXPECT_NE(first, second);
  EXPECT_EQ(items[0].bound->debug_string(), var(first).debug_string());
  EXPECT_EQ(items[1].bound->debug_string(), var(second).debug_string());
  EXPECT_EQ(items[2].bound->debug_string(), bin(BinaryOperator::Add, var(first), lit(1)).debug_string());
}

// Constant folding rewrites a Projection item's bound tree: the Aggregate's keys and calls take the folded constants, so they
// print, and name the columns, as the Projection after them reads them.
TEST(AggregateDetectionTest, KeysAndCallsTakeFoldedConstants) {
  const ProjectionItem key =
      item(bin(BinaryOperator::Add, prop("n", "x"), bin(BinaryOperator::Multiply, lit(2), lit(3))));
  const ProjectionItem sum =
      item(call("sum", {bin(BinaryOperator::Add, prop("n", "x"), bin(BinaryOperator::Add, lit(1), lit(2)))}));
  LogicalPlan p = aggregate_detection(constant_folding(plan_of({projection({key, sum})})));
  ASSERT_EQ(names(p), "Aggregate Projection");
  const auto& agg = *p[0].as<LogicalAggregate>();
  EXPECT_EQ(texts(agg.group_by), texts({bin(BinaryOperator::Add, prop("n", "x"), lit(6))}));
  ASSERT_EQ(agg.aggregates.size(), 1u);
  EXPECT_EQ(agg.aggregates[0].args()[0].debug_string(),
            bin(BinaryOperator::Add, prop("n", "x"), lit(3)).debug_string());
  const auto& items = p[1].as<LogicalProjection>()->expressions;
  EXPECT_EQ(items[0].bound->debug_string(), var(group_key_name(*agg.group_by[0])).debug_string());
  EXPECT_EQ(items[1].bound->debug_string(), var(aggregate_output_name(agg.aggregates[0])).debug_string());
  // Nothing folded: the key is the item's own tree.
  LogicalPlan plain = aggregate_detection(plan_of({projection({item(prop("n", "x")), item(call("count", {kStar}))})}));
  const auto& first = *plain[0].as<LogicalAggregate>();
  EXPECT_EQ(texts(first.group_by), texts({prop("n", "x")}));
}

// Every aggregate the function registry holds is detected, whatever its case.
TEST(AggregateDetectionTest, DetectsEveryRegisteredAggregate) {
  FunctionRegistry registry;
  std::size_t checked = 0;
  for (const auto& [name, fn] : registry.aggregate_functions()) {
    if (name.find('(') != std::string::npos) continue;  // "count(*)" is not callable by name
    EXPECT_TRUE(is_aggregate_name(name)) << name;
    ++checked;
  }
  EXPECT_EQ(checked, aggregate_function_names().size());
  for (std::string_view name : aggregate_function_names()) EXPECT_TRUE(is_aggregate_name(name)) << name;
  // Near misses in length, letters and case folding are scalar names.
  for (const char* name : {"", "su", "sums", "counts", "COUNT_", "avx", "percentile_discs", "c0unt", "String_Agg_",
                           "percentile_disc_percentile_disc_x"}) {
    EXPECT_FALSE(is_aggregate_name(name)) << name;
  }
  for (const char* name : {"count_if", "STRING_AGG", "group_concat", "Percentile_Disc", "percentile_cont"}) {
    LogicalPlan p = aggregate_detection(plan_of({projection({item(call(name, {prop("n", "x")}))})}));
    EXPECT_EQ(names(p), "Aggregate Projection") << name;
  }
}

// Only a whole-table COUNT(*) becomes CountRelTable, which replaces the
// Aggregate and names its column like the call it replaces.
TEST(CountRelTableTest, ReplacesOnlyCountStar) {
  const auto rel = LogicalOperator(LogicalScanRel{"Knows", 4, Direction::LeftToRight, 0});
  const auto agg = [](std::vector<Expression> keys, const Calls& calls) {
    return LogicalOperator(LogicalAggregate{bound_trees(keys), calls_of(calls), {}, 0});
  };
  LogicalPlan p = count_rel_table(plan_of({rel, agg({}, {{"COUNT", {kStar}}}), projection({item(var("COUNT(*)"))})}));
  ASSERT_EQ(names(p), "CountRelTable Projection");
  EXPECT_EQ(p[0].as<LogicalCountRelTable>()->output_name, "COUNT(*)");
  EXPECT_EQ(p[0].as<LogicalCountRelTable>()->table_id, 4u);

  const std::vector<LogicalOperator> unchanged[] = {
      {rel, agg({var("k")}, {{"COUNT", {kStar}}})},
      {rel, agg({}, {{"COUNT", {kStar}}, {"SUM", {var("x")}}})},
      {rel, agg({}, {{"COUNT_IF", {var("x")}}})},
      {rel, agg({}, {{"COUNT", {prop("r", "x")}}})},
  };
  for (const auto& ops : unchanged) EXPECT_EQ(names(count_rel_table(ops)), "ScanRel Aggregate");
}

// A scan of table `from` and a step over a rel table from node table 1 to
// `rel_dst`, to a destination of table `to`, both nodes anonymous, ahead of
// an Aggregate.
LogicalPlan edge_aggregate(Direction direction, std::uint64_t from, std::uint64_t to, std::uint64_t rel_dst,
                           const Calls& calls = {{"SUM", {prop("k", "w")}}}) {
  LogicalExtend step{"K", 7, "k", "_anon#1", direction, "_anon#2", "T", to, 0};
  step.rel_src_table_id = 1;
  step.rel_dst_table_id = rel_dst;
  return plan_of({scan("_anon#1", 0, from), step, filter(boolean(true)),
                  LogicalAggregate{{}, calls_of(calls), {}, 0}, projection({item(var("SUM(k.w)"))})});
}

TEST(RelScanTest, AStepOverEveryEdgeBecomesAScanOfTheEdges) {
  LogicalPlan p = rel_scan(edge_aggregate(Direction::LeftToRight, 1, 2, 2));
  ASSERT_EQ(names(p), "ScanRel Filter Aggregate Projection");
  const auto& rel = *p[0].as<LogicalScanRel>();
  EXPECT_EQ(rel.table_id, 7u);
  EXPECT_EQ(rel.rel_var, "k");
  EXPECT_EQ(rel.direction, Direction::LeftToRight);
  EXPECT_EQ(names(rel_scan(edge_aggregate(Direction::RightToLeft, 2, 1, 2))), "ScanRel Filter Aggregate Projection");
  EXPECT_EQ(names(rel_scan(edge_aggregate(Direction::Both, 1, 1, 1))), "ScanRel Filter Aggregate Projection");
  // Nested in a projection's children, as a RETURN plans it.
  LogicalProjection wrapper{{}, edge_aggregate(Direction::LeftToRight, 1, 2, 2), 0};
  LogicalPlan nested = rel_scan(plan_of({wrapper}));
  EXPECT_EQ(names(nested[0].as<LogicalProjection>()->children), "ScanRel Filter Aggregate Projection");

  // Steps that do not meet every edge once per direction, or rows whose
  // order the aggregate shows, keep the scan and the step.
  LogicalPlan named = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  named[0].as<LogicalScanNode>()->alias = "a";
  named[1].as<LogicalExtend>()->bound_node_var = "a";
  LogicalPlan limited = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  limited[2] = LogicalOperator(LogicalLimit{});
  LogicalPlan filtered = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  filtered[0].as<LogicalScanNode>()->predicate = bound(boolean(true));
  // Groups picked by position after the aggregate.
  LogicalPlan grouped = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  grouped[3].as<LogicalAggregate>()->group_by.push_back(tolv::testing::bound_tree(prop("k", "w")));
  EXPECT_EQ(names(rel_scan(grouped)), "ScanRel Filter Aggregate Projection");
  LogicalPlan first_group = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  first_group[3].as<LogicalAggregate>()->group_by.push_back(tolv::testing::bound_tree(prop("k", "w")));
  first_group.push_back(LogicalOperator(LogicalLimit{1, 0, {}, 0}));
  LogicalPlan unbound = edge_aggregate(Direction::LeftToRight, 1, 2, 2);
  unbound[1].as<LogicalExtend>()->rel_src_table_id.reset();
  const LogicalPlan kept[] = {
      edge_aggregate(Direction::LeftToRight, 2, 2, 2),  // scan of another table
      edge_aggregate(Direction::LeftToRight, 1, 1, 2),  // destination of another table
      edge_aggregate(Direction::RightToLeft, 1, 2, 2),
      edge_aggregate(Direction::Both, 1, 2, 2),  // each end its own table
      edge_aggregate(Direction::LeftToRight, 1, 2, 2, {{"COLLECT", {prop("k", "w")}}}),
      edge_aggregate(Direction::LeftToRight, 1, 2, 2, {{"STRING_AGG", {prop("k", "w")}}}),
      named, limited, filtered, unbound, first_group,
  };
  for (const LogicalPlan& plan : kept) EXPECT_EQ(names(rel_scan(plan)), names(plan));
}

TEST(AggKeyDependencyTest, DropsOnlyUnreadKeysBesideAnIdentityKey) {
  const auto run = [](std::vector<Expression> keys, LogicalPlan after) {
    LogicalOperator agg = LogicalAggregate{bound_trees(keys), calls_of({{"COUNT", {kStar}}}), {}, 0};
    agg_key_dependency(agg, after);
    return texts(agg.as<LogicalAggregate>()->group_by);
  };
  EXPECT_EQ(run({prop("n", "_id"), prop("n", "name"), prop("m", "age")}, {}),
            texts({prop("n", "_id"), prop("m", "age")}));
  EXPECT_EQ(run({prop("n", "ID"), prop("n", "name")}, {}), texts({prop("n", "ID")}));
  // No identity key: the keys stay (n.age may split groups).
  EXPECT_EQ(run({prop("n", "name"), prop("n", "age")}, {}), texts({prop("n", "name"), prop("n", "age")}));
  // Read by the Projection after it: kept.
  EXPECT_EQ(run({prop("n", "_id"), prop("n", "name")}, plan_of({projection({item(prop("n", "name"))})})),
            texts({prop("n", "_id"), prop("n", "name")}));
  // A DISTINCT Aggregate (no calls) keeps its keys: they are its output.
  LogicalOperator distinct = LogicalAggregate{bound_trees({prop("n", "_id"), prop("n", "name")}), {}, {}, 0};
  agg_key_dependency(distinct, {});
  EXPECT_EQ(distinct.as<LogicalAggregate>()->group_by.size(), 2u);
}

}  // namespace aggregate_rules_test
}  // namespace tolv::optimizer::testing
