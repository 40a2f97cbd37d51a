// Element groups whose columns the plan decides: which scans' groups are
// decided and as which columns, the matcher and the placing pass over
// them, and runs in check mode giving exactly those columns.
#include "core/processor/operator/group_widths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/processor/operator/read_positions.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace group_widths_test {

PlanField group(std::string name, std::vector<std::string> columns) {
  PlanField field{std::move(name), true};
  field.columns = std::move(columns);
  return field;
}

TEST(GroupWidths, ADecidedGroupMatchesExactlyItsColumns) {
  const PlanFields fields = {PlanField{"x"}, group("a", {"a.k", "a._id"}), PlanField{"y"}};
  struct Case {
    std::vector<std::string> names;
    bool match;
  };
  const Case cases[] = {
      {{"x", "a.k", "a._id", "y"}, true},
      // A column missing, added or out of order is another layout.
      {{"x", "a._id", "y"}, false},
      {{"x", "a.k", "a.j", "a._id", "y"}, false},
      {{"x", "a._id", "a.k", "y"}, false},
      {{"x", "y"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_match(fields, c.names), c.match) << fmt::format("{}", fmt::join(c.names, ","));
  // A decided group without columns (only the rows are counted).
  EXPECT_TRUE(fields_match({group("a", {})}, {}));
  EXPECT_FALSE(fields_match({group("a", {})}, {"a._id"}));
  EXPECT_EQ(fields_text(fields), "[x, a.[a.k, a._id], y]");
}

TEST(GroupWidths, ReadsAfterADecidedGroupArePlacedPastItsColumns) {
  const PlanFields fields = {PlanField{"x"}, group("n", {"n.k", "n._id"}), PlanField{"y"}};
  const binder::BoundExprHandle tree = tree_of("x + n.k + y + n.z");
  const binder::BoundExprHandle placed = placed_tree(*tree, fields);
  ASSERT_NE(placed, nullptr);
  std::string text;
  positions(*placed, text);
  // "n.z" is no column of the group, nor "n" itself.
  EXPECT_EQ(text, " x@0 n.k@1 n@- y@3 n.z@- n@-");
  // Behind a group of run-time width nothing is placed.
  PlanFields open = fields;
  open[1].columns.reset();
  std::string unplaced;
  if (auto done = placed_tree(*tree, open)) positions(*done, unplaced);
  EXPECT_EQ(unplaced, " x@0 n.k@? n@? y@? n.z@? n@?");
}

// The fields of each operator of the optimised statement with the
// fixture's tables, as "[..] [..] ..".
class GroupWidthsPlanTest : public ReadOpsTest {
 protected:
  std::string plan_text(const planner::LogicalPlan& plan) {
    const TableColumns tables = registry_table_columns(*registry_);
    std::string out;
    for (const auto& fields : plan_operator_fields(plan, PlanFields{}, &tables)) {
      out += (out.empty() ? "" : " ") + (fields ? fields_text(*fields) : std::string("?"));
    }
    return out;
  }
  // Ann, Bob and Cy (no age), Ann knowing Bob and Bob knowing Cy, and the
  // third KNOWS edge `third` (its since: 2022).
  void three_people(std::pair<uint64_t, uint64_t> third) {
    person(1, "Ann", Value::int64(30));
    person(2, "Bob", Value::int64(40));
    person(3, "Cy", Value::null());
    edge("KNOWS", 0, 1, {Value::int64(2020)});
    edge("KNOWS", 1, 2, {Value::int64(2021)});
    edge("KNOWS", third.first, third.second, {Value::int64(2022)});
  }
};

TEST_F(GroupWidthsPlanTest, AScanGroupIsDecidedWhereEveryCallerReadsTheSameColumns) {
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(40));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  struct Case {
    std::string text;
    std::string fields;  // the first operator's (the scan's)
  };
  const std::vector<Case> cases = {
      // The columns read after the scan, in table order, then the ids.
      {"MATCH (p:Person) RETURN p.age, p.name", "[p.[p.name, p.age]]"},
      {"MATCH (p:Person) RETURN p", "[p.[p.id, p.name, p.age, p.flag, p._id]]"},
      {"MATCH (p:Person) WHERE p.age > 1 RETURN count(*)", "[p.[]]"},
      {"MATCH (p:Person)-[:KNOWS]->(q:Person) RETURN q.name", "[p.[p._id]]"},
      // A SET reads back what is read of its target after it: the ids alone
      // under every caller. What the caller reads decides under a DELETE.
      {"MATCH (p:Person) SET p.age = 1", "[p.[p._id]]"},
      {"MATCH (p:Person) SET p.age = p.age + 1 RETURN p", "[p.[p.age, p._id]]"},
      {"MATCH (p:Person) WITH p LIMIT 1 DELETE p", "[p.[p.id, p.name, p.age, p.flag, p._id]]"},
  };
  for (const Case& c : cases) {
    const planner::LogicalPlan plan = optimized(c.text);
    const std::string text = plan_text(plan);
    EXPECT_EQ(text.substr(0, text.find(' ', text.find(']'))), c.fields) << c.text << ": " << text;
  }
  // Through an OrderBy the group keeps its columns; a step over decided
  // columns carries those read after it, then its relationship's and its
  // destination's (no ids nothing reads).
  EXPECT_EQ(plan_text(optimized("MATCH (p:Person) RETURN p.name ORDER BY p.age")),
            "[p.[p.name, p.age]] [p.[p.name, p.age]] [p.name]");
  EXPECT_EQ(plan_text(optimized("MATCH (p:Person)-[k:KNOWS]->(q:Person) RETURN p.name, k.since")),
            "[p.[p.name, p._id]] [p.[p.name], k.[k.since], q.[]] [p.name, k.since]");
  EXPECT_EQ(plan_text(optimized("MATCH (p:Person)-[:KNOWS]->(q:Person) RETURN q")),
            "[p.[p._id]] [p.[], _anon_edge#1.[], q.[q.id, q.name, q.age, q.flag, q._id]] [q.*]");
  // A degree count, and a step whose caller decides what it carries, are
  // left to the run.
  EXPECT_EQ(plan_text(optimized("MATCH (p:Person)-[:KNOWS]->(q:Person) SET q.age = 1")).find("q.["),
            std::string::npos);
}

// " Step:v@at" for each id column an expansion step of `op` (or of its
// children and sides) reads, "?" where it is left to the name lookup.
void step_ids(const planner::LogicalOperator& op, std::string& out) {
  const auto put = [&out](std::string_view step, std::string_view v, const std::optional<std::uint32_t>& at) {
    out += fmt::format(" {}:{}@{}", step, v, at ? std::to_string(*at) : std::string("?"));
  };
  if (const auto* x = op.as<planner::LogicalExtend>()) put("Extend", x->bound_node_var, x->bound_node_at);
  if (const auto* o = op.as<planner::LogicalOptionalExtend>()) {
    put("OptionalExtend", o->src_node_var, o->src_node_at);
    if (!o->dst_node_var.empty()) put("OptionalExtend", o->dst_node_var, o->dst_node_at);
  }
  if (const auto* r = op.as<planner::LogicalRecursiveExtend>()) {
    put("Walk", r->source_var, r->source_at);
    if (r->bound_target_var) put("Walk", *r->bound_target_var, r->bound_target_at);
    if (r->head_node_var) put("Walk", *r->head_node_var, r->head_node_at);
    if (r->head_edge_var) put("Walk", *r->head_edge_var + (r->head_path_at ? "._rels" : "._id"), r->head_path_at ? r->head_path_at : r->head_edge_at);
  }
  if (const auto* i = op.as<planner::LogicalIntersect>()) {
    put("Intersect", "probe", i->probe_id_at);
    put("Intersect", "build", i->build_id_at);
  }
  for (const planner::LogicalOperator* child : op.children()) step_ids(*child, out);
}

// Steps take their input's id columns at positions placed before the plan
// runs wherever the input's fields decide them, and find them by name
// elsewhere; each statement runs in check mode with the same rows as
// without the positions.
TEST_F(GroupWidthsPlanTest, StepsReadTheirIdColumnsWherePlaced) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  three_people({2, 0});
  const TableColumns tables = registry_table_columns(*registry_);
  struct Case {
    std::string text;
    std::string ids;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.name", " Extend:a@0"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN count(*)", " Extend:a@0 Extend:b@0"},
      // A walk over a step's decided columns (its relationship's group is
      // empty).
      {"MATCH (a:Person)-[:KNOWS*1..3]->(a) RETURN count(*)", " Extend:a@0 Walk:_step#1@1"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (a)-[:KNOWS]->(c) RETURN count(*)",
       " Extend:a@0 Extend:b@1 Extend:a@0"},
      // Over nested plans, decided under the demand they run under (a
      // walk's source after the scan's read columns; every column of the
      // nodes an OPTIONAL MATCH step reads).
      {"MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) RETURN a.name, b.name", " Walk:a@1"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[k:KNOWS]->() RETURN a.name, k.since", " OptionalExtend:a@4"},
      // A WITH carries the node's decided group on, and so does an
      // aggregation's whole element key.
      {"MATCH (a:Person) WITH a, a.age AS age MATCH (a)-[:KNOWS]->(b:Person) RETURN age, b.name", " Extend:a@4"},
      {"MATCH (a:Person) WITH a MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN b.name", " Walk:a@4"},
      {"MATCH (a:Person) WITH a, count(*) AS n MATCH (a)-[:KNOWS]->(b:Person) RETURN n, b.name", " Extend:a@4"},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan = optimized(c.text);
    auto plain = execute_plan(context_, plan);
    ASSERT_TRUE(plain.has_value()) << c.text << ": " << plain.error().to_string();
    place_reads(plan, &tables);
    std::string ids;
    for (const planner::LogicalOperator& op : plan) step_ids(op, ids);
    EXPECT_EQ(ids, c.ids) << c.text;
    auto placed = execute_plan(context_, plan);
    ASSERT_TRUE(placed.has_value()) << c.text << ": " << placed.error().to_string();
    EXPECT_FALSE(rows_text(*plain).empty()) << c.text;
    EXPECT_EQ(rows_text(*placed), rows_text(*plain)) << c.text;
  }
  set_plan_fields_checked(was);
  // A walk over decided input decides its own columns, the input's it
  // carries and the reached destination's; an OptionalExtend hands on its
  // children's (run under every column) and adds its relationship's (every
  // column, then the ids) and no destination column.
  EXPECT_EQ(plan_text(optimized("MATCH (a:Person)-[:KNOWS*1..3]->(a) RETURN count(*)")),
            "[a.[a._id]] [a.[a._id], KNOWS.[], _step#1.[_step#1._id]] [_step#1._id, _reach#2._id, "
            "_reach#2.[_reach#2._hops], a.[a._id], KNOWS.[], _step#1.[]] [_step#1._id, _reach#2._id, "
            "_reach#2.[_reach#2._hops], a.[a._id], KNOWS.[], _step#1.[]] [COUNT(*)] [COUNT(*)]");
  EXPECT_EQ(plan_text(optimized("MATCH (a:Person) OPTIONAL MATCH (a)-[k:KNOWS]->() RETURN a.name, k.since")),
            "[a.[a.id, a.name, a.age, a.flag, a._id], k.[k.since, k._id], .[]] [a.name, k.since]");
}

