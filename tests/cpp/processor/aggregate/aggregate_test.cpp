// Aggregation, CountRelTable and CountNodeTable through statements over
// stored tables.
#include <algorithm>
#include <limits>

#include <arrow/api.h>

#include "core/processor/aggregate/map_aggregate.h"
#include "core/storage/transaction/transaction_manager.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace aggregate_test {

// Both helpers restart their ids at 1 on each call, so a second call within one test would repeat
// ids.
class AggregateTest : public ReadOpsTest {
 protected:
  // Stores one Person per value with ids 1, 2, 3 and names p1, p2, p3, in the order given. A
  // default Value leaves the age null, but the row is still there to be counted.
  void ages(std::vector<Value> values) {
    int64_t id = 0;
    for (Value& v : values) {
      ++id;
      std::string name = "p";
      name += std::to_string(id);
      person(id, std::move(name), std::move(v));
    }
  }
  // Puts each number into the row twice, as the Int32 cell and as a Float64 cell, so integer and
  // floating-point aggregates can run over the same data. The remaining cells stay null.
  void sample_i32(std::vector<int32_t> values) {
    int64_t id = 0;
    for (int32_t v : values) {
      insert("Sample", {Value::int64(++id), Value::int32(v), Value(), Value(), Value(), Value(), Value(), Value(),
                        Value::float64(v), Value()});
    }
  }
};

TEST_F(AggregateTest, CountsAndNumericAggregates) {
  ages({Value::int64(30), Value::int64(40), Value(), Value::int64(50), Value::int64(60)});
  // The null age is skipped by count(p.age) but its row still counts for count(*), hence 4 against
  // 5.
  EXPECT_EQ(table("MATCH (p:Person) RETURN count(p.age), count(*)"), Lines{"Int64(4), Int64(5)"});
  // The average divides by the four ages present: 180 / 4 = 45.0. Counting the null row as well
  // would give 36.0.
  EXPECT_EQ(table("MATCH (p:Person) RETURN sum(p.age), avg(p.age), min(p.age), max(p.age)"),
            Lines{"Int64(180), Double(45.0), Int64(30), Int64(60)"});
  EXPECT_EQ(table("MATCH (p:Person) RETURN sum(p.age * 2)"), Lines{"Int64(360)"}) << "an expression argument";
  // No age exceeds 100, yet an aggregate without keys still returns one row: zero for the count,
  // null for the sum and an empty list for collect.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.age > 100 RETURN count(*), sum(p.age), collect(p.age)"),
            Lines{"Int64(0), Null, List([])"});
  EXPECT_EQ(table("MATCH (c:City) RETURN count(*)"), Lines{"Int64(0)"}) << "an empty table";
}

TEST_F(AggregateTest, NarrowKindsAreWidenedWhileAdding) {
  sample_i32({1, 2, 3});
  // The sum of Int32 cells comes back as Int64 and the average as Double, while min returns one of
  // the inputs and so keeps Int32.
  EXPECT_EQ(table("MATCH (s:Sample) RETURN sum(s.i32), avg(s.i32), min(s.i32)"),
            Lines{"Int64(6), Double(2.0), Int32(1)"});
}

TEST_F(AggregateTest, StddevAndVarianceArePopulationFormulas) {
  sample_i32({2, 4, 4, 4, 5, 5, 7, 9});
  // The mean is 40 / 8 = 5 and the squared distances add up to 9+1+1+1+0+0+4+16 = 32. The
  // population variance is 32 / 8 = 4 and its root 2; the sample formula would divide by 7
  // instead.
  EXPECT_EQ(table("MATCH (s:Sample) RETURN stddev(s.x), variance(s.x)"), Lines{"Double(2.0), Double(4.0)"});
  EXPECT_EQ(table("MATCH (s:Sample) WHERE s.x > 100.0 RETURN stddev(s.x)"), Lines{"Null"});
}

TEST_F(AggregateTest, OverflowingSumWraps) {
  ages({Value::int64(std::numeric_limits<int64_t>::max()), Value::int64(1)});
  EXPECT_EQ(table("MATCH (p:Person) RETURN sum(p.age)"), Lines{"Int64(-9223372036854775808)"});
}

