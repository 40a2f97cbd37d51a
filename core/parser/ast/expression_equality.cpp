// Structural equality of expressions and literals.
#include <bit>
#include <cstdint>

#include "core/parser/ast/clause.h"
#include "core/parser/ast/expression.h"

namespace tolv::ast {

// Checks the alternative index first, so Integer(1) and Float(1.0) differ, and so the unchecked
// dereference of b's as<T>() below is valid: once a holds T, b holds it too.
bool operator==(const Literal& a, const Literal& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* fa = a.as<Literal::Float>()) {
    // With plain ==, a NaN literal would differ from its own copy, and 0.0 would equal -0.0
    // although their sign bits differ.
    return std::bit_cast<std::uint64_t>(fa->value) == std::bit_cast<std::uint64_t>(b.as<Literal::Float>()->value);
  }
  if (const auto* ba = a.as<Literal::Bool>()) return ba->value == b.as<Literal::Bool>()->value;
  if (const auto* ia = a.as<Literal::Integer>()) return ia->value == b.as<Literal::Integer>()->value;
  if (const auto* sa = a.as<Literal::String>()) return sa->value == b.as<Literal::String>()->value;
  return true;  // Null
}

namespace {

// Compares the pointed-to trees, not the boxes; the recursion into single children goes through
// here.
bool boxes_equal(const Box<Expression>& a, const Box<Expression>& b) { return *a == *b; }

bool optional_boxes_equal(const std::optional<Box<Expression>>& a, const std::optional<Box<Expression>>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence is known to match here, so an empty a means both are empty and equal; otherwise the
  // first * opens the optional and the second the Box.
  return !a || **a == **b;
}

// Visits a's alternative while other holds b's. Every std::get here relies on the index check in
// Expression's operator== having passed; with different kinds it would throw
// std::bad_variant_access.
struct SameKind {
  const Expression::Kind& other;

  bool operator()(const Expression::Constant& a) const {
    return a.literal == std::get<Expression::Constant>(other).literal;
  }
  bool operator()(const Expression::Variable& a) const { return a.name == std::get<Expression::Variable>(other).name; }
  bool operator()(const Expression::Parameter& a) const {
    return a.name == std::get<Expression::Parameter>(other).name;
  }
  bool operator()(const Expression::PropertyAccess& a) const {
    const auto& b = std::get<Expression::PropertyAccess>(other);
    return a.key == b.key && boxes_equal(a.object, b.object);
  }
  bool operator()(const Expression::FunctionCall& a) const {
    const auto& b = std::get<Expression::FunctionCall>(other);
    return a.name == b.name && a.args == b.args;
  }
  // Operands are compared by position, so a + b and b + a differ.
  bool operator()(const Expression::BinaryOp& a) const {
    const auto& b = std::get<Expression::BinaryOp>(other);
    return a.op == b.op && boxes_equal(a.left, b.left) && boxes_equal(a.right, b.right);
  }
  bool operator()(const Expression::UnaryOp& a) const {
    const auto& b = std::get<Expression::UnaryOp>(other);
    return a.op == b.op && boxes_equal(a.operand, b.operand);
  }
  bool operator()(const Expression::List& a) const { return a.items == std::get<Expression::List>(other).items; }
  // Entry order and duplicate keys count: {a: 1, b: 2} and {b: 2, a: 1} are unequal.
  bool operator()(const Expression::Map& a) const { return a.entries == std::get<Expression::Map>(other).entries; }
  // Prints both bodies in full before comparing, so this costs two string builds even when they
  // differ early.
  bool operator()(const Expression::ExistsSubquery& a) const {
    const auto& b = std::get<Expression::ExistsSubquery>(other);
    std::string ta;
    std::string tb;
    a.query->fmt_debug(ta);
    b.query->fmt_debug(tb);
    return ta == tb;
  }
  bool operator()(const Expression::Case& a) const {
    const CaseExpr& x = *a.expr;
    const CaseExpr& y = *std::get<Expression::Case>(other).expr;
    return optional_boxes_equal(x.subject, y.subject) && x.alternatives == y.alternatives &&
           optional_boxes_equal(x.else_expr, y.else_expr);
  }
  bool operator()(const Expression::Star&) const { return true; }
  bool operator()(const Expression::ListPredicate& a) const {
    const auto& b = std::get<Expression::ListPredicate>(other);
    return a.quantifier == b.quantifier && a.var_name == b.var_name && boxes_equal(a.list, b.list) &&
           boxes_equal(a.predicate, b.predicate);
  }
  // The variable's name counts, so x -> x and y -> y are unequal although they differ only in
  // naming.
  bool operator()(const Expression::Lambda& a) const {
    const auto& b = std::get<Expression::Lambda>(other);
    return a.var_name == b.var_name && boxes_equal(a.body, b.body);
  }
};

}  // namespace

bool operator==(const Expression& a, const Expression& b) {
  if (a.kind.index() != b.kind.index()) return false;
  return std::visit(SameKind{b.kind}, a.kind);
}

}  // namespace tolv::ast
