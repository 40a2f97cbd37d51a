// Node scans, source operators and snapshot visibility over stored tables.
#include <arrow/api.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/column_demand.h"
#include "core/processor/expand/extend.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/mapper/map_scan.h"
#include "core/processor/scan/node_scan.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace scan_test {

using planner::LogicalOperator;

// Checks what scan operators hand out: the names, cells and row counts of their chunks, and which
// stored rows they leave out. Tests fill tables through the fixture, then run a scan as a
// hand-built plan record, as a direct call to the scan function, or as query text through `table`
// and `failure`. All of these work on the fixture's `context_` and `registry_`, so a view,
// transaction id or slot set in `context_` holds for later statements of that test until it is
// changed. Plan records are reused between cases, so a new table needs both its name and its id
// set again.
std::vector<std::string> names_of(const DataChunk& chunk) { return chunk.field_names(); }

TEST_F(ReadOpsTest, ScanNamesColumnsAfterAliasOrTable) {
  person(10, "a", Value::int64(30));
  person(11, "b", Value::int64(40));
  planner::LogicalScanNode scan;
  scan.table_name = "Person";
  scan.table_id = id_of("Person");
  scan.alias = "p";
  auto r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(names_of((*r)[0]), (Lines{"p.id", "p.name", "p.age", "p.flag", "p._id"}));
  // Column 4 is `p._id`, the row's position in the table and not its key: the second person has
  // key 11 but `_id` 1.
  EXPECT_EQ((*r)[0].get_value(4, 1), Value::int64(1));
  scan.alias.reset();
  r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names_of((*r)[0]).front(), "Person.id");
  // An empty table gives its columns without rows (typed by their declared
  // types, so later operators find and read them); a missing table one
  // chunk without columns or rows.
  scan.table_name = "City";
  scan.table_id = id_of("City");
  scan.alias = "c";
  r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(names_of((*r)[0]), (Lines{"c.id", "c.name", "c._id"}));
  EXPECT_EQ((*r)[0].num_rows(), 0u);
  EXPECT_EQ((*r)[0].column(1)->type_id(), arrow::Type::STRING);
  scan.table_name = "Nowhere";
  scan.table_id = id_of("Nowhere");
  r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].num_columns(), 0u);
  EXPECT_EQ((*r)[0].num_rows(), 0u);
}

// A scan's predicate reads its columns at positions found for the layout of
// the rows it reads for it: the same record over a table with other
// columns finds them again (its "p.id" is no column there).
TEST_F(ReadOpsTest, ScanPredicateReadsFollowEachTableLayout) {
  // On Person only the row with id 1 passes: for id 2 the test is false OR null, as there is no
  // `v`, and a null predicate drops the row. On Plain `id` is null, so `v` = 7 alone decides and
  // keeps the second row.
  person(1, "a", Value::int64(30));
  person(2, "b", Value::int64(40));
  insert("Plain", {Value::int64(1), Value::string("x")});
  insert("Plain", {Value::int64(7), Value::string("y")});
  using E = ast::Expression;
  // Builds `p.<key> = value`; the name `p` must match the scan's alias.
  const auto equals = [](std::string key, int64_t value) {
    return ast::make_binary(ast::BinaryOperator::Equal, E(E::PropertyAccess{ast::Box<E>(E(E::Variable{"p"})), std::move(key)}),
                            ast::make_constant(ast::Literal::Integer{value}));
  };
  planner::LogicalScanNode scan;
  scan.alias = "p";
  // The OR joins a column of each table, so the one predicate can hold on either while its other
  // side reads as null.
  scan.predicate = tolv::testing::bound_tree(ast::make_binary(ast::BinaryOperator::Or, equals("id", 1), equals("v", 7)));
  ReferenceSlot slot;
  // The slot outlives each pass's `OperatorContext`, so positions found in one pass are still
  // there in the next.
  context_.reference_slot = &slot;
  // Person comes again after Plain, so positions must be found anew in both directions of the
  // change, not just the first time.
  for (const auto& [table, expected] : {std::pair{"Person", Lines{"Int64(1)"}}, std::pair{"Plain", Lines{"Null"}},
                                        std::pair{"Person", Lines{"Int64(1)"}}}) {
    scan.table_name = table;
    scan.table_id = id_of(table);
    OperatorContext oc(context_);
    auto r = map_scan_node(scan, nullptr, oc);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    Lines ids;
    for (const DataChunk& chunk : *r) {
      const auto at = chunk.find_field("p.id");
      for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
        // Plain's chunk has no `p.id` field, so its kept row is written as "Null"; the row still
        // counts, which shows that `v` = 7 matched.
        ids.push_back(at ? chunk.get_value(*at, row)->to_debug_string() : "Null");
      }
    }
    EXPECT_EQ(ids, expected) << table;
  }
  // `slot` is a local of this test while `context_` belongs to the fixture, so the pointer is
  // cleared before the slot goes away.
  context_.reference_slot = nullptr;
}

