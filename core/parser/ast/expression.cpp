#include "core/parser/ast/expression.h"

#include <array>

#include "core/common/text/debug_text.h"
#include "core/parser/ast/clause.h"

namespace tolv::ast {

std::string_view operator_name(BinaryOperator op) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "Add", "Subtract", "Multiply", "Divide", "Modulo",
      "Equal", "NotEqual", "LessThan", "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual",
      "And", "Or", "Xor", "Concat", "In", "NotIn", "StartsWith", "EndsWith", "Contains", "Like"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view operator_name(UnaryOperator op) {
  static constexpr std::array<std::string_view, 4> kNames = {"Not", "Negate", "IsNull", "IsNotNull"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view quantifier_name(Quantifier q) {
  static constexpr std::array<std::string_view, 4> kNames = {"Any", "All", "None", "Single"};
  return kNames[static_cast<std::size_t>(q)];
}

Expression::ExistsSubquery::ExistsSubquery(Query q) : query(std::move(q)) {}
Expression::ExistsSubquery::ExistsSubquery(const ExistsSubquery&) = default;
Expression::ExistsSubquery::ExistsSubquery(ExistsSubquery&&) noexcept = default;
Expression::ExistsSubquery& Expression::ExistsSubquery::operator=(const ExistsSubquery&) = default;
Expression::ExistsSubquery& Expression::ExistsSubquery::operator=(ExistsSubquery&&) noexcept = default;
Expression::ExistsSubquery::~ExistsSubquery() = default;

Expression::Expression(const Expression&) = default;
// The source is left a Star: the builders and the binder move trees level by
// level, and a leaf shell is the cheapest to destroy (no level check).
Expression::Expression(Expression&& other) noexcept : kind(std::move(other.kind)) { other.kind.emplace<Star>(); }
// Both assignments keep the old tree alive until the new value is in place,
// so assigning a part of this very tree (e = child of e) is safe; the old
// tree then goes through the non-recursive teardown.
Expression& Expression::operator=(const Expression& other) {
  if (this != &other) {
    Expression copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Expression& Expression::operator=(Expression&& other) noexcept {
  if (this != &other) {
    Expression old(std::move(*this));
    kind = std::move(other.kind);
  }
  return *this;
}

namespace {

void take_box(Box<Expression>& box, std::vector<Expression>& out) {
  if (box.has_value()) {
    out.push_back(std::move(*box));
    box.release();
  }
}

void take_list(std::vector<Expression>& list, std::vector<Expression>& out) {
  for (Expression& e : list) out.push_back(std::move(e));
  list.clear();
}

// Moves the direct child expressions of `e` onto `out`, leaving `e` a leaf.
// Returns false (and moves nothing) when `e` has no children.
bool take_children(Expression& e, std::vector<Expression>& out) {
  const std::size_t before = out.size();
  struct Taker {
    std::vector<Expression>& out;
    void operator()(Expression::Constant&) const {}
    void operator()(Expression::Variable&) const {}
    void operator()(Expression::Parameter&) const {}
    void operator()(Expression::Star&) const {}
    void operator()(Expression::PropertyAccess& n) const { take_box(n.object, out); }
    void operator()(Expression::FunctionCall& n) const { take_list(n.args, out); }
    void operator()(Expression::BinaryOp& n) const {
      take_box(n.left, out);
      take_box(n.right, out);
    }
    void operator()(Expression::UnaryOp& n) const { take_box(n.operand, out); }
    void operator()(Expression::List& n) const { take_list(n.items, out); }
    void operator()(Expression::Map& n) const {
      for (auto& entry : n.entries) out.push_back(std::move(entry.second));
      n.entries.clear();
    }
    void operator()(Expression::ExistsSubquery& n) const {
      if (!n.query.has_value()) return;
      for (Clause& clause : n.query->clauses) take_clause_expressions(clause, out);
    }
    void operator()(Expression::Case& n) const {
      if (!n.expr.has_value()) return;
      CaseExpr& c = *n.expr;
      if (c.subject) take_box(*c.subject, out);
      for (CaseAlternative& alt : c.alternatives) {
        out.push_back(std::move(alt.when));
        out.push_back(std::move(alt.then));
      }
      c.alternatives.clear();
      if (c.else_expr) take_box(*c.else_expr, out);
    }
    void operator()(Expression::ListPredicate& n) const {
      take_box(n.list, out);
      take_box(n.predicate, out);
    }
    void operator()(Expression::Lambda& n) const { take_box(n.body, out); }
  };
  std::visit(Taker{out}, e.kind);
  return out.size() != before;
}

bool is_leaf(const Expression& e) {
  return e.is<Expression::Constant>() || e.is<Expression::Variable>() || e.is<Expression::Parameter>() ||
         e.is<Expression::Star>();
}

// A subtree at most this many levels deep is destroyed by its members'
// own destructors: recursion that shallow is safe, and it spares the work
// list's allocations for the small expressions most statements hold.
constexpr int kDirectTeardownLevels = 8;

// Whether every path below `e` passes at most `levels` nodes that are not
// leaves. EXISTS and CASE count as too deep (their parts are torn down
// through the work list).
bool within_levels(const Expression& e, int levels);

struct LevelChecker {
  int below;  // the levels left to the children
  bool box(const Box<Expression>& b) const { return !b.has_value() || within_levels(*b, below); }
  bool all(const std::vector<Expression>& list) const {
    for (const Expression& item : list) {
      if (!within_levels(item, below)) return false;
    }
    return true;
  }
  bool operator()(const Expression::Constant&) const { return true; }
  bool operator()(const Expression::Variable&) const { return true; }
  bool operator()(const Expression::Parameter&) const { return true; }
  bool operator()(const Expression::Star&) const { return true; }
  bool operator()(const Expression::PropertyAccess& n) const { return box(n.object); }
  bool operator()(const Expression::FunctionCall& n) const { return all(n.args); }
  bool operator()(const Expression::BinaryOp& n) const { return box(n.left) && box(n.right); }
  bool operator()(const Expression::UnaryOp& n) const { return box(n.operand); }
  bool operator()(const Expression::List& n) const { return all(n.items); }
  bool operator()(const Expression::Map& n) const {
    for (const auto& entry : n.entries) {
      if (!within_levels(entry.second, below)) return false;
    }
    return true;
  }
  bool operator()(const Expression::ExistsSubquery&) const { return false; }
  bool operator()(const Expression::Case&) const { return false; }
  bool operator()(const Expression::ListPredicate& n) const { return box(n.list) && box(n.predicate); }
  bool operator()(const Expression::Lambda& n) const { return box(n.body); }
};

bool within_levels(const Expression& e, int levels) {
  if (is_leaf(e)) return true;
  if (levels == 0) return false;
  return std::visit(LevelChecker{levels - 1}, e.kind);
}

// Set while a subtree that passed the level check is torn down directly:
// the nodes below it are shallower still, so they skip the check (walking
// it again at every node cost a tree's size times its depth).
thread_local bool tearing_down_directly = false;

}  // namespace

Expression::~Expression() {
  // Leaves (moved-from shells among them) and nodes over leaves only first:
  // they are most nodes, their members' destructors stop at once, and the
  // flag is a thread-local whose every reach from this shared module is a
  // call.
  if (is_leaf(*this) || within_levels(*this, 1)) return;
  bool& direct = tearing_down_directly;
  if (direct) return;
  if (within_levels(*this, kDirectTeardownLevels)) {
    // The children go here, under the flag, rather than after this body.
    direct = true;
    kind.emplace<Star>();
    direct = false;
    return;
  }
  // Unlink the subtree onto a work list so that no destructor below this one
  // finds a child to recurse into.
  std::vector<Expression> pending;
  if (!take_children(*this, pending)) return;
  while (!pending.empty()) {
    Expression e = std::move(pending.back());
    pending.pop_back();
    take_children(e, pending);
  }
}

void CaseAlternative::fmt_debug(std::string& out) const {
  DebugStruct(out, "CaseAlternative").field("when", when).field("then", then).finish();
}

void CaseExpr::fmt_debug(std::string& out) const {
  DebugStruct(out, "CaseExpr")
      .field("subject", subject)
      .field("alternatives", alternatives)
      .field("else_expr", else_expr)
      .finish();
}

void Expression::fmt_debug(std::string& out) const {
  struct Writer {
    std::string& out;
    void operator()(const Constant& n) const { DebugTuple(out, "Constant").field(n.literal).finish(); }
    void operator()(const Variable& n) const { DebugTuple(out, "Variable").field(n.name).finish(); }
    void operator()(const Parameter& n) const { DebugTuple(out, "Parameter").field(n.name).finish(); }
    void operator()(const PropertyAccess& n) const {
      DebugTuple(out, "PropertyAccess").field(n.object).field(n.key).finish();
    }
    void operator()(const FunctionCall& n) const {
      DebugTuple(out, "FunctionCall").field(n.name).field(n.args).finish();
    }
    void operator()(const BinaryOp& n) const {
      DebugTuple(out, "BinaryOp").field(DebugName{operator_name(n.op)}).field(n.left).field(n.right).finish();
    }
    void operator()(const UnaryOp& n) const {
      DebugTuple(out, "UnaryOp").field(DebugName{operator_name(n.op)}).field(n.operand).finish();
    }
    void operator()(const List& n) const { DebugTuple(out, "List").field(n.items).finish(); }
    void operator()(const Map& n) const { DebugTuple(out, "Map").field(n.entries).finish(); }
    void operator()(const ExistsSubquery& n) const { DebugTuple(out, "ExistsSubquery").field(n.query).finish(); }
    void operator()(const Case& n) const { DebugTuple(out, "Case").field(n.expr).finish(); }
    void operator()(const Star&) const { out += "Star"; }
    void operator()(const ListPredicate& n) const {
      DebugStruct(out, "ListPredicate")
          .field("quantifier", DebugName{quantifier_name(n.quantifier)})
          .field("list", n.list)
          .field("var_name", n.var_name)
          .field("predicate", n.predicate)
          .finish();
    }
    void operator()(const Lambda& n) const {
      DebugStruct(out, "Lambda").field("var_name", n.var_name).field("body", n.body).finish();
    }
  };
  std::visit(Writer{out}, kind);
}

std::string Expression::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

Expression make_binary(BinaryOperator op, Expression left, Expression right) {
  return Expression::BinaryOp{op, Box<Expression>(std::move(left)), Box<Expression>(std::move(right))};
}

Expression make_unary(UnaryOperator op, Expression operand) {
  return Expression::UnaryOp{op, Box<Expression>(std::move(operand))};
}

Expression make_constant(Literal::Kind literal) { return Expression::Constant{Literal{std::move(literal)}}; }

}  // namespace tolv::ast