// An intersection reads each side's ids at the position its side's fields
// decide, with the rows it gives by name.
TEST_F(GroupWidthsPlanTest, AnIntersectionReadsItsSidesIdsWherePlaced) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  three_people({0, 2});
  const TableColumns tables = registry_table_columns(*registry_);
  planner::LogicalPlan plan = planned(
      "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (a:Person)-[:KNOWS]->(c:Person) "
      "RETURN a.name, b.name, c.name");
  ASSERT_TRUE(plan.front().is<planner::LogicalIntersect>());
  auto plain = execute_plan(context_, plan);
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  place_reads(plan, &tables);
  std::string ids;
  step_ids(plan.front(), ids);
  EXPECT_EQ(ids.find(" Intersect:probe@?"), std::string::npos) << ids;
  EXPECT_EQ(ids.find(" Intersect:build@?"), std::string::npos) << ids;
  auto placed = execute_plan(context_, plan);
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(rows_text(*placed), rows_text(*plain));
  EXPECT_EQ(rows_text(*plain), std::vector<std::string>{"String(\"Ann\"), String(\"Bob\"), String(\"Cy\")"});
  set_plan_fields_checked(was);
}

// In check mode a step whose placed id column is not the one the name
// search finds fails its statement instead of reading another column.
TEST_F(GroupWidthsPlanTest, CheckModeRefusesAStepIdPlacedAtAnotherColumn) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(40));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  const TableColumns tables = registry_table_columns(*registry_);
  planner::LogicalPlan plan = optimized("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, b.name");
  place_reads(plan, &tables);
  planner::LogicalExtend* step = nullptr;
  for (planner::LogicalOperator& op : plan) {
    if (auto* x = op.as<planner::LogicalExtend>()) step = x;
  }
  ASSERT_NE(step, nullptr);
  ASSERT_EQ(step->bound_node_at, std::optional<std::uint32_t>(1));
  step->bound_node_at = 0;
  auto result = execute_plan(context_, plan);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().to_string().find(
                "Internal error: the column a._id of Extend is placed at column 0 where the input has [a.name, a._id]"),
            std::string::npos)
      << result.error().to_string();
  set_plan_fields_checked(was);
}

