// Whole nodes and relationships handed on by a Projection and carried by an
// Aggregate's group keys: which columns the placing pass decides, that
// statements over them give their rows with those columns read, and that
// check mode refuses columns placed elsewhere than the name lookup finds.
#include "core/processor/operator/read_positions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/binder/bind_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"

namespace tolv::processor::testing {
namespace read_positions_elements_test {

PlanField group(std::string name, std::vector<std::string> columns) {
  PlanField field{std::move(name), true};
  field.columns = std::move(columns);
  return field;
}

PlanField open_group(std::string name) { return PlanField{std::move(name), true}; }

std::string list_text(const std::optional<std::vector<std::uint32_t>>& at) {
  return at ? fmt::format("[{}]", fmt::join(*at, ",")) : std::string("?");
}

TEST(ReadPositionsElements, AWholeElementsColumnsArePlacedWhereTheFieldsDecideThem) {
  const PlanField n = group("n", {"n.k", "n._id"});
  struct Case {
    PlanFields fields;
    std::string variable;
    bool carried;
    std::string columns;  // "?": left to the name lookup
  };
  const std::vector<Case> cases = {
      {{PlanField{"x"}, n, PlanField{"y"}}, "n", false, "[1,2]"},
      // A group of run-time width or an optional column after the element's
      // columns moves none of them; before them, or of the element, it does.
      {{n, open_group("m"), PlanField{"z", false, true}}, "n", false, "[0,1]"},
      {{open_group("m"), n}, "n", false, "?"},
      {{open_group("n")}, "n", false, "?"},
      {{n, PlanField{"n.q", false, true}}, "n", false, "?"},
      // A column of the variable's own name is its value; a WITH still hands
      // the columns on with their ids.
      {{PlanField{"n"}, n}, "n", false, "[]"},
      {{PlanField{"n"}, n}, "n", true, "[1,2]"},
      {{PlanField{"n"}, PlanField{"n.k"}}, "n", true, "[]"},
      // Only "n.{...}" names: "nm.k" is another variable's.
      {{PlanField{"nm.k"}, PlanField{"n.k"}}, "n", false, "[1]"},
      {{PlanField{"x"}}, "n", false, "[]"},
      // A positional name is the column it names.
      {{PlanField{"x"}}, "0", false, "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_text(element_positions(c.fields, c.variable, c.carried)), c.columns)
        << c.variable << " over " << fields_text(c.fields);
  }
}

// An Aggregate grouping by `keys` with one count(x).
planner::LogicalAggregate counted_by(const std::vector<std::string>& keys) {
  planner::LogicalAggregate aggregate;
  for (const std::string& key : keys) aggregate.group_by.push_back(bound_var(key));
  aggregate.aggregates.push_back(planner::AggregateCall{"COUNT", tree_of("count(x)")});
  return aggregate;
}

std::string keys_text(const planner::LogicalAggregate& aggregate) {
  if (!aggregate.key_columns_at) return "?";
  std::string out;
  for (const auto& key : *aggregate.key_columns_at) out += list_text(key);
  return out;
}

TEST(ReadPositionsElements, AGroupKeysCarriedColumnsArePlacedAtTheFirstColumnOfEachName) {
  struct Case {
    PlanFields fields;
    std::vector<std::string> keys;
    bool calls;
    std::string columns;  // per key; "?": left to the name lookup
  };
  const PlanField n = group("n", {"n.k", "n._id"});
  const std::vector<Case> cases = {
      // A second "n.k" is read where the name lookup reads it: the first.
      {{PlanField{"x"}, n, PlanField{"n.k"}}, {"n", "x"}, true, "[1,2,1][]"},
      // A column of the key's own name is its value: nothing carried.
      {{PlanField{"n"}, PlanField{"n.k"}, PlanField{"x"}}, {"n"}, true, "[]"},
      {{open_group("m"), n, PlanField{"x"}}, {"n"}, true, "?"},
      {{n, open_group("m"), PlanField{"x"}}, {"n"}, true, "[0,1]"},
      // Without calls no key carries columns.
      {{n, PlanField{"x"}}, {"n"}, false, "?"},
  };
  for (const Case& c : cases) {
    planner::LogicalAggregate aggregate = counted_by(c.keys);
    if (!c.calls) aggregate.aggregates.clear();
    place_group_key_columns(aggregate, c.fields);
    EXPECT_EQ(keys_text(aggregate), c.columns) << fields_text(c.fields);
  }
}

class ElementColumnsRunTest : public OperatorTest {
 protected:
  // Rows of n.k, n._id and x: two of node 7, one of node 8.
  DataChunk nodes() const {
    return chunk_of({ints({1, 1, 2}), ints({7, 7, 8}), ints({5, 6, 0})}, {"n.k", "n._id", "x"});
  }
  ExecResult<std::vector<DataChunk>> aggregated(const planner::LogicalAggregate& aggregate) {
    OperatorContext oc(context_);
    return map_aggregate(planner::LogicalOperator(aggregate), {nodes()}, oc);
  }
  void expect_refused(const ExecResult<std::vector<DataChunk>>& run, const std::string& text) {
    ASSERT_FALSE(run.has_value());
    EXPECT_NE(run.error().to_string().find(text), std::string::npos) << run.error().to_string();
  }
};

TEST_F(ElementColumnsRunTest, PlacedColumnsAreReadThereAndCheckModeRefusesOthers) {
  const bool was_checked = plan_fields_checked();
  planner::LogicalProjection projection;
  projection.expressions.push_back(tolv::testing::bound_item(var("n")));
  projection.expressions.back().element_at = std::vector<std::uint32_t>{1};
  planner::LogicalAggregate aggregate = counted_by({"n"});
  aggregate.key_columns_at = std::vector<std::vector<std::uint32_t>>{{1}};
  set_plan_fields_checked(false);
  // Without the check the placed columns are what is read.
  const std::vector<DataChunk> selected = applied(planner::LogicalOperator(projection), {nodes()});
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].field_names(), std::vector<std::string>{"n._id"});
  auto grouped = aggregated(aggregate);
  ASSERT_TRUE(grouped.has_value()) << grouped.error().to_string();
  EXPECT_EQ(grouped->at(0).field_names(), (std::vector<std::string>{"n", "n._id", "COUNT(x)"}));
  EXPECT_EQ(column_of(*grouped, 1), ints({7, 8}));
  set_plan_fields_checked(true);
  expect_refused(apply(planner::LogicalOperator(projection), {nodes()}),
                 "Internal error: the columns of n are placed at [1] where the input has [n.k, n._id, x]");
  expect_refused(aggregated(aggregate),
                 "Internal error: the columns of n are placed at [1] where the input has [n.k, n._id, x]");
  // Placed where the name lookup finds them: the rows it gives.
  projection.expressions.back().element_at = std::vector<std::uint32_t>{0, 1};
  aggregate.key_columns_at = std::vector<std::vector<std::uint32_t>>{{0, 1}};
  const std::vector<DataChunk> both = applied(planner::LogicalOperator(projection), {nodes()});
  EXPECT_EQ(both.at(0).field_names(), (std::vector<std::string>{"n.k", "n._id"}));
  grouped = aggregated(aggregate);
  set_plan_fields_checked(was_checked);
  ASSERT_TRUE(grouped.has_value()) << grouped.error().to_string();
  EXPECT_EQ(column_of(*grouped, 3), ints({2, 1}));
}

// The element columns the plan of `text` places, in walk order: " v@[..]"
// per Projection item that is a variable, " by@[..].." per Aggregate with
// calls ("?": left to the name lookup).
void element_reads(const planner::LogicalOperator& op, std::string& out) {
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    for (const planner::ProjectionItem& item : p->expressions) {
      if (const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>()) out += " " + v->name + "@" + list_text(item.element_at);
    }
  }
  if (const auto* a = op.as<planner::LogicalAggregate>(); a != nullptr && !a->aggregates.empty()) {
    out += " by@" + keys_text(*a);
  }
  for (const planner::LogicalOperator* child : op.children()) element_reads(*child, out);
}

