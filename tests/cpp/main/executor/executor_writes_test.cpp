// MERGE, CREATE, FOREACH and table DDL through EngineConnection::query and
// the query processor.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/storage/fail_point.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace executor_writes_test {

// Checks what write statements leave in the tables, by running them through a session and reading
// whole columns back with column_values. This helper turns such a column into plain integers, with
// -999 for null, so that one comparison covers row count, order and values. Many tests then reopen
// the database to tell what reached disk from what was only in memory. The column drop tests also
// control when table files are written, through the checkpoint threshold, and one cuts a
// checkpoint short with a fail point hook.
std::vector<int64_t> ints(const std::vector<Value>& values) {
  std::vector<int64_t> out;
  for (const Value& v : values) out.push_back(v.is_null() ? -999 : v.as_int64());
  return out;
}

TEST(ExecutorWrites, MergeMatchesByKeyAndSetsOnMatch) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, v INT64, PRIMARY KEY(id))");
  EXPECT_EQ(s.message("MERGE (n:T {id: 1}) ON CREATE SET n.v = 10"), "Created new node in 'T' (1 element(s) created)");
  // The key finds the row made above, so ON MATCH applies and v goes from 10 to 20. The single
  // value in the column below shows that no second row was added.
  EXPECT_EQ(s.message("MERGE (n:T {id: 1}) ON MATCH SET n.v = 20"), "Matched existing node in 'T'");
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{20}));
  // Survives a reopen: the Update record reached the log.
  s.reopen();
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{20}));
}

TEST(ExecutorWrites, CreateAndMergeStoreValuesInTheColumnsType) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE V(id INT64, f FLOAT, n INT32, PRIMARY KEY(id))");
  s.message("CREATE (:V {id: 1, f: 0.1, n: 7})");
  s.message("MERGE (v:V {id: 2, f: 2.5})");
  const std::vector<Value> floats = s.column_values("V", 1);
  ASSERT_EQ(floats.size(), 2u);
  // 0.1 has no exact binary form, so the double and the float nearest to it differ; equality with
  // 0.1f shows that the value was narrowed when stored. 2.5 is exact in both widths.
  EXPECT_EQ(floats[0], Value::float32(0.1f)) << "a Double literal in a FLOAT column is stored as Float";
  EXPECT_EQ(floats[1], Value::float32(2.5f));
  EXPECT_EQ(s.column_values("V", 2).front(), Value::int32(7));
  // A text is not converted for an integer column: the statement fails, and the error names the
  // value, the column and its type.
  EXPECT_EQ(s.error("CREATE (:V {id: 3, n: 'x'})"),
            "Cannot write String value String(\"x\") into column 'n' of type Int32");
}

TEST(ExecutorWrites, MergeWithoutKeyMatchesOnItsProperties) {
  ExecutorSession s;
  // The key is SERIAL and the MERGE statements do not give it, so there is no key to look up and
  // the match is made on name.
  s.message("CREATE NODE TABLE P(id SERIAL, name STRING, PRIMARY KEY(id))");
  s.message("CREATE (:P {name: 'a'})");
  EXPECT_EQ(s.message("MERGE (n:P {name: 'a'})"), "Matched existing node in 'P'");
  EXPECT_EQ(s.message("MERGE (n:P {name: 'b'})"), "Created new node in 'P' (1 element(s) created)");
  // The second node gets 1, the number right after the first, so the MERGE that matched used up no
  // serial value.
  EXPECT_EQ(ints(s.column_values("P", 0)), (std::vector<int64_t>{0, 1}));
}

TEST(ExecutorWrites, MergeAndCreateRowsMeetTheWriteConflictCheck) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, v INT64, PRIMARY KEY(id))");
  s.message("CREATE (:T {id: 1, v: 0})");
  s.message("BEGIN TRANSACTION");
  // The update stays uncommitted while the second connection tries to write the same row, which is
  // what makes the two collide.
  s.message("MERGE (n:T {id: 1}) ON MATCH SET n.v = 1");
  EngineConnection other(s.connection().database());
  ASSERT_TRUE(other.query("SET concurrent_writes = true").has_value());
  auto conflicting = other.query("MERGE (n:T {id: 1}) ON MATCH SET n.v = 2");
  ASSERT_FALSE(conflicting.has_value());
  EXPECT_NE(conflicting.error().find("write conflict"), std::string::npos) << conflicting.error();
  s.message("ROLLBACK");
  // The value is neither 1, which was rolled back, nor 2, which was refused.
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{0}));
}