TEST_F(ReadOpsTest, EveryDeclaredKindSurvivesTheScan) {
  const Blob bytes{1, 2, 255};
  // The second cell goes in as an int64 but reads back as Int32(-7): the declared column type
  // decides the kind, not the inserted value. Likewise the float32 comes back as a Double.
  insert("Sample", {Value::int64(1), Value::int64(-7), Value::int16(-3), Value::int8(4), Value::uint16(5),
                    Value::uint8(6), Value::blob(bytes), Value::date(19000), Value::float32(1.5f), Value::string("a")});
  const std::string blob_text = Value::blob(bytes).to_debug_string();
  EXPECT_EQ(table("MATCH (s:Sample) RETURN s.i32, s.i16, s.i8, s.u16, s.u8, s.bl, s.d, s.x"),
            Lines{"Int32(-7), Int16(-3), Int8(4), UInt16(5), UInt8(6), " + blob_text + ", Date(Date(19000)), Double(1.5)"});
  // A date key found through the index keeps its kind too.
  ASSERT_TRUE(registry_->create_art_index("Sample", "sample_pk").has_value());
  planner::LogicalIndexLookup lookup;
  lookup.table_name = "Sample";
  lookup.table_id = id_of("Sample");
  lookup.key_value = Value::int64(1);
  auto r = execute_plan(context_, std::vector<LogicalOperator>{lookup});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Position 7 is `d`, counting the key as 0 and then i32, i16, i8, u16, u8 and bl.
  EXPECT_EQ((*r)[0].get_value(7, 0), Value::date(19000));
  EXPECT_EQ(names_of((*r)[0])[7], "d") << "index lookups name columns bare";
}

TEST_F(ReadOpsTest, ValueThatDoesNotFitItsColumnFailsTheScan) {
  // The value is 4294967297, whose low 32 bits are 1. A narrowing read would give a believable
  // Int32(1), so the scan has to report an error instead. The insert itself takes the value; the
  // range is checked on reading.
  insert("Sample", {Value::int64(1), Value::int64((int64_t{1} << 32) + 1), Value(), Value(), Value(), Value(),
                    Value(), Value(), Value(), Value()});
  const std::string error = failure("MATCH (s:Sample) RETURN s.i32");
  EXPECT_NE(error.find("Cannot read column 'i32'"), std::string::npos) << error;
}

