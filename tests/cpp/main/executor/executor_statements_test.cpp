// Statements the executor runs, driven through EngineConnection::query.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/main/executor/statement_executor.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace executor_statements_test {

// Sends statements as text through a session and compares the exact reply or error text, covering
// sequences, macros, graphs, unions, transactions, statistics and CSV output. A test starts from
// its own ExecutorSession, so its statements build on one another in order and share nothing with
// other tests. Where a reply is not proof enough, the tests look behind it: they reopen the
// database, read the catalog under its mutex, or fetch the stored statistics. The transaction
// tests depend on what was set up before BEGIN, because schema statements are refused after it.
TEST(ExecutorStatements, RepliesOfAdministrativeStatements) {
  ExecutorSession s;
  // The pairs run in this order on one session and lean on earlier ones: the second CREATE
  // SEQUENCE finds s already there, and DROP GRAPH g needs the graph made two entries before.
  // Moving an entry can change the reply of a later one.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE SEQUENCE s", "Sequence 's' created"},
      {"CREATE SEQUENCE IF NOT EXISTS s", "Sequence 's' already exists"},
      {"DROP SEQUENCE IF EXISTS nope", "Sequence 'nope' not found"},
      {"CREATE MACRO m(a) AS a + 1", "Macro 'm' created"},
      {"CREATE GRAPH g", "Graph 'g' created"},
      {"USE GRAPH g", "Using graph 'g'"},
      {"DROP GRAPH g", "Graph 'g' dropped"},
      {"ATTACH 'x.db' AS other", "Database attached as 'other' from 'x.db'"},
      {"DETACH other", "Database 'other' detached"},
      {"USE other", "Using database 'other' (schema switching will be available in a future release)"},
      {"LOAD FROM 'f.csv'", "LOAD FROM 'f.csv' (format=csv): external scan will be available in a future release"},
      {"CHECKPOINT", "Checkpoint completed"},
      {"DROP SEQUENCE s", "Sequence 's' dropped"},
  };
  for (const auto& [text, reply] : cases) EXPECT_EQ(s.message(text), reply) << text;
  // The table above ends by dropping s, so a new sequence is needed for the duplicate case.
  // Without IF NOT EXISTS the same "already exists" text comes back as an error instead of a
  // reply.
  s.message("CREATE SEQUENCE t2");
  EXPECT_EQ(s.error("CREATE SEQUENCE t2"), "Sequence 't2' already exists");
  EXPECT_EQ(s.error("DROP SEQUENCE nope"), "Sequence 'nope' not found");
  EXPECT_EQ(s.error("CREATE MACRO m(a) AS a"), "Macro 'm' already exists");
  // The table exists before COMMENT ON names it, so the refusal is about comments and not about a
  // missing table.
  s.message("CREATE NODE TABLE t(id INT64, PRIMARY KEY(id))");
  EXPECT_EQ(s.error("COMMENT ON TABLE t IS 'x'"),
            "COMMENT ON TABLE 't' is not supported yet: table comments have no catalog backing store");
}

// Tables and sequences are looked up by name in one catalog, so DROP SEQUENCE has to check the
// kind of the entry it finds. Dropping by name alone would remove the node table T.
TEST(ExecutorStatements, DropSequenceLeavesOtherKindsAlone) {
  ExecutorSession s;
  EXPECT_EQ(s.message("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"), "Node table 'T' created");
  EXPECT_EQ(s.error("DROP SEQUENCE T"), "Sequence 'T' not found");
  // The guard lasts until the end of the test, so it is taken after the last statement has run.
  std::lock_guard lock(s.db().catalog()->mutex);
  EXPECT_NE(s.db().catalog()->catalog.get_entry("T"), nullptr);
}

TEST(ExecutorStatements, CyclingSequenceWrapsThroughNextval) {
  ExecutorSession s;
  s.message("CREATE SEQUENCE c START 1 MINVALUE 1 MAXVALUE 3 CYCLE");
  std::vector<int64_t> got;
  // Four separate queries draw one value apiece: 1, 2, 3, and then, past MAXVALUE 3, the sequence
  // goes back to MINVALUE 1.
  for (int i = 0; i < 4; ++i) got.push_back(s.scalar("RETURN nextval('c')").as_int64());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 1}));
}

TEST(ExecutorStatements, SequenceAdvancesSurviveReopen) {
  ExecutorSession s;
  s.message("CREATE SEQUENCE s");
  EXPECT_EQ(s.scalar("RETURN nextval('s')").as_int64(), 1);
  // A statement the executor handles writes the catalog with the advance.
  s.message("USE GRAPH g");
  // Had the advance stayed in memory, the reopened sequence would hand out 1 a second time.
  s.reopen();
  EXPECT_EQ(s.scalar("RETURN nextval('s')").as_int64(), 2);
}