TEST_F(AggregateTest, GroupsComeInFirstSeenOrderAndChunksOf2048) {
  // Ids i and i + 2500 share an age, so grouping by id gives 5000 groups and grouping by age gives
  // 2500 groups of two rows.
  for (int64_t i = 0; i < 5000; ++i) person(i, "p", Value::int64(i % 2500 + 1000));
  auto result = execute("MATCH (p:Person) RETURN p.id, count(*)");
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  std::vector<uint64_t> sizes;
  for (const auto& c : *result) sizes.push_back(c.num_rows());
  // The last chunk takes the remainder: 5000 - 2 * 2048 = 904.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{2048, 2048, 904}));
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id < 4 RETURN p.name, count(*)"), Lines{"String(\"p\"), Int64(4)"});
  // Ids 0 and 2500 both have age 1000. Their group stands where id 0 was first seen, and collect
  // lists its members in row order.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id < 3 OR p.id = 2500 RETURN p.age, count(*), collect(p.id)"),
            (Lines{"Int64(1000), Int64(2), List([Int64(0), Int64(2500)])", "Int64(1001), Int64(1), List([Int64(1)])",
                   "Int64(1002), Int64(1), List([Int64(2)])"}));
  // DISTINCT without an aggregate keeps the same first-seen order. Id 4997 has age 4997 % 2500 +
  // 1000 = 3497.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id < 5000 AND p.id > 4996 RETURN DISTINCT p.age"),
            (Lines{"Int64(3497)", "Int64(3498)", "Int64(3499)"}));
}

TEST_F(AggregateTest, GroupedOverNoRowsGivesTypedColumnsWithoutRows) {
  // Later operators (WITH ... WHERE) read the columns by name.
  ages({Value::int64(30)});
  auto result = execute("MATCH (p:Person) WHERE p.id > 100 RETURN p.name, count(*), sum(p.age)");
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // An empty result is still one chunk, because the chunk carries the column names and types.
  ASSERT_EQ(result->size(), 1u);
  const DataChunk& out = (*result)[0];
  EXPECT_EQ(out.num_rows(), 0u);
  ASSERT_EQ(out.num_columns(), 3u);
  // The key column is typed as text although there is no value to take the type from.
  EXPECT_EQ(out.column(0)->type_id(), arrow::Type::STRING);
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id > 100 WITH p.name AS n, count(*) AS c WHERE c > 0 RETURN n, c"),
            Lines{});
  // Without keys there is still one row.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id > 100 RETURN count(*)"), Lines{"Int64(0)"});
}

TEST_F(AggregateTest, ExpressionGroupKeysAreEvaluated) {
  ages({Value::int64(30), Value::int64(41), Value::int64(50)});
  // 30 and 50 leave remainder 0 and 41 leaves 1; the even group comes first because 30 is the
  // first row.
  EXPECT_EQ(table("MATCH (p:Person) RETURN p.age % 2 AS parity, count(*)"),
            (Lines{"Int64(0), Int64(2)", "Int64(1), Int64(1)"}));
}

TEST_F(AggregateTest, GroupKeysOfNullAndFloats) {
  insert("Plain", {Value(), Value::string("a")});
  insert("Plain", {Value(), Value::string("b")});
  insert("Plain", {Value::int64(1), Value::string("c")});
  // Null keys compare equal for grouping, so both null rows fall into one group.
  EXPECT_EQ(table("MATCH (n:Plain) RETURN n.v, count(*)"), (Lines{"Null, Int64(2)", "Int64(1), Int64(1)"}));
  EXPECT_EQ(table("MATCH (n:Plain) WHERE n.v IS NULL RETURN n.w, count(*)"),
            (Lines{"String(\"a\"), Int64(1)", "String(\"b\"), Int64(1)"}));
  EXPECT_EQ(table("MATCH (n:Plain) RETURN max(n.w), min(n.w)"), Lines{"String(\"c\"), String(\"a\")"});
}

TEST_F(AggregateTest, CollectAndLongTextsSurviveFinalisation) {
  const std::string long_name(300, 'n');
  person(1, long_name, Value::int64(1));
  person(2, "b", Value::int64(1));
  EXPECT_EQ(table("MATCH (p:Person) RETURN p.age, collect(p.name)"),
            Lines{"Int64(1), List([String(\"" + long_name + "\"), String(\"b\")])"});
  // "b" sorts before the run of "n", so the minimum is the second row's name and not the first one
  // stored.
  EXPECT_EQ(table("MATCH (p:Person) RETURN min(p.name)"), Lines{"String(\"b\")"});
}

// Only a lone COUNT(*) straight over a node scan is answered from the
// table's row count; anything that reads or joins the rows keeps the scan.
TEST_F(AggregateTest, WholeTableNodeCountIsPlannedAsCountNodeTable) {
  const struct {
    const char* text;
    bool counted;
  } cases[] = {
      {"MATCH (p:Person) RETURN count(*)", true},
      {"MATCH (p:Person) RETURN count(*) AS n", true},
      {"MATCH (p:Person) WHERE p.age > 1 RETURN count(*)", false},
      {"MATCH (p:Person {id: 1}) RETURN count(*)", false},
      {"MATCH (p:Person) RETURN count(p.age)", false},
      {"MATCH (p:Person) RETURN p.name, count(*)", false},
      {"MATCH (p:Person) RETURN count(*), sum(p.age)", false},
      {"MATCH (p:Person)-[:KNOWS]->(q:Person) RETURN count(*)", false},
      {"MATCH (p:Person), (c:City) RETURN count(*)", false},
      {"UNWIND [1, 2] AS x MATCH (p:Person) RETURN count(*)", false},
      {"MATCH (c:City) OPTIONAL MATCH (p:Person) RETURN count(*)", false},
  };
  for (const auto& c : cases) {
    // The plan itself is checked because a wrongly chosen operator need not show in the result.
    const planner::LogicalPlan plan = optimized(c.text);
    const bool counted = std::any_of(plan.begin(), plan.end(),
                                     [](const planner::LogicalOperator& op) { return op.is<planner::LogicalCountNodeTable>(); });
    EXPECT_EQ(counted, c.counted) << c.text;
  }
  ages({Value::int64(1), Value::int64(2), Value::int64(3)});
  EXPECT_EQ(table("MATCH (p:Person) RETURN count(*) AS n"), Lines{"Int64(3)"});
}