TEST_F(ReadOpsTest, TransactionSeesItsOwnInsertsAndOthersOnlyAfterCommit) {
  TransactionManager tm;
  TransactionState writer = *tm.begin();
  insert("Plain", {Value::int64(1), Value::string("x")}, writer.txn_id);
  const char* query = "MATCH (n:Plain) RETURN n.v";

  // The view and the transaction id are set together to read as the writer; the id is what ties
  // the uncommitted row to this reader.
  context_.commit_view = tm.view_for(writer);
  context_.txn_id = writer.txn_id;
  EXPECT_EQ(table(query), Lines{"Int64(1)"}) << "the writer's next statement";

  // A current view without a transaction id stands for any other reader.
  context_.commit_view = tm.current_view();
  context_.txn_id.reset();
  EXPECT_EQ(table(query), Lines{}) << "hidden from others, not an all-null row";

  // The commit takes both steps, timestamp first, and a view taken afterwards is needed to see the
  // row.
  tm.assign_commit_ts(writer);
  tm.complete(writer);
  context_.commit_view = tm.current_view();
  EXPECT_EQ(table(query), Lines{"Int64(1)"});

  TransactionState deleter = *tm.begin();
  // Row 0 is the only row of the table, the one committed above.
  ASSERT_TRUE((*registry_->node_table_by_name_mut("Plain"))->delete_row(0, true, deleter.txn_id).has_value());
  context_.commit_view = tm.current_view();
  EXPECT_EQ(table(query).size(), 1u) << "the deleted mark does not hide an uncommitted delete from others";
  context_.commit_view = tm.view_for(deleter);
  context_.txn_id = deleter.txn_id;
  EXPECT_EQ(table(query), Lines{}) << "its own delete hides the row";
  tm.assign_commit_ts(deleter);
  tm.complete(deleter);
  context_.commit_view = tm.current_view();
  context_.txn_id.reset();
  EXPECT_EQ(table(query), Lines{}) << "a committed delete drops the row from a table without key";
}

// Rows loaded from the files carry no transaction bookkeeping: the deleted
// mark alone hides them, with or without a snapshot.
TEST_F(ReadOpsTest, LoadedDeletedRowsStayHidden) {
  // Position 0 is the all-null row. Were it not hidden, the first query would give an extra Null
  // and the count would be 2.
  const uint64_t deleted[] = {0};
  ASSERT_TRUE((*registry_->node_table_by_name_mut("Plain"))
                  ->load_persisted_rows({{Value(), Value()}, {Value::int64(2), Value::string("b")}}, deleted));
  EXPECT_EQ(table("MATCH (n:Plain) RETURN n.v"), Lines{"Int64(2)"});
  // `count(*)` names no property, so the deleted mark must be applied even where no cell is asked
  // for.
  EXPECT_EQ(table("MATCH (n:Plain) RETURN count(*)"), Lines{"Int64(1)"});
  TransactionManager tm;
  context_.commit_view = tm.current_view();
  EXPECT_EQ(table("MATCH (n:Plain) RETURN n.v"), Lines{"Int64(2)"});
}

TEST_F(ReadOpsTest, ZoneMapPruningKeepsEveryMatchingRow) {
  // Id and age both equal the row's position, so ages rise through the table and a stretch of rows
  // covers a narrow range that a comparison can rule out.
  for (int64_t i = 0; i < 5000; ++i) person(i, "p", Value::int64(i));
  // The matches are the last two of 5000 rows, so skipping too much at the end would lose them.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.age >= 4998 RETURN p.id"), (Lines{"Int64(4998)", "Int64(4999)"}));
  // The name test holds for every row, so only the age bound narrows the result.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.age < 2 AND p.name = 'p' RETURN p.id"), (Lines{"Int64(0)", "Int64(1)"}));
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.age = 4097 RETURN p.name"), Lines{"String(\"p\")"});
  // A predicate naming the variable itself sees every column.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p IS NOT NULL AND p.age < 1 RETURN p.id"), Lines{"Int64(0)"});
}

