// The plan model's children, cardinality, copies and debug text, and the
// EXPLAIN renderer over hand-built operators.
#include <gtest/gtest.h>

#include "core/planner/explain.h"
#include "core/planner/logical_operator.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::planner {
namespace plan_model_test {

// Builds plan operators by hand and checks what they report about themselves: their children,
// cardinality, debug text and EXPLAIN rendering. No query is planned here, so a failure points at
// the operator model or the renderer. The helper supplies the leaves; its table name tells one
// branch from another, and its default cardinality of 0 is why most expected texts end in zero.
// Each test builds its own trees and shares no state with the others. Most expected texts are
// compared whole, so renaming or reordering a printed field breaks them.
LogicalOperator scan(const char* table, std::uint64_t card = 0) {
  LogicalScanNode s;
  s.table_name = table;
  s.cardinality = card;
  return s;
}

TEST(PlanModelTest, ChildrenOrderAndCardinality) {
  LogicalOperator join = LogicalHashJoin{{}, OperatorBox(scan("Build")), OperatorBox(scan("Probe")), 7, false};
  auto kids = join.children();
  ASSERT_EQ(kids.size(), 2u);
  // The build side comes first in the initializer, yet the first child is the probe side. The
  // EXPLAIN rendering of a join below depends on this same order.
  EXPECT_EQ(kids[0]->as<LogicalScanNode>()->table_name, "Probe");
  EXPECT_EQ(join.cardinality(), 7u);
  LogicalOperator count = LogicalCountRelTable{"K", 3, "COUNT(*)"};
  // The 3 in the initializer is not a row count: the operator reports one row whatever is passed
  // there.
  EXPECT_EQ(count.cardinality(), 1u);
  // The FOREACH holds an expression, but only operators count as children, so it belongs in this
  // list with the leaves.
  for (const LogicalOperator& none : {LogicalOperator(LogicalRecursiveExtend{}), LogicalOperator(LogicalForeach{"x", std::make_shared<const binder::BoundExpr>(binder::BoundExpr::Constant{Value::null()}), {}, 0}),
                                      scan("A"), LogicalOperator(LogicalDropTable{"A", 1})}) {
    EXPECT_TRUE(none.children().empty()) << none.variant_name();
  }
  // Three operators become one operator with three children, which is how a list of steps fits
  // where a single operator is expected.
  LogicalOperator wrapper = wrap_plan({scan("A"), scan("B"), scan("C")});
  EXPECT_EQ(wrapper.children().size(), 3u);
}

TEST(PlanModelTest, CopiesAreDeep) {
  LogicalOperator u = LogicalUnion{OperatorBox(scan("A")), OperatorBox(scan("B")), true, 0};
  LogicalOperator copy = u;
  *copy.as<LogicalUnion>()->left = scan("Z");
  // Only the copy's left side was overwritten with Z. If copies shared their boxed operators, the
  // original would now read Z as well.
  EXPECT_EQ(u.as<LogicalUnion>()->left->as<LogicalScanNode>()->table_name, "A");
}

TEST(PlanModelTest, DebugText) {
  EXPECT_EQ(scan("Person").debug_string(),
            "ScanNode(LogicalScanNode { table_name: \"Person\", table_id: 0, alias: None, columns: [], "
            "cardinality: 0, fts_query: None, predicate: None })");
  EXPECT_EQ(LogicalOperator(LogicalLimit{10, 0, {}, 1}).debug_string(),
            "Limit(LogicalLimit { limit: 10, offset: 0, children: [], cardinality: 1 })");
  // The options go in as z, then a, and must print in key order. The value of a is a single quote
  // character, so it also checks escaping inside the printed string.
  LogicalCopyFrom copy{"T", 1, "f.csv", {{"z", "1"}, {"a", "\""}}, 0};
  EXPECT_EQ(LogicalOperator(copy).debug_string(),
            "CopyFrom(LogicalCopyFrom { table_name: \"T\", table_id: 1, file_path: \"f.csv\", "
            "options: {\"a\": \"\\\"\", \"z\": \"1\"}, cardinality: 0 })");
  LogicalSet set{"T", 1, true, {LogicalSetItem{2, "x", std::make_shared<const binder::BoundExpr>(binder::BoundExpr::Constant{Value::int64(1)}, binder::BoundExpr::Children{}, LogicalType::Int64, true)}}, false, "n", 0};
  // The item prints as SetItem although its type is LogicalSetItem, and the constant shows neither
  // its Int64 type nor the flag passed after it.
  EXPECT_EQ(LogicalOperator(set).debug_string(),
            "Set(LogicalSet { table_name: \"T\", table_id: 1, is_node: true, items: [SetItem { column_idx: 2, "
            "column_name: \"x\", value: Constant(Integer(1)) }], emit_count: false, variable: \"n\", cardinality: 0 })");
  // A bound tree prints as the expression it was bound from; an absent one
  // (a null handle) as None.
  using B = binder::BoundExpr;
  const auto x = std::make_shared<const B>(B::ColumnRef{"x"});
  LogicalOptionalMatch match{OperatorBox(scan("A")), OperatorBox(scan("B")), x, 0};
  // Only the tail is searched for, since the text before it holds both nested scans in full.
  EXPECT_NE(LogicalOperator(match).debug_string().find("condition: Some(Variable(\"x\")), cardinality: 0 }"),
            std::string::npos);
  match.condition = nullptr;
  EXPECT_NE(LogicalOperator(match).debug_string().find("condition: None, cardinality: 0 }"), std::string::npos);
  const LogicalHashJoin join{{x, x}, OperatorBox(scan("A")), OperatorBox(scan("B")), 0, false};
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the text begins with this prefix. The rest of the join's text is left unchecked.
  EXPECT_EQ(LogicalOperator(join).debug_string().rfind("HashJoin(LogicalHashJoin { join_keys: [Variable(\"x\"), "
                                                       "Variable(\"x\")], build_side: ",
                                                       0),
            0u);
  EXPECT_NE(LogicalOperator(LogicalAccumulate{}).debug_string().find("flat_exprs: [], mark: None, children: []"),
            std::string::npos);
}

TEST(ExplainTest, RendersTreesWithBranchMarks) {
  EXPECT_EQ(render_explain(scan("Person", 1000), 0), "ScanNode(Person) [cardinality=1000]\n");
  LogicalOperator join = LogicalHashJoin{{}, OperatorBox(scan("B")), OperatorBox(scan("P")), 0, false};
  // P is printed above B because the renderer follows the order of children, probe side first.
  EXPECT_EQ(render_explain(join, 0),
            "HashJoin(0 keys) [cardinality=0]\n  ├─ ScanNode(P) [cardinality=0]\n  └─ ScanNode(B) [cardinality=0]\n");
  LogicalOperator chain = LogicalFilter{tolv::testing::bound_tree(ast::make_constant(ast::Literal::Bool{true})),
                                        {LogicalProjection{{}, {scan("A")}, 0}}, 0};
  // Each level adds two spaces of indent, and an only child gets the closing mark.
  EXPECT_EQ(render_explain(chain, 0),
            "Filter [cardinality=0]\n  └─ Projection(0 cols) [cardinality=0]\n    └─ ScanNode(A) [cardinality=0]\n");
  // A child that is not the last keeps its mark, also with children of its own.
  LogicalOperator cross = LogicalCrossProduct{OperatorBox(wrap_plan({scan("A")})), OperatorBox(scan("B")), 0};
  EXPECT_EQ(render_explain(cross, 0),
            "CrossProduct [cardinality=0]\n  ├─ Projection(0 cols) [cardinality=0]\n"
            "    └─ ScanNode(A) [cardinality=0]\n  └─ ScanNode(B) [cardinality=0]\n");
}

TEST(ExplainTest, Labels) {
  // With no items there is no column to name, so the label shows a question mark in its place.
  EXPECT_EQ(explain_label(LogicalSet{"T", 0, true, {}, false, "n", 0}), "Set(T.?)");
  EXPECT_EQ(explain_label(LogicalUnion{OperatorBox(scan("A")), OperatorBox(scan("B")), false, 0}), "Union(DISTINCT)");
  EXPECT_EQ(explain_label(LogicalTopK{{}, 3, 1, {}, 0}), "TopK(limit=3, offset=1, 0 keys)");
  EXPECT_EQ(explain_label(LogicalExtend{.rel_table_name = "K", .rel_var = "r", .bound_node_var = "a", .direction = Direction::LeftToRight,
                                          .dst_node_var = "b", .dst_table_name = "P"}), "Extend(a->b via K)");
  LogicalOperator call = LogicalStandaloneCall{"show_tables", {}, 1};
  // This operator has no short label of its own; the label is its whole debug text, which the
  // rendered line then repeats before the cardinality.
  EXPECT_EQ(explain_label(call), call.debug_string());
  EXPECT_EQ(render_explain(call, 0),
            "StandaloneCall(LogicalStandaloneCall { function_name: \"show_tables\", args: [], cardinality: 1 }) "
            "[cardinality=1]\n");
}

}  // namespace plan_model_test
}  // namespace tolv::planner