TEST(ExecutorStatements, UnionAllKeepsAndUnionDropsEqualRows) {
  ExecutorSession s(QueryRunnerKind::Stub);
  // A failed run is reported with its error text and counted as 0 rows, so the failed result is
  // not dereferenced and the remaining comparisons still run.
  auto rows = [&](const char* text) {
    auto result = s.run(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result ? result->row_count : 0;
  };
  // UNION ALL adds the sides up, 1 + 1 = 2 rows. Plain UNION folds the two equal rows into 1, and
  // keeps both when the values differ, as with 1 and 2 below.
  EXPECT_EQ(rows("RETURN 1 UNION ALL RETURN 1"), 2u);
  EXPECT_EQ(rows("RETURN 1 UNION RETURN 1"), 1u);
  EXPECT_EQ(rows("RETURN 1 UNION RETURN 2"), 2u);
  // The right side's planning failure names its side.
  EXPECT_EQ(s.error("RETURN 1 UNION MATCH (n) WHERE 1 = 1 RETURN 2"), "Plan right UNION: stub: unsupported");
}

TEST(ExecutorStatements, ExplicitTransactionRefusesDdlAndCommitsOnce) {
  ExecutorSession s;
  EXPECT_EQ(s.message("BEGIN TRANSACTION"), "Transaction started (txn#1)");
  // The refusal leaves the transaction open: CHECKPOINT still names txn#1 afterwards, and COMMIT
  // still finds something to commit.
  EXPECT_EQ(s.error("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"),
            "DDL statements cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they would bypass "
            "transaction rollback. Run DDL outside the transaction.");
  EXPECT_EQ(s.error("CHECKPOINT"),
            "Checkpoint failed: this connection has an open transaction (txn#1); COMMIT or ROLLBACK it first");
  EXPECT_EQ(s.message("COMMIT"), "Transaction committed");
  // The first COMMIT ended the transaction, so a second COMMIT and a ROLLBACK are both errors and
  // not silent successes.
  EXPECT_EQ(s.error("COMMIT"), "No active transaction to commit");
  EXPECT_EQ(s.error("ROLLBACK"), "No active transaction to rollback");
  // The same statement now succeeds, which also shows that the refused attempt left no table T
  // behind.
  EXPECT_EQ(s.message("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"), "Node table 'T' created");
}

TEST(ExecutorStatements, CatalogIsPersistedOnlyAfterHandledStatements) {
  ExecutorSession s;
  const auto catalog = std::filesystem::path(s.dir().db()) / "catalog.json";
  s.message("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))");
  ASSERT_TRUE(std::filesystem::exists(catalog));
  // Both the file time and the schema version are taken after the table exists, so they are the
  // baseline for the failing ALTER and the successful one.
  const auto written = std::filesystem::last_write_time(catalog);
  const uint64_t version = s.db().schema_version();
  s.error("ALTER TABLE Nope ADD x INT64");
  EXPECT_EQ(std::filesystem::last_write_time(catalog), written);
  // A leftover temporary file would mean the failed statement had begun to write the catalog.
  EXPECT_FALSE(std::filesystem::exists(catalog.string() + ".tmp"));
  s.message("ALTER TABLE T ADD x INT64");
  EXPECT_GT(s.db().schema_version(), version);
}

TEST(ExecutorStatements, AnalyzeCountsDistinctAndNullValues) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE Person(id INT64, age INT64, PRIMARY KEY(id))");
  // The ages are 1, 1, 2 and one left out, which is stored as null: 4 rows, 2 distinct values, 1
  // null.
  for (const char* text : {"CREATE (:Person {id: 1, age: 1})", "CREATE (:Person {id: 2, age: 1})",
                           "CREATE (:Person {id: 3, age: 2})", "CREATE (:Person {id: 4})"}) {
    s.message(text);
  }
  EXPECT_EQ(s.message("ANALYZE Person"), "Statistics collected for Person");
  // Statistics are filed under the table's id, not its name, so the registry has to translate
  // first.
  const uint64_t table_id = *s.db().storage()->registry()->node_table_id("Person");
  const std::optional<TableStatisticsEntry> record = s.db().statistics()->entry(table_id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->row_count, 4u);
  // Columns are numbered in declaration order, so 1 is age and 0 would be the key.
  EXPECT_EQ(record->column_statistics.at(1).distinct_count, 2u);
  EXPECT_EQ(record->column_statistics.at(1).null_count, 1u);
}

