// The predicates a node scan and a relationship step evaluate over rows of
// their table's columns: which reads the planner places there, and that
// check mode fails a run whose rows are not the ones the reads were placed
// among.
#include "core/processor/operator/read_positions_scans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/binder/bind_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "core/processor/operator/group_widths.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace read_positions_scans_test {

using B = binder::BoundExpr;

// The reads of every scan and destination predicate of `op` and the plans
// below it, in walk order, as " name@position".
void predicate_reads(const planner::LogicalOperator& op, std::string& out) {
  if (const auto* scan = op.as<planner::LogicalScanNode>(); scan != nullptr && scan->predicate) {
    positions(*scan->predicate, out);
  }
  if (const auto* extend = op.as<planner::LogicalExtend>(); extend != nullptr && extend->dst_predicate) {
    out += " |";
    positions(*extend->dst_predicate, out);
  }
  for (const planner::LogicalOperator* child : op.children()) predicate_reads(*child, out);
}

std::string planned_predicate_reads(const EngineDatabase& db, const std::string& text) {
  const auto plan = optimised_plan(db, text);
  if (!plan) return plan.error();
  std::string out;
  for (const planner::LogicalOperator& op : *plan) predicate_reads(op, out);
  return out;
}

TEST(ReadPositionsScans, PredicateReadsArePlacedAmongTheTableColumnsTheyRead) {
  auto db = EngineDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error();
  EngineConnection connection(*db);
  ASSERT_TRUE(connection.query("CREATE NODE TABLE V(id INT64, x INT64, y STRING, z DOUBLE, PRIMARY KEY(id))"));
  ASSERT_TRUE(connection.query("CREATE REL TABLE E(FROM V TO V, w INT64)"));
  struct Case {
    std::string text;
    std::string reads;  // a destination predicate's reads after " |"
  };
  const std::vector<Case> cases = {
      // The columns read, in table order, whatever order the reads are in.
      {"MATCH (a:V) WHERE a.x > 5 AND a.y = 'q' RETURN count(*)", " a.x@0 a@- a.y@1 a@-"},
      {"MATCH (a:V) WHERE a.z < 1.5 OR a.x = 2 RETURN a.id", " a.z@1 a@- a.x@0 a@-"},
      // Key equality and IN lists: the key's column.
      {"MATCH (a:V) WHERE a.id = 3 RETURN a.x", " a.id@0 a@-"},
      {"MATCH (a:V) WHERE a.id IN [1, 3] AND a.x IN [2, 4] RETURN a.y", " a.id@0 a@- a.x@1 a@-"},
      // The variable as a whole reads every column and the ids.
      {"MATCH (a:V) WHERE id(a) IS NOT NULL AND a.z > 0 RETURN a.id", " a@- a.z@3 a@-"},
      // A step's destination predicate over the destination's columns read.
      {"MATCH (a:V)-[:E]->(b:V) WHERE a.id = 1 AND b.z > 1.0 AND b.x < 3 RETURN b.id", " a.id@0 a@- | b.z@1 b@- b.x@0 b@-"},
  };
  for (const Case& c : cases) EXPECT_EQ(planned_predicate_reads(**db, c.text), c.reads) << c.text;
}

