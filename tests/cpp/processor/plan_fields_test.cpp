// Plan-time output fields: the matcher of element groups, the fields of
// planned statements against what their operators give, and the check
// mode's failure.
#include "core/processor/plan_fields.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/expression/column_lookup.h"

#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace plan_fields_test {

PlanFields parse_fields(std::initializer_list<const char*> texts) {
  PlanFields out;
  for (std::string_view t : texts) {
    if (t.ends_with(".*")) {
      out.push_back(PlanField{std::string(t.substr(0, t.size() - 2)), true});
    } else {
      out.push_back(PlanField{std::string(t), false});
    }
  }
  return out;
}

TEST(PlanFieldsMatch, ElementGroupsTakeRunsOfTheirColumns) {
  struct Case {
    PlanFields fields;
    std::vector<std::string> names;
    bool match;
  };
  const Case cases[] = {
      {parse_fields({"a.*"}), {"a.id", "a.name", "a._id"}, true},
      {parse_fields({"a.*"}), {}, true},  // every column left out by demand
      {parse_fields({"a.*", "b"}), {"b"}, true},
      // The group stops where the exact item begins (no greedy take).
      {parse_fields({"a.*", "a.name"}), {"a._id", "a.name"}, true},
      {parse_fields({"a.*", "r.*", "b.*"}), {"a._id", "r._id", "b.x", "b._id"}, true},
      // "ab.x" is no column of a.
      {parse_fields({"a.*"}), {"ab.x"}, false},
      {parse_fields({"a.*", "b.*"}), {"b._id", "a._id"}, false},
      {parse_fields({"x", "y"}), {"y", "x"}, false},
      {parse_fields({"x"}), {"x", "y"}, false},
      {parse_fields({"x", "y"}), {"x"}, false},
      {parse_fields({"a"}), {"a.id"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fields_match(c.fields, c.names), c.match) << fields_text(c.fields) << " vs " << c.names.size() << " names";
  }
}

// Every operator the plan's fields know gives exactly those fields, rows or
// none: the check is on while these run.
TEST_F(ReadOpsTest, PlannedStatementsGiveThePlanTimeFields) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  context_.vfs = std::make_shared<VirtualFileSystem>();  // FOREACH's
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(40));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  const char* statements[] = {
      "MATCH (p:Person) WHERE p.age > 30 RETURN p.name, p.age ORDER BY p.age",
      "MATCH (p:Person) WHERE p.age > 99 RETURN p.name, count(*)",
      "MATCH (p:Person)-[k:KNOWS]->(q:Person) RETURN p, k, q.name",
      "MATCH (p:Person) WITH p AS x, p.age AS y MATCH (x)-[:KNOWS]->(z:Person) RETURN x.name, y, z.name",
      "MATCH (p:Person) WITH p, count(*) AS c RETURN p.name, c",
      "UNWIND [1, 2] AS i MATCH (p:Person {id: i}) RETURN i, p.name",
      "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) RETURN p.name, q.name",
      "MATCH (p:Person), (q:Person) WHERE p.id < q.id RETURN p.name, q.name LIMIT 5",
      "MATCH (p:Person)-[:KNOWS*1..2]->(q:Person) RETURN p.name, q.name",
      "MATCH ()-[k:KNOWS]->() RETURN count(*), sum(k.since)",
      // Writes over no rows give the columns they give over rows.
      "MATCH (p:Person) WHERE p.age > 99 DELETE p",
      "MATCH (p:Person) WHERE p.age > 99 SET p.age = 1 RETURN p.name",
      // Writes that hand their rows on: MERGE of a node and of a
      // relationship over repeated rows, FOREACH, CREATE after a renaming WITH.
      "UNWIND [9, 9] AS i MERGE (p:Person {id: i}) ON CREATE SET p.age = 1 RETURN i, p.name, p.age",
      "UNWIND [1, 1] AS i MATCH (p:Person {id: i}), (q:Person {id: 2}) MERGE (p)-[k:KNOWS {since: 5}]->(q) "
      "RETURN i, k.since, q.name",
      "MATCH (p:Person) FOREACH (i IN [1] | SET p.age = i) RETURN p.name, p.age",
      "MATCH (p:Person), (q:Person) WHERE p.id = 1 AND q.id = 2 WITH p AS a, q AS b "
      "CREATE (a)-[k:KNOWS {since: 3}]->(b) RETURN k.since, a.name",
  };
  for (const char* text : statements) {
    auto planned = optimized(text);
    auto fields = nested_plan_fields(planned);
    auto result = execute_plan(context_, planned);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().to_string();
    ASSERT_TRUE(fields.has_value()) << text;
    for (const DataChunk& chunk : *result) EXPECT_TRUE(fields_match(*fields, chunk.field_names())) << text;
  }
  set_plan_fields_checked(was);
}

