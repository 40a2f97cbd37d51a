// The connection's query path through the real processor: results and
// error texts of each stage, the plan cache as the connection fills it, the
// statement guard's classification seen through the writer slot, and the
// callbacks every context carries.
#include <gtest/gtest.h>

#include <fstream>

#include "core/binder/bind_statement.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/statement_parameters.h"
#include "core/main/connection/written_tables.h"
#include "core/parser/parse_query.h"
#include "core/planner/explain.h"
#include "core/processor/plan_fields.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace connection_query_test {

class ConnectionQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(dir_.db());
    table_ = create_key_table(*db_, "T");
    conn_ = std::make_unique<EngineConnection>(db_);
  }

  // Every cell of every chunk as debug text, row by row.
  std::vector<std::string> rows(const std::string& text) {
    auto result = conn_->query(text);
    EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
    std::vector<std::string> out;
    if (!result) return out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          if (c > 0) row += ",";
          row += chunk.get_value(c, r).value_or(Value::null()).to_debug_string();
        }
        out.push_back(row);
      }
    }
    return out;
  }
  std::string error(const std::string& text) {
    auto result = conn_->query(text);
    EXPECT_FALSE(result) << text;
    return result ? std::string() : result.error();
  }

  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  uint64_t table_ = 0;
  std::unique_ptr<EngineConnection> conn_;
};

using Rows = std::vector<std::string>;

TEST_F(ConnectionQueryTest, QueriesRunThroughThePlanAndReportTheirShape) {
  auto one = conn_->query("RETURN 1");
  ASSERT_TRUE(one) << one.error();
  EXPECT_FALSE(one->message);
  EXPECT_EQ(one->row_count, 1u);
  EXPECT_EQ(one->column_count, 1u);
  EXPECT_EQ(rows("UNWIND [1, 2] AS x RETURN x"), (Rows{"Int64(1)", "Int64(2)"}));
  // UNION is the statement executor's; its sides come back through the
  // processor path.
  EXPECT_EQ(rows("RETURN 1 UNION ALL RETURN 1"), (Rows{"Int64(1)", "Int64(1)"}));
  EXPECT_EQ(rows("RETURN 1 UNION RETURN 1"), (Rows{"Int64(1)"}));
  EXPECT_EQ(rows("RETURN EXISTS { RETURN 1 }"), (Rows{"Bool(true)"}));
  // Reads inside an explicit transaction run in it.
  ASSERT_TRUE(conn_->query("BEGIN TRANSACTION"));
  EXPECT_EQ(rows("RETURN 2"), (Rows{"Int64(2)"}));
  ASSERT_TRUE(conn_->query("COMMIT"));
}

TEST_F(ConnectionQueryTest, EachStageWordsItsFailure) {
  EXPECT_TRUE(error("RETURN (").starts_with("Parse error: ")) << error("RETURN (");
  EXPECT_EQ(error("RETURN nope"), "Bind error: Variable 'nope' not in scope");
  EXPECT_EQ(error("MATCH (a) RETURN a"), "Plan error: Node 'a' has no label and is not bound by an earlier clause");
  EXPECT_EQ(error("UNWIND [0, 0] AS d RETURN 4 / d"), "Execute error: Division by zero");
  // A parameter nobody gave is refused, however the text spells its "$";
  // a "$" inside a string names none.
  EXPECT_EQ(error("RETURN $x"), "Bind error: Parameter 'x' was not given");
  EXPECT_EQ(error("RETURN '$y', $ z"), "Bind error: Parameter 'z' was not given");
  EXPECT_EQ(rows("RETURN '$x' AS s"), (Rows{"String(\"$x\")"}));
  // UNION words the stages by side, around the bare text.
  EXPECT_EQ(error("RETURN 1 UNION MATCH (a) RETURN a"),
            "Plan right UNION: Node 'a' has no label and is not bound by an earlier clause");
  // COPY TO passes the query's failure on as the connection words it.
  EXPECT_EQ(error(fmt::format("COPY (UNWIND [0] AS d RETURN 4 / d) TO '{}'", (dir_.path() / "x.csv").string())),
            "Execute error: Division by zero");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.csv"));
  // The statement that succeeds after failures finds the connection intact.
  EXPECT_EQ(rows("RETURN 3"), (Rows{"Int64(3)"}));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
}

