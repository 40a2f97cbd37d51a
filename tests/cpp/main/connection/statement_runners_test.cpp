// The connection's callbacks and the statement runners: what a nested
// statement may reach (sequences, subqueries, exporting functions), that it
// never writes, and that a connection builds its callbacks once.
#include "core/binder/query/exists_shape.h"
#include "core/main/connection/statement_runners.h"

#include "core/binder/bind_statement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace statement_runners_test {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StatementRunnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(dir_.db());
    create_key_table(*db_, "T");
    conn_ = std::make_unique<EngineConnection>(db_);
    ASSERT_TRUE(conn_->query("CREATE SEQUENCE s"));
  }

  std::shared_ptr<const QueryTextRunner> text_runner() {
    return make_query_text_runner(db_, conn_->callbacks().catalog_request_handler);
  }
  // export_csv through the connection's dispatcher, as a CALL would run it.
  std::expected<std::vector<DataChunk>, ExecutionError> export_csv(const std::string& query,
                                                                   const std::filesystem::path& path) {
    const std::vector<binder::BoundExprHandle> args =
        tolv::testing::bound_trees({ast::make_constant(ast::Literal::String{query}),
                                    ast::make_constant(ast::Literal::String{path.string()})});
    return conn_->callbacks().table_function_dispatcher->call("export_csv", args, nullptr, nullptr);
  }

  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> conn_;
};

TEST_F(StatementRunnersTest, TextRunnerRunsReadsAndWordsEachStage) {
  const auto runner = text_runner();
  const QueryTextRunner& run = *runner;
  auto result = run("UNWIND [1, 2] AS x RETURN x");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->row_count, 2u);
  EXPECT_FALSE(result->message);
  EXPECT_TRUE(run("RETURN (").error().starts_with("Parse error: "));
  EXPECT_EQ(run("RETURN nope").error(), "Bind error: Variable 'nope' not in scope");
  EXPECT_EQ(run("MATCH (a) RETURN a").error(),
            "Plan error: Node 'a' has no label and is not bound by an earlier clause");
  EXPECT_EQ(run("UNWIND [0, 0] AS d RETURN 4 / d").error(), "Execute error: Division by zero");
  // No subquery runner in a text runner's context.
  EXPECT_EQ(run("RETURN EXISTS { RETURN 1 }").error(), "Execute error: No subquery executor configured");
}

TEST_F(StatementRunnersTest, NestedWritesAreRefusedBeforeTheyRun) {
  // A nested statement has no transaction: its changes could be neither
  // logged nor undone.
  const auto runner = text_runner();
  const QueryTextRunner& run = *runner;
  for (const char* text : {"UNWIND [1] AS x CREATE (:T {id: x})", "UNWIND [1] AS x MERGE (:T {id: x})",
                           "MATCH (n:T) SET n.v = 'a'", "CREATE (:T {id: 1})"}) {
    EXPECT_EQ(run(text).error(), kNestedWriteRefusal) << text;
  }
  EXPECT_FALSE(key_row(*db_, *db_->storage()->registry()->node_table_id("T"), 1));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
}

TEST_F(StatementRunnersTest, SubqueryRunnerHasSequencesAndRunsNestedSubqueries) {
  const auto run = make_bound_statement_runner(db_, conn_->callbacks().catalog_request_handler);
  // A body as binding leaves it: shaped, here for enclosing rows without
  // variables.
  auto query_of = [](const char* text) {
    auto parsed = parser::parse_query(text);
    ast::Query query{std::get<ast::Statement::Query>(parsed->kind).clauses};
    return std::make_shared<const binder::ExistsSubquery>(
        text, binder::shape_exists(query, [](std::string_view) { return std::optional<binder::VariableKind>(); },
                                   binder::enclosing_level(0)));
  };
  auto next = (*run)(*query_of("RETURN nextval('s')"), DataChunk::without_columns(1), nullptr, nullptr);
  ASSERT_TRUE(next) << next.error();  // without a sequence callback nextval fails
  EXPECT_EQ(*next, std::vector<uint8_t>{1});
  // An EXISTS inside the body runs as the body does.
  auto nested = (*run)(*query_of("WITH 1 AS x WHERE EXISTS { RETURN 1 } RETURN x"), DataChunk::without_columns(1),
                       nullptr, nullptr);
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, std::vector<uint8_t>{1});
}

