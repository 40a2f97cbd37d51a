/*
 * Runs a text of one or more statements and returns the result of the last one that gave any. Text
 * that translates to itself goes straight to the engine; other text is split, translated whole
 * under the translator's lock, and then run plan by plan with the lock released. Each plan is
 * dispatched to a `PlanRunner` overload, which ends in an engine call, an error or no result.
 * Parameter values travel beside the text where that is possible and are written into it as
 * literals otherwise.
 */
#include "src/statement/statement_runner.h"

#include <fmt/format.h>

#include "absl/container/inlined_vector.h"
#include "core/common/text/unicode.h"
#include "src/statement/split_statements.h"
#include "src/statement/text_routines.h"
#include "src/statement/translate_statement.h"

namespace tolv::statement {

namespace {

using RunResult = std::expected<std::optional<EngineResult>, std::string>;

// Only the error is lower-cased, so the patterns must already be lower case: "Already Exists"
// matches "already exists". An empty pattern list matches nothing.
bool matches_any(const std::string& error, std::span<const std::string_view> patterns) {
  const std::string lower = to_lower_full(error);
  for (const std::string_view pattern : patterns) {
    if (lower.find(pattern) != std::string::npos) return true;
  }
  return false;
}

// Calls f(value) for each String cell of `column` over all rows.
template <class F>
void for_each_string_cell(const EngineResult& result, std::size_t column, F&& f) {
  for (const DataChunk& chunk : result.chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      // Null cells and cells of other kinds are passed over without a call to `f`.
      const std::optional<Value> cell = chunk.get_value(column, row);
      if (cell && cell->kind() == ValueKind::String) f(cell->as_string());
    }
  }
}

// Visitor over `StatementPlan`. An outcome has three forms: an error, an empty optional for a
// statement that gives no result, or the engine's result. The translator and engine are held by
// reference and must outlive the runner.
class PlanRunner {
 public:
  PlanRunner(SharedTranslator& translator, StatementEngine& engine, std::shared_ptr<const ParamMap> params,
             PlaceholderMemo* memo)
      : translator_(translator), engine_(engine), params_(std::move(params)), memo_(memo) {}

  RunResult operator()(const SkipPlan&) { return std::nullopt; }

  RunResult operator()(const RunPlan& plan) { return run_interpolated(plan.text); }
  // A statement the translator gives back as written, run from the text.
  RunResult run_as_written(std::string_view statement) { return run_interpolated(statement); }

  RunResult operator()(const RunIgnoringErrorsPlan& plan) {
    auto text = interpolate_params(plan.text, params_.get());
    // An interpolation error returns here, before the patterns are looked at, so only engine
    // failures can be swallowed.
    if (!text) return std::unexpected(std::move(text.error()));
    auto result = engine_.query(*text);
    if (!result) {
      if (matches_any(result.error(), plan.patterns)) return std::nullopt;
      return std::unexpected(std::move(result.error()));
    }
    return std::move(*result);
  }

  RunResult operator()(const CreateTableIfAbsentPlan& plan) {
    auto tables = engine_.query("CALL show_tables()");
    if (!tables) return std::unexpected(std::move(tables.error()));
    bool exists = false;
    // The table name is read from column 0 of each row. With "Person" in the catalog, a plan for
    // "person" finds it and sends no CREATE.
    for_each_string_cell(*tables, 0, [&](const std::string& name) { exists = exists || ascii_iequals(name, plan.table); });
    if (exists) return std::nullopt;
    return run_interpolated(plan.text);
  }

  RunResult operator()(const DropTableIfExistsPlan& plan) {
    auto result = engine_.query(plan.text);
    if (!result) {
      // This return comes before the recorded columns are touched, so a swallowed "not found"
      // leaves them in place.
      if (matches_any(result.error(), kNotFound)) return std::nullopt;
      return std::unexpected(std::move(result.error()));
    }
    auto guard = translator_.lock();
    // The drop has already succeeded, so a poisoned lock only skips the forgetting and the result
    // is still returned.
    if (!guard.poisoned()) guard.state().forget_table_columns(plan.table);
    return std::move(*result);
  }

  RunResult operator()(const QueryVectorIndexPlan& plan) {
    std::vector<std::string> properties;
    {
      // The column names are copied out within this scope, so the lock is released before any
      // engine call below.
      auto guard = translator_.lock();
      if (!guard.poisoned()) {
        if (const auto* columns = guard.state().table_columns(plan.table)) {
          for (const ColumnSpec& spec : *columns) properties.push_back(spec.name);
        }
      }
    }
    // Reached when no columns are recorded for the table or the lock is poisoned; the engine's
    // catalog is asked instead.
    if (properties.empty()) {
      std::string escaped;
      for (const char c : plan.table) {
        if (c == '\'') escaped += '\\';
        escaped += c;
      }
      auto info = engine_.query(fmt::format("CALL table_info('{}')", escaped));
      if (!info) return std::unexpected(std::move(info.error()));
      // Names come from column 1. The engine's internal columns are left out so that the returned
      // map holds only the table's other properties.
      for_each_string_cell(*info, 1, [&](const std::string& name) {
        if (name != "_id" && name != "_src" && name != "_dst" && name != "_label" && name != "_rel_id") {
          properties.push_back(name);
        }
      });
      if (properties.empty()) return std::unexpected(fmt::format("Table '{}' not found", plan.table));
    }
    std::string text = fmt::format("MATCH (node:{})", quote_identifier(plan.table));
    if (plan.where_clause) {
      text += ' ';
      text += *plan.where_clause;
    }
    text += " RETURN {";
    // For table Doc with columns id and v, vector `$q`, k `5` and no WHERE, the text becomes
    // `MATCH (node:Doc) RETURN {id: node.id, v: node.v} AS node, array_cosine_similarity(node.v,
    // $q) AS distance ORDER BY distance DESC LIMIT 5`.
    for (std::size_t i = 0; i < properties.size(); ++i) {
      const std::string name = quote_identifier(properties[i]);
      fmt::format_to(std::back_inserter(text), "{}{}: node.{}", i == 0 ? "" : ", ", name, name);
    }
    fmt::format_to(std::back_inserter(text),
                   "}} AS node, array_cosine_similarity(node.{}, {}) AS distance ORDER BY distance DESC LIMIT {}",
                   quote_identifier(plan.column), plan.vector, plan.k);
    // The vector, k and WHERE parts were inserted as written, so their placeholders get their
    // values only here.
    return run_interpolated(text);
  }