TEST_F(ConnectionQueryTest, ExplainShowsThePlanThatRuns) {
  // The WHERE moves into the scan's predicate: the plan that runs has no
  // Filter, and EXPLAIN shows that plan, not the one before the rewrites.
  const std::string query = "MATCH (t:T) WHERE t.id = 3 RETURN t.v";
  auto parsed = parser::parse_query(query);
  ASSERT_TRUE(parsed);
  auto bound = binder::bind_statement(binder::BinderContext{db_->catalog()}, std::move(*parsed));
  ASSERT_TRUE(bound);
  auto plan = conn_->plan(*bound);
  ASSERT_TRUE(plan) << plan.error();
  const std::string runs = planner::render_explain(planner::wrap_plan(planner::LogicalPlan(**plan)), 0);
  EXPECT_EQ(runs.find("Filter"), std::string::npos) << runs;
  for (const char* mode : {"EXPLAIN ", "EXPLAIN LOGICAL "}) {
    const Rows shown = rows(mode + query);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Value::string(runs).to_debug_string()) << mode;
  }
}

TEST_F(ConnectionQueryTest, ResultsWithoutRowsKeepTheColumnsTheyHaveOverRows) {
  ASSERT_TRUE(conn_->query("CREATE (:T {id: 1, v: 'a'})"));
  // Each shape once over the row (`> 0`) and once over none (`> 5`): the
  // same names, and columns of the same Arrow types. A window over no row
  // used to hand on no chunk (no columns at all), and constants over a
  // chunk without rows or columns took the column of no value.
  const std::vector<std::string> shapes = {
      "MATCH (a:T) WHERE a.id > {} RETURN 1 AS c, 'k' AS d ORDER BY 'x' LIMIT 2",
      "MATCH (a:T) WHERE a.id > {} WITH 1 AS x ORDER BY 'x' LIMIT 1 RETURN x, 2.5 AS y",
      "MATCH (a:T) WHERE a.id > {} RETURN 1 AS c, 'k' AS d",
      "MATCH (a:T) WHERE a.id > {} RETURN DISTINCT 1.5 AS c, 'k' AS d",
      "MATCH (a:T) WHERE a.id > {} WITH a.v AS k, count(*) AS n RETURN 1 AS c, 'k' AS d, true AS b",
      "MATCH (a:T) WHERE a.id > {} RETURN -2 AS c, 'a' + 'b' AS d, 1 > 0 AS e LIMIT 1",
  };
  const auto shape_of = [](const EngineResult& result) {
    std::vector<std::string> out;
    if (result.chunks.empty()) return out;
    const DataChunk& first = result.chunks.front();
    for (size_t c = 0; c < first.num_columns(); ++c) {
      out.push_back(c < first.field_names().size() ? first.field_names()[c] : "?");
      out.back() += ":" + first.columns()[c]->type()->ToString();
    }
    return out;
  };
  for (const std::string& shape : shapes) {
    auto over_rows = conn_->query(fmt::format(fmt::runtime(shape), 0));
    auto over_none = conn_->query(fmt::format(fmt::runtime(shape), 5));
    ASSERT_TRUE(over_rows && over_none) << shape;
    EXPECT_GT(over_rows->row_count, 0u) << shape;
    EXPECT_EQ(over_none->row_count, 0u) << shape;
    EXPECT_FALSE(shape_of(*over_rows).empty()) << shape;
    EXPECT_EQ(shape_of(*over_none), shape_of(*over_rows)) << shape;
  }
}

TEST_F(ConnectionQueryTest, EmptyPlanAnswersWithoutRunning) {
  binder::BoundStatement statement{binder::BoundStatement::Query{}};
  auto result = conn_->execute_bound(statement, std::make_shared<const planner::LogicalPlan>());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "Query executed (no result)");
  EXPECT_TRUE(result->chunks.empty());
}