std::string planned_element_reads(const EngineDatabase& db, const std::string& text) {
  const auto plan = optimised_plan(db, text);
  if (!plan) return plan.error();
  std::string out;
  for (const planner::LogicalOperator& op : *plan) element_reads(op, out);
  return out;
}

// The rows of a result, cells by their display text, rows in order.
std::string rows_text(const EngineResult& result) {
  std::vector<std::string> rows;
  for (const DataChunk& chunk : result.chunks) {
    for (const auto& row : chunk_to_rows(chunk)) {
      std::vector<std::string> cells;
      for (const Value& cell : row) cells.push_back(cell.to_display_string());
      rows.push_back(fmt::format("{}", fmt::join(cells, ",")));
    }
  }
  return fmt::format("{}", fmt::join(rows, " | "));
}

TEST(ReadPositionsElements, StatementsOverWholeElementsGiveTheirRowsFromThePlacedColumns) {
  const bool was_checked = plan_fields_checked();
  set_plan_fields_checked(true);
  auto db = EngineDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error();
  EngineConnection connection(*db);
  for (const char* setup : {"CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
                            "CREATE REL TABLE L(FROM P TO P, w INT64)",
                            "CREATE (:P {id: 1, name: 'a', age: 30}), (:P {id: 2, name: 'b', age: 40}), "
                            "(:P {id: 3, name: 'c', age: 30})",
                            "MATCH (x:P), (y:P) WHERE y.id = x.id + 1 CREATE (x)-[:L {w: x.id * 5}]->(y)"}) {
    ASSERT_TRUE(connection.query(setup)) << setup;
  }
  struct Case {
    std::string text;
    std::string placed;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"MATCH (n:P) RETURN n", " n@[0,1,2,3]", "1,a,30,0 | 2,b,40,1 | 3,c,30,2"},
      {"MATCH (a:P)-[r:L]->(b:P) RETURN a, r, b.name", " a@[0,1,2,3] r@[4,5]", "1,a,30,0,5,0,b | 2,b,40,1,10,1,c"},
      {"MATCH (a:P)-[:L*1..2]->(b:P) RETURN a.id, b ORDER BY a.id, b.id", " b@[4,5,6,7]",
       "1,2,b,40,1 | 1,3,c,30,2 | 2,3,c,30,2"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(b:P) RETURN a.name, b ORDER BY a.name", " b@[6,7,8,9]",
       "a,2,b,40,1 | b,3,c,30,2 | c,null,null,null,null"},
      {"MATCH (a:P) WITH a WHERE a.age > 30 RETURN a", " a@[0,1,2,3] a@[0,1,2,3]", "2,b,40,1"},
      {"MATCH (a:P) WITH a AS p RETURN p.name, p ORDER BY p.name", " a@[0,1,2,3] p@[0,1,2,3]",
       "a,1,a,30,0 | b,2,b,40,1 | c,3,c,30,2"},
      // No key: nothing carried; the items read the calls' columns.
      {"MATCH (a:P) RETURN size(collect(a)), count(a)", " by@ COUNT(a)@[]", "3,3"},
      // A whole-element key carries its columns, which its input decides:
      // the WITH after it hands them on past the key's own column. A key
      // column named like one of them ("a.age") leaves the WITH's group of
      // run-time width.
      {"MATCH (a:P)-[:L]->(b:P) WITH b, count(*) AS c RETURN b.name, c", " by@[0,1,2,3] b@[1,2,3,4] COUNT(*)@[] c@[]",
       "b,1 | c,1"},
      {"MATCH (a:P) WITH a, a.age AS age, count(*) AS c WHERE c > 0 RETURN a.id, age ORDER BY a.id",
       " by@[0,1,2,3][] a@[1,2,3,4,5] COUNT(*)@[] age@?", "1,30 | 2,40 | 3,30"},
      // An EXISTS body's outer values and a CASE branch's property over
      // whole elements: their rows.
      {"MATCH (a:P) WHERE EXISTS { MATCH (a)-[:L]->(b:P) WHERE b.age > a.age } RETURN a.name", "", "a"},
      {"MATCH (a:P)-[:L]->(b:P) WHERE EXISTS { MATCH (b)-[:L]->(c:P) WHERE c.id <> a.id } RETURN a.name", "", "a"},
      {"MATCH (a:P) RETURN a.name, CASE WHEN a.age > 35 THEN a.name ELSE 'young' END AS s ORDER BY a.name", "", "a,young | b,b | c,young"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planned_element_reads(**db, c.text), c.placed) << c.text;
    const auto ran = connection.query(c.text);
    EXPECT_EQ(ran ? rows_text(*ran) : ran.error(), c.rows) << c.text;
  }
  set_plan_fields_checked(was_checked);
}

}  // namespace read_positions_elements_test
}  // namespace tolv::processor::testing
