// CREATE and INSERT through statements and the update branch.
#include "core/processor/expression/column_lookup.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/write/write_fixture.h"

namespace tolv::processor::testing {
namespace create_test {

using Strings = std::vector<std::string>;

// 9007199254740993 is 2^53 + 1, which a double cannot hold: a sum carried out in floating point
// would store a number ending in 992.
TEST_F(WriteTest, CreatePropertiesUseTheExpressionEvaluator) {
  ASSERT_TRUE(statement("CREATE (:Person {id: 9007199254740993 + 0, name: upper('ab'), "
                        "age: CASE WHEN 1 > 0 THEN 7 END, flag: 2 IN [1, 2]})"));
  EXPECT_EQ(node_rows(0), Strings{"0:Int64(9007199254740993)|String(\"AB\")|Int64(7)|Bool(true)"});
  // Log and undo: one InsertAt and one insert entry; one written row.
  EXPECT_EQ(context_.wal_records->size(), 1u);
  EXPECT_EQ(context_.undo_log->entries.size(), 1u);
  // A written row is a pair of table id and row offset, here the first row of table 0.
  EXPECT_EQ(context_.written_rows(), (std::vector<WrittenRow>{{0, 0}}));
}

TEST_F(WriteTest, DuplicateKeyInUnwindCreateFailsAndUndoes) {
  // Rows count from 0 within the statement: 10 and 11 go in as rows 0 and 1, and the second 10 is
  // row 2.
  EXPECT_EQ(error_of_statement("UNWIND [10, 11, 10] AS x CREATE (:Person {id: x})"),
            "INSERT NODE row 2 failed in 'Person': index: Duplicate primary key value: '10' in table 'Person'");
  EXPECT_EQ(node_rows(0), Strings{});
  // The key has to leave the primary key index along with the row, or a later node with id 10
  // would be taken for a duplicate.
  EXPECT_FALSE((*registry_->node_table(0))->lookup_primary_key(Value::int64(10)));
}

TEST_F(WriteTest, CreateTakesTheColumnTypeOrRefuses) {
  // 2.0 has no fraction and is stored as Int64 2; 2.5 below cannot be stored without loss and is
  // refused, leaving the first node in place.
  ASSERT_TRUE(statement("CREATE (:Person {id: 1, age: 2.0})"));
  EXPECT_EQ(node_rows(0), Strings{"0:Int64(1)|Null|Int64(2)|Null"});
  EXPECT_EQ(error_of_statement("CREATE (:Person {id: 2, age: 2.5})"),
            "Cannot write Double value Double(2.5) into column 'age' of type Int64");
  EXPECT_EQ(node_rows(0).size(), 1u);
}

TEST_F(WriteTest, CreateNodeWrittenRowsFromEveryChunk) {
  planner::LogicalCreateNode create;
  create.table_name = "Person";
  create.table_id = 0;
  create.properties.push_back(tolv::testing::bound_property("id", ast::Expression(ast::Expression::Variable{"x"})));
  // int_chunk takes the column names and then one list of cells per column, so this is a chunk of
  // two rows followed by a chunk of one. Offsets run on across chunks: 0, 1, then 2.
  auto out = op(std::move(create), {int_chunk({"x"}, {{1, 2}}), int_chunk({"x"}, {{3}})});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(context_.written_rows(), (std::vector<WrittenRow>{{0, 0}, {0, 1}, {0, 2}}));
  // Each input row carries on with its new node, so later clauses read it.
  ASSERT_EQ(out->size(), 2u);
  const DataChunk& first = out->front();
  ASSERT_FALSE(first.field_names().empty());
  // The input's own columns stay in front and the new node's follow. No variable is set on the
  // create operator here, and its columns appear under "#created", with the id column last.
  EXPECT_EQ(first.field_names().front(), "x");
  EXPECT_EQ(first.field_names().back(), "#created._id");
  EXPECT_EQ(first.get_value(*first.find_field("#created.id"), 1), Value::int64(2));
}

// Property values read their columns at positions found per input layout:
// a chunk whose columns come in another order is read by its own names.
TEST_F(WriteTest, CreatePropertiesFollowTheInputLayout) {
  planner::LogicalCreateNode create;
  create.table_name = "Person";
  create.table_id = 0;
  create.properties.push_back(tolv::testing::bound_property("id", ast::Expression(ast::Expression::Variable{"x"})));
  create.properties.push_back(tolv::testing::bound_property("age", ast::Expression(ast::Expression::Variable{"y"})));
  // The operator keeps its positions across its chunks, as in a plan run.
  ReferenceSlot slot;
  context_.reference_slot = &slot;
  // The third chunk swaps its columns. Read at the places found for the first two, it would give a
  // node with id 30 and age 3 instead of id 3 and age 30.
  auto out = op(std::move(create), {int_chunk({"x", "y"}, {{1}, {10}}), int_chunk({"x", "y"}, {{2}, {20}}),
                                    int_chunk({"y", "x"}, {{30}, {3}})});
  // The context belongs to the fixture and outlives the local slot, so the pointer is cleared
  // before the slot goes out of scope.
  context_.reference_slot = nullptr;
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(1)|Null|Int64(10)|Null", "1:Int64(2)|Null|Int64(20)|Null",
                                   "2:Int64(3)|Null|Int64(30)|Null"}));
}

