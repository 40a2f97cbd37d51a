// Table-function and standalone calls, catalog requests, extension
// replies, EXPLAIN and the mapper's refusal of other families.
#include "tests/cpp/processor/ddl/ddl_fixture.h"

#include "core/planner/explain.h"
#include "core/processor/expression/constant_value.h"
#include "core/processor/ddl/graph_snapshot.h"
#include "core/processor/ddl/map_ddl.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::processor::testing {
namespace call_ops_test {

namespace p = planner;
using E = ast::Expression;

std::string call(ExecutionContext& context, std::string name) {
  return reply_of(execute_plan(context, LogicalPlan{p::LogicalTableFunctionCall{std::move(name), {}, 0}}));
}

TEST(TableFunctionCallTest, KindsAnswerOrRunTheirCallable) {
  ExecutionContext context(make_function_registry(), std::make_shared<TableRegistry>(), nullptr);
  EXPECT_EQ(call(context, "list_tables"), "Table function 'list_tables' cannot be executed dynamically (no callback)");
  EXPECT_EQ(call(context, "No_Such"), "Table function 'No_Such' not found");
  {
    std::lock_guard lock(context.function_registry->mutex);
    context.function_registry->registry.register_table_function("odd", TableFunction::custom("other_scan"));
    // A callable that itself looks a function up: the registry mutex must
    // be free while it runs.
    // (A weak handle: the registry holds the callable.)
    std::weak_ptr<SharedFunctionRegistry> weak = context.function_registry;
    context.function_registry->registry.register_table_function(
        "echo", TableFunction::with_callable([weak](std::span<const Value> args, DataChunk& out)
                                                 -> std::expected<void, std::string> {
          auto registry = weak.lock();
          if (!registry) return std::unexpected(std::string("registry gone"));
          std::lock_guard inner(registry->mutex);
          if (registry->registry.get_scalar("abs") == nullptr) return std::unexpected(std::string("no abs"));
          Value v = args.empty() ? Value::null() : args[0];
          out = DataChunk({values_to_column(std::span<const Value>(&v, 1)).array}, {PhysicalType::Int64});
          return {};
        }));
    context.function_registry->registry.register_table_function(
        "graph", TableFunction::with_graph_callable([](std::span<const Value>, const GraphView& view, DataChunk& out)
                                                        -> std::expected<void, std::string> {
          Value v = Value::int64(static_cast<int64_t>(view.num_nodes() * 100 + view.edges().size()));
          out = DataChunk({values_to_column(std::span<const Value>(&v, 1)).array}, {PhysicalType::Int64});
          return {};
        }));
    context.function_registry->registry.register_table_function(
        "fails", TableFunction::with_callable(
                     [](std::span<const Value>, DataChunk&) -> std::expected<void, std::string> {
                       return std::unexpected(std::string("bad input"));
                     }));
  }
  EXPECT_EQ(call(context, "odd"), "Custom table function 'other_scan' has no registered handler");
  EXPECT_EQ(call(context, "fails"), "bad input");
  auto echoed = execute_plan(
      context, LogicalPlan{p::LogicalTableFunctionCall{
                   "ECHO", {tolv::testing::bound_tree(E(E::Constant{ast::Literal{ast::Literal::Integer{42}}}))}, 0}});
  ASSERT_TRUE(echoed) << echoed.error().to_string();
  EXPECT_EQ(echoed->front().get_value(0, 0), Value::int64(42));
  const uint64_t t = context.table_catalog->create_node_table("N", {StorageColumn{"id", true, 0, 23}});
  context.table_catalog->create_rel_table("E", t, t, {});
  for (int64_t i = 0; i < 10; ++i) {
    ASSERT_TRUE((*context.table_catalog->node_table_mut(t))->insert_row({Value::int64(i)}, false, 0));
  }
  ASSERT_TRUE((*context.table_catalog->rel_table_by_name_mut("E"))->insert_edge(3, 12, {}));
  auto graph = execute_plan(context, LogicalPlan{p::LogicalTableFunctionCall{"graph", {}, 0}});
  ASSERT_TRUE(graph) << graph.error().to_string();
  EXPECT_EQ(graph->front().get_value(0, 0), Value::int64(1301));  // 13 nodes bound, 1 edge
  ExecutionContext bare(nullptr, nullptr, nullptr);
  // A context made without a registry has the built-ins.
  EXPECT_EQ(call(bare, "x"), "Table function 'x' not found");
}

TEST(GraphSnapshotTest, DeletedEdgesKeepTheirPosition) {
  EXPECT_EQ(collect_graph_edges(nullptr).num_nodes, 0u);
  TableRegistry registry;
  const uint64_t t = registry.create_node_table("N", {StorageColumn{"id", true, 0, 23}});
  for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE((*registry.node_table_mut(t))->insert_row({Value::int64(i)}, false, 0));
  EXPECT_EQ(collect_graph_edges(&registry).num_nodes, 10u);
  const uint64_t r = registry.create_rel_table("E", t, t, {});
  {
    auto rel = registry.rel_table_mut(r);
    ASSERT_TRUE((*rel)->insert_edge(1, 2, {}));
    ASSERT_TRUE((*rel)->insert_edge(4, 5, {}));
    ASSERT_TRUE((*rel)->delete_edge(0));
  }
  const GraphEdges snapshot = collect_graph_edges(&registry);
  EXPECT_EQ(snapshot.edges, (std::vector<GraphEdge>{{4, 5, 1, r}}));
  EXPECT_EQ(snapshot.num_nodes, 10u);
}

TEST(GraphSnapshotTest, ASnapshotSeesTheEdgesOfItsCommittedWriters) {
  TableRegistry registry;
  const uint64_t t = registry.create_node_table("N", {StorageColumn{"id", true, 0, 23}});
  for (int64_t i = 0; i < 6; ++i) ASSERT_TRUE((*registry.node_table_mut(t))->insert_row({Value::int64(i)}, false, 0));
  const uint64_t r = registry.create_rel_table("E", t, t, {});
  {
    // Stored 0->1, 1->2, 2->3; transaction 7 inserted 4->5 and deleted
    // 1->2, as the write path records them.
    RelTable& rel = **registry.rel_table_mut(r);
    for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {4, 5}}) ASSERT_TRUE(rel.insert_edge(a, b, {}));
    rel.mutable_edge_versions().record_insert(3, 7);
    ASSERT_TRUE(rel.delete_edge(1));
    rel.mutable_edge_versions().record_delete(1, 7, 1, 2);
  }
  const CommitView none;  // counts no transaction
  const Snapshot reader{&none, std::nullopt};
  const Snapshot writer{&none, 7};
  EXPECT_EQ(collect_graph_edges(&registry, &reader).edges,
            (std::vector<GraphEdge>{{0, 1, 0, r}, {1, 2, 1, r}, {2, 3, 2, r}}));
  const std::vector<GraphEdge> stored{{0, 1, 0, r}, {2, 3, 2, r}, {4, 5, 3, r}};
  EXPECT_EQ(collect_graph_edges(&registry, &writer).edges, stored);
  EXPECT_EQ(collect_graph_edges(&registry).edges, stored);
}