TEST(ExecutorWrites, SerialValuesContinueAfterReopenAndDropTableRemovesSequence) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE S(id SERIAL, name STRING, PRIMARY KEY(id))");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.message("CREATE (:S {name: 'x'})"), "Created 1 element(s)");
  s.reopen();
  // Three inserts used 0, 1 and 2. The next value has to be 3 after the reopen; starting over at 0
  // would repeat a primary key.
  s.message("CREATE (:S {name: 'y'})");
  EXPECT_EQ(ints(s.column_values("S", 0)), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(s.message("DROP TABLE S"), "Table 'S' dropped");
  std::lock_guard lock(s.db().catalog()->mutex);
  // The sequence behind a SERIAL column is named after table and column, here S and id. If it
  // outlived the table, it would stand in the way of creating S again.
  EXPECT_EQ(s.db().catalog()->catalog.get_entry("S_id_serial"), nullptr);
}

TEST(ExecutorWrites, CreatePathChecksEndpointsAndRollsBackTheNodes) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))");
  s.message("CREATE NODE TABLE B(id INT64, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE R(FROM A TO B)");
  // The count covers the whole path: two nodes and one edge.
  EXPECT_EQ(s.message("CREATE (a:A {id: 1})-[:R]->(b:B {id: 2})"), "Created 3 element(s)");
  // The tables are numbered in creation order, A as 0 and B as 1, so this path runs from 1 to 0
  // while R connects 0 to 1.
  EXPECT_EQ(s.error("CREATE (a:B {id: 5})-[:R]->(b:A {id: 6})"),
            "Relationship 'R' connects node tables 0 -> 1, but the endpoints are from 1 -> 0");
  // One row per table is what the first path left. The nodes with ids 5 and 6 did not stay behind
  // when the edge was refused.
  EXPECT_EQ(s.column_values("A", 0).size(), 1u);
  EXPECT_EQ(s.column_values("B", 0).size(), 1u);
}

// A FOREACH of its own runs through the plan's operator, as after any
// clause: its items are any expressions, computed over the one empty row.
TEST(ExecutorWrites, StandaloneForeachRunsThroughThePlan) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, k INT64, PRIMARY KEY(id))");
  // The body runs once per item: k becomes abs(1), abs(-2) and abs(3), so the second column reads
  // 1, 2, 3.
  EXPECT_EQ(s.message("FOREACH (x IN [1, -2, 3] | CREATE (:T {id: x, k: abs(x)}))"),
            "FOREACH: processed 3 items with 1 statements");
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(s.message("FOREACH (x IN [] | CREATE (:T {id: x}))"), "FOREACH: empty list");
  // The items are computed first: CASE gives 4 and size([1, 2, 3]) + 2 gives 5.
  EXPECT_EQ(s.message("FOREACH (x IN [CASE WHEN true THEN 4 END, size([1, 2, 3]) + 2] | CREATE (:T {id: x}))"),
            "FOREACH: processed 2 items with 1 statements");
  EXPECT_EQ(ints(s.column_values("T", 0)), (std::vector<int64_t>{1, -2, 3, 4, 5}));
  EXPECT_EQ(s.error("FOREACH (x IN [$p] | CREATE (:T {id: x}))"), "Bind error: Parameter 'p' was not given");
  // A failing body undoes the whole loop.
  EXPECT_FALSE(s.run("FOREACH (x IN [6, 1] | CREATE (:T {id: x}))"));
  // Item 6 could be inserted, but item 1 repeats an existing key and fails the statement. The
  // count stays at 5 because the node with id 6 is taken back too.
  EXPECT_EQ(s.column_values("T", 0).size(), 5u);
}

TEST(ExecutorWrites, DropColumnKeepsTheOtherColumnsAcrossReopen) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, a INT64, b INT64, PRIMARY KEY(id))");
  s.message("CREATE (:T {id: 1, a: 10, b: 100})");
  // Row 1 is in place before the checkpoint and row 2 comes after it, so the drop has to treat
  // both alike.
  s.message("CHECKPOINT");
  s.message("CREATE (:T {id: 2, a: 20, b: 200})");
  EXPECT_EQ(s.message("ALTER TABLE T DROP a"), "Column 'a' dropped from table 'T'");
  s.message("CREATE (:T {id: 3, b: 300})");
  s.reopen();
  EXPECT_EQ(ints(s.column_values("T", 0)), (std::vector<int64_t>{1, 2, 3}));
  // After the drop, b moves from position 2 to 1. Reading a's old data there would give 10 and 20
  // instead of 100 and 200.
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{100, 200, 300}));
}

