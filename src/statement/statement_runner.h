// `run_statements`: the work of `Connection.query` and `Connection.execute`
// once their arguments are converted. Splits the text (split_statements.h),
// translates every statement under the translator lock (no statement runs
// when any fails to translate; a lone statement that translates to itself,
// `runs_as_written`, is taken as it is without the lock), checks that the
// connection is open, then
// runs the plans in order, interpolating parameters into each text sent.
// A text whose placeholders all stand where the values can be handed over
// (`placeholder_values`) goes to the engine with the values beside it, so a
// new value costs no new parse; it runs as the interpolated text would.
// Returns the result of the last statement that produced one, "(ok)" when
// none did, "(empty statement)" when the text holds no statement (checked
// before the lock and the closed-connection test).
//
// Statements before a failing one stay done; nothing is undone.
//
// Errors (message texts, raised as RuntimeError): "translator lock
// poisoned"; the translator's messages; "Connection is closed"; the
// engine's error text unchanged; "Table '{}' not found" (a vector query on
// a table without properties); the interpolation errors.
//
// Runs on the calling thread; the translator lock is never held while the
// engine runs a statement. An exception escaping while the lock is held
// poisons it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/main/connection/engine_connection.h"
#include "core/main/connection/engine_result.h"
#include "src/statement/interpolate_params.h"
#include "src/statement/query_result_state.h"
#include "src/statement/translator_state.h"

namespace tolv::statement {

// The engine side of a connection as the runner sees it: one statement
// text in, a result or the engine's error text out.
class StatementEngine {
 public:
  virtual ~StatementEngine() = default;
  virtual std::expected<EngineResult, std::string> query(std::string_view text) = 0;
  // The text with its `placeholders` placeholders standing for `values`
  // (EngineConnection::query_with_parameters); none: run the text with the
  // values written in instead.
  virtual std::expected<std::optional<EngineResult>, std::string> query_with_parameters(
      std::string_view /*text*/, std::shared_ptr<const ParameterValues> /*values*/, size_t /*placeholders*/) {
    return std::nullopt;
  }
};

class EngineConnectionStatements final : public StatementEngine {
 public:
  explicit EngineConnectionStatements(EngineConnection& connection) : connection_(connection) {}
  std::expected<EngineResult, std::string> query(std::string_view text) override { return connection_.query(text); }
  std::expected<std::optional<EngineResult>, std::string> query_with_parameters(
      std::string_view text, std::shared_ptr<const ParameterValues> values, size_t placeholders) override {
    return connection_.query_with_parameters(text, std::move(values), placeholders);
  }

 private:
  EngineConnection& connection_;
};

// `engine` null: the connection is closed. `params` null or empty: no
// interpolation; otherwise the statements take a copy of the map.
std::expected<QueryResultState, std::string> run_statements(SharedTranslator& translator, StatementEngine* engine,
                                                            std::string_view text, const ParamMap* params);
// The same with the caller's map shared: a statement whose placeholders
// name exactly its entries hands it to the engine as it is, no value copied.
// `memo`, when given (one per connection, used by one call at a time),
// keeps the placeholder scan of the statement text run last.
std::expected<QueryResultState, std::string> run_statements_sharing(SharedTranslator& translator,
                                                                    StatementEngine* engine, std::string_view text,
                                                                    std::shared_ptr<const ParamMap> params,
                                                                    PlaceholderMemo* memo = nullptr);

}  // namespace tolv::statement