TEST_F(ReadOpsTest, RangeScanCutsChunksOf1024InKeyOrder) {
  // Keys run down from 2500 to 1 as rows are added, so key order is the reverse of stored order
  // and a scan in stored order would fail the checks below.
  for (int64_t i = 0; i < 2500; ++i) person(2500 - i, "p", Value::int64(i));
  ASSERT_TRUE(registry_->create_art_index("Person", "person_pk").has_value());
  planner::LogicalArtIndexRangeScan range;
  range.table_name = "Person";
  range.table_id = id_of("Person");
  range.alias = "p";
  auto r = execute_plan(context_, std::vector<LogicalOperator>{range});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].num_rows(), 1024u);
  // 2500 rows make 1024 + 1024 + 452.
  EXPECT_EQ((*r)[2].num_rows(), 452u);
  EXPECT_EQ(names_of((*r)[2]), (Lines{"p.id", "p.name", "p.age", "p.flag", "p._id"}));
  EXPECT_EQ((*r)[0].get_value(0, 0), Value::int64(1));
  // The smallest key, 1, was inserted last, at position 2499.
  EXPECT_EQ((*r)[0].get_value(4, 0), Value::int64(2499));

  range.lower_bound = Value::int64(10);
  range.upper_bound = Value::int64(12);
  // The range is now 10 up to but not including 12: keys 10 and 11, two rows.
  range.upper_inclusive = false;
  r = execute_plan(context_, std::vector<LogicalOperator>{range});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].num_rows(), 2u);
  // 9000 lies above the largest key, 2500. An empty range still gives one chunk with its column
  // names, so later operators can find their columns.
  range.lower_bound = Value::int64(9000);
  range.upper_bound.reset();
  r = execute_plan(context_, std::vector<LogicalOperator>{range});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].num_rows(), 0u);
  EXPECT_EQ(names_of((*r)[0]), (Lines{"p.id", "p.name", "p.age", "p.flag", "p._id"}));

  range.table_name = "City";

  range.table_id = id_of("City");
  EXPECT_EQ(execute_plan(context_, std::vector<LogicalOperator>{range}).error().to_string(),
            "Table 'City' does not have an ART index");
}

TEST_F(ReadOpsTest, RelScanLeavesDeletedEdgesOut) {
  edge("KNOWS", 0, 1, {Value::int64(2001)});
  edge("KNOWS", 1, 2, {Value::int64(2002)});
  edge("KNOWS", 2, 0, {Value::int64(2003)});
  // Edges are numbered from 0 in insertion order, so this drops the one with 2002.
  ASSERT_TRUE((*registry_->rel_table_by_name_mut("KNOWS"))->delete_edge(1).has_value());
  planner::LogicalScanRel rel;
  rel.table_name = "KNOWS";
  rel.table_id = id_of("KNOWS");
  auto r = execute_plan(context_, std::vector<LogicalOperator>{rel});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names_of((*r)[0]), Lines{"KNOWS.since"});
  ASSERT_EQ((*r)[0].num_rows(), 2u);
  // The live edges close up in the chunk: row 1 is now the third edge.
  EXPECT_EQ((*r)[0].get_value(0, 1), Value::int64(2003));
  rel.table_name = "nothing";
  rel.table_id = id_of("nothing");
  r = execute_plan(context_, std::vector<LogicalOperator>{rel});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].num_columns(), 0u);
}

// One line per chunk: its field names, then its cells row by row.
Lines chunk_lines(const std::vector<DataChunk>& chunks) {
  Lines out;
  for (const DataChunk& chunk : chunks) {
    std::string line;
    for (const std::string& name : chunk.field_names()) line += name + " ";
    line += "|";
    // Each row gets its brackets even without columns, so a chunk of two rows and no columns reads
    // "| () ()" and its row count stays visible.
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      line += " (";
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        line += (c > 0 ? " " : "") + chunk.get_value(c, r).value_or(Value()).to_debug_string();
      }
      line += ")";
    }
    out.push_back(std::move(line));
  }
  return out;
}