TEST_F(WriteTest, CreateInAQueryHandsItsRowsOn) {
  ASSERT_TRUE(statement("CREATE (:Person {id: 1})"));
  // The earlier statement's row is already in the list, so only what comes after this count
  // belongs to the next one.
  const size_t before = context_.written_rows().size();
  // A new node and an edge to it from a matched one, in one clause.
  ASSERT_TRUE(statement("MATCH (a:Person) CREATE (a)-[:KNOWS {since: 1}]->(b:Person {id: 2, name: 'b'})"));
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
  // The written rows come from the created node, not from a's id column.
  const auto written = context_.written_rows();
  // Node 0 was matched and node 1 created, so {0, 1} is the one new entry; the edge adds none.
  // Taking the offset from a's column would have given {0, 0}.
  EXPECT_EQ(std::vector<WrittenRow>(written.begin() + static_cast<std::ptrdiff_t>(before), written.end()),
            (std::vector<WrittenRow>{{0, 1}}));
  auto out = statement("UNWIND [3, 4] AS x CREATE (p:Person {id: x}) RETURN p.id, x");
  ASSERT_TRUE(out) << out.error().to_string();
  std::vector<Row> rows;
  for (const DataChunk& c : *out) {
    for (Row& r : chunk_to_rows(c)) rows.push_back(std::move(r));
  }
  EXPECT_EQ(rows, (std::vector<Row>{{Value::int64(3), Value::int64(3)}, {Value::int64(4), Value::int64(4)}}));
}

