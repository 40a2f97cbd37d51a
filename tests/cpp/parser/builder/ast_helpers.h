// Helpers shared by the syntax-tree tests: statements and expressions parsed
// through the real grammar and shown by their debug text.
#pragma once

#include <string>
#include <string_view>

#include "core/parser/parse_query.h"

namespace tolv::parser::testing {

// The statement's debug text, or "error: " and the failure message.
inline std::string statement_text(std::string_view text) {
  const auto result = parse_query(text);
  return result ? result->debug_string() : "error: " + result.error().message;
}

// The failure message; "<parsed>" when the text parses.
inline std::string error_of(std::string_view text) {
  const auto result = parse_query(text);
  return result ? std::string("<parsed>") : result.error().message;
}

// The clause list of a query: the debug texts of its clauses joined by
// " | "; "error: ..." on failure, "<not a query>" for other statements.
inline std::string clauses_text(std::string_view text) {
  const auto result = parse_query(text);
  if (!result) return "error: " + result.error().message;
  const auto* query = result->as<ast::Statement::Query>();
  if (!query) return "<not a query>";
  std::string out;
  for (const auto& clause : query->clauses) {
    if (!out.empty()) out += " | ";
    clause.fmt_debug(out);
  }
  return out;
}

// The debug text of the expression of `RETURN <expression>`.
inline std::string expression_text(std::string_view expression) {
  const auto result = parse_query("RETURN " + std::string(expression));
  if (!result) return "error: " + result.error().message;
  const auto& ret = result->as<ast::Statement::Query>()->clauses.at(0).as<ast::Clause::Return>()->clause;
  return ret.expressions.at(0).expression.debug_string();
}

}  // namespace tolv::parser::testing