TEST(ConstantEvalTest, LiteralsCollectionsAndCalls) {
  auto registry = make_function_registry();
  const auto lit = [](ast::Literal::Kind k) { return E(E::Constant{ast::Literal{std::move(k)}}); };
  const auto fn = [](std::string name, std::vector<E> args) { return E(E::FunctionCall{std::move(name), std::move(args)}); };
  const std::vector<std::pair<E, Value>> cases = {
      {E(E::List{{lit(ast::Literal::Integer{1}), lit(ast::Literal::String{"s"}), lit(ast::Literal::Null{})}}),
       Value::list({Value::int64(1), Value::string("s"), Value::null()})},
      {E(E::Map{{{"k", lit(ast::Literal::Float{2.5})}}}), Value::map({{Value::string("k"), Value::float64(2.5)}})},
      {fn("ABS", {lit(ast::Literal::Integer{-3})}), Value::int64(3)},
      // The evaluator's rules, as in a projection.
      {fn("coalesce", {lit(ast::Literal::Null{}), lit(ast::Literal::Integer{1})}), Value::int64(1)},
      {fn("no_such_fn", {lit(ast::Literal::Integer{1})}), Value::null()},
      {fn("abs", {lit(ast::Literal::String{"x"})}), Value::null()},  // the function's error is dropped
      {E(E::UnaryOp{ast::UnaryOperator::Negate, ast::Box<E>(lit(ast::Literal::Integer{1}))}), Value::int64(-1)},
      {ast::make_binary(ast::BinaryOperator::Subtract, lit(ast::Literal::Integer{1}), lit(ast::Literal::Float{2.5})),
       Value::float64(-1.5)},
      {ast::make_binary(ast::BinaryOperator::Divide, lit(ast::Literal::Integer{1}), lit(ast::Literal::Integer{0})),
       Value::null()},  // the evaluator's error gives Null
      {E(E::Variable{"v"}), Value::null()},
  };
  // A table function's arguments.
  for (const auto& [expression, want] : cases) {
    EXPECT_EQ(evaluate_constant(*tolv::testing::bound_tree(expression), registry), want) << expression.debug_string();
  }
}

class StubDispatcher final : public TableFunctionDispatcher {
 public:
  std::expected<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                             std::span<const binder::BoundExprHandle> args, const Snapshot*,
                                                             const CallParameters*) override {
    return std::unexpected(ExecutionError::execution(fmt::format("{} with {} argument(s)", name, args.size())));
  }
};

