// order_joins over hand-built parts and WHERE conditions.
#include <gtest/gtest.h>

#include "core/binder/query/bind_expression.h"
#include "core/planner/explain.h"
#include "core/planner/join_tree.h"

namespace tolv::planner {
namespace join_tree_test {

using ast::BinaryOperator;

// A condition in both forms, as binding gives it: the parser tree and the
// bound tree built side by side.
struct Cond {
  // The bound tree b is what the planner functions are given; the parser tree e serves only to
  // print the expected text. Every builder below must give both the same shape, or the text
  // comparisons fail for reasons unrelated to joins.
  Expression e;
  binder::BoundExpr b;
};
using B = binder::BoundExpr;

Cond var(const char* name) { return {Expression::Variable{name}, B(B::ColumnRef{name})}; }
Cond prop(const char* v, const char* key) {
  Cond object = var(v);
  B::Children children;
  // Moving object.b out leaves object.e intact, so the parser half can still be boxed in the
  // return statement.
  children.push_back(std::move(object.b));
  return {Expression::PropertyAccess{ast::Box<Expression>(std::move(object.e)), key},
          B(B::PropertyRef{key}, std::move(children))};
}
Cond lit(std::int64_t n) {
  return {ast::make_constant(ast::Literal::Integer{n}), B(B::Constant{Value::int64(n)}, {}, LogicalType::Int64, true)};
}
Cond bin(BinaryOperator op, Cond a, Cond b) {
  B::Children children;
  children.push_back(std::move(a.b));
  children.push_back(std::move(b.b));
  return {ast::make_binary(op, std::move(a.e), std::move(b.e)), B(B::BinaryOp{op}, std::move(children))};
}
// The arguments are taken by value and emptied by the moves in the loop. One pass fills both
// lists, which keeps the argument order equal in the two trees.
Cond call(const char* name, std::vector<Cond> args) {
  std::vector<Expression> parsed;
  B::Children children;
  for (Cond& a : args) {
    parsed.push_back(std::move(a.e));
    children.push_back(std::move(a.b));
  }
  return {Expression::FunctionCall{name, std::move(parsed)}, B(B::FunctionCall{name, {}}, std::move(children))};
}
Cond eq(Cond a, Cond b) { return bin(BinaryOperator::Equal, std::move(a), std::move(b)); }
Cond both(Cond a, Cond b) { return bin(BinaryOperator::And, std::move(a), std::move(b)); }

// Only the bound half survives. The shared handle lets conjuncts split from the condition keep its
// tree alive.
binder::BoundExprHandle where(Cond c) { return std::make_shared<const B>(std::move(c.b)); }

// The debug texts of a join's keys (a bound tree prints as its parser tree).
std::vector<std::string> texts(const std::vector<binder::BoundExprHandle>& keys) {
  std::vector<std::string> out;
  for (const binder::BoundExprHandle& k : keys) out.push_back(k->debug_string());
  return out;
}
// The expected side as a one-element list: comparing it with a join's keys also checks that there
// is exactly one key.
std::vector<std::string> texts(const Cond& c) { return {c.e.debug_string()}; }

// Each scan reads the same table "T", so explain output cannot tell the parts apart. Tests that
// care which part is where look at the alias.
LogicalOperator scan(const char* alias) {
  LogicalScanNode s;
  s.table_name = "T";
  s.alias = alias;
  return s;
}

LogicalPlan scans(std::initializer_list<const char*> aliases) {
  LogicalPlan out;
  for (const char* a : aliases) out.push_back(scan(a));
  return out;
}

// Runs the whole path from parts and condition to operators: order_joins consumes the parts, and
// materialize_join_tree writes the resulting tree into out, where the tests find the top join at
// index 0.
LogicalPlan joined(LogicalPlan parts, Cond condition) {
  LogicalPlan out;
  materialize_join_tree(order_joins(std::move(parts), where(std::move(condition))), out);
  return out;
}

TEST(JoinTreeTest, EqualitiesKeyHashJoinsOthersCross) {
  LogicalPlan p = joined(scans({"a", "b"}), eq(prop("a", "k"), prop("b", "k")));
  ASSERT_EQ(p.size(), 1u);
  const auto& join = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(texts(join.join_keys), texts(eq(prop("a", "k"), prop("b", "k"))));
  // Each join side is a Projection whose children are the operators of that side. Of two parts,
  // the first one listed is the build side and the second the probe side.
  EXPECT_EQ(join.build_side->as<LogicalProjection>()->children[0].as<LogicalScanNode>()->alias, "a");
  EXPECT_EQ(join.probe_side->as<LogicalProjection>()->children[0].as<LogicalScanNode>()->alias, "b");

  // Both variables are on opposite sides here too, but only an equality can be a hash key.
  EXPECT_TRUE(joined(scans({"a", "b"}), bin(BinaryOperator::GreaterThan, prop("a", "k"), prop("b", "k")))[0]
                  .is<LogicalCrossProduct>());
}

// A key is used once both of its variables are on the two sides: b.x = c.y
// keys the join that adds c, never the one that adds b.
TEST(JoinTreeTest, KeyWaitsForBothVariables) {
  // Neither a with b nor a with c has an equality, so a and b are crossed first and the result
  // becomes the build side of the join with c.
  LogicalPlan p = joined(scans({"a", "b", "c"}), eq(prop("b", "x"), prop("c", "y")));
  const auto& outer = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(texts(outer.join_keys), texts(eq(prop("b", "x"), prop("c", "y"))));
  EXPECT_TRUE(outer.build_side->as<LogicalProjection>()->children[0].is<LogicalCrossProduct>());

  // The sides are the other way round from the plan above: a lone scan builds and the cross
  // product probes. The text pins this shape and the single key, not which alias is where.
  LogicalPlan ac = joined(scans({"a", "b", "c"}), eq(prop("a", "x"), prop("c", "y")));
  EXPECT_EQ(render_explain(ac[0], 0),
            "HashJoin(1 keys) [cardinality=0]\n"
            "  ├─ Projection(0 cols) [cardinality=0]\n    └─ ScanNode(T) [cardinality=0]\n"
            "  └─ Projection(0 cols) [cardinality=0]\n    └─ CrossProduct [cardinality=0]\n"
            "      ├─ Projection(0 cols) [cardinality=0]\n        └─ ScanNode(T) [cardinality=0]\n"
            "      └─ Projection(0 cols) [cardinality=0]\n        └─ ScanNode(T) [cardinality=0]\n");
}

TEST(JoinTreeTest, SingleVariableConjunctsGoIntoScans) {
  LogicalPlan parts = scans({"a", "b"});
  // The scan starts with a predicate of its own, to show that pushed conjuncts are added to it and
  // do not replace it.
  parts[0].as<LogicalScanNode>()->predicate = std::make_shared<const B>(eq(prop("a", "p"), lit(0)).b);
  // The four conjuncts split three ways: a.k = 1 and a.y = a.z go to a's scan, b.k = 2 to b's
  // scan, and a.x = b.x becomes the key. An equality of two properties is no key when both belong
  // to one variable.
  LogicalPlan p = joined(std::move(parts), both(both(eq(prop("a", "k"), lit(1)), eq(prop("b", "k"), lit(2))),
                                                both(eq(prop("a", "x"), prop("b", "x")), eq(prop("a", "y"), prop("a", "z")))));
  const auto& join = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(texts(join.join_keys), texts(eq(prop("a", "x"), prop("b", "x"))));
  const auto& a = *join.build_side->as<LogicalProjection>()->children[0].as<LogicalScanNode>();
  // The old predicate comes first, and the pushed conjuncts are joined among themselves before
  // being added: a.p = 0 And (a.k = 1 And a.y = a.z).
  EXPECT_EQ(a.predicate->debug_string(),
            both(eq(prop("a", "p"), lit(0)), both(eq(prop("a", "k"), lit(1)), eq(prop("a", "y"), prop("a", "z"))))
                .e.debug_string());
  const auto& b = *join.probe_side->as<LogicalProjection>()->children[0].as<LogicalScanNode>();
  EXPECT_EQ(b.predicate->debug_string(), eq(prop("b", "k"), lit(2)).e.debug_string());

  // An OR over two variables, and a constant conjunct, push nothing.
  LogicalPlan o = scans({"a", "b"});
  // The plan is changed in place and both calls work on the same scans, so the checks below cover
  // the two conditions together. The Or names a and b, and 1 = 1 names no variable, so neither has
  // one scan to go to.
  push_down_scan_predicates(o, where(bin(BinaryOperator::Or, eq(prop("a", "k"), lit(1)), eq(prop("b", "k"), lit(2)))));
  push_down_scan_predicates(o, where(eq(lit(1), lit(1))));
  EXPECT_FALSE(o[0].as<LogicalScanNode>()->predicate);
  EXPECT_FALSE(o[1].as<LogicalScanNode>()->predicate);
}

TEST(JoinTreeTest, UnnamedPartsEnterThroughCrossProducts) {
  LogicalPlan parts = scans({"a"});
  // The equality a.k = x looks like a key, but x comes from an Unwind rather than a scan, and such
  // a part is still joined by a cross product.
  parts.push_back(LogicalUnwind{std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{"xs"}), "x", 0});
  EXPECT_TRUE(joined(std::move(parts), eq(prop("a", "k"), var("x")))[0].is<LogicalCrossProduct>());
  auto conds = collect_join_conditions(where(both(both(eq(prop("a", "x"), prop("b", "x")), eq(prop("a", "y"), prop("b", "y"))),
                                                  eq(prop("c", "z"), lit(1)))));
  // Of the three conjuncts, c.z = 1 names a single variable and is dropped. The other two keep
  // their written order, so index 1 is a.y = b.y.
  ASSERT_EQ(conds.size(), 2u);
  EXPECT_EQ(conds[1].expression->debug_string(), eq(prop("a", "y"), prop("b", "y")).e.debug_string());
}

// An equality keys a join when each operand reads variables of one side
// only, computed or not; an operand that may not run once per row of its
// side (a volatile call, a CASE) or reads both sides keys nothing.
TEST(JoinTreeTest, ComputedOperandsKeyJoins) {
  const auto plus = [](Cond a, Cond b) {
    return bin(BinaryOperator::Add, std::move(a), std::move(b));
  };
  // In each case one operand reads only a and the other only b. Literals belong to neither side,
  // and an operand may read several properties of its side, as b.t + b.u does.
  const Cond keyed[] = {
      eq(plus(prop("a", "x"), lit(1)), prop("b", "y")),
      eq(prop("a", "id"), bin(BinaryOperator::Modulo, prop("b", "n"), lit(1000))),
      eq(call("lower", {prop("a", "s")}), plus(prop("b", "t"), prop("b", "u"))),
  };
  for (const Cond& k : keyed) {
    SCOPED_TRACE(k.e.debug_string());
    LogicalPlan p = joined(scans({"a", "b"}), k);
    ASSERT_TRUE(p[0].is<LogicalHashJoin>());
    // The key is the whole equality with its computations, not just the properties inside it. The
    // loop passes a copy of k to joined, so k is still whole here.
    EXPECT_EQ(texts(p[0].as<LogicalHashJoin>()->join_keys), texts(k));
  }
  // One reason for each case: the right operand reads both a and b; rand() may give a different
  // value at each evaluation; and a.x + 1 = 2 has no operand that reads b.
  const Cond crossed[] = {
      eq(prop("a", "x"), plus(prop("a", "y"), prop("b", "y"))),
      eq(prop("a", "x"), plus(prop("b", "y"), call("rand", {}))),
      eq(plus(prop("a", "x"), lit(1)), lit(2)),
  };
  for (const Cond& k : crossed) {
    SCOPED_TRACE(k.e.debug_string());
    EXPECT_TRUE(joined(scans({"a", "b"}), k)[0].is<LogicalCrossProduct>());
  }
}

// A condition splits at its And nodes, however they nest, into handles
// sharing its tree, and is joined back left-deep; an Or is one conjunct.
TEST(JoinTreeTest, ConjunctsSplitAndJoinLeftDeep) {
  const Cond parts[] = {eq(prop("a", "k"), lit(1)), bin(BinaryOperator::Or, eq(prop("b", "k"), lit(2)), var("c")),
                        eq(prop("a", "x"), prop("b", "x"))};
  // The second And is nested on the right, p0 And (p1 And p2), so the split has to descend into
  // both operands to find three conjuncts.
  const binder::BoundExprHandle condition = where(both(parts[0], both(parts[1], parts[2])));
  const std::vector<binder::BoundExprHandle> conjuncts = split_conjuncts(condition);
  ASSERT_EQ(conjuncts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(conjuncts[i]->debug_string(), parts[i].e.debug_string());
    // Neither pointer ordering before the other means that both share one control block, even
    // though they point at different nodes. A conjunct is thus no copy, and holding one keeps the
    // whole condition alive.
    EXPECT_FALSE(conjuncts[i].owner_before(condition) || condition.owner_before(conjuncts[i]));  // shared
  }
  // Joining does not restore the original nesting: p0 And (p1 And p2) comes back as (p0 And p1)
  // And p2. The conjuncts and their order are the same, but the debug text differs from the
  // condition's.
  EXPECT_EQ(binder::bound_and(conjuncts)->debug_string(), both(both(parts[0], parts[1]), parts[2]).e.debug_string());
  EXPECT_EQ(split_conjuncts(where(parts[1])).size(), 1u);
}

}  // namespace join_tree_test
}  // namespace tolv::planner