TEST_F(ConnectionQueryTest, PlanCacheHoldsQueriesUnderTheirNormalisedText) {
  // The fixture made its table behind the database's back: the first
  // statement finds the catalog changed, writes it and outdates plans.
  ASSERT_TRUE(conn_->query("RETURN 0"));
  ASSERT_TRUE(conn_->query("UNWIND [1, 2] AS x RETURN x"));
  const SharedPlan first = conn_->cached_plan("UNWIND [1, 2] AS x RETURN x");
  ASSERT_TRUE(first);
  // Another run of blanks is a hit on the same entry; letter case is not.
  EXPECT_EQ(rows("UNWIND  [1, 2]\tAS x  RETURN x"), (Rows{"Int64(1)", "Int64(2)"}));
  EXPECT_EQ(conn_->cached_plan("UNWIND [1, 2] AS x RETURN x"), first);
  EXPECT_EQ(conn_->cached_plan_count(), 2u);
  ASSERT_TRUE(conn_->query("UNWIND [1, 2] AS X RETURN X"));
  EXPECT_EQ(conn_->cached_plan_count(), 3u);

  // Statements other than queries, failures before planning and planning
  // failures are never cached; a query whose run fails stays cached.
  for (const char* text : {"RETURN 1 UNION ALL RETURN 1", "EXPLAIN RETURN 1", "CREATE SEQUENCE s1", "RETURN nope",
                           "MATCH (a) RETURN a", "FOREACH (i IN [1] | CREATE (:T {id: i}))"}) {
    (void)conn_->query(text);
  }
  EXPECT_EQ(conn_->cached_plan_count(), 3u);
  (void)conn_->query("UNWIND [0, 0] AS d RETURN 4 / d");
  EXPECT_EQ(conn_->cached_plan_count(), 4u);

  // A statement the executor handles makes every plan stale: the next use
  // prepares the query again and replaces its entry in place.
  ASSERT_TRUE(conn_->query("CREATE SEQUENCE s2"));
  ASSERT_TRUE(conn_->query("UNWIND [1, 2] AS x RETURN x"));
  const SharedPlan second = conn_->cached_plan("UNWIND [1, 2] AS x RETURN x");
  EXPECT_NE(second, first);
  EXPECT_EQ(conn_->cached_plan_count(), 4u);
  ASSERT_TRUE(conn_->query("UNWIND [1, 2] AS x RETURN x"));
  EXPECT_EQ(conn_->cached_plan("UNWIND [1, 2] AS x RETURN x"), second) << "unchanged schema: a hit";
}

// Ten thousand small statements fit the cache's memory budget: each is
// prepared once, and running them all again finds every one cached.
TEST_F(ConnectionQueryTest, PlanCacheHoldsTenThousandSmallStatements) {
  ASSERT_TRUE(conn_->query("RETURN 0"));
  constexpr int kTexts = 10'000;
  auto text = [](int i) { return fmt::format("MATCH (a:T) WHERE a.id = {} RETURN count(*)", i); };
  std::vector<SharedPlan> first;
  first.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) {
    ASSERT_TRUE(conn_->query(text(i))) << i;
    first.push_back(conn_->cached_plan(text(i)));
    ASSERT_TRUE(first.back()) << i;
  }
  for (int i = 0; i < kTexts; ++i) {
    ASSERT_TRUE(conn_->query(text(i))) << i;
    ASSERT_EQ(conn_->cached_plan(text(i)), first[i]) << "prepared again: " << text(i);
  }
  EXPECT_EQ(conn_->cached_plan_count(), size_t{kTexts});
}