// With a positive threshold a commit is durable through its log record
// alone: the table files wait for a checkpoint, and a reopen replays the
// log, then writes the tables out.
TEST(ExecutorWrites, CommitsBelowTheThresholdOnlyLogAndAReopenReplaysThem) {
  ExecutorSession s;
  // The shift gives 1048576, a threshold that the commits of this test stay below.
  s.set_checkpoint_threshold(int64_t{1} << 20);
  s.message("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))");
  for (int i = 0; i < 50; ++i) s.message(fmt::format("CREATE (:P {{id: {}, name: 'n{}'}})", i, i));
  // An update and a delete go into the log as well, so the replay has to apply more than inserts
  // and in the right order.
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id = 7 SET p.name = 'seven'"));
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id = 8 DELETE p"));
  // Column files are recognised by the prefix col_ in the database folder; the comparison yields 0
  // or 1, which is added to the count.
  const auto column_files = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(s.dir().db())) n += e.path().filename().string().starts_with("col_");
    return n;
  };
  EXPECT_EQ(column_files(), 0) << "no commit wrote the table files";
  // 50 inserts at more than 20 bytes on average: the log must hold over 1000 bytes for the rows to
  // be in it.
  EXPECT_GT(std::filesystem::file_size(std::filesystem::path(s.dir().db()) / "wal.log"), 50u * 20u);
  s.reopen();
  // 50 nodes were created and the one with id 8 was deleted, leaving 49.
  EXPECT_EQ(s.scalar("MATCH (p:P) RETURN count(*)"), Value::int64(49));
  EXPECT_EQ(s.scalar("MATCH (p:P) WHERE p.id = 7 RETURN p.name"), Value::string("seven"));
  EXPECT_GT(column_files(), 0) << "the reopen wrote the replayed rows out";
  // The log is short again once the rows are in the table files, so the next open does not replay
  // them a second time.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(s.dir().db()) / "wal.log"), 11u);
}

TEST(ExecutorWrites, ColumnAddedAfterADropDoesNotLoadTheDroppedFiles) {
  ExecutorSession s;
  // Commits leave the tables to a later checkpoint, so the drop's own
  // checkpoint is what rewrites the files.
  s.set_checkpoint_threshold(int64_t{1} << 20);
  s.message("CREATE NODE TABLE T(id INT64, a INT64, b INT64, PRIMARY KEY(id))");
  s.message("CREATE (:T {id: 1, a: 10, b: 100})");
  s.message("CHECKPOINT");
  s.message("ALTER TABLE T DROP a");
  // With a gone, b sits at position 1 and c takes position 2, which was b's before. A file left
  // over from the old position 2 would fill c with 100 instead of null.
  s.message("ALTER TABLE T ADD c INT64");
  s.reopen();
  EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{100}));
  EXPECT_EQ(ints(s.column_values("T", 2)), (std::vector<int64_t>{-999}));
}

// The checkpoint that follows a dropped column removes the files past the
// new column count, also when it is cut short during its install and the
// next open finishes it.
TEST(ExecutorWrites, InterruptedInstallAfterADropStillRemovesTheDroppedFiles) {
  int crashes = 0;
  for (const char* point : {"install.manifest", "install.rename", "install.done"}) {
    // The loop has no fixed end: run n cuts the checkpoint at hit number n of the point, counted
    // from 0. If a point is hit twice, runs 0 and 1 fire, and run 2 finds nothing to cut and
    // breaks.
    for (int n = 0;; ++n) {
      ExecutorSession s;
      s.set_checkpoint_threshold(int64_t{1} << 20);
      s.message("CREATE NODE TABLE T(id INT64, a INT64, b INT64, PRIMARY KEY(id))");
      s.message("CREATE (:T {id: 1, a: 10, b: 100})");
      s.message("CHECKPOINT");
      bool fired = false;
      int hits = 0;
      // The hook is set after the first CHECKPOINT, so the hits counted come from the drop's own
      // checkpoint. Returning true makes the point fail.
      set_fail_point_hook([&](std::string_view name) {
        if (name != point) return false;
        fired = hits++ == n;
        return fired;
      });
      s.message("ALTER TABLE T DROP a");
      // The hook must be gone before the reopen, which has to finish the install undisturbed, and
      // before the locals it captures by reference go out of scope.
      set_fail_point_hook(nullptr);
      if (!fired) break;
      ++crashes;
      s.reopen();
      s.message("ALTER TABLE T ADD c INT64");
      // The second reopen makes c load from disk, where a leftover file would show up as a value
      // other than null.
      s.reopen();
      EXPECT_EQ(ints(s.column_values("T", 1)), (std::vector<int64_t>{100})) << point << " #" << n;
      EXPECT_EQ(ints(s.column_values("T", 2)), (std::vector<int64_t>{-999})) << point << " #" << n;
    }
  }
  // If no point fired, the inner loops would break at n = 0 and the test would pass without
  // checking anything. One hit for each of the three points gives 3.
  EXPECT_GE(crashes, 3);
}