 private:
  RunResult run_interpolated(std::string_view statement) {
    // Nothing to write in: the text goes as it is, without a copy.
    if (params_ == nullptr) return query(statement);
    // `params_` is passed twice: once for lookup, and once as the owner that lets the whole map be
    // shared instead of copied.
    if (auto handed = memo_ != nullptr ? memo_->values(statement, *params_, params_)
                                       : placeholder_values(statement, *params_, params_)) {
      if (handed->placeholders == 0) return query(statement);
      auto outcome = engine_.query_with_parameters(statement, std::move(handed->values), handed->placeholders);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      // An empty outcome without an error falls through to interpolation. `params_` still owns the
      // map, so moving `values` away costs nothing here.
      if (*outcome) return std::move(**outcome);
    }
    auto text = interpolate_params(statement, params_.get());
    if (!text) return std::unexpected(std::move(text.error()));
    auto result = engine_.query(*text);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
  }

  RunResult query(std::string_view text) {
    auto result = engine_.query(text);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
  }

  SharedTranslator& translator_;
  StatementEngine& engine_;
  // Null when there is nothing to write in; shared, so that a statement
  // can hand the map over whole.
  std::shared_ptr<const ParamMap> params_;
  // May be null; the text is then scanned on each run.
  PlaceholderMemo* memo_;
};

}  // namespace

std::expected<QueryResultState, std::string> run_statements_sharing(SharedTranslator& translator,
                                                                    StatementEngine* engine, std::string_view text,
                                                                    std::shared_ptr<const ParamMap> params,
                                                                    PlaceholderMemo* memo) {
  // An empty map counts as no map, so the runner sends the text without scanning it for
  // placeholders.
  if (params != nullptr && params->empty()) params.reset();
  // A text without ";" is one statement (or none): split as
  // `split_statements` would, without its list.
  const bool lone = text.find(';') == std::string_view::npos;
  const std::string_view only = lone ? trim(text) : std::string_view();
  if (lone && only.empty()) return make_query_result(EngineResult::with_message(kEmptyStatementMessage));

  // A lone statement that translates to itself (most queries) runs from
  // the text, without the translator's lock: the checks and their order
  // are those of the general path below.
  const auto run_lone = [&](std::string_view statement) -> std::expected<QueryResultState, std::string> {
    if (engine == nullptr) return std::unexpected(std::string("Connection is closed"));
    PlanRunner runner(translator, *engine, std::move(params), memo);
    RunResult outcome = runner.run_as_written(statement);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (!*outcome) return empty_ok_result();
    return make_query_result(std::move(**outcome));
  };
  // A poisoned translator is sent on to the general path, which reports it as an error.
  if (lone && runs_as_written(only) && !translator.poisoned()) return run_lone(only);

  const std::vector<std::string_view> statements = split_statements(text);
  if (statements.empty()) return make_query_result(EngineResult::with_message(kEmptyStatementMessage));
  // Catches a single statement with a semicolon, such as "RETURN 1;". `run_lone` moves `params`
  // away, so its callers must return at once, as both do.
  if (statements.size() == 1 && runs_as_written(statements.front()) && !translator.poisoned()) {
    return run_lone(statements.front());
  }

  // One statement in most texts: its plan needs no allocation.
  absl::InlinedVector<StatementPlan, 1> plans;
  plans.reserve(statements.size());
  {
    // The whole text is translated before anything runs, so an error in the third statement keeps
    // the first two from running. The lock must be dropped before the plans run, since some of
    // them take it themselves.
    auto guard = translator.lock();
    if (guard.poisoned()) return std::unexpected(std::string("translator lock poisoned"));
    for (const std::string_view statement : statements) {
      auto plan = translate_statement(guard.state(), statement);
      if (!plan) return std::unexpected(std::move(plan.error()));
      plans.push_back(std::move(*plan));
    }
  }
  // Checked after translation, so a translation error is reported ahead of a closed connection.
  if (engine == nullptr) return std::unexpected(std::string("Connection is closed"));

  PlanRunner runner(translator, *engine, std::move(params), memo);
  std::optional<EngineResult> last;
  for (const StatementPlan& plan : plans) {
    RunResult outcome = std::visit(runner, plan);
    // The first failure ends the run; earlier statements have already been executed and their
    // results are discarded.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A plan without a result leaves `last` alone, so a skipped final statement still yields the
    // result before it.
    if (*outcome) last = std::move(**outcome);
  }
  if (!last) return empty_ok_result();
  return make_query_result(std::move(*last));
}

std::expected<QueryResultState, std::string> run_statements(SharedTranslator& translator, StatementEngine* engine,
                                                            std::string_view text, const ParamMap* params) {
  // The caller's map is only borrowed, so it is copied into shared ownership.
  return run_statements_sharing(translator, engine, text,
                                params == nullptr ? nullptr : std::make_shared<const ParamMap>(*params));
}

}  // namespace tolv::statement
