// The clause half of the syntax tree: one record per query clause and the
// path patterns that MATCH, OPTIONAL MATCH, CREATE and MERGE carry.  A query
// is a list of Clause values in written order.  Plain values like the
// expression records: copied whole, destroyed whole, names unresolved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/statement_kinds.h"
#include "core/parser/ast/expression.h"

namespace tolv::binder {
struct ExistsShape;
}

namespace tolv::ast {

using tolv::Direction;

std::string_view direction_name(Direction d);

using PropertyList = std::vector<std::pair<std::string, Expression>>;

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  PropertyList properties;
  void fmt_debug(std::string& out) const;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  Direction direction = Direction::Both;
  PropertyList properties;
  // Hop counts of a variable-length relationship; both absent for one hop.
  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
  void fmt_debug(std::string& out) const;
};

// One node of a path and the relationship leading to the next element (absent
// on a path's last element).
struct Pattern {
  std::optional<NodePattern> node;
  std::optional<EdgePattern> edge;
  void fmt_debug(std::string& out) const;
};

struct FtsQuery {
  std::string index_name;
  std::string query_string;
  void fmt_debug(std::string& out) const;
};

struct MatchClause {
  std::vector<Pattern> patterns;
  std::optional<FtsQuery> fts_query;
  void fmt_debug(std::string& out) const;
};

struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
  // The expression's text as written (white space inside kept, none around
  // it); empty for items not written in a statement. It names the output
  // column of a computed item without alias; not part of the debug text.
  std::string text;
  void fmt_debug(std::string& out) const;
};

struct OrderByItem {
  Expression expression;
  bool ascending = true;
  void fmt_debug(std::string& out) const;
};

// RETURN and WITH.
struct ReturnClause {
  std::vector<ReturnItem> expressions;
  bool distinct = false;
  std::optional<std::vector<OrderByItem>> order_by;  // absent, never empty
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> skip;
  void fmt_debug(std::string& out) const;
};

struct WhereClause {
  Expression expression;
  void fmt_debug(std::string& out) const;
};

struct CreateClause {
  std::vector<Pattern> patterns;
  void fmt_debug(std::string& out) const;
};

struct DeleteClause {
  bool detach = false;
  std::vector<Expression> expressions;
  void fmt_debug(std::string& out) const;
};

struct SetItem {
  Expression property;  // the target; a PropertyAccess when well formed
  Expression value;
  void fmt_debug(std::string& out) const;
};

struct SetClause {
  std::vector<SetItem> items;
  void fmt_debug(std::string& out) const;
};

// OPTIONAL MATCH with the WHERE written directly after it, which filters
// inside the optional join (a row without a match survives with nulls).
struct OptionalMatchClause {
  std::vector<Pattern> patterns;
  std::optional<Expression> condition;
  void fmt_debug(std::string& out) const;
};

struct UnwindClause {
  Expression expression;
  std::string variable;  // empty when none was written
  void fmt_debug(std::string& out) const;
};

struct Clause;

struct ForeachClause {
  std::string variable;
  Expression expression;
  std::vector<Clause> clauses;  // SET, DELETE and CREATE only
  void fmt_debug(std::string& out) const;
};

struct MergeStatement {
  std::vector<Pattern> patterns;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  void fmt_debug(std::string& out) const;
};

struct Clause {
  struct Match {
    MatchClause clause;
  };
  struct Return {
    ReturnClause clause;
  };
  struct Where {
    WhereClause clause;
  };
  struct Create {
    CreateClause clause;
  };
  struct Delete {
    DeleteClause clause;
  };
  struct Set {
    SetClause clause;
  };
  struct OptionalMatch {
    OptionalMatchClause clause;
  };
  struct With {
    ReturnClause clause;
  };
  struct Unwind {
    UnwindClause clause;
  };
  struct Foreach {
    ForeachClause clause;
  };
  struct Merge {
    MergeStatement clause;
  };
  // Alternative index = the variant's tag (Match 0 ... Merge 10).
  using Kind = std::variant<Match, Return, Where, Create, Delete, Set, OptionalMatch, With, Unwind, Foreach, Merge>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }

  // Match(MatchClause { ... }), With(ReturnClause { ... }), ...
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;
};

// The body of an EXISTS subquery; also the clause list of a query.
// `shape`: an EXISTS body's shape as the binder made it for the enclosing
// scope (core/binder/query/exists_shape.h); none before binding, and never
// part of the text or the comparison of a query.
struct Query {
  std::vector<Clause> clauses;
  std::shared_ptr<const binder::ExistsShape> shape = nullptr;
  void fmt_debug(std::string& out) const;
};

// Moves every expression held directly by the clause (pattern property
// values, items, conditions, the expressions of a FOREACH body) onto `out`;
// used to take trees apart without recursion.
void take_clause_expressions(Clause& clause, std::vector<Expression>& out);

}  // namespace tolv::ast