TEST_F(ReadOpsTest, RelScanGivesTheReadColumnsOfEachEdgeOncePerDirection) {
  edge("KNOWS", 0, 1, {Value::int64(2001)});
  edge("KNOWS", 1, 2, {Value()});
  edge("KNOWS", 2, 0, {Value::int64(2003)});
  planner::LogicalScanRel rel;
  rel.table_name = "KNOWS";
  rel.table_id = id_of("KNOWS");
  rel.rel_var = "k";
  rel.direction = ast::Direction::Both;
  const ColumnDemand since{false, {"k.since"}};
  const ColumnDemand none{false, {}};
  // Every edge live: the stored chunk is handed out as it is.
  auto r = execute_rel_scan(rel, *registry_, nullptr, &since);
  ASSERT_TRUE(r.has_value());
  const std::string all = "k.since | (Int64(2001)) (Null) (Int64(2003))";
  // Both directions give the same chunk twice. `k._id` is absent because the demand does not name
  // it.
  EXPECT_EQ(chunk_lines(*r), (Lines{all, all}));

  // A deleted edge: the others' cells are copied out.
  ASSERT_TRUE((*registry_->rel_table_by_name_mut("KNOWS"))->delete_edge(1).has_value());
  r = execute_rel_scan(rel, *registry_, nullptr, &since);
  ASSERT_TRUE(r.has_value());
  const std::string live = "k.since | (Int64(2001)) (Int64(2003))";
  EXPECT_EQ(chunk_lines(*r), (Lines{live, live}));
  rel.direction = ast::Direction::LeftToRight;
  // With no demand passed, `_id` comes along too. The ids 0 and 2 show that a deleted edge does
  // not renumber the others.
  r = execute_rel_scan(rel, *registry_);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(chunk_lines(*r), (Lines{"k.since k._id | (Int64(2001) Int64(0)) (Int64(2003) Int64(2))"}));
  // Nothing read: rows without columns.
  r = execute_rel_scan(rel, *registry_, nullptr, &none);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(chunk_lines(*r), (Lines{"| () ()"}));
}

TEST_F(ReadOpsTest, PathPropertyProbeReadsTheNodeEndingEachPath) {
  insert("Sample", {Value::int64(1), Value::int32(1), Value::int16(9), Value(), Value(), Value(), Value(),
                    Value::date(100), Value(), Value()});
  // The first path ends in node 0, the Sample row above; its earlier element 5 is no stored row
  // and must not be read. The empty list has no end and "x" is no node id, so both give empty
  // cells, not an error.
  const std::vector<Value> paths = {Value::list({Value::int64(5), Value::int64(0)}), Value::list({}),
                                    Value::list({Value::string("x")})};
  DataChunk source(std::vector<ArrowColumn>{{values_to_arrow(paths), PhysicalType::List}});
  source.set_field_names({"path"});
  planner::LogicalPathPropertyProbe probe;
  probe.properties.push_back({"Sample", true, {"d", "i16", "missing"}, id_of("Sample")});
  probe.properties.push_back({"Sample", false, {"g"}, id_of("Sample")});
  OperatorContext op(context_);
  auto r = map_scan(LogicalOperator(probe), {source}, op);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const DataChunk& out = (*r)[0];
  // Neither `missing` nor the second entry's `g` becomes a column.
  EXPECT_EQ(names_of(out), (Lines{"path", "d", "i16"}));
  EXPECT_EQ(out.get_value(1, 0), Value::date(100));
  EXPECT_EQ(out.get_value(2, 0), Value::int16(9));
  EXPECT_FALSE(out.get_value(1, 1).has_value());
  EXPECT_FALSE(out.get_value(1, 2).has_value());
}

TEST_F(ReadOpsTest, ScanErrorsNameTheirCause) {
  // Only the start of the message is compared: `rfind` with position 0 matches nowhere but at the
  // front.
  EXPECT_EQ(map_scan(LogicalOperator(planner::LogicalLimit{}), {}, *std::make_unique<OperatorContext>(context_))
                .error()
                .to_string()
                .rfind("Not a scan operator: ", 0),
            0u);
  // Both plans below fail for want of the catalog, each with a message naming its own operator.
  context_.table_catalog.reset();
  planner::LogicalIndexLookup lookup;
  lookup.table_name = "Person";
  lookup.table_id = id_of("Person");
  EXPECT_EQ(execute_plan(context_, std::vector<LogicalOperator>{lookup}).error().to_string(),
            "No table catalog available for INDEX LOOKUP");
  planner::LogicalScanNode scan;
  scan.table_name = "Person";
  scan.table_id = id_of("Person");
  // A default-made query is enough: having one at all sends the node scan down the FTS path.
  scan.fts_query = planner::LogicalFtsScan{};
  EXPECT_EQ(execute_plan(context_, std::vector<LogicalOperator>{scan}).error().to_string(),
            "Table catalog required for FTS scan");
}

}  // namespace scan_test
}  // namespace tolv::processor::testing
