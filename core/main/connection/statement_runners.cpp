#include "core/main/connection/statement_runners.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/processor/correlated_exists.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/sequence_functions.h"
#include "core/main/table_functions/table_function_registry.h"
#include "core/main/connection/written_tables.h"
#include "core/parser/parse_query.h"
#include "core/processor/ddl/graph_snapshot.h"
#include "core/processor/plan_executor.h"
#include "core/main/table_functions/vector_scan_service.h"

namespace tolv {
namespace {

// Holds each pinned variable to its node: a Where right after the first
// clause that binds it (its row offset, "{v}._id", equal to the pin's
// offset, or to the value of the pin's variable).
void pin_variables(binder::BoundQuery& query, const KeyPins& pins) {
  using C = binder::BoundClause;
  using E = ast::Expression;
  for (const KeyPin& pin : pins) {
    const std::string& variable = pin.variable;
    const auto binds = [&](const C& clause) {
      const binder::BoundMatch* match = nullptr;
      if (const auto* m = clause.as<C::Match>()) match = &m->match;
      if (const auto* o = clause.as<C::OptionalMatch>()) match = &o->match;
      if (match == nullptr) return false;
      return std::any_of(match->patterns.begin(), match->patterns.end(), [&](const binder::BoundPatternElement& el) {
        return el.node_variable == variable || (el.edge && el.edge->variable == variable);
      });
    };
    auto it = std::find_if(query.clauses.begin(), query.clauses.end(), binds);
    if (it == query.clauses.end()) continue;
    E id = E::PropertyAccess{ast::Box<E>(E::Variable{variable}), "_id"};
    E target = pin.from.empty() ? ast::make_constant(ast::Literal::Integer{pin.offset}) : E(E::Variable{pin.from});
    binder::BoundExpression condition{ast::make_binary(ast::BinaryOperator::Equal, std::move(id), std::move(target)),
                                      LogicalType::Bool, false, std::nullopt, std::nullopt};
    query.clauses.insert(it + 1, C{C::Where{std::move(condition)}});
  }
}

// Binding through execution of one statement outside any transaction.
// `sequences` fills the context's sequence slot (the subquery runner's).
std::expected<std::vector<DataChunk>, std::string> run_nested(const std::shared_ptr<EngineDatabase>& database,
                                                              const std::shared_ptr<const CatalogRequestHandler>& handler,
                                                              ast::Statement statement, bool sequences,
                                                              const processor::SubqueryMemo* snapshot = nullptr,
                                                              processor::EnclosingValues values = {},
                                                              const KeyPins& pins = {}) {
  binder::BinderContext binding{database->catalog()};
  for (const auto& [name, value] : values) binding.supplied_parameters.insert(name);
  auto bound = binder::bind_statement(binding, std::move(statement));
  if (!bound) return std::unexpected(fmt::format("Bind error: {}", bound.error().to_string()));
  if (auto* query = std::get_if<binder::BoundStatement::Query>(&bound->kind); query != nullptr && !pins.empty()) {
    pin_variables(*query, pins);
  }
  if (is_write_statement(*bound)) return std::unexpected(std::string(kNestedWriteRefusal));
  auto plan = plan_and_optimize(*database, *bound);
  if (!plan) return std::unexpected(fmt::format("Plan error: {}", plan.error().to_string()));

  processor::ExecutionContext context = bare_execution_context(*database);
  context.catalog_request_handler = handler;
  context.table_function_dispatcher =
      build_table_function_registry(database, nullptr, database_table_function_services(*database));
  if (sequences) {
    context.sequence_resolver = make_processor_sequence_resolver(database->catalog());
    // An EXISTS inside the body runs as this one does.
    context.subquery_executor = make_bound_statement_runner(database, handler);
  }
  if (!values.empty()) {
    context.enclosing_values = std::make_shared<const processor::EnclosingValues>(std::move(values));
  }
  if (snapshot != nullptr && snapshot->commit_view) {
    // An EXISTS reads what its enclosing statement reads, the statement's
    // own uncommitted writes included.
    context.commit_view = snapshot->commit_view;
    context.txn_id = snapshot->txn_id;
  } else {
    context.commit_view = database->transaction_manager()->current_view();
  }
  auto chunks = processor::execute_plan(context, *plan);
  if (!chunks) return std::unexpected(fmt::format("Execute error: {}", chunks.error().to_string()));
  return std::move(*chunks);
}

}  // namespace

std::shared_ptr<const QueryTextRunner> make_query_text_runner(std::shared_ptr<EngineDatabase> database,
                                                              std::shared_ptr<const CatalogRequestHandler> handler) {
  return std::make_shared<const QueryTextRunner>(
      [database = std::move(database),
       handler = std::move(handler)](std::string_view text) -> std::expected<EngineResult, std::string> {
        auto parsed = parser::parse_query(text);
        if (!parsed) return std::unexpected(fmt::format("Parse error: {}", parsed.error().message));
        auto chunks = run_nested(database, handler, std::move(*parsed), false);
        if (!chunks) return std::unexpected(std::move(chunks.error()));
        return EngineResult::with_chunks(std::move(*chunks));
      });
}

std::shared_ptr<const processor::BoundStatementRunner> make_bound_statement_runner(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const CatalogRequestHandler> handler) {
  return std::make_shared<const processor::BoundStatementRunner>(
      [database = std::move(database), handler = std::move(handler)](
          const ast::Query& subquery, const DataChunk& outer,
          processor::SubqueryMemo* memo) -> std::expected<std::vector<uint8_t>, std::string> {
        std::shared_ptr<ExistsMemo> kept;
        if (memo != nullptr) {
          std::shared_ptr<void>& entry = memo->entries[&subquery];
          if (!entry) entry = std::make_shared<ExistsMemo>();
          kept = std::static_pointer_cast<ExistsMemo>(entry);
        }
        // The values the enclosing run gives its parameters reach the
        // body's run too: the body may read them.
        const processor::EnclosingValues* inherited =
            memo != nullptr && memo->enclosing_values ? memo->enclosing_values.get() : nullptr;
        return correlated_exists(
            subquery, outer,
            [&](ast::Query body, processor::EnclosingValues values, KeyPins pins) {
              if (inherited != nullptr) values.insert(inherited->begin(), inherited->end());
              return run_nested(database, handler, ast::Statement{ast::Statement::Query{std::move(body.clauses)}},
                                true, memo, std::move(values), pins);
            },
            kept.get(), inherited);
      });
}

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