// Settling widths is skipped where no read could be placed past a group:
// a count of rows, or groups that an aggregate or a projection ends before
// any read.
TEST_F(GroupWidthsPlanTest, WidthsAreSettledOnlyWhereAReadCouldBePlacedPastAGroup) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MATCH (p:Person) RETURN count(*)", false},
      // A step's ids alone do not pay for settling (a new text's cost).
      {"MATCH (p:Person)-[:KNOWS]->(q:Person) WHERE p.id = 1 RETURN count(*)", false},
      {"RETURN 1 AS one", false},
      {"MATCH (p:Person) RETURN p.name", true},
      {"MATCH (p:Person) RETURN count(p.age)", true},
      {"MATCH (p:Person) RETURN p.age, count(*)", true},
      // The scan takes a WHERE on its own node: nothing left to place.
      {"MATCH (p:Person) WHERE p.age > 1 RETURN count(*)", false},
      {"MATCH (p:Person)-[:KNOWS]->(q:Person) WHERE p.age < q.age RETURN count(*)", true},
      {"MATCH (p:Person) UNWIND [p.age] AS v RETURN count(*)", true},
      {"MATCH (p:Person) RETURN p.name ORDER BY p.age LIMIT 1", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(widths_may_place(optimized(text)), expected) << text;
  }
}