TEST(ReadPositionsScans, AKeyTheTableLacksReadsNoColumnAndAnUnknownTableKeepsItsReads) {
  // V(id, x, y) as node table 7; no other table.
  const TableColumns tables = [](std::uint64_t table_id, bool rel) -> std::optional<std::vector<std::string>> {
    if (rel || table_id != 7) return std::nullopt;
    return std::vector<std::string>{"id", "x", "y"};
  };
  const auto scan = [](std::uint64_t table_id, const std::string& predicate) {
    planner::LogicalScanNode s;
    s.table_name = "V";
    s.table_id = table_id;
    s.alias = "a";
    s.predicate = tree_of(predicate);
    return planner::LogicalOperator(std::move(s));
  };
  const auto step = [](std::uint64_t table_id, const std::string& predicate) {
    planner::LogicalExtend x;
    x.rel_table_name = "E";
    x.bound_node_var = "a";
    x.dst_node_var = "b";
    x.dst_table_name = "V";
    x.dst_table_id = table_id;
    x.dst_predicate = tree_of(predicate);
    return planner::LogicalOperator(std::move(x));
  };
  struct Case {
    planner::LogicalOperator op;
    std::string reads;
  };
  std::vector<Case> cases;
  cases.push_back({scan(7, "a.nope IS NULL AND a.y = 'q'"), " a.nope@- a@- a.y@0 a@-"});
  cases.push_back({scan(7, "a.nope = 1"), " a.nope@- a@-"});
  // The step reads one column of nulls when the table has no key it names.
  cases.push_back({step(7, "b.nope = 1 OR b.x > 2"), " | b.nope@- b@- b.x@0 b@-"});
  cases.push_back({step(7, "b.nope = 1"), " | b.nope@- b@-"});
  cases.push_back({scan(8, "a.x > 1"), " a.x@? a@?"});
  cases.push_back({step(8, "b.x > 1"), " | b.x@? b@?"});
  for (Case& c : cases) {
    place_step_predicates(std::span<planner::LogicalOperator>(&c.op, 1), tables);
    std::string text;
    predicate_reads(c.op, text);
    EXPECT_EQ(text, c.reads);
  }
  const planner::LogicalOperator none = step(7, "b.nope = 1");
  EXPECT_EQ(destination_predicate_columns(*none.as<planner::LogicalExtend>(), {"id", "x"}),
            std::vector<std::string>{"b._none"});
}

// A scan and a step whose predicates were placed among other columns than
// the run builds (a table lookup that lies): check mode fails the run with
// the read's place and the rows' names; placed as the tables are, the rows
// are right.
class PlacedPredicateRunTest : public ReadOpsTest {
 protected:
  void SetUp() override {
    was_checked_ = plan_fields_checked();
    set_plan_fields_checked(true);
  }
  void TearDown() override { set_plan_fields_checked(was_checked_); }

  ExecResult<std::vector<DataChunk>> run_placed(std::string_view text, const TableColumns& tables) {
    planner::LogicalPlan plan = optimized(text);
    place_step_predicates(plan, tables);
    return execute_plan(context_, plan);
  }

  bool was_checked_ = false;
};

TEST_F(PlacedPredicateRunTest, CheckModeFailsReadsPlacedAmongOtherColumns) {
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(40));
  person(3, "Cy", Value::int64(50));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  edge("KNOWS", 0, 2, {Value::int64(2021)});
  const TableColumns real = registry_table_columns(*registry_);
  // Person's columns turned round.
  const TableColumns turned = [&real](std::uint64_t table_id, bool rel) {
    auto columns = real(table_id, rel);
    if (columns) std::reverse(columns->begin(), columns->end());
    return columns;
  };
  struct Case {
    std::string text;
    uint64_t rows;
    std::string misplaced;
  };
  // Arithmetic keeps the scan's comparisons off the typed bit path.
  const std::vector<Case> cases = {
      {"MATCH (p:Person) WHERE p.age + 0 > 35 AND p.name <> 'x' RETURN p.id",
       2, "the read p.age is placed at column 0 where the input has [p.name, p.age]"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id = 1 AND b.age + 0 > 45 AND b.name <> 'x' RETURN b.id",
       1, "the read b.age is placed at column 0 where the input has [b.name, b.age]"},
  };
  for (const Case& c : cases) {
    auto right = run_placed(c.text, real);
    ASSERT_TRUE(right.has_value()) << c.text << ": " << right.error().to_string();
    uint64_t rows = 0;
    for (const DataChunk& chunk : *right) rows += chunk.num_rows();
    EXPECT_EQ(rows, c.rows) << c.text;
    auto wrong = run_placed(c.text, turned);
    ASSERT_FALSE(wrong.has_value()) << c.text;
    EXPECT_NE(wrong.error().to_string().find("Internal error: " + c.misplaced), std::string::npos)
        << wrong.error().to_string();
  }
}

}  // namespace read_positions_scans_test
}  // namespace tolv::processor::testing