// The count is the number of rows the statement's scan would see: deleted
// rows, another transaction's uncommitted insert and a delete the snapshot
// does not count yet are all decided as the scan decides them.
TEST_F(AggregateTest, CountNodeTableCountsTheRowsTheSnapshotSees) {
  ages({Value::int64(1), Value::int64(2), Value::int64(3), Value::int64(4)});
  // This delete belongs to neither transaction begun below, so row 0 is missing from every count
  // that follows.
  ASSERT_TRUE((*registry_->node_table_by_name_mut("Person"))->delete_row(0, false, 0).has_value());
  TransactionManager tm;
  TransactionState writer = *tm.begin();
  insert("Person", {Value::int64(20), Value::string("new"), Value::int64(1), Value::boolean(true)}, writer.txn_id);
  // Writer and deleter both stay open to the end of the test; neither change is ever committed.
  TransactionState deleter = *tm.begin();
  {
    // As a statement leaves it: the deleted cells' before-images beside the mark.
    auto person = registry_->node_table_by_name_mut("Person");
    // One image per column is recorded before the row is marked, under the same transaction id
    // that the mark carries.
    for (size_t c = 0; c < (*person)->columns().size(); ++c) {
      (*person)->record_before_image(1, c, deleter.txn_id, *(*person)->value_at(1, c));
    }
    ASSERT_TRUE((*person)->delete_row(1, true, deleter.txn_id).has_value());
  }

  const char* count = "MATCH (p:Person) RETURN count(*)";
  // count(p) is not a lone COUNT(*), so it still goes through the scan and serves as the reference
  // for the table count.
  const char* scanned = "MATCH (p:Person) RETURN count(p)";
  context_.commit_view = tm.current_view();
  EXPECT_EQ(table(count), Lines{"Int64(3)"}) << "rows 1 to 3: the delete of row 1 and the insert unseen";
  EXPECT_EQ(table(scanned), table(count));
  // The writer's view is paired with its own id, which adds row 4 to rows 1 to 3. The other
  // transaction's delete of row 1 stays unseen.
  context_.commit_view = tm.view_for(writer);
  context_.txn_id = writer.txn_id;
  EXPECT_EQ(table(count), Lines{"Int64(4)"}) << "and its own insert";
  EXPECT_EQ(table(scanned), table(count));
  // The total is 3 again, as in the first view, but over other rows: the marked row 1 drops out
  // and the uncommitted row 4 comes in.
  context_.commit_view.reset();
  context_.txn_id.reset();
  EXPECT_EQ(table(count), Lines{"Int64(3)"}) << "without a snapshot: the unmarked rows 2 to 4";
  EXPECT_EQ(table(scanned), table(count));
}

TEST_F(AggregateTest, CountRelTableCountsLiveEdges) {
  edge("KNOWS", 0, 1, {Value::int64(1)});
  edge("KNOWS", 1, 2, {Value::int64(2)});
  edge("KNOWS", 2, 0, {Value::int64(3)});
  ASSERT_TRUE((*registry_->rel_table_by_name_mut("KNOWS"))->delete_edge(0).has_value());
  // The operator is built by hand and mapped with no input chunks, since the count comes from the
  // table and not from rows. Its last field becomes the output column name.
  planner::LogicalCountRelTable count{"KNOWS", 2, "COUNT(*)"};
  OperatorContext op(context_);
  auto r = map_aggregate(planner::LogicalOperator(count), {}, op);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].field_names(), Lines{"COUNT(*)"});
  EXPECT_EQ((*r)[0].get_value(0, 0), Value::int64(2));
  // The name still says KNOWS, but the lookup goes by id: an unknown id counts as 0 and is not an
  // error.
  count.table_id = 99;
  r = map_aggregate(planner::LogicalOperator(count), {}, op);
  EXPECT_EQ((*r)[0].get_value(0, 0), Value::int64(0));
  // The catalog is removed before the new context is built, and the mapper then returns an error
  // instead of a count.
  context_.table_catalog.reset();
  OperatorContext without(context_);
  EXPECT_EQ(map_aggregate(planner::LogicalOperator(count), {}, without).error().to_string(),
            "No table catalog for CountRelTable");
}

}  // namespace aggregate_test
}  // namespace tolv::processor::testing