// A rel table's columns are counted over its edges' properties, a string
// column by its texts.
TEST(ExecutorStatements, AnalyzeCountsRelTableProperties) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE Knows(FROM P TO P, w INT64, tag STRING)");
  // The three edges carry w = 3, 3, null and tag = a, b, a. That gives w one distinct value and
  // one null, and tag two distinct values and no null. The last edge is a loop from a node to
  // itself and counts like the others.
  for (const char* text : {"CREATE (a:P {id: 1})-[:Knows {w: 3, tag: 'a'}]->(b:P {id: 2})",
                           "MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (b)-[:Knows {w: 3, tag: 'b'}]->(a)",
                           "MATCH (a:P {id: 1}) CREATE (a)-[:Knows {tag: 'a'}]->(a)"}) {
    s.message(text);
  }
  EXPECT_EQ(s.message("ANALYZE Knows"), "Statistics collected for Knows");
  const uint64_t table_id = *s.db().storage()->registry()->rel_table_id("Knows");
  const std::optional<TableStatisticsEntry> record = s.db().statistics()->entry(table_id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->row_count, 3u);
  // Numbering starts at the first property, w; the endpoints take no place in the column list.
  EXPECT_EQ(record->column_statistics.at(0).distinct_count, 1u);
  EXPECT_EQ(record->column_statistics.at(0).null_count, 1u);
  EXPECT_EQ(record->column_statistics.at(1).distinct_count, 2u);
  EXPECT_EQ(record->column_statistics.at(1).null_count, 0u);
}

}  // namespace executor_statements_test
}  // namespace tolv::test