TEST_F(WriteTest, CreateRelRefusesAnEndpointThatIsNotAnId) {
  ASSERT_TRUE(statement("UNWIND [1, 2] AS x CREATE (:Person {id: x})"));
  planner::LogicalCreateRel create;
  create.table_name = "KNOWS";
  create.table_id = 2;
  create.src_node_name = "a";
  create.dst_node_name = "b";
  create.properties.push_back(tolv::testing::bound_property("since", ast::Expression(ast::Expression::Constant{{ast::Literal::Integer{5}}})));
  auto ok = op(create, {int_chunk({"a._id", "b._id"}, {{0}, {1}})});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
  // The first row, 0 to 1, is a valid edge, and the second has source 1 but no destination. The
  // error names row 1, and the valid row must not stay behind either.
  auto bad = op(create, {int_chunk({"a._id", "b._id"}, {{0, 1}, {1, std::nullopt}})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "INSERT REL row 1 failed in 'KNOWS': destination node id is not an Int64 offset (Null)");
  EXPECT_EQ(edges(2), Strings{"0:0->1"}) << "nothing of the failed batch stored";
}

// The ends come from their id columns "{v}._id" alone: a column named like
// the variable or like its key never stands for an end.
TEST_F(WriteTest, CreateRelReadsTheEndsOnlyFromTheirIdColumns) {
  ASSERT_TRUE(statement("UNWIND [1, 2] AS x CREATE (:Person {id: x})"));
  planner::LogicalCreateRel create;
  create.table_name = "KNOWS";
  create.table_id = 2;
  create.src_node_name = "a";
  create.dst_node_name = "b";
  // The first four layouts lack "a._id" and the last lacks "b._id". Each has a column close to the
  // missing one, by bare variable, by key or by other letter case, which must not be taken
  // instead.
  const std::vector<Strings> layouts = {
      {"a", "b._id"}, {"a.id", "b._id"}, {"a.ID", "b._id"}, {"A.Id", "b._id"}, {"a._id", "b.id"}};
  for (const Strings& names : layouts) {
    auto out = op(create, {int_chunk(names, {{0}, {1}})});
    ASSERT_FALSE(out) << names[0] << ", " << names[1];
    // When "b._id" is present, the missing end is the source; otherwise it is the destination.
    const bool source = names[1] == "b._id";
    EXPECT_EQ(out.error().to_string(),
              fmt::format("{} node variable {} not found (fields: [\"{}\", \"{}\"])",
                          source ? "Source" : "Destination", source ? "a" : "b", names[0], names[1]));
  }
  EXPECT_EQ(edges(2), Strings{});
  // The key columns hold 7 and 9, which are no node offsets in this table of two; the edge 0->1
  // shows that only the id columns were read.
  auto ok = op(create, {int_chunk({"a.id", "a._id", "b._id", "b.id"}, {{7}, {0}, {1}, {9}})});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
}

// The ends are read at the places each input chunk's own layout has them.
TEST_F(WriteTest, CreateRelEndsFollowEachChunkLayout) {
  ASSERT_TRUE(statement("UNWIND [1, 2, 3] AS x CREATE (:Person {id: x})"));
  planner::LogicalCreateRel create;
  create.table_name = "KNOWS";
  create.table_id = 2;
  create.src_node_name = "a";
  create.dst_node_name = "b";
  // In the second chunk the destination comes first and the source last, giving 2->0. The first
  // chunk's places would have read 0 as the source and x's 9 as the destination.
  auto out = op(create, {int_chunk({"a._id", "b._id"}, {{0}, {1}}), int_chunk({"b._id", "x", "a._id"}, {{0}, {9}, {2}}),
                         int_chunk({"a._id", "b._id"}, {{1}, {2}})});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(edges(2), (Strings{"0:0->1", "1:2->0", "2:1->2"}));
}

TEST_F(WriteTest, InsertReportsARefusedRow) {
  planner::LogicalInsert insert;
  insert.table_name = "City";
  insert.table_id = 1;
  // Row 0 is fine by itself; it is row 1 that repeats the key 1, and the table must end up empty
  // all the same.
  insert.values = {{Value::int64(1), Value::string("a")}, {Value::int64(1), Value::string("b")}};
  auto out = op(insert, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(),
            "INSERT NODE row 1 failed in 'City': index: Duplicate primary key value: '1' in table 'City'");
  EXPECT_EQ(node_rows(1), Strings{});
}

TEST_F(WriteTest, BatchInsertLogsAndRefusesBadEndpoints) {
  planner::LogicalBatchInsert batch;
  batch.table_name = "City";
  batch.table_id = 1;
  batch.rows = {{Value::int64(1), Value::string("a")}, {Value::int64(2), Value::string("b")}};
  auto out = op(batch, {});
  ASSERT_TRUE(out);
  // A batch answers with one row holding the count of rows stored. It logs a record for each row,
  // but unlike CREATE it adds nothing to the written rows.
  EXPECT_EQ(chunk_to_rows(out->front()), (std::vector<Row>{{Value::int64(2)}}));
  EXPECT_EQ(context_.wal_records->size(), 2u);
  EXPECT_TRUE(context_.written_rows().empty());

  planner::LogicalBatchInsert rel;
  rel.table_name = "LIVES_IN";
  rel.table_id = 3;
  // The first pair holds two integers and the second has a text as its source, so the refusal
  // falls on row 1 and no edge of the batch is kept.
  rel.rows = {{Value::int64(0), Value::int64(0)}, {Value::string("x"), Value::int64(1)}};
  auto refused = op(rel, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "BatchInsert rel row 1: source and destination must be Int64 node offsets");
  EXPECT_EQ(edges(3), Strings{});
}

TEST_F(WriteTest, BranchRefusalsNameTheOperator) {
  // Without a catalog, each update operator fails under the name of its own statement.
  context_.table_catalog = nullptr;
  planner::LogicalDelete del;
  EXPECT_EQ(op(del, {}).error().to_string(), "No table catalog available for DELETE");
  EXPECT_EQ(op(planner::LogicalCopyFrom{}, {}).error().to_string(), "No table catalog available for COPY FROM");
  EXPECT_EQ(op(planner::LogicalMergeRel{}, {}).error().to_string(), "No table catalog available for MERGE");
  // An operator of another kind is turned away for its kind, even though the catalog is missing
  // too. Only the start of the message is compared.
  planner::LogicalOperator other = planner::LogicalAccumulate{};
  EXPECT_TRUE(op(other, {}).error().to_string().starts_with("Not an update operator: Accumulate"));
}

}  // namespace create_test
}  // namespace tolv::processor::testing