// A variable no input field of its operator names is refused when the plan
// is made, as the binder refuses a name out of scope; what the input does
// name (a column, a whole element, a property missing from an element, a
// list predicate's own variable) is not.
TEST_F(ReadOpsTest, PlanRefusesAVariableItsInputDoesNotName) {
  const auto property = [](std::string v, std::string key) {
    return ast::Expression(ast::Expression::PropertyAccess{ast::Box<ast::Expression>(var(std::move(v))), std::move(key)});
  };
  const auto plus = [](ast::Expression l, ast::Expression r) {
    return ast::make_binary(ast::BinaryOperator::Add, std::move(l), std::move(r));
  };
  struct Case {
    const char* text;
    ast::Expression read;  // put in place of the statement's last read
    std::optional<std::string> unnamed;
  };
  const Case cases[] = {
      {"MATCH (n:Person) RETURN n.name", var("m"), "m"},
      {"MATCH (n:Person) RETURN n.name", property("m", "name"), "m"},
      {"MATCH (n:Person) RETURN n.name", plus(property("n", "age"), var("m")), "m"},
      {"MATCH (n:Person) RETURN n.name", var("n"), std::nullopt},
      {"MATCH (n:Person) RETURN n.name", property("n", "height"), std::nullopt},
      {"UNWIND [1, 2] AS x WITH x WHERE x > 1 RETURN x", var("y"), "y"},
      {"UNWIND [1, 2] AS x WITH x WHERE x > 1 RETURN x", plus(var("x"), var("x")), std::nullopt},
      {"UNWIND [1, 2] AS x RETURN x, count(*)", var("z"), "z"},
      {"UNWIND [1, 2] AS x WITH x ORDER BY x LIMIT 1 UNWIND [x] AS y RETURN y", var("w"), "w"},
      // A variable of the statement read where its columns are gone.
      {"MATCH (n:Person) WITH n.age AS a RETURN a", var("n"), "n"},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan = optimized(c.text);
    EXPECT_EQ(unnamed_variable(plan), std::nullopt) << c.text;
    // The last operator's read (a Projection's first item, a Filter's
    // condition, an Aggregate's first key).
    binder::BoundExprHandle* bound_read = nullptr;
    for (planner::LogicalOperator& op : plan) {
      if (auto* p = op.as<planner::LogicalProjection>(); p != nullptr && !p->expressions.empty()) {
        bound_read = &p->expressions.front().bound;
      } else if (auto* f = op.as<planner::LogicalFilter>()) {
        bound_read = &f->expression;
      } else if (auto* a = op.as<planner::LogicalAggregate>(); a != nullptr && !a->group_by.empty()) {
        bound_read = &a->group_by.front();
      }
    }
    ASSERT_TRUE(bound_read != nullptr) << c.text;
    *bound_read = tolv::testing::bound_tree(c.read);
    EXPECT_EQ(unnamed_variable(plan), c.unnamed) << c.text;
    // Over the operator outputs worked out beforehand, as the checks before
    // a run share them.
    EXPECT_EQ(unnamed_variable(plan, plan_operator_fields(plan, PlanFields{})), c.unnamed) << c.text;
  }
  const PlanError refused = PlanError::variable_not_in_scope("m");
  EXPECT_EQ(refused.message(), "Bind error: Variable 'm' not in scope");
  EXPECT_EQ(PlanError::empty_explain().message(), "Plan error: Cannot EXPLAIN an empty plan");
}