// With the check on, every decided group's chunks hold exactly its
// columns, and every read placed past it names the column the name lookup
// finds.
TEST_F(GroupWidthsPlanTest, RunsGiveTheDecidedColumnsAndReadThePlacedOnes) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(40));
  person(3, "Cy", Value::null());
  const TableColumns tables = registry_table_columns(*registry_);
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"MATCH (p:Person) WHERE p.age > 30 RETURN p.name, p.age + 1", {"String(\"Bob\"), Int64(41)"}},
      {"MATCH (p:Person) RETURN p.name ORDER BY p.age DESC LIMIT 2", {"String(\"Cy\")", "String(\"Bob\")"}},
      {"MATCH (p:Person) UNWIND [p.age, p.id] AS v RETURN p.name, v ORDER BY p.name, v LIMIT 2",
       {"String(\"Ann\"), Int64(1)", "String(\"Ann\"), Int64(30)"}},
      {"MATCH (p:Person) RETURN p.age IS NULL AS missing, count(*) ORDER BY missing", {"Bool(false), Int64(2)", "Bool(true), Int64(1)"}},
      {"MATCH (p:Person) WHERE p.id < 3 RETURN sum(p.age), max(p.name)", {"Int64(70), String(\"Bob\")"}},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan = optimized(c.text);
    place_reads(plan, &tables);
    auto result = execute_plan(context_, plan);
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().to_string();
    std::vector<std::string> rows;
    for (const DataChunk& chunk : *result) {
      for (const auto& row : chunk_to_rows(chunk)) {
        std::string line;
        for (const Value& v : row) {
          if (!line.empty()) line += ", ";
          v.fmt_debug(line);
        }
        rows.push_back(line);
      }
    }
    EXPECT_EQ(rows, c.rows) << c.text;
  }
  set_plan_fields_checked(was);
}

}  // namespace group_widths_test
}  // namespace tolv::processor::testing