TEST(ExecutorWrites, DropColumnIsRefusedWhileAnotherTransactionIsOpen) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, a INT64, PRIMARY KEY(id))");
  ASSERT_TRUE(s.run("SET concurrent_writes = true").has_value());
  EngineConnection other(s.connection().database());
  // The other transaction reads and writes nothing; being open is enough to block the drop.
  ASSERT_TRUE(other.query("BEGIN TRANSACTION").has_value());
  EXPECT_EQ(s.error("ALTER TABLE T DROP a"), "ALTER DROP: cannot drop a column while other transactions are open");
  ASSERT_TRUE(other.query("COMMIT").has_value());
  // The same statement works once the other transaction has ended, so the refusal changed nothing
  // in the table.
  EXPECT_EQ(s.message("ALTER TABLE T DROP a"), "Column 'a' dropped from table 'T'");
}

TEST(ExecutorWrites, MergeOfAnExistingRelationshipWritesNothing) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE R(FROM A TO A)");
  EXPECT_EQ(s.message("MERGE (x:A {id: 1})-[:R]->(y:A {id: 2})"), "Created new node in 'A' (3 element(s) created)");
  EXPECT_EQ(s.message("MERGE (x:A {id: 1})-[:R]->(y:A {id: 2})"), "Matched existing node in 'A'");
  // The reply names only the table of the first node, so the edge count is needed to show that the
  // second MERGE added no parallel edge.
  EXPECT_EQ((*s.db().storage()->registry()->rel_table_by_name("R"))->num_edges(), 1u);
}

// A statement of its own and the same clause in a query run in the same
// write operators; each case below once failed on one of the two.
TEST(ExecutorWrites, MergeWithoutKeyMatchesEveryGivenProperty) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE P(id SERIAL, name STRING, age INT64, PRIMARY KEY(id))");
  s.message("CREATE (:P {name: 'a', age: 1})");
  // The name agrees but the age does not, 1 against 2, so this is a new node. Comparing the first
  // property alone would have matched.
  EXPECT_EQ(s.message("MERGE (n:P {name: 'a', age: 2})"), "Created new node in 'P' (1 element(s) created)");
  EXPECT_EQ(s.message("MERGE (n:P {name: 'a', age: 2})"), "Matched existing node in 'P'");
  EXPECT_EQ(s.message("MERGE (n:P {name: 'a', age: NULL})"), "Created new node in 'P' (1 element(s) created)");
  // x = 1 finds the first node, the first 3 creates one, and the second 3 finds the node made a
  // row earlier in the same statement. One node is added, not two.
  s.message("UNWIND [1, 3, 3] AS x MERGE (n:P {name: 'a', age: x})");
  EXPECT_EQ(ints(s.column_values("P", 2)), (std::vector<int64_t>{1, 2, -999, 3}));
}

TEST(ExecutorWrites, SetItemsOfAPathMergeFollowTheirNode) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE A(id INT64, v INT64, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE S(FROM A TO A)");
  s.message("CREATE (:A {id: 1}), (:A {id: 2})");
  // Node 1 exists, while node 3 and the edge do not. Both SET lists apply in one statement: x was
  // matched and gets 10, y was created and gets 30.
  EXPECT_EQ(s.message("MERGE (x:A {id: 1})-[:S]->(y:A {id: 3}) ON CREATE SET y.v = 30 ON MATCH SET x.v = 10"),
            "Matched existing node in 'A'");
  s.message("UNWIND [1] AS k MERGE (x:A {id: 2})-[:S]->(y:A {id: 4}) ON CREATE SET y.v = 40 ON MATCH SET x.v = 20");
  // Endpoints bound by a MATCH: the new edge is number 2, the node a row 0.
  s.message("MATCH (a:A {id: 1}), (b:A {id: 4}) MERGE (a)-[e:S]->(b) ON CREATE SET a.v = 11");
  // The edge now exists, so ON MATCH applies and node 4 goes from 40 to 44.
  s.message("MATCH (a:A {id: 1}), (b:A {id: 4}) MERGE (a)-[e:S]->(b) ON MATCH SET b.v = 44");
  EXPECT_EQ(ints(s.column_values("A", 0)), (std::vector<int64_t>{1, 2, 3, 4}));
  // Node 1 went from 10 to 11, node 2 has 20, node 3 has 30 and node 4 has 44. The edges are 1 to
  // 3, 2 to 4 and 1 to 4.
  EXPECT_EQ(ints(s.column_values("A", 1)), (std::vector<int64_t>{11, 20, 30, 44}));
  EXPECT_EQ((*s.db().storage()->registry()->rel_table_by_name("S"))->num_edges(), 3u);
}