// A chunk whose names differ from its operator's plan-time fields fails the
// statement with an internal error that names both.
TEST_F(OperatorTest, CheckModeFailsAnOperatorGivingOtherFields) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  planner::LogicalPlan plan;
  plan.push_back(planner::LogicalFilter{tolv::testing::bound_tree(ast::make_constant(ast::Literal::Bool{true})), {}, 0});
  std::vector<DataChunk> input;
  input.push_back(chunk_of({ints({1})}, {"x"}));
  input.push_back(chunk_of({ints({2})}, {"y"}));
  auto result = execute_plan_over(context_, plan, std::move(input));
  set_plan_fields_checked(was);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Internal error: Filter gave the fields [y] where its plan has [x]");
}

// A step whose input fields do not carry the id column it reads fails
// before it runs, naming the column and the fields.
TEST_F(OperatorTest, CheckModeFailsAStepReadingAnIdItsInputLacks) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  planner::LogicalPlan plan;
  plan.push_back(planner::LogicalExtend{"Knows", 1, "r", "a", ast::Direction::LeftToRight, "b", "Person", 0, 0});
  std::vector<DataChunk> input;
  input.push_back(chunk_of({ints({0})}, {"a.id"}));
  auto result = execute_plan_over(context_, plan, std::move(input));
  set_plan_fields_checked(was);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Internal error: Extend reads the column a._id where its input has [a.id]");
  EXPECT_EQ(step_input_difference(plan.front(), parse_fields({"x", "a.*"})), std::nullopt);
  EXPECT_EQ(step_input_difference(plan.front(), parse_fields({"a._id"})), std::nullopt);
  EXPECT_EQ(step_input_difference(plan.front(), {}), std::nullopt);  // rows without columns
}

// Filter and Projection keep their reads' positions across chunks of one
// shape and find them again for a chunk whose columns come in another
// order; a property read maps to "v.k", never to a column named like the
// key.
TEST_F(OperatorTest, PositionsFollowTheInputShape) {
  ReferenceSlot slot;
  context_.reference_slot = &slot;
  const auto x = var("x");
  const auto age = ast::Expression(ast::Expression::PropertyAccess{ast::Box<ast::Expression>(var("n")), "age"});
  const auto kept = ast::make_binary(ast::BinaryOperator::GreaterThan, age, ast::make_constant(ast::Literal::Integer{30}));
  std::vector<DataChunk> input;
  input.push_back(chunk_of({ints({1, 2}), ints({20, 40}), ints({99, 99})}, {"x", "n.age", "age"}));
  input.push_back(chunk_of({ints({3, 4}), ints({50, 10}), ints({0, 0})}, {"x", "n.age", "age"}));
  input.push_back(chunk_of({ints({60, 70}), ints({5, 6}), ints({0, 0})}, {"n.age", "x", "age"}));
  auto filtered = apply(planner::LogicalFilter{tolv::testing::bound_tree(kept), {}, 0}, std::move(input));
  ASSERT_TRUE(filtered.has_value()) << filtered.error().to_string();
  ASSERT_TRUE(slot.positions != nullptr);
  EXPECT_EQ(slot.positions->names, (std::vector<std::string>{"n.age", "x", "age"}));
  // Items that select columns, and items that are evaluated.
  const auto item = [](ast::Expression e) {
    return tolv::testing::bound_item(std::move(e));
  };
  const auto plus = ast::make_binary(ast::BinaryOperator::Add, age, ast::make_constant(ast::Literal::Integer{1}));
  for (const auto& items : {planner::LogicalProjection{{item(x), item(age)}, {}, 0},
                            planner::LogicalProjection{{item(x), item(plus)}, {}, 0}}) {
    auto projected = apply(items, *filtered);
    ASSERT_TRUE(projected.has_value()) << projected.error().to_string();
    EXPECT_EQ(column_of(*projected, 0), ints({2, 3, 5, 6}));
    EXPECT_EQ(column_of(*projected, 1), items.expressions[1].bound->debug_string() == age.debug_string() ? ints({40, 50, 60, 70})
                                                                                : ints({41, 51, 61, 71}));
  }
  context_.reference_slot = nullptr;
}

