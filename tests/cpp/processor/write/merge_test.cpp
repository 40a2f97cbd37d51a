// MERGE of nodes and relationships.
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/write/write_fixture.h"

namespace tolv::processor::testing {
namespace merge_test {

using Strings = std::vector<std::string>;

// No ART index here: the key map finds the node (a reopened table has none
// until the index is rebuilt).
TEST_F(WriteTest, MergeMatchesThroughTheKeyMapAndSeesItsOwnNodes) {
  ASSERT_TRUE(statement("CREATE (:Person {id: 5, age: 1})"));
  auto out = statement("UNWIND [5, 6, 6] AS x MERGE (n:Person {id: x}) "
                       "ON CREATE SET n.age = 100 ON MATCH SET n.age = n.age + 1");
  ASSERT_TRUE(out) << out.error().to_string();
  // ON CREATE runs before ON MATCH, in row order: the second 6 matched the
  // node the first created and reads the age ON CREATE set.
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(5)|Null|Int64(2)|Null", "1:Int64(6)|Null|Int64(101)|Null"}));
}

TEST_F(WriteTest, MergeWithoutKeyMatchesEveryHolderOrNeedsTheKey) {
  ASSERT_TRUE(statement("UNWIND [1, 2] AS x CREATE (:Person {id: x, name: 'ann'})"));
  ASSERT_TRUE(statement("MERGE (n:Person {name: 'ann'}) ON MATCH SET n.age = 3"));
  EXPECT_EQ(node_rows(0),
            (Strings{"0:Int64(1)|String(\"ann\")|Int64(3)|Null", "1:Int64(2)|String(\"ann\")|Int64(3)|Null"}));
  EXPECT_EQ(error_of_statement("MERGE (n:Person {name: 'bob'})"), "MERGE CREATE requires primary key 'id'");
}

TEST_F(WriteTest, MergeRelSearchesTheLiveAdjacency) {
  ASSERT_TRUE(statement("UNWIND [1, 2] AS x CREATE (:Person {id: x})"));
  planner::LogicalMergeRel merge;
  merge.rel_table_name = "KNOWS";
  merge.rel_table_id = 2;
  merge.edge_var = "r";
  merge.src_node_var = "a";
  merge.dst_node_var = "b";
  merge.properties.push_back(tolv::testing::bound_property("since", ast::Expression(ast::Expression::Constant{{ast::Literal::Integer{3}}})));
  // Two rows with the same endpoints: one edge; a reversed pair is another;
  // a null endpoint is skipped.
  auto out = op(merge, {int_chunk({"a._id", "b._id"}, {{0, 0, 1, std::nullopt}, {1, 1, 0, 1}})});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(edges(2), (Strings{"0:0->1", "1:1->0"}));
  // Each merged row: its edge, the edge's properties, the input row.
  const Value i0 = Value::int64(0), i1 = Value::int64(1), three = Value::int64(3);
  EXPECT_EQ(chunk_to_rows(out->front()),
            (std::vector<Row>{{i0, three, i0, i1}, {i0, three, i0, i1}, {i1, three, i1, i0}}));
  EXPECT_EQ(out->front().field_names(), (Strings{"r._id", "r.since", "a._id", "b._id"}));
  auto missing = op(merge, {int_chunk({"a._id"}, {{0}})});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Bound node 'b' not found in MERGE input. Available fields: [\"a._id\"]");
}

}  // namespace merge_test
}  // namespace tolv::processor::testing
