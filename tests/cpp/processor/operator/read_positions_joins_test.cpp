// Join keys and Aggregate reads placed before a plan runs: which operands
// get their side's positions and which stay for the run to map.
#include "core/processor/operator/read_positions_joins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/processor/operator/read_positions.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"

namespace tolv::processor::testing {
namespace read_positions_joins_test {

using B = binder::BoundExpr;
using planner::LogicalOperator;

std::string positions_of(const B& e) {
  std::string out;
  positions(e, out);
  return out;
}

// A side giving the columns `names` ("v.*": v's element group), each from
// an UNWIND of one value.
LogicalOperator side_of(const std::vector<std::string>& names) {
  planner::LogicalPlan plan;
  for (const std::string& name : names) {
    if (name.ends_with(".*")) {
      const std::string v = name.substr(0, name.size() - 2);
      planner::LogicalScanNode scan;
      scan.table_name = "T";
      scan.alias = v;
      plan.push_back(std::move(scan));
    } else {
      plan.push_back(planner::LogicalUnwind{bound_ints({1}), name, 0});
    }
  }
  return planner::wrap_plan(std::move(plan));
}

TEST(ReadPositionsJoins, EachKeyOperandIsPlacedAmongItsOwnSideOnlyWhenTheNamesDecideTheSide) {
  struct Case {
    std::vector<std::string> build;
    std::vector<std::string> probe;
    std::string key;
    std::string placed;  // the key's reads after placing
  };
  const std::vector<Case> cases = {
      {{"a", "x"}, {"y"}, "x = y", " x@1 y@0"},
      // Written the other way round: each operand still on its own side.
      {{"a", "x"}, {"b", "y"}, "y + 1 = x", " y@1 x@1"},
      // Both operands name columns of both sides: the run takes the key as
      // written, so nothing is decided here.
      {{"x", "y"}, {"y", "x"}, "x = y", " x@? y@?"},
      // An element group on a side leaves the names to the run.
      {{"n.*", "x"}, {"y"}, "x = y", " x@? y@?"},
      {{"x"}, {"y", "m.*"}, "x = y", " x@? y@?"},
      // No equality, or an operand naming no side: the run's error.
      {{"x"}, {"y"}, "x < y", " x@? y@?"},
      {{"x"}, {"y"}, "x = z", " x@? z@?"},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan;
    plan.push_back(planner::LogicalHashJoin{{tree_of(c.key)}, planner::OperatorBox(side_of(c.build)),
                                            planner::OperatorBox(side_of(c.probe)), 0, false});
    const binder::BoundExprHandle written = plan[0].as<planner::LogicalHashJoin>()->join_keys[0];
    place_reads(plan);
    EXPECT_EQ(positions_of(*plan[0].as<planner::LogicalHashJoin>()->join_keys[0]), c.placed) << c.key;
    // The shared tree it was copied from is left as it was.
    EXPECT_EQ(positions_of(*written).find_first_of("0123456789-"), std::string::npos) << c.key;
  }
}

TEST(ReadPositionsJoins, SemiAndAntiJoinKeysArePlacedWithTheLeftSideAsBuild) {
  planner::LogicalPlan plan;
  plan.push_back(planner::LogicalSemiJoin{{tree_of("y = x")}, planner::OperatorBox(side_of({"x"})),
                                          planner::OperatorBox(side_of({"a", "y"})), 0});
  plan.push_back(planner::LogicalAntiJoin{{tree_of("x = y")}, planner::OperatorBox(side_of({"x"})),
                                          planner::OperatorBox(side_of({"a", "y"})), 0});
  place_reads(plan);
  EXPECT_EQ(positions_of(*plan[0].as<planner::LogicalSemiJoin>()->join_keys[0]), " y@1 x@0");
  EXPECT_EQ(positions_of(*plan[1].as<planner::LogicalAntiJoin>()->join_keys[0]), " x@0 y@1");
}

TEST(ReadPositionsJoins, AggregateKeysAndArgumentsArePlacedLikeProjectionItems) {
  const auto call = [](const std::string& name, const std::string& text) {
    return planner::AggregateCall{name, tree_of(text)};
  };
  struct Case {
    std::vector<std::string> input;
    std::string placed;  // keys', then calls' reads
  };
  const std::vector<Case> cases = {
      {{"k", "v"}, " k@0 v@1 k@0"},
      // An element group first: its width is known only at run time.
      {{"n.*", "k", "v"}, " k@? v@? k@?"},
  };
  for (const Case& c : cases) {
    planner::LogicalAggregate aggregate{{tree_of("k")}, {call("SUM", "sum(v)"), call("COUNT", "count(k)")}, {}, 0};
    place_aggregate(aggregate, nested_plan_fields(std::span<const LogicalOperator>(
                                   std::vector<LogicalOperator>{side_of(c.input)})));
    std::string text = positions_of(*aggregate.group_by[0]);
    for (const planner::AggregateCall& a : aggregate.aggregates) text += positions_of(*a.call);
    EXPECT_EQ(text, c.placed);
  }
  // Input not known before the plan runs: nothing placed.
  planner::LogicalAggregate unknown{{tree_of("k")}, {}, {}, 0};
  place_aggregate(unknown, std::nullopt);
  EXPECT_EQ(positions_of(*unknown.group_by[0]), " k@?");
}

}  // namespace read_positions_joins_test
}  // namespace tolv::processor::testing