// An evaluating Projection carries a whole node as its "n.*" columns, found
// with its items' other reads once per input shape: a chunk whose columns
// come in another order, or with one more, gives its own.
TEST_F(OperatorTest, WholeElementColumnsFollowTheInputShape) {
  ReferenceSlot slot;
  context_.reference_slot = &slot;
  const auto item = [](ast::Expression e, std::optional<std::string> alias) {
    return tolv::testing::bound_item(std::move(e), std::move(alias));
  };
  const auto plus = ast::make_binary(ast::BinaryOperator::Add, var("x"), ast::make_constant(ast::Literal::Integer{1}));
  const planner::LogicalProjection items{{item(var("n"), std::nullopt), item(plus, "y")}, {}, 0};
  std::vector<DataChunk> input;
  input.push_back(chunk_of({ints({1}), ints({10}), ints({100})}, {"n.a", "x", "n.b"}));
  input.push_back(chunk_of({ints({2}), ints({20}), ints({200})}, {"n.a", "x", "n.b"}));
  input.push_back(chunk_of({ints({30}), ints({300}), ints({3}), ints({7})}, {"x", "n.b", "n.a", "n.c"}));
  auto out = apply(items, std::move(input));
  context_.reference_slot = nullptr;
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[1].field_names(), (std::vector<std::string>{"n.a", "n.b", "y"}));
  EXPECT_EQ(chunk_to_rows((*out)[1]), (std::vector<std::vector<Value>>{ints({2, 200, 21})}));
  EXPECT_EQ((*out)[2].field_names(), (std::vector<std::string>{"n.b", "n.a", "n.c", "y"}));
  EXPECT_EQ(chunk_to_rows((*out)[2]), (std::vector<std::vector<Value>>{ints({300, 3, 7, 31})}));
}

// An aggregate's keys and arguments read each chunk at its own columns,
// whether the aggregate holds its input or folds it chunk by chunk: the
// third chunk brings "n.age" and "g" in swapped places.
TEST_F(OperatorTest, AggregateReadsFollowTheInputShape) {
  ReferenceSlot slot;
  context_.reference_slot = &slot;
  const auto age = ast::Expression(ast::Expression::PropertyAccess{ast::Box<ast::Expression>(var("n")), "age"});
  const auto input = [] {
    std::vector<DataChunk> chunks;
    chunks.push_back(chunk_of({ints({1, 2}), ints({10, 20}), ints({99, 99})}, {"g", "n.age", "age"}));
    chunks.push_back(chunk_of({ints({1, 1}), ints({30, 40}), ints({99, 99})}, {"g", "n.age", "age"}));
    chunks.push_back(chunk_of({ints({50, 60}), ints({2, 1}), ints({0, 0})}, {"n.age", "g", "age"}));
    return chunks;
  };
  const planner::LogicalOperator grouped = planner::LogicalAggregate{
      {tolv::testing::bound_tree(var("g"))}, {tolv::testing::aggregate_call("SUM", {age})}, {}, 0};
  const planner::LogicalOperator total =
      planner::LogicalAggregate{{}, {tolv::testing::aggregate_call("SUM", {age})}, {}, 0};
  OperatorContext oc(context_);
  // Held: the whole input at once.
  auto held = map_aggregate(grouped, input(), oc);
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  EXPECT_EQ(column_of(*held, 0), ints({1, 2}));
  EXPECT_EQ(column_of(*held, 1), ints({140, 70}));
  auto summed = map_aggregate(total, input(), oc);
  ASSERT_TRUE(summed.has_value()) << summed.error().to_string();
  EXPECT_EQ(column_of(*summed, 0), ints({210}));
  context_.reference_slot = nullptr;
  // Folded: chunk by chunk.
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(oc);
  GroupedAggregate groups(grouped);
  OneGroupAggregate one(total);
  for (DataChunk& chunk : input()) {
    ASSERT_TRUE(groups.add(chunk, evaluator).has_value());
    ASSERT_TRUE(one.add(std::move(chunk), evaluator).has_value());
  }
  auto folded = groups.finish();
  ASSERT_TRUE(folded.has_value()) << folded.error().to_string();
  EXPECT_EQ(column_of(*folded, 0), ints({1, 2}));
  EXPECT_EQ(column_of(*folded, 1), ints({140, 70}));
  auto one_row = one.finish();
  ASSERT_TRUE(one_row.has_value()) << one_row.error().to_string();
  EXPECT_EQ(column_of(*one_row, 0), ints({210}));
}

}  // namespace plan_fields_test
}  // namespace tolv::processor::testing