// A cached entry's pattern tables and column demands are derived only
// from its second run on: the first run works out what it reads itself.
// Every run of a statement answers alike, with and without the checked
// plan fields (without them a key-bound count takes its shortcut), whole
// elements, a relationship's ends, a renamed node and a write without
// RETURN (whose scans build only what its operators read) among them.
TEST_F(ConnectionQueryTest, CachedStatementsAnswerAlikeBeforeAndAfterTheirExtrasAreDerived) {
  ASSERT_TRUE(conn_->query("CREATE REL TABLE R(FROM T TO T, w INT64)"));
  ASSERT_TRUE(conn_->query("UNWIND range(1, 3) AS i CREATE (:T {id: i, v: 'n'})"));
  ASSERT_TRUE(conn_->query("MATCH (a:T), (b:T) WHERE b.id = a.id % 3 + 1 CREATE (a)-[:R {w: a.id}]->(b)"));
  struct Checked {
    bool was = processor::plan_fields_checked();
    ~Checked() { processor::set_plan_fields_checked(was); }
  } restore;
  const std::vector<std::string> texts = {
      "MATCH (t:T) WHERE t.id = 1 RETURN t",
      "MATCH (a:T)-[r:R]->(b:T) WHERE a.id = 2 RETURN r, properties(r)",
      "MATCH (a:T)-[:R]->(b) WHERE a.id = 3 RETURN count(*)",
      "MATCH (a:T) WITH a AS x RETURN label(x), collect(x.v)",
      "MATCH (t:T) WHERE t.id = 3 SET t.v = 'set'",
      "MATCH (t:T) RETURN t.id, t.v ORDER BY t.id",
  };
  for (const bool checked : {true, false}) {
    processor::set_plan_fields_checked(checked);
    // A new schema version each round: every text is prepared anew.
    ASSERT_TRUE(conn_->query(fmt::format("CREATE SEQUENCE s{}", checked ? 1 : 2)));
    for (const std::string& text : texts) {
      const Rows first = rows(text);
      EXPECT_FALSE(first.empty() && !text.contains("SET")) << text;
      for (int run = 1; run < 3; ++run) EXPECT_EQ(rows(text), first) << text << " run " << run;
    }
  }
}

// A connection runs statement after statement on one execution context
// and keeps per-plan state beside its cached plans: nothing of one
// statement (a failed write's rows, parameter values, a join's keys, the
// plan of an older schema) shows in the next.
TEST_F(ConnectionQueryTest, NothingCarriesFromStatementToStatement) {
  ASSERT_TRUE(conn_->query("CREATE (:T {id: 1, v: 'a'})"));
  ASSERT_TRUE(conn_->query("CREATE (:T {id: 2, v: 'b'})"));
  EXPECT_FALSE(conn_->query("CREATE (:T {id: 1, v: 'again'})"));
  const char* all = "MATCH (t:T) RETURN t.id, t.v ORDER BY t.id";
  const Rows both{"Int64(1),String(\"a\")", "Int64(2),String(\"b\")"};
  EXPECT_EQ(rows(all), both);

  const char* by_key = "MATCH (t:T) WHERE t.id = $k RETURN label(t), t.v";
  for (const int64_t key : {1, 2, 1}) {
    auto values = std::make_shared<ParameterValues>();
    values->emplace("k", Value::int64(key));
    auto found = conn_->query_with_parameters(by_key, values, 1);
    ASSERT_TRUE(found && *found) << key;
    ASSERT_EQ((*found)->row_count, 1u);
    EXPECT_EQ((*found)->chunks.front().get_value(1, 0), Value::string(key == 1 ? "a" : "b")) << key;
  }
  EXPECT_EQ(rows("MATCH (a:T), (b:T) WHERE a.id = b.id RETURN count(*)"), (Rows{"Int64(2)"}));
  EXPECT_EQ(rows(all), both);
  const char* with_id = "MATCH (t:T) WHERE t.id = 2 RETURN id(t), t.v";
  const auto id_row = [&](uint64_t offset, const char* v) {
    const std::optional<uint64_t> table = db_->storage()->registry()->node_table_id("T");
    EXPECT_TRUE(table);
    return Value::internal_id(table.value_or(0), offset).to_debug_string() + ",String(\"" + v + "\")";
  };
  EXPECT_EQ(rows(with_id), (Rows{id_row(1, "b")}));

  // A new schema: the cached plans and what was kept beside them are made
  // again.
  ASSERT_TRUE(conn_->query("DROP TABLE T"));
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE U(id INT64, w STRING, PRIMARY KEY(id))"));
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE T(id INT64, v STRING, PRIMARY KEY(id))"));
  ASSERT_TRUE(conn_->query("CREATE (:T {id: 2, v: 'c'})"));
  ASSERT_TRUE(conn_->query("CREATE (:T {id: 1, v: 'd'})"));
  EXPECT_EQ(rows(with_id), (Rows{id_row(0, "c")}));
  EXPECT_EQ(rows("MATCH (t:T) WHERE t.id = 2 RETURN label(t), t.v"), (Rows{"String(\"T\"),String(\"c\")"}));
  EXPECT_EQ(rows(all), (Rows{"Int64(1),String(\"d\")", "Int64(2),String(\"c\")"}));
}