namespace tolv::test {
namespace executor_statements_test {

TEST(ExecutorStatements, ProcessorCatalogChangesArePersisted) {
  ExecutorSession s;
  s.message("CREATE SEQUENCE s");
  // A read the processor runs advances the sequence: the advance must reach
  // catalog.json without any later schema statement.
  EXPECT_EQ(s.scalar("RETURN nextval('s')").as_int64(), 1);
  // Nothing runs between the read and the reopen, unlike in SequenceAdvancesSurviveReopen, where a
  // USE GRAPH comes in between.
  s.reopen();
  EXPECT_EQ(s.scalar("RETURN nextval('s')").as_int64(), 2);
}

TEST(ExecutorStatements, CopyToWritesCsvWithHeaderAndCountsRows) {
  ExecutorSession s;
  const std::string path = (s.dir().path() / "out.csv").string();
  // The value x,y holds the delimiter and so must come out quoted. The reply counts 1 row: the
  // header line is not included.
  EXPECT_EQ(s.message(fmt::format("COPY (RETURN 1 AS a, 'x,y' AS b) TO '{}' (HEADER true)", path)),
            fmt::format("COPY TO '{}' completed, 1 rows exported", path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a,b\n1,\"x,y\"\n");
}

}  // namespace executor_statements_test
}  // namespace tolv::test

#include "core/main/executor/catalog_requests.h"

namespace tolv::test {
namespace executor_statements_test {

TEST(ExecutorStatements, CatalogRequestsAnswerLikeTheStatements) {
  ExecutorSession s;
  // The handler is made from the database and takes requests as structs, so no statement text is
  // parsed for the sequence cases.
  auto handler = make_catalog_request_handler(s.connection().database());
  CatalogRequest create{CatalogRequest::CreateSequence{"q", 5, 1, 1, 100, false, false}};
  EXPECT_EQ(handler(create).value(), "Sequence 'q' created");
  EXPECT_EQ(handler(create).error(), "Sequence 'q' already exists");
  // Changing one flag in the same request turns the name collision from an error into a reply.
  // std::get throws if kind holds another alternative, so it must name the type the request was
  // built with.
  std::get<CatalogRequest::CreateSequence>(create.kind).if_not_exists = true;
  EXPECT_EQ(handler(create).value(), "Sequence 'q' already exists");
  EXPECT_EQ(handler(CatalogRequest{CatalogRequest::DropSequence{"nope", true}}).value(), "Sequence 'nope' not found");
  EXPECT_EQ(handler(CatalogRequest{CatalogRequest::ImportDatabase{"d", "", ""}}).value(),
            "Imported 0 statement(s) from 'd' (0 skipped)");
  // The script splits into three statements. BAD is skipped and the one after it still runs,
  // giving 2 imported and 1 skipped; the IMPORT DATABASE statement instead stops at its first
  // failure.
  EXPECT_EQ(handler(CatalogRequest{CatalogRequest::ImportDatabase{"d", "CREATE SEQUENCE z; BAD; CREATE SEQUENCE y", ""}})
                .value(),
            "Imported 2 statement(s) from 'd' (1 skipped)");
}

// Every schema kind is refused inside an explicit transaction; the other
// kinds run.
TEST(ExecutorStatements, TransactionRefusesEverySchemaKindAndOnlyThose) {
  ExecutorSession s;
  const std::string dir = s.dir().path().string();
  // The temporary stream is destroyed at the end of this line, which flushes and closes the file
  // before a statement names it.
  std::ofstream(dir + "/t.csv") << "2,b\n";
  // The things that the refused statements drop, alter or detach are made before BEGIN, so a
  // refusal cannot be mistaken for a missing object.
  for (const char* text : {"CREATE NODE TABLE T(id INT64, name STRING, emb DOUBLE[], PRIMARY KEY(id))",
                           "CREATE HASH INDEX ix FOR (n:T) ON (n.id)", "CREATE SEQUENCE s", "CREATE GRAPH g2",
                           "ATTACH 'y.db' AS other2"}) {
    s.message(text);
  }
  // EXPORT is itself refused inside a transaction, so the folder that the IMPORT entry names has
  // to be written first.
  s.message(fmt::format("EXPORT DATABASE '{}/exp'", dir));
  s.message("BEGIN TRANSACTION");
  const std::string schema[] = {
      "CREATE NODE TABLE X(id INT64, PRIMARY KEY(id))",
      "CREATE REL TABLE R(FROM T TO T)",
      "DROP TABLE T",
      fmt::format("COPY T FROM '{}/t.csv'", dir),
      "ALTER TABLE T ADD z INT64",
      "CREATE VECTOR INDEX vi ON (T.emb) WITH (metric=l2, dims=2)",
      "CREATE HASH INDEX iy FOR (n:T) ON (n.id)",
      "DROP INDEX ix ON T",
      "CREATE SEQUENCE s2",
      "DROP SEQUENCE s",
      "CREATE MACRO m(a) AS a",
      fmt::format("EXPORT DATABASE '{}/exp2'", dir),
      fmt::format("IMPORT DATABASE '{}/exp'", dir),
      "CREATE FTS INDEX f ON (T.name)",
      "ATTACH 'x.db' AS other",
      "DETACH other2",
      "CREATE TYPE t AS INT64[]",
      "COMMENT ON TABLE T IS 'x'",
      "CREATE GRAPH g",
      "DROP GRAPH g2",
  };
  for (const std::string& text : schema) EXPECT_EQ(s.error(text), kDdlInTransactionRefusal) << text;
  // EXPLAIN of a CREATE NODE TABLE is let through although the bare statement is refused, and USE
  // GRAPH runs although CREATE GRAPH and DROP GRAPH do not.
  for (const char* text : {"RETURN 1", "CREATE (:T {id: 1})", "MERGE (n:T {id: 5})", "ANALYZE T", "USE GRAPH g2",
                           "RETURN 1 UNION RETURN 2", "CALL show_tables() RETURN *", "LOAD FROM 'f.csv'",
                           "EXPLAIN CREATE NODE TABLE Y(id INT64, PRIMARY KEY(id))"}) {
    EXPECT_TRUE(s.run(text).has_value()) << text;
  }
  // The commit succeeds because none of the refusals above ended the transaction.
  EXPECT_EQ(s.message("COMMIT"), "Transaction committed");
}

TEST(ExecutorStatements, SchemaStatementsOfTheProcessorAreRefusedInsideTransactions) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, name STRING, PRIMARY KEY(id))");
  s.message("BEGIN TRANSACTION");
  // The wording is spelled out, so changing kDdlInTransactionRefusal makes this test fail, while
  // the test above would follow the constant.
  const std::string refusal(
      "DDL statements cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they would bypass "
      "transaction rollback. Run DDL outside the transaction.");
  EXPECT_EQ(s.error("CREATE FTS INDEX f ON (T.name)"), refusal);
  // No sequence x exists, yet the answer is the refusal: the transaction check comes before the
  // name lookup.
  EXPECT_EQ(s.error("DROP SEQUENCE x"), refusal);
  // Reads and graph writes still run.
  EXPECT_EQ(s.message("CREATE (:T {id: 1})"), "Created 1 element(s)");
  EXPECT_EQ(s.message("ROLLBACK"), "Transaction rolled back");
  // The node reported as created was part of the transaction, so ROLLBACK leaves the table empty.
  EXPECT_TRUE(s.column_values("T", 0).empty());
}

}  // namespace executor_statements_test
}  // namespace tolv::test