// Binding a statement binds each EXISTS body shaped for its scope, its
// parameters typed as the statement's are and its enclosing values as
// their columns say.
TEST_F(StatementRunnersTest, ExistsBodiesAreBoundWithTheStatement) {
  binder::BinderContext context{db_->catalog()};
  context.supplied_parameters.insert("p");
  context.parameter_types.emplace("p", binder::BinderContext::ParameterType{LogicalType::Int64, true});
  auto parsed = parser::parse_query(
      "MATCH (a:T) WITH a, a.id * 2 AS d WHERE EXISTS { MATCH (b:T) WHERE b.v = a.v AND b.id > d + $p } RETURN a.id");
  ASSERT_TRUE(parsed);
  auto bound = binder::bind_statement(context, std::move(*parsed));
  ASSERT_TRUE(bound) << bound.error().to_string();
  const binder::ExistsShape* shape = nullptr;
  for (const binder::BoundClause& clause : std::get<binder::BoundStatement::Query>(bound->kind).clauses) {
    if (const auto* where = clause.as<binder::BoundClause::Where>()) {
      shape = where->condition.bound->as<binder::BoundExpr::Exists>()->subquery->shape().get();
    }
  }
  ASSERT_NE(shape, nullptr);
  ASSERT_NE(shape->body, nullptr);
  using T = binder::BinderContext::ParameterType;
  EXPECT_EQ(shape->values, (std::vector<std::string>{"a.v", "d"}));
  EXPECT_EQ(shape->body_types, (binder::ExistsShape::ParameterTypes{{"p", T{LogicalType::Int64, true}},
                                                                    {"enclosing#0#1", T{LogicalType::String, true}},
                                                                    {"enclosing#1#1", T{LogicalType::Int64, true}}}));
  // Run, a null value (typed apart from its column) among the rows.
  ASSERT_TRUE(conn_->query("UNWIND range(1, 6) AS i CREATE (:T {id: i, v: CASE WHEN i < 6 THEN 'x' END})"));
  auto result = conn_->query(
      "MATCH (a:T) WITH a, a.id - 3 AS d WHERE EXISTS { MATCH (b:T) WHERE b.v = a.v AND b.id > a.id + d } "
      "RETURN collect(a.id) AS ids");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->chunks.at(0).get_value(0, 0),
            Value::list({Value::int64(1), Value::int64(2), Value::int64(3)}));
}

// A run whose values type the body's parameters as the statement bound
// them plans the body held by the shape; any other binds the shaped text.
TEST_F(StatementRunnersTest, RunsPlanTheHeldBodyWhenTheirValuesTypeAsBound) {
  const auto run = make_bound_statement_runner(db_, conn_->callbacks().catalog_request_handler);
  auto parsed = parser::parse_query("RETURN 1");
  ast::Query query{std::get<ast::Statement::Query>(parsed->kind).clauses};
  auto shape = binder::shape_exists(
      query, [](std::string_view) { return std::optional<binder::VariableKind>(); }, binder::enclosing_level(0));
  // A held body without rows, told apart from the text's one row.
  binder::BinderContext context{db_->catalog()};
  auto none = binder::bind_statement(context, std::move(*parser::parse_query("MATCH (b:T) WHERE b.id < 0 RETURN b")));
  ASSERT_TRUE(none);
  shape->body = std::make_shared<const binder::BoundStatement>(std::move(*none));
  const binder::ExistsSubquery subquery("RETURN 1", shape);
  auto held = (*run)(subquery, DataChunk::without_columns(1), nullptr, nullptr);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, std::vector<uint8_t>{0});
  shape->body_types.emplace("x", binder::BinderContext::ParameterType{LogicalType::Int64, true});
  auto bound_anew = (*run)(subquery, DataChunk::without_columns(1), nullptr, nullptr);
  ASSERT_TRUE(bound_anew) << bound_anew.error();
  EXPECT_EQ(*bound_anew, std::vector<uint8_t>{1});
}

// An EXISTS body that reads values of the enclosing rows is bound and
// planned once for the statement (and once for an EXISTS inside it), not
// once per distinct value nor again when the cached statement runs again,
// and each value still gets its own answer.
TEST_F(StatementRunnersTest, ExistsBodiesArePlannedOncePerStatement) {
  ASSERT_TRUE(conn_->query("UNWIND range(1, 40) AS i CREATE (:T {id: i, v: string(i % 7)})"));
  const uint64_t before = plan_count();
  auto result = conn_->query(
      "MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id = a.id + 1 AND b.v <> a.v } RETURN count(*) AS c");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->chunks.at(0).get_value(0, 0), Value::int64(39));
  EXPECT_EQ(plan_count() - before, 2u) << "the statement's plan and the body's";
  // The statement's cached plan holds the body's: a run again plans nothing.
  const uint64_t cached_before = plan_count();
  result = conn_->query(
      "MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id = a.id + 1 AND b.v <> a.v } RETURN count(*) AS c");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->chunks.at(0).get_value(0, 0), Value::int64(39));
  EXPECT_EQ(plan_count() - cached_before, 0u);
  const uint64_t nested_before = plan_count();
  result = conn_->query(
      "MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id > a.id AND EXISTS { MATCH (c:T) WHERE c.id = b.id + a.id } } "
      "RETURN count(*) AS c");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->chunks.at(0).get_value(0, 0), Value::int64(19));
  EXPECT_EQ(plan_count() - nested_before, 3u);
}

