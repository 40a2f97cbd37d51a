// The bound forms of the clauses of a query: what the planner reads.
//
// Records are plain values that own everything they hold (texts and
// expressions are copies or moved-in parts of the statement; nothing refers
// to the syntax tree or the catalog). Code selects a clause by its type
// (`as`, `is`); `tag` (Match 0 ... Merge 10) only names it in test output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/binder/bound_expression.h"
#include "core/binder/scope.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

struct BoundStatement;  // bound_statement.h

// The relationship that leaves a pattern element towards the next one.
struct BoundPatternEdge {
  // The edge's variable; a hidden name (scope.h) for an anonymous edge.
  std::optional<std::string> variable;
  // The first label as written, and the rel table it resolved to.
  std::optional<std::string> rel_table_name;
  std::optional<std::uint64_t> rel_table_id;
  // The rel table's source and destination node tables.
  std::optional<std::uint64_t> rel_src_table_id;
  std::optional<std::uint64_t> rel_dst_table_id;
  ast::Direction direction = ast::Direction::Both;
  ast::PropertyList properties;  // as written, unbound
  // CREATE only: `properties` bound over the clause's scope (which holds
  // the pattern's own variables); `properties` is then empty.
  BoundPropertyList values;
  // Hop counts, present only for a variable-length relationship.
  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
};

// One node of a path and the relationship leading on from it; the
// comma-separated paths of a clause follow each other in one list, the last
// element of each path without edge.
struct BoundPatternElement {
  // The node's variable; a hidden name (scope.h) for an anonymous node;
  // absent only when the element has no node.
  std::optional<std::string> node_variable;
  // The first label as written; absent when the pattern gives none.
  std::optional<std::string> node_table_name;
  // The label's table, or the table of a variable taken over from the scope.
  std::optional<std::uint64_t> node_table_id;
  ast::PropertyList node_properties;  // as written, unbound
  // CREATE only: `node_properties` bound as the edge's `values` are.
  BoundPropertyList node_values;
  std::optional<BoundPatternEdge> edge;
};

// USING FTS INDEX of a MATCH. The registration's table and column are empty
// when no index of that name is registered (the plan reports it).
struct BoundFtsQuery {
  std::string index_name;
  std::string query_string;
  std::string docs_table;        // "fts_{index}_docs"
  std::string terms_table;       // "fts_{index}_terms"
  std::string appears_in_table;  // "fts_{index}_appears_in"
  std::string table_name;
  std::string column_name;
};

// The payload of Match, OptionalMatch and Create.
struct BoundMatch {
  std::vector<BoundPatternElement> patterns;
  // The entries the clause added to the scope, in the order added.
  std::vector<ScopeEntry> new_variables;
  // Match only.
  std::optional<BoundFtsQuery> fts_query;
  // OptionalMatch only: the property maps of its pattern as equalities,
  // and-ed with the WHERE written directly after it. It filters inside the
  // optional join, so a row without a match survives with nulls.
  std::optional<BoundExpression> condition;
};

// RETURN and WITH.
struct BoundProjection {
  std::vector<BoundExpression> items;  // output order, * expanded
  bool distinct = false;
  // (key, ascending); absent exactly when no ORDER BY was written.
  std::optional<std::vector<std::pair<BoundExpression, bool>>> order_by;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> skip;
};

struct BoundUnwind {
  std::string variable;
  BoundExpression expression;
};

struct BoundForeach {
  BoundForeach(std::string variable, BoundExprHandle expression, std::vector<BoundStatement> body);
  BoundForeach(const BoundForeach&);
  BoundForeach(BoundForeach&&) noexcept;
  BoundForeach& operator=(const BoundForeach&);
  BoundForeach& operator=(BoundForeach&&) noexcept;
  ~BoundForeach();

  std::string variable;
  BoundExprHandle expression;  // the list, bound over the scope before the clause
  // One statement per sub-clause: a Query of one Set or Delete clause, or a
  // CreateDml.
  std::vector<BoundStatement> body;
};

// One assignment of SET or of MERGE's ON CREATE / ON MATCH.
struct BoundSetItem {
  std::string column_name;  // the property key
  std::string table_name;   // empty when the variable has no table
  ast::Expression property;  // the target, a PropertyAccess on a Variable
  BoundExprHandle value;  // the bound tree of the value as written
  // The key's position in the table's columns; 0 and meaningless when
  // `table_name` is empty (the SET operator then resolves the key by name
  // and must refuse an unknown one).
  std::uint64_t column_idx = 0;
  std::uint64_t table_id = 0;
  bool is_node = false;
};

struct BoundDeleteTarget {
  std::string table_name;          // empty when the variable has no table
  std::string primary_key_column;  // empty at binding; the planner fills it
  ast::Expression expression;      // the Variable
  std::uint64_t table_id = 0;
  bool is_node = false;
};

struct BoundDelete {
  std::vector<BoundDeleteTarget> targets;
  bool detach = false;
};

// A node to create or merge. Its properties are bound over the scope the
// write sees, the write's own pattern variables included.
struct BoundWriteNode {
  std::string table_name;  // the first label as written
  BoundPropertyList properties;
  std::optional<std::string> variable;
  std::uint64_t table_id = 0;
};

// A relationship to create or merge, with its endpoint variables in the
// relationship's own direction.
struct BoundWriteRel {
  std::string rel_table_name;
  std::string src_node_var;
  std::string dst_node_var;
  BoundPropertyList properties;  // bound as a BoundWriteNode's
  std::optional<std::string> edge_var;
  std::uint64_t rel_table_id = 0;
  // Written without an arrow: a MERGE finds a stored relationship either
  // way between the two nodes (and creates one left to right).
  bool either_direction = false;
};

struct BoundWritePattern {
  std::optional<BoundWriteNode> node;
  std::optional<BoundWriteRel> edge;
};

struct BoundMerge {
  // The first node of the pattern: its table and property map.
  std::string table_name;
  BoundPropertyList properties;
  std::vector<BoundWritePattern> patterns;
  std::vector<BoundSetItem> on_create;
  std::vector<BoundSetItem> on_match;
  std::uint64_t table_id = 0;
};

struct BoundClause {
  struct Match {
    BoundMatch match;
  };
  struct Return {
    BoundProjection projection;
  };
  struct Where {
    BoundExpression condition;
  };
  struct Delete {
    BoundDelete del;
  };
  struct Set {
    std::vector<BoundSetItem> items;
  };
  struct OptionalMatch {
    BoundMatch match;
  };
  struct With {
    BoundProjection projection;
  };
  struct Unwind {
    BoundUnwind unwind;
  };
  struct Foreach {
    BoundForeach foreach;
  };
  struct Create {
    BoundMatch match;
  };
  struct Merge {
    BoundMerge merge;
  };
  // Alternative index = the tag.
  using Kind = std::variant<Match, Return, Where, Delete, Set, OptionalMatch, With, Unwind, Foreach, Create, Merge>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }
  std::size_t tag() const { return kind.index(); }
};

// A bound query: its clauses and the scope after the last one.
struct BoundQuery {
  std::vector<BoundClause> clauses;
  Scope variables;
};

}  // namespace tolv::binder