TEST_F(ConnectionQueryTest, WriteQueriesTakeTheWriterSlotAndReadsDoNot) {
  // With concurrent writes off, an open transaction on another connection
  // holds the writer slot: a statement classified as a write is refused
  // before it runs, a read goes ahead.
  ASSERT_TRUE(conn_->query("SET concurrent_writes = false"));
  EngineConnection holder(db_);
  ASSERT_TRUE(holder.begin_explicit());
  for (const char* text : {"UNWIND [1] AS x CREATE (:T {id: x})", "UNWIND [1] AS x MERGE (:T {id: x})",
                           "MATCH (n:T) SET n.v = 'a'", "MATCH (n:T) DELETE n"}) {
    EXPECT_EQ(error(text), "transaction: concurrent write not allowed") << text;
  }
  EXPECT_EQ(rows("UNWIND [7] AS x RETURN x"), (Rows{"Int64(7)"}));
  ASSERT_TRUE(holder.rollback_explicit());
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
}

TEST_F(ConnectionQueryTest, ImportRunsItsStatementsOutsideAnyWrappingTransaction) {
  // IMPORT's own statement holds no transaction: with concurrent writes off
  // its statements each take the writer slot in turn.
  const std::filesystem::path in = dir_.path() / "in";
  std::filesystem::create_directories(in);
  std::ofstream(in / "schema.cypher") << "CREATE NODE TABLE U(id INT64, PRIMARY KEY(id));\n";
  ASSERT_TRUE(conn_->query("SET concurrent_writes = false"));
  auto imported = conn_->query(fmt::format("IMPORT DATABASE '{}'", in.string()));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(db_->storage()->registry()->node_table_id("U"));
}

