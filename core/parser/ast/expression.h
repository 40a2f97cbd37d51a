// The expression half of the syntax tree: every value-producing piece of a
// statement as the builders cut it from the text.  Names are kept as written
// (no case folding, no resolution); there are no types and no positions.
//
// Records are plain values: copying copies the whole subtree, and every
// record exclusively owns its children (no sharing, no cycles, no parent
// links).  A single child sits in a Box; lists hold their elements directly.
// Destroying an Expression recurses at most a few levels, however deep the
// tree: a small subtree goes with its members, a deeper one has its
// children unlinked onto a work list first.  Trees made by the parser are at most
// kMaxSyntaxTreeDepth levels deep, so copying and printing them (which do
// recurse) stay within the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/operator_kinds.h"
#include "core/parser/ast/box.h"
#include "core/parser/ast/literal.h"

namespace tolv::ast {

// The deepest syntax tree the parser builds; deeper statements fail with
// "expression nested too deeply (more than 1000 levels)".
inline constexpr std::uint32_t kMaxSyntaxTreeDepth = 1000;

// The function a subscript `l[k]` calls (registered among the list
// functions); no statement can name it, since it is no identifier.
inline constexpr std::string_view kSubscriptFunction = "[]";

// The operator vocabulary every layer shares (operator_kinds.h).
using tolv::BinaryOperator;
using tolv::Quantifier;
using tolv::UnaryOperator;
using tolv::scalar_function_name;

// Variant names, as the debug text shows them.
std::string_view operator_name(BinaryOperator op);
std::string_view operator_name(UnaryOperator op);
std::string_view quantifier_name(Quantifier q);

struct Query;  // clause.h: the body of an EXISTS subquery
struct CaseAlternative;

struct CaseExpr;

class Expression {
 public:
  struct Constant {
    Literal literal;
  };
  struct Variable {
    std::string name;
  };
  // The name without its leading "$".
  struct Parameter {
    std::string name;
  };
  struct PropertyAccess {
    Box<Expression> object;
    std::string key;
  };
  // Also the form of a list index `l[k]`: a call of kSubscriptFunction
  // with the list and the zero-based index.
  struct FunctionCall {
    std::string name;
    std::vector<Expression> args;
  };
  struct BinaryOp {
    BinaryOperator op;
    Box<Expression> left;
    Box<Expression> right;
  };
  struct UnaryOp {
    UnaryOperator op;
    Box<Expression> operand;
  };
  struct List {
    std::vector<Expression> items;
  };
  // Entries in written order; keys as written and not made unique.
  struct Map {
    std::vector<std::pair<std::string, Expression>> entries;
  };
  // Holds a Query (clause.h); its special members live in expression.cpp,
  // where Query is complete.
  struct ExistsSubquery {
    explicit ExistsSubquery(Query query);
    ExistsSubquery(const ExistsSubquery&);
    ExistsSubquery(ExistsSubquery&&) noexcept;
    ExistsSubquery& operator=(const ExistsSubquery&);
    ExistsSubquery& operator=(ExistsSubquery&&) noexcept;
    ~ExistsSubquery();
    Box<Query> query;
  };
  struct Case {
    Box<CaseExpr> expr;
  };
  struct Star {};
  struct ListPredicate {
    Quantifier quantifier;
    Box<Expression> list;
    std::string var_name;
    Box<Expression> predicate;
  };
  struct Lambda {
    std::string var_name;
    Box<Expression> body;
  };

  // Alternative index = the variant's tag (Constant 0 ... Lambda 13).
  using Kind = std::variant<Constant, Variable, Parameter, PropertyAccess, FunctionCall, BinaryOp, UnaryOp,
                            List, Map, ExistsSubquery, Case, Star, ListPredicate, Lambda>;

  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Expression> && std::is_constructible_v<Kind, T &&>)
  Expression(T&& node) : kind(std::forward<T>(node)) {}  // NOLINT: implicit by design
  Expression(const Expression&);
  Expression(Expression&&) noexcept;
  Expression& operator=(const Expression&);
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }

  // One-line debug text, e.g. BinaryOp(Add, Variable("a"), Constant(Integer(1))).
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;

  // Structural equality: same kinds, operators, names and texts, equal
  // literals; Float literals compare by bit pattern (a NaN literal equals
  // itself, -0.0 differs from 0.0), like Value's equality. An EXISTS
  // subquery compares by its debug text, which is structural for clauses.
  // Recurses like copying (trees are depth-bounded by the parser).
  friend bool operator==(const Expression& a, const Expression& b);

  Kind kind;
};

struct CaseAlternative {
  Expression when;
  Expression then;
  void fmt_debug(std::string& out) const;
  friend bool operator==(const CaseAlternative&, const CaseAlternative&) = default;
};

struct CaseExpr {
  std::optional<Box<Expression>> subject;     // the simple form's subject
  std::vector<CaseAlternative> alternatives;  // never empty when built
  std::optional<Box<Expression>> else_expr;
  void fmt_debug(std::string& out) const;
};

// Shorthands for building trees in code.
Expression make_binary(BinaryOperator op, Expression left, Expression right);
Expression make_unary(UnaryOperator op, Expression operand);
Expression make_constant(Literal::Kind literal);

}  // namespace tolv::ast
