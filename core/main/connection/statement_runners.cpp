#include "core/main/connection/statement_runners.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/binder/query/bind_expression.h"
#include "core/binder/query/exists_binding.h"
#include "core/processor/correlated_exists.h"
#include "core/main/connection/query_processing.h"
#include "core/main/connection/statement_parameters.h"
#include "core/main/database/sequence_functions.h"
#include "core/main/table_functions/table_function_registry.h"
#include "core/main/connection/written_tables.h"
#include "core/parser/parse_query.h"
#include "core/processor/ddl/graph_snapshot.h"
#include "core/processor/plan_executor.h"
#include "core/main/table_functions/vector_scan_service.h"

namespace tolv {
namespace {

std::atomic<std::uint64_t> run_body_plans{0};

// Binding through planning of one statement run inside another, its
// parameters typed as the kinds of `values` (as a statement's `$name`
// values type), with `pins` applied.
std::expected<std::shared_ptr<const planner::LogicalPlan>, std::string> plan_nested(
    const EngineDatabase& database, ast::Statement statement, const processor::EnclosingValues& values,
    const KeyPins& pins) {
  binder::BinderContext binding{database.catalog()};
  binding.functions = database.function_registry();
  for (const auto& [name, value] : values) {
    binding.supplied_parameters.insert(name);
    binding.parameter_types.emplace(name, parameter_type(value));
  }
  auto bound = binder::bind_statement(binding, std::move(statement));
  if (!bound) return std::unexpected(fmt::format("Bind error: {}", bound.error().to_string()));
  if (auto* query = std::get_if<binder::BoundStatement::Query>(&bound->kind); query != nullptr && !pins.empty()) {
    binder::pin_exists_keys(*query, pins);
  }
  if (is_write_statement(*bound)) return std::unexpected(std::string(kNestedWriteRefusal));
  auto plan = plan_and_optimize(database, *bound);
  if (!plan) return std::unexpected(plan.error().message());
  return std::make_shared<const planner::LogicalPlan>(std::move(*plan));
}

// The plan of the body the binder bound with the statement, made once for
// the EXISTS that holds it (exists_subquery.h), when the run's values type
// its parameters as they were bound; none otherwise (the run binds the
// body for its values).
std::optional<binder::ExistsSubquery::PlanResult> held_plan(const EngineDatabase& database,
                                                            const binder::ExistsSubquery& subquery,
                                                            const processor::EnclosingValues& values) {
  const binder::ExistsShape& shape = *subquery.shape();
  if (!shape.body || shape.body_types.size() != values.size()) return std::nullopt;
  for (const auto& [name, value] : values) {
    const auto it = shape.body_types.find(name);
    if (it == shape.body_types.end() || it->second != parameter_type(value)) return std::nullopt;
  }
  return *subquery.body_plan([&database](const binder::ExistsShape& held) {
    run_body_plans.fetch_add(1, std::memory_order_relaxed);
    return plan_exists_body(database, held);
  });
}

// The EXISTS bodies' shapes and plans kept by a subquery runner made for
// one planned body: they serve every run of that body (its plan, which
// holds the subqueries, outlives them).
struct KeptShapes {
  std::map<const binder::ExistsSubquery*, std::shared_ptr<PreparedExists>> shapes;
};

std::shared_ptr<const processor::BoundStatementRunner> make_runner(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const CatalogRequestHandler> handler,
    std::shared_ptr<KeptShapes> kept);

// The callbacks of a nested run's context: the connection's catalog-request
// handler, a table-function registry built anew without a query runner,
// and with `sequences` a sequence resolver and a subquery runner (keeping
// the shapes of the plan's EXISTS bodies in `kept`). Built once for all the
// runs of one plan.
struct NestedCallbacks {
  std::shared_ptr<const CatalogRequestHandler> handler;
  std::shared_ptr<TableFunctionDispatcher> table_functions;
  std::shared_ptr<const processor::SequenceResolver> sequences;
  std::shared_ptr<const processor::BoundStatementRunner> subqueries;
};

NestedCallbacks nested_callbacks(const std::shared_ptr<EngineDatabase>& database,
                                 const std::shared_ptr<const CatalogRequestHandler>& handler, bool sequences,
                                 std::shared_ptr<KeptShapes> kept) {
  NestedCallbacks callbacks{handler,
                            build_table_function_registry(database, nullptr, database_table_function_services(*database)),
                            nullptr, nullptr};
  if (sequences) {
    callbacks.sequences = make_processor_sequence_resolver(database->catalog());
    // An EXISTS inside the body runs as this one does.
    callbacks.subqueries = make_runner(database, handler, std::move(kept));
  }
  return callbacks;
}

// Execution of one planned statement outside any transaction, over the
// enclosing statement's snapshot when given one, else the current one.
std::expected<std::vector<DataChunk>, std::string> execute_nested(
    const EngineDatabase& database, const NestedCallbacks& callbacks, const planner::LogicalPlan& plan,
    const std::optional<CommitView>& commit_view, std::optional<uint64_t> txn_id,
    std::shared_ptr<const processor::EnclosingValues> values) {
  processor::ExecutionContext context = bare_execution_context(database);
  context.catalog_request_handler = callbacks.handler;
  context.table_function_dispatcher = callbacks.table_functions;
  context.sequence_resolver = callbacks.sequences;
  context.subquery_executor = callbacks.subqueries;
  if (values && !values->empty()) context.parameters = std::move(values);
  if (commit_view) {
    // An EXISTS reads what its enclosing statement reads, the statement's
    // own uncommitted writes included.
    context.commit_view = commit_view;
    context.txn_id = txn_id;
  } else {
    context.commit_view = database.transaction_manager()->current_view();
  }
  auto chunks = processor::execute_plan(context, plan);
  if (!chunks) return std::unexpected(fmt::format("Execute error: {}", chunks.error().to_string()));
  return std::move(*chunks);
}

std::shared_ptr<const processor::BoundStatementRunner> make_runner(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const CatalogRequestHandler> handler,
    std::shared_ptr<KeptShapes> kept) {
  return std::make_shared<const processor::BoundStatementRunner>(
      [database = std::move(database), handler = std::move(handler), kept = std::move(kept)](
          const binder::ExistsSubquery& subquery, const DataChunk& outer, processor::SubqueryMemo* memo,
          const binder::ExistsOuterColumns* placed) -> std::expected<std::vector<uint8_t>, std::string> {
        ExistsMemo local;
        ExistsMemo* exists = &local;
        if (memo != nullptr) {
          std::shared_ptr<void>& entry = memo->entries[&subquery];
          if (!entry) entry = std::make_shared<ExistsMemo>();
          exists = static_cast<ExistsMemo*>(entry.get());
        }
        if (kept && !exists->prepared) {
          if (auto it = kept->shapes.find(&subquery); it != kept->shapes.end()) exists->prepared = it->second;
        }
        // The body reads the snapshot of the enclosing statement; the
        // values the enclosing run gives its parameters reach every run of
        // the body too.
        std::optional<CommitView> commit_view;
        std::optional<uint64_t> txn_id;
        if (memo != nullptr && memo->commit_view) {
          commit_view = memo->commit_view;
          txn_id = memo->txn_id;
        }
        const processor::EnclosingValues* inherited =
            memo != nullptr && memo->parameters ? memo->parameters.get() : nullptr;
        const SubqueryPrepare prepare =
            [&](const binder::ExistsShape& shape,
                const processor::EnclosingValues& values) -> std::expected<BodyRun, std::string> {
          auto held = held_plan(*database, subquery, values);
          auto plan = held ? std::move(*held)
                           : plan_nested(*database, ast::Statement{ast::Statement::Query{shape.query.clauses}},
                                         values, shape.pins);
          if (!plan) return std::unexpected(std::move(plan.error()));
          return BodyRun([database, plan = std::move(*plan),
                          callbacks = nested_callbacks(database, handler, true, std::make_shared<KeptShapes>()),
                          commit_view, txn_id](const processor::EnclosingValues& given) {
            return execute_nested(*database, callbacks, *plan, commit_view, txn_id,
                                  std::make_shared<const processor::EnclosingValues>(given));
          });
        };
        if (!subquery.shape()) return std::unexpected(std::string("EXISTS subquery was not bound"));
        auto flags = correlated_exists(subquery.shape(), outer, prepare, exists, inherited, placed);
        if (kept && exists->prepared) kept->shapes[&subquery] = exists->prepared;
        return flags;
      });
}

}  // namespace

std::shared_ptr<const QueryTextRunner> make_query_text_runner(std::shared_ptr<EngineDatabase> database,
                                                              std::shared_ptr<const CatalogRequestHandler> handler) {
  return std::make_shared<const QueryTextRunner>(
      [database = std::move(database),
       handler = std::move(handler)](std::string_view text) -> std::expected<EngineResult, std::string> {
        auto parsed = parser::parse_query(text);
        if (!parsed) return std::unexpected(fmt::format("Parse error: {}", parsed.error().message));
        auto plan = plan_nested(*database, std::move(*parsed), {}, {});
        if (!plan) return std::unexpected(std::move(plan.error()));
        auto chunks = execute_nested(*database, nested_callbacks(database, handler, false, nullptr), **plan,
                                     std::nullopt, std::nullopt, nullptr);
        if (!chunks) return std::unexpected(std::move(chunks.error()));
        return EngineResult::with_chunks(std::move(*chunks));
      });
}

std::shared_ptr<const processor::BoundStatementRunner> make_bound_statement_runner(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const CatalogRequestHandler> handler) {
  return make_runner(std::move(database), std::move(handler), nullptr);
}

std::uint64_t bodies_planned_by_runs() { return run_body_plans.load(std::memory_order_relaxed); }

TableFunctionServices database_table_function_services(const EngineDatabase& database) {
  TableFunctionServices services;
  services.analyzed_row_count = [statistics = database.statistics()](uint64_t table_id) {
    return statistics->row_count(table_id);
  };
  services.graph_edges = [storage = database.storage()](const processor::Snapshot* snapshot) {
    return processor::collect_graph_edges(storage->registry().get(), snapshot);
  };
  services.vector_similarity_scan_seen = vector_scan_service(database.storage()->registry());
  return services;
}

std::shared_ptr<const processor::SequenceResolver> make_processor_sequence_resolver(
    std::shared_ptr<SharedCatalog> catalog) {
  return std::make_shared<const processor::SequenceResolver>(
      [catalog = std::move(catalog)](std::string_view name, uint8_t advance) -> std::expected<Value, ExecutionError> {
        auto value = resolve_sequence(*catalog, name, advance != 0);
        if (!value) return std::unexpected(ExecutionError::execution(std::move(value.error())));
        return std::move(*value);
      });
}

}  // namespace tolv