TEST_F(DdlTest, StandaloneCallsCatalogRequestsAndReplies) {
  const p::LogicalStandaloneCall standalone{"show_tables", {tolv::testing::bound_tree(constant(1))}, 0};
  EXPECT_EQ(reply(standalone), "No standalone call handler available to execute 'show_tables'");
  context_.table_function_dispatcher = std::make_shared<StubDispatcher>();
  EXPECT_EQ(reply(standalone), "show_tables with 1 argument(s)");

  EXPECT_EQ(reply(p::LogicalCreateSequence{"s", false, false, 0, 1, 0, 100, false, 0}), "Sequence 's' created");
  EXPECT_EQ(reply(p::LogicalCreateSequence{"s", false, false, 0, 1, 0, 100, false, 0}), "Sequence 's' already exists");
  EXPECT_EQ(reply(p::LogicalDropSequence{"s", false, 0}), "Sequence 's' dropped");

  // A reply longer than a vector slot is kept whole.
  const std::string long_name(300, 'n');
  context_.catalog_request_handler = std::make_shared<CatalogRequestHandler>(
      [](const CatalogRequest& request) -> std::expected<std::string, std::string> {
        return "Sequence '" + std::get<CatalogRequest::DropSequence>(request.kind).name + "' dropped";
      });
  EXPECT_EQ(reply(p::LogicalDropSequence{long_name, true, 0}), "Sequence '" + long_name + "' dropped");

  const std::vector<std::pair<p::LogicalExtensionClause, std::string>> extensions = {
      {{ast::ExtensionAction::Install, "json", 0}, "Extension 'json' installed successfully."},
      {{ast::ExtensionAction::Load, "HTTPFS", 0}, "Extension 'HTTPFS' loaded (HTTP/S3 virtual file system)."},
      {{ast::ExtensionAction::Load, "Fts", 0}, "Extension 'Fts' loaded (Full Text Search)."},
      {{ast::ExtensionAction::Load, "vector", 0}, "Extension 'vector' loaded."},
      {{ast::ExtensionAction::Uninstall, "json", 0}, "Extension 'json' uninstalled."},
  };
  for (const auto& [clause, want] : extensions) {
    auto result = run({clause});
    EXPECT_EQ(reply_of(result), want);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->front().field_names(), std::vector<std::string>{"message"});
  }
}

TEST_F(DdlTest, ExplainOfAWriteShowsThePlanAndChangesNothing) {
  create_t();
  for (auto type : {ast::ExplainType::PhysicalPlan, ast::ExplainType::Profile}) {
    auto result = run({p::LogicalExplain{planner::OperatorBox(LogicalOperator(create_row(1, 1, "a"))), type, 0}});
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_TRUE(result->front().field_names().empty());
    EXPECT_EQ(reply_of(result), planner::render_explain(LogicalOperator(create_row(1, 1, "a")), 0));
  }
  EXPECT_EQ((*registry().node_table_by_name("T"))->num_rows(), 0u);
}

TEST_F(DdlTest, OtherFamiliesAndEmptyResult) {
  OperatorContext op(context_);
  const LogicalOperator limit = p::LogicalLimit{10, 0, {}, 0};
  auto refused = map_ddl_operator(limit, {}, op);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "DDL operator not implemented in mapper: " + limit.debug_string());
  auto empty = run({p::LogicalEmptyResult{0}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Schema statements run in the statement executor only: their plan records
// (which EXPLAIN shows) are refused by the plan executor and change nothing.
TEST_F(DdlTest, SchemaRecordsAreNotRunByThePlanExecutor) {
  create_t();
  using A = ast::AlterAction;
  const std::vector<LogicalOperator> records = {
      p::LogicalCreateNodeTable{"U", {}, "id", 0},
      p::LogicalCreateRelTable{"R", "T", "T", {}, 0},
      p::LogicalDropTable{"T", 0},
      p::LogicalAlterTable{"T", A{A::DropColumn{"a"}}, 0},
      p::LogicalCreateIndex{IndexType::Art, "i", "T", "id", 0},
      p::LogicalDropIndex{"T_pk_idx", "T", 0},
      p::LogicalCreateVectorIndex{"v", "T", "a", "cosine", 2, 0},
      p::LogicalCreateFtsIndex{"f", "T", "b", false, "fts_f_docs", "fts_f_terms", "fts_f_appears_in", 0},
  };
  for (const LogicalOperator& record : records) {
    EXPECT_EQ(reply(record), "DDL operator not implemented in mapper: " + record.debug_string());
  }
  EXPECT_EQ(registry().node_table_entries().size(), 1u);
  EXPECT_FALSE(registry().rel_table_by_name("R"));
  const auto t = registry().node_table_by_name("T");
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->columns().size(), 3u);
  ASSERT_NE((*t)->art_index(), nullptr);
  EXPECT_EQ((*t)->art_index()->index_name(), "T_pk_idx");
  std::lock_guard lock(db_->catalog()->mutex);
  for (const char* name : {"U", "R", "i", "v", "f"}) EXPECT_EQ(db_->catalog()->catalog.get_entry(name), nullptr) << name;
}

TEST_F(DdlTest, ArmsRefuseWithoutTheirHandles) {
  ExecutionContext bare(nullptr, nullptr, nullptr);
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalCreateSequence{"s", false, false, 0, 1, 0, 9, false, 0}})),
            "CREATE SEQUENCE requires schema catalog access");
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalImportDatabase{"d", "", "", 0}})),
            "IMPORT DATABASE requires schema catalog access");
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalFtsScan{"i", "q", "d", "t", "p", "T", "c"}})),
            "FTS scan requires a table catalog");
}

}  // namespace call_ops_test
}  // namespace tolv::processor::testing
