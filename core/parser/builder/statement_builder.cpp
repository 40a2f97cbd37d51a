// The parse entry and the dispatch of a statement pair to its builder, with
// the small statements built here: queries, MERGE, CREATE, CALL, ANALYZE,
// transaction control and extension statements.
#include <atomic>
#include <string>
#include <vector>

#include "core/common/text/unicode.h"
#include "core/parser/builder/builders.h"
#include "core/parser/grammar.h"
#include "core/parser/parse_query.h"

namespace tolv::parser {

using ast::Statement;

namespace {

// Depth of the expressions a statement holds directly.
constexpr std::uint32_t kTopDepth = 1;

// A query of one MERGE clause and nothing else is the stand-alone MERGE
// statement.  A MERGE followed by RETURN stays a query, so the RETURN is kept.
Built<Statement> build_query_statement(Pair pair) {
  PairRange children = pair.children();
  if (children.size() == 1) {
    const Pair first = *children.front();
    if (first.rule() == Rule::query_clause && first.child_count() == 1 &&
        first.first_child()->rule() == Rule::merge_clause) {
      auto merge = build_merge_clause(*first.first_child(), kTopDepth);
      if (!merge) return fail(merge.error());
      return Statement{Statement::Merge{std::move(*merge)}};
    }
  }
  auto clauses = build_query_clauses(pair, kTopDepth);
  if (!clauses) return fail(clauses.error());
  return Statement{Statement::Query{std::move(*clauses)}};
}

// CREATE of patterns.  With a RETURN it is a query of a CREATE clause and
// that RETURN, so the created rows can be returned.
Built<Statement> build_create_dml(Pair pair) {
  auto patterns = collect_patterns(pair, kTopDepth);
  if (!patterns) return fail(patterns.error());
  const auto ret = pair.first_child(Rule::return_clause);
  if (!ret) return Statement{Statement::CreateDml{std::move(*patterns)}};
  auto projection = build_projection(*ret, kTopDepth);
  if (!projection) return fail(projection.error());
  std::vector<ast::Clause> clauses;
  clauses.push_back(ast::Clause{ast::Clause::Create{ast::CreateClause{std::move(*patterns)}}});
  clauses.push_back(ast::Clause{ast::Clause::Return{std::move(*projection)}});
  return Statement{Statement::Query{std::move(clauses)}};
}

Built<Statement> build_call(Pair pair) {
  Statement::Call call;
  for (const Pair clause : pair.children()) {
    if (clause.rule() != Rule::call_clause) continue;
    for (const Pair c : clause.children()) {
      if (c.rule() == Rule::function_name) {
        call.function_name = std::string(c.trimmed_text());
      } else if (c.rule() == Rule::call_args) {
        auto args = build_expression_list(c.children(), kTopDepth);
        if (!args) return fail(args.error());
        for (auto& a : *args) call.args.push_back(std::move(a));
      }
    }
  }
  if (call.function_name.empty()) return fail("CALL requires a function name");
  return Statement{std::move(call)};
}

// The table is the name the grammar matched, not the text after the
// keywords: a comment may stand between them, and "ANALYZE TABLE" alone names
// a table called TABLE.  "*" (all tables) has no name.
Statement build_analyze(Pair pair) {
  Statement::Analyze analyze;
  if (const auto name = pair.first_child(Rule::identifier)) analyze.table_name = std::string(name->trimmed_text());
  return Statement{std::move(analyze)};
}

Built<Statement> build_transaction(Pair pair) {
  const std::string_view text = pair.trimmed_text();
  const std::string upper = to_upper_full(text);
  ast::TransactionKind kind;
  if (upper.starts_with("BEGIN")) {
    kind = ast::TransactionKind::Begin;
  } else if (upper.starts_with("COMMIT")) {
    kind = ast::TransactionKind::Commit;
  } else if (upper.starts_with("ROLLBACK")) {
    kind = ast::TransactionKind::Rollback;
  } else if (upper == "CHECKPOINT") {
    kind = ast::TransactionKind::Checkpoint;
  } else {
    return fail("Unknown transaction command: " + std::string(text));
  }
  return Statement{Statement::Transaction{kind}};
}

Built<Statement> build_extension(Pair pair) {
  std::string name;
  for (const Pair c : pair.children()) {
    if (c.rule() == Rule::identifier) name = std::string(c.trimmed_text());
  }
  const std::string_view text = pair.trimmed_text();
  const std::string upper = to_upper_full(text);
  ast::ExtensionAction action;
  if (upper.starts_with("INSTALL")) {
    action = ast::ExtensionAction::Install;
  } else if (upper.starts_with("LOAD")) {
    action = ast::ExtensionAction::Load;
  } else if (upper.starts_with("UNINSTALL")) {
    action = ast::ExtensionAction::Uninstall;
  } else {
    return fail("Unknown extension command: " + std::string(text));
  }
  if (name.empty()) return fail("Extension name is required");
  return Statement{Statement::Extension{std::move(name), action}};
}

}  // namespace

std::optional<Pair> find_identifier(PairRange& pairs) { return pairs.next_of(Rule::identifier); }

Built<Statement> build_statement(Pair pair) {
  if (pair.rule() == Rule::statement) {
    const auto inner = pair.first_child();
    if (!inner) return fail("Empty statement");
    pair = *inner;
  }
  switch (pair.rule()) {
    case Rule::export_database: return build_export_database(pair);
    case Rule::import_database: return build_import_database(pair);
    case Rule::create_dml_statement: return build_create_dml(pair);
    case Rule::call_statement: return build_call(pair);
    case Rule::union_statement: return build_ddl_statement(pair);
    case Rule::analyze_statement: return build_analyze(pair);
    case Rule::transaction_statement: return build_transaction(pair);
    case Rule::extension_statement: return build_extension(pair);
    case Rule::multi_db_statement: {
      const auto inner = pair.first_child();
      if (!inner) return fail("Empty multi-DB statement");
      return build_multi_db_statement(*inner);
    }
    case Rule::ddl_statement: {
      const auto inner = pair.first_child();
      if (!inner) return fail("Empty DDL");
      return build_ddl_statement(*inner);
    }
    case Rule::graph_statement: {
      const auto inner = pair.first_child();
      if (!inner) return fail("Empty DDL");
      return build_ddl_statement(*inner);
    }
    case Rule::query_statement: return build_query_statement(pair);
    default: return fail("Unexpected rule: " + std::string(rule_name(pair.rule())));
  }
}

namespace {
std::atomic<std::uint64_t> statements_parsed{0};
}  // namespace

std::uint64_t parse_count() { return statements_parsed.load(std::memory_order_relaxed); }

std::expected<Statement, SyntaxError> parse_query(std::string_view text) {
  statements_parsed.fetch_add(1, std::memory_order_relaxed);
  // EXPLAIN prefixes are peeled in a loop (not by recursion) and count
  // against the tree depth, so a long run of them cannot exhaust the stack.
  std::vector<ast::ExplainType> modes;
  text = trim_white_space(text);
  while (text.size() >= 7 && text.starts_with("EXPLAIN")) {
    if (modes.size() >= ast::kMaxSyntaxTreeDepth) return std::unexpected(SyntaxError{std::string(kTooDeepMessage)});
    text = trim_white_space(text.substr(7));
    ast::ExplainType mode = ast::ExplainType::PhysicalPlan;
    if (text.size() >= 7 && text.starts_with("LOGICAL")) {
      mode = ast::ExplainType::LogicalPlan;
    } else if (text.size() >= 7 && text.starts_with("PROFILE")) {
      mode = ast::ExplainType::Profile;
    }
    if (mode != ast::ExplainType::PhysicalPlan) text = trim_white_space(text.substr(7));
    modes.push_back(mode);
  }
  auto tree = parse_tolv_query(text);
  if (!tree) return std::unexpected(SyntaxError{std::move(tree.error().report)});
  const Pair root = tree->root();
  const auto statement = root.first_child();
  if (!statement) return std::unexpected(SyntaxError{"No statement in query"});
  auto built = build_statement(*statement);
  if (!built) return std::unexpected(SyntaxError{std::move(built.error())});
  Statement result = std::move(*built);
  for (auto mode = modes.rbegin(); mode != modes.rend(); ++mode) {
    result = Statement{Statement::Explain{ast::Box<Statement>(std::move(result)), *mode}};
  }
  return result;
}

}  // namespace tolv::parser