TEST(StatementGuard, WriteClassification) {
  auto db = open_ok(":memory:");
  create_key_table(*db, "A");
  create_key_table(*db, "B");
  EngineConnection conn(db);
  struct Case {
    const char* text;
    bool writes;
  };
  const Case cases[] = {
      {"MATCH (x:A) RETURN x", false},
      {"MATCH (x:A) SET x.v = 'a'", true},
      {"MATCH (x:A) DELETE x", true},
      {"UNWIND [1] AS i CREATE (:A {id: i})", true},
      {"MATCH (x:A) MERGE (y:B {id: 1}) RETURN y", true},
      {"FOREACH (i IN [1] | CREATE (:A {id: i}))", true},
      {"MERGE (:A {id: 1})", true},
      {"CREATE (:A {id: 1})", true},
      {"CREATE NODE TABLE C(id INT64, PRIMARY KEY(id))", true},
      {"CREATE REL TABLE R(FROM A TO B)", true},
      {"DROP TABLE B", true},
      {"ALTER TABLE A ADD z INT64", true},
      {"CREATE FTS INDEX f ON (A.v)", true},
      {"CREATE HASH INDEX ix FOR (n:A) ON (n.id)", false},
      {"ANALYZE A", false},
      {"RETURN 1 UNION RETURN 1", false},
      {"CREATE SEQUENCE s", false},
      {"BEGIN TRANSACTION", false},
      {"EXPORT DATABASE '/nowhere'", false},
  };
  for (const Case& c : cases) {
    auto parsed = parser::parse_query(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto bound = binder::bind_statement(binder::BinderContext{db->catalog()}, std::move(*parsed));
    ASSERT_TRUE(bound) << c.text << ": " << bound.error().to_string();
    EXPECT_EQ(is_write_statement(*bound), c.writes) << c.text;
  }
}

TEST(GraphFunctionSnapshot, AGraphTableFunctionSeesItsStatementsSnapshot) {
  auto db = open_ok(":memory:");
  ASSERT_TRUE(db);
  {
    // One row per edge of the graph handed to the function: "source->destination".
    std::lock_guard lock(db->function_registry()->mutex);
    const auto edge_list = [](std::span<const Value>, const GraphView& graph, DataChunk& out) {
      std::vector<Value> cells;
      for (const GraphEdge& e : graph.edges()) {
        cells.push_back(Value::string(fmt::format("{}->{}", e.source, e.destination)));
      }
      out = DataChunk({values_to_arrow(std::span<const Value>(cells))}, {PhysicalType::String});
      return std::expected<void, std::string>();
    };
    db->function_registry()->registry.register_table_function("edge_list",
                                                              TableFunction::with_graph_callable(edge_list));
  }
  EngineConnection w(db), r(db);
  const auto run = [](EngineConnection& conn, const std::string& text) {
    auto result = conn.query(text);
    EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
    std::vector<std::string> out;
    if (!result) return out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t i = 0; i < chunk.num_rows(); ++i) {
        const Value v = chunk.get_value(0, i).value_or(Value());
        out.push_back(v.kind() == ValueKind::String ? v.as_string() : v.to_debug_string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  run(w, "CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))");
  run(w, "CREATE REL TABLE E(FROM N TO N)");
  for (int i = 0; i < 4; ++i) run(w, fmt::format("CREATE (:N {{id: {}}})", i));
  for (int i = 0; i < 2; ++i) {
    run(w, fmt::format("MATCH (a:N), (b:N) WHERE a.id = {} AND b.id = {} CREATE (a)-[:E]->(b)", i, i + 1));
  }
  const std::vector<std::string> committed{"0->1", "1->2"};
  EXPECT_EQ(run(r, "CALL edge_list()"), committed);
  run(w, "BEGIN TRANSACTION");
  run(w, "MATCH (a:N), (b:N) WHERE a.id = 2 AND b.id = 3 CREATE (a)-[:E]->(b)");
  run(w, "MATCH (a:N)-[e:E]->(b:N) WHERE a.id = 0 DELETE e");
  EXPECT_EQ(run(r, "CALL edge_list()"), committed);
  EXPECT_EQ(run(w, "CALL edge_list()"), (std::vector<std::string>{"1->2", "2->3"}));
  run(w, "ROLLBACK");
  EXPECT_EQ(run(r, "CALL edge_list()"), committed);
  EXPECT_EQ(run(w, "CALL edge_list()"), committed);
}

TEST(CopyLogging, AnInMemoryDatabaseLogsNoCopiedRows) {
  // The log of a database on disk takes every copied row; an in-memory
  // database's log, never replayed, takes the COPY's commit only.
  TempDir dir;
  const std::filesystem::path file = dir.path() / "rows.csv";
  {
    std::ofstream out(file);
    out << "id,v\n";
    for (int i = 0; i < 1000; ++i) out << i << ",text" << i << "\n";
  }
  const std::filesystem::path on_disk = dir.path() / "db";
  for (const std::string& path : {std::string(":memory:"), on_disk.string()}) {
    auto db = open_ok(path);
    db->set_checkpoint_threshold(int64_t{1} << 40);
    create_key_table(*db, "T");
    EngineConnection conn(db);
    const uint64_t before = db->storage()->wal()->bytes_since_checkpoint();
    auto copied = conn.query(fmt::format("COPY T FROM '{}'", file.string()));
    ASSERT_TRUE(copied) << copied.error();
    const uint64_t logged = db->storage()->wal()->bytes_since_checkpoint() - before;
    auto count = conn.query("MATCH (t:T) RETURN count(*)");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->chunks.at(0).get_value(0, 0).value_or(Value::null()), Value::int64(1000)) << path;
    if (path == ":memory:") {
      EXPECT_LT(logged, 100u);
    } else {
      EXPECT_GT(logged, 1000u * 10u) << "every row's record";
    }
  }
}

}  // namespace connection_query_test
}  // namespace tolv::test