TEST(ExecutorWrites, EdgesBetweenOtherTablesThanTheRelConnectsAreRefused) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))");
  s.message("CREATE NODE TABLE B(id INT64, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE R(FROM A TO B)");
  // The four texts ask for the same edge from B to A by different routes. In the second the arrow
  // is turned round, so it still starts at the B node although A is written first.
  for (const char* text : {"CREATE (a:B {id: 5})-[:R]->(b:A {id: 6}) RETURN a.id",
                           "CREATE (b:A {id: 6})<-[:R]-(a:B {id: 5})",
                           "MERGE (a:B {id: 5})-[:R]->(b:A {id: 6})",
                           "UNWIND [1] AS k MERGE (a:B {id: 5})-[:R]->(b:A {id: 6})"}) {
    const std::string error = s.error(text);
    // The message is searched for and not compared whole, so a route may add its own words around
    // it.
    EXPECT_NE(error.find("Relationship 'R' connects node tables 0 -> 1, but the endpoints are from 1 -> 0"),
              std::string::npos)
        << text << ": " << error;
    // Checked after each text, so that nodes left by one refused statement are not blamed on a
    // later one.
    EXPECT_TRUE(s.column_values("A", 0).empty()) << text;
    EXPECT_TRUE(s.column_values("B", 0).empty()) << text;
  }
  EXPECT_EQ(s.message("MERGE (a:A {id: 1})-[:R]->(b:B {id: 2})"), "Created new node in 'A' (3 element(s) created)");
}

TEST(ExecutorWrites, RenamedColumnAndTableStayWritable) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, a INT64, PRIMARY KEY(id))");
  EXPECT_EQ(s.message("ALTER TABLE T RENAME a TO z"), "Column 'a' renamed to 'z' in table 'T'");
  EXPECT_EQ(s.message("ALTER TABLE T RENAME TO U"), "Table 'T' renamed to 'U'");
  // The write uses both new names, so a lookup that still went by T or a would fail here.
  s.message("CREATE (:U {id: 1, z: 5})");
  EXPECT_EQ(ints(s.column_values("U", 1)), (std::vector<int64_t>{5}));
}

TEST(ExecutorWrites, SerialSequenceFollowsRenames) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id SERIAL, n STRING, PRIMARY KEY(id))");
  s.message("CREATE (:T {n: 'a'})");
  s.message("ALTER TABLE T RENAME TO U");
  s.message("ALTER TABLE U RENAME id TO k");
  s.message("CREATE (:U {n: 'b'})");
  // The second node gets 1 from the renamed sequence. A new sequence under the new name would
  // start at 0 and repeat the first key.
  EXPECT_EQ(ints(s.column_values("U", 0)), (std::vector<int64_t>{0, 1}));
  std::lock_guard lock(s.db().catalog()->mutex);
  EXPECT_NE(s.db().catalog()->catalog.get_entry("U_k_serial"), nullptr);
  EXPECT_EQ(s.db().catalog()->catalog.get_entry("T_id_serial"), nullptr);
}

TEST(ExecutorWrites, IndexStatementsOnAKeyedTable) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))");
  // The table already holds its implicit key index; the named one replaces it.
  EXPECT_EQ(s.message("CREATE HASH INDEX ix FOR (n:T) ON (n.id)"), "HASH index 'ix' created on table 'T'");
  {
    // The inner block ends the life of this table handle before DROP INDEX changes the table.
    auto t = s.db().storage()->registry()->node_table_by_name("T");
    ASSERT_NE((*t)->art_index(), nullptr);
    EXPECT_EQ((*t)->art_index()->index_name(), "ix");
  }
  EXPECT_EQ(s.message("DROP INDEX ix ON T"), "Index 'ix' dropped from table 'T'");
  std::lock_guard lock(s.db().catalog()->mutex);
  // The catalog records the index name on the table's own entry, so dropping the index has to
  // clear it there as well.
  EXPECT_FALSE(s.db().catalog()->catalog.get_entry("T")->get_if<NodeTableEntry>()->index_name.has_value());
}

}  // namespace executor_writes_test
}  // namespace tolv::test
