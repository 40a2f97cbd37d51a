// top_k_optimization, sort_elision, art_range_scan_detection, unwind_dedup.
#include "core/optimizer/ordering_rules.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace ordering_rules_test {

using B = BinaryOperator;

// Each key gets the same direction flag, so the tests differ only in their keys. An empty list
// gives an OrderBy without keys, which several tests rely on.
LogicalOperator order_by(std::vector<Expression> keys) {
  LogicalOrderBy o;
  for (auto& k : keys) o.sort_keys.push_back(tolv::testing::sort_key(k, true));
  return o;
}

TEST(TopKTest, OrderByAndLimitBecomeTopK) {
  // Limit and offset are carried over separately, and the cardinality is the limit of 10, not the
  // 15 rows that limit and offset cover together.
  LogicalPlan p = top_k_optimization(plan_of({order_by({prop("n", "age")}), LogicalOperator(LogicalLimit{10, 5, {}, 0})}));
  ASSERT_EQ(names(p), "TopK");
  EXPECT_EQ(render_explain(p[0], 0), "TopK(limit=10, offset=5, 1 keys) [cardinality=10]\n");
  const LogicalOperator limit3 = LogicalLimit{3, 0, {}, 0};
  // Keys the projection drops: the rows are chosen before it.
  EXPECT_EQ(names(top_k_optimization(plan_of({order_by({prop("n", "age")}), projection({item(prop("n", "name"), "name")}), limit3}))),
            "TopK Projection");
  // ... unless projecting fewer rows could change the result.
  EXPECT_EQ(names(top_k_optimization(plan_of({order_by({prop("n", "age")}), projection({item(call("rand", {}), "r")}), limit3}))),
            "OrderBy Projection Limit");
  // This projection keeps n itself, so n.age can still be read from its output and the TopK may
  // come after it.
  EXPECT_EQ(names(top_k_optimization(plan_of({order_by({prop("n", "age")}), projection({item(var("n"))}), limit3}))),
            "Projection TopK");
  EXPECT_EQ(names(top_k_optimization(plan_of({order_by({prop("n", "age")}), projection({item(lit(1), "n.age")}), limit3}))),
            "Projection TopK");
  // An OrderBy without keys still merges with the limit, giving a TopK with no keys.
  EXPECT_EQ(names(top_k_optimization(plan_of({order_by({}), limit3}))), "TopK");
}

TEST(SortElisionTest, DropsKeylessAndDoubledSorts) {
  // Of two sorts in a row the later one decides the final order, so the sort on b is the one that
  // stays.
  LogicalPlan p = sort_elision(plan_of({order_by({var("a")}), order_by({var("b")})}));
  ASSERT_EQ(names(p), "OrderBy");
  EXPECT_EQ(p[0].as<LogicalOrderBy>()->sort_keys[0].first->debug_string(), var("b").debug_string());
  // A sort without keys imposes no order and must not count as the later sort; otherwise the order
  // on a would be lost.
  LogicalPlan q = sort_elision(plan_of({order_by({var("a")}), order_by({})}));
  EXPECT_EQ(q[0].as<LogicalOrderBy>()->sort_keys[0].first->debug_string(), var("a").debug_string());
  // Three sorts leave two: one pair collapses, and the survivor is not compared with the next sort
  // in the same call.
  EXPECT_EQ(names(sort_elision(plan_of({order_by({var("a")}), order_by({var("b")}), order_by({var("c")})}))),
            "OrderBy OrderBy");
  EXPECT_EQ(names(sort_elision(plan_of({order_by({}), scan("n")}))), "ScanNode");
}

TEST(RangeTest, ExtractRange) {
  // Two bounds on the same column combine into one range, each keeping its own inclusiveness: id
  // >= 10 AND id < 20 includes 10 and excludes 20.
  auto r = extract_range(*bound(bin(B::And, bin(B::GreaterThanOrEqual, prop("p", "id"), lit(10)), bin(B::LessThan, prop("p", "id"), lit(20)))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->column, "p.id");
  EXPECT_EQ(r->lower, Value::int64(10));
  EXPECT_TRUE(r->lower_inclusive);
  EXPECT_EQ(r->upper, Value::int64(20));
  EXPECT_FALSE(r->upper_inclusive);
  // With the literal on the left the comparison has to be turned round: 5 < p.x means p.x > 5, an
  // exclusive lower bound with no upper one.
  auto mirrored = extract_range(*bound(bin(B::LessThan, lit(5), prop("p", "x"))));
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->lower, Value::int64(5));
  EXPECT_FALSE(mirrored->lower_inclusive);
  EXPECT_FALSE(mirrored->upper);
  // Each of these must give no range at all rather than a partial one: two lower bounds, an
  // equality joined with a bound, a not-equal, bounds on two different columns, and a comparison
  // with null.
  for (const Expression& e : {bin(B::And, bin(B::GreaterThan, prop("p", "id"), lit(10)), bin(B::GreaterThan, prop("p", "id"), lit(20))),
                              bin(B::And, eq(prop("p", "id"), lit(3)), bin(B::LessThan, prop("p", "id"), lit(5))),
                              bin(B::NotEqual, prop("p", "id"), lit(3)),
                              bin(B::And, bin(B::GreaterThan, prop("p", "id"), lit(10)), bin(B::LessThan, prop("q", "id"), lit(20))),
                              eq(prop("p", "x"), ast::make_constant(Literal::Null{}))}) {
    EXPECT_FALSE(extract_range(*bound(e))) << e.debug_string();
  }
}