// The statement's planning plans its EXISTS bodies, nested ones too, so
// its runs plan none; a body's error still comes from the run whose rows
// reach the EXISTS, with the same text, and a statement whose rows never
// reach it succeeds.
TEST_F(StatementRunnersTest, ExistsBodiesArePlannedWithTheirStatement) {
  ASSERT_TRUE(conn_->query("UNWIND range(1, 6) AS i CREATE (:T {id: i, v: string(i % 3)})"));
  create_key_table(*db_, "Empty");
  struct Case {
    std::string text;
    std::string outcome;  // the count, or the error's text
  };
  const std::vector<Case> cases = {
      {"MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id = a.id + 1 AND b.v <> a.v } RETURN count(*)", "5"},
      {"MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id > a.id AND EXISTS { MATCH (c:T) WHERE c.id = b.id + a.id } "
       "} RETURN count(*)",
       "2"},
      {"MATCH (a:T) WITH a, EXISTS { MATCH (b:T) WHERE b.v = a.v AND b.id < a.id } AS e WHERE e RETURN count(*)", "3"},
      {"MATCH (a:T) WHERE EXISTS { CREATE (:T {id: 100}) } RETURN count(*)",
       "Execute error: Cannot run a write statement inside another statement"},
      {"MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE EXISTS { MATCH (c:T) SET c.v = 'x' } } RETURN count(*)",
       "Execute error: Execute error: Cannot run a write statement inside another statement"},
      {"MATCH (a:Empty) WHERE EXISTS { CREATE (:T {id: 100}) } RETURN count(*)", "0"},
      {"MATCH (a:T) WHERE EXISTS { MATCH (b:Nowhere) RETURN b } RETURN count(*)", "Bind error: Table 'Nowhere' not found"},
      {"MATCH (a:T) WHERE EXISTS { MATCH (b:T) WHERE b.id = a.id + 'x' } RETURN count(*)",
       "Execute error: Execute error: Scan predicate evaluation failed: Cannot add Int64 and String"},
      {"MATCH (a:Empty) WHERE EXISTS { MATCH (b:T) WHERE b.id = a.id + 'x' } RETURN count(*)", "0"},
  };
  for (const Case& c : cases) {
    const uint64_t before = bodies_planned_by_runs();
    auto result = conn_->query(c.text);
    std::string outcome = result ? "no rows" : result.error();
    if (result && !result->chunks.empty() && result->chunks[0].num_rows() == 1) {
      outcome = std::to_string(result->chunks[0].get_value(0, 0)->as_int64());
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
    EXPECT_EQ(bodies_planned_by_runs() - before, 0u) << c.text;
  }
}

TEST_F(StatementRunnersTest, ExportedQueryRunsWithoutTheConnectionsCallbacks) {
  const std::filesystem::path out = dir_.path() / "out.csv";
  auto exported = export_csv("UNWIND [1, 2] AS x RETURN x", out);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(file_text(out), "x\n1\n2\n");
  // The same EXISTS query that the connection runs fails inside an export,
  // with the runner's text, and no file is written.
  EXPECT_EQ(conn_->query("RETURN EXISTS { RETURN 1 }")->row_count, 1u);
  auto refused = export_csv("RETURN EXISTS { RETURN 1 }", dir_.path() / "exists.csv");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Execute error: No subquery executor configured");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "exists.csv"));
  // Nor can an export write.
  EXPECT_EQ(export_csv("UNWIND [1] AS x CREATE (:T {id: x})", dir_.path() / "w.csv").error().to_string(),
            kNestedWriteRefusal);
}

TEST_F(StatementRunnersTest, CallbacksAreBuiltOnceAndSharedByEveryContext) {
  const auto dispatcher = conn_->callbacks().table_function_dispatcher;
  ASSERT_TRUE(conn_->query("RETURN 1"));
  ASSERT_TRUE(conn_->query("RETURN 2"));
  auto context = conn_->execution_context();
  EXPECT_EQ(context->table_function_dispatcher, dispatcher);
  EXPECT_TRUE(context->sequence_resolver && context->subquery_executor && context->catalog_request_handler);
  EXPECT_FALSE(context->commit_view) << "the statement sets its snapshot";
  EXPECT_FALSE(context->txn_id);
}

}  // namespace statement_runners_test
}  // namespace tolv::test