// The range scan starts only on the primary key of an ART-indexed table,
// and the Filter stays behind it.
TEST(ArtRangeScanTest, OnlyOnAnIndexedPrimaryKey) {
  // Maps a table id to the name of its indexed primary key; the scans below match it through their
  // table id 5, not their table name.
  const ArtIndexedTables tables = {{5, "id"}};
  const Expression range = bin(B::GreaterThanOrEqual, prop("p", "id"), lit(10));
  LogicalPlan p = art_range_scan_detection(plan_of({scan("p", 0, 5), filter(range)}), tables);
  ASSERT_EQ(names(p), "ArtIndexRangeScan Filter");
  const auto& s = *p[0].as<LogicalArtIndexRangeScan>();
  EXPECT_EQ(s.lower_bound, Value::int64(10));
  // The scan was built with cardinality 0, so the 1 is set by the rewrite.
  EXPECT_EQ(s.cardinality, 1u);
  EXPECT_EQ(p[1].as<LogicalFilter>()->expression->debug_string(), range.debug_string());
  // Another column, a table without ART index, a scan with a predicate.
  EXPECT_EQ(names(art_range_scan_detection(plan_of({scan("p", 0, 5), filter(bin(B::GreaterThan, prop("p", "age"), lit(1)))}), tables)),
            "ScanNode Filter");
  // The same filter over table 6, which has no entry in the map, leaves the plan alone.
  EXPECT_EQ(names(art_range_scan_detection(plan_of({scan("p", 0, 6), filter(range)}), tables)), "ScanNode Filter");
  LogicalOperator with_predicate = scan("p", 0, 5);
  // Even a predicate that is simply true blocks the rewrite, since the rule checks that one is
  // present, not what it says.
  with_predicate.as<LogicalScanNode>()->predicate = bound(boolean(true));
  EXPECT_EQ(names(art_range_scan_detection(plan_of({with_predicate, filter(range)}), tables)), "ScanNode Filter");
}

TEST(ArtRangeScanTest, TablesComeFromTheCatalog) {
  SharedCatalog shared;
  CatalogColumn name;
  name.name = "name";
  CatalogColumn key;
  key.name = "key";
  key.is_primary_key = true;
  // Both tables have a primary key called key, and only the index type differs, so just A's ART
  // index may produce an entry. In A the key is the second column, so taking the first column
  // would be noticed.
  shared.catalog.create_node_table("A", {name, key});
  shared.catalog.create_node_table("B", {key});
  ASSERT_TRUE(shared.catalog.create_index("A", "a_key", IndexType::Art, "key"));
  ASSERT_TRUE(shared.catalog.create_index("B", "b_key", IndexType::Hash, "key"));
  const ArtIndexedTables tables = art_indexed_tables(shared);
  ASSERT_EQ(tables.size(), 1u);
  // Only the column name is checked, because the catalog assigns the table id.
  EXPECT_EQ(tables.begin()->second, "key");
}

TEST(UnwindDedupTest, DropsRepeatedUnwinds) {
  // The three unwinds share one handle, so their list is the same and only the variable differs.
  // The second x repeats the first and goes; y binds another variable, so dropping it would leave
  // later uses of y without a value.
  const binder::BoundExprHandle xs = std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{"xs"});
  LogicalPlan p = unwind_dedup(plan_of({LogicalOperator(LogicalUnwind{xs, "x", 0}), LogicalOperator(LogicalUnwind{xs, "x", 0}),
                                        LogicalOperator(LogicalUnwind{xs, "y", 0})}));
  ASSERT_EQ(names(p), "Unwind Unwind");
  EXPECT_EQ(p[1].as<LogicalUnwind>()->variable, "y");
}

}  // namespace ordering_rules_test
}  // namespace tolv::optimizer::testing
