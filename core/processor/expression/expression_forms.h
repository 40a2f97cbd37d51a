// The two trees an expression reaches the evaluator as: the parser's tree
// as written and the bound tree binding builds (core/binder/bound_expr.h).
// The kinds whose algorithm is the same over both (calls, lambdas, IN,
// CASE, list predicates) are written once over a tree type `X` and read
// their operands through these accessors, so both trees give the same
// values and errors by construction.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor::forms {

using Parsed = ast::Expression;
using Bound = binder::BoundExpr;

inline bool is_lambda(const Parsed& e) { return e.is<Parsed::Lambda>(); }
inline bool is_lambda(const Bound& e) { return e.is<Bound::Lambda>(); }

// A lambda's variable and body (precondition: `is_lambda`).
inline const std::string& lambda_var(const Parsed& e) { return e.as<Parsed::Lambda>()->var_name; }
inline const std::string& lambda_var(const Bound& e) { return e.as<Bound::Lambda>()->var_name; }
inline const Parsed& lambda_body(const Parsed& e) { return *e.as<Parsed::Lambda>()->body; }
inline const Bound& lambda_body(const Bound& e) { return e.children[0]; }

// The name of a variable read; null for any other kind.
inline const std::string* variable_name(const Parsed& e) {
  const auto* v = e.as<Parsed::Variable>();
  return v != nullptr ? &v->name : nullptr;
}
inline const std::string* variable_name(const Bound& e) {
  const auto* v = e.as<Bound::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// The operands of a binary operator; none for any other kind.
inline std::optional<std::pair<const Parsed*, const Parsed*>> binary_operands(const Parsed& e) {
  const auto* op = e.as<Parsed::BinaryOp>();
  if (op == nullptr) return std::nullopt;
  return std::pair<const Parsed*, const Parsed*>{&*op->left, &*op->right};
}
inline std::optional<std::pair<const Bound*, const Bound*>> binary_operands(const Bound& e) {
  if (!e.is<Bound::BinaryOp>()) return std::nullopt;
  return std::pair<const Bound*, const Bound*>{&e.children[0], &e.children[1]};
}

// The items of a list literal; none for any other kind.
inline std::optional<std::span<const Parsed>> list_items(const Parsed& e) {
  const auto* l = e.as<Parsed::List>();
  if (l == nullptr) return std::nullopt;
  return std::span<const Parsed>(l->items);
}
inline std::optional<std::span<const Bound>> list_items(const Bound& e) {
  if (!e.is<Bound::List>()) return std::nullopt;
  return std::span<const Bound>(e.children);
}

// A literal, or a chain of unary minus signs over one.
inline bool is_constant_item(const Parsed& e) {
  const Parsed* cur = &e;
  while (const auto* op = cur->as<Parsed::UnaryOp>()) {
    if (op->op != ast::UnaryOperator::Negate) return false;
    cur = &*op->operand;
  }
  return cur->is<Parsed::Constant>();
}
inline bool is_constant_item(const Bound& e) {
  const Bound* cur = &e;
  while (const auto* op = cur->as<Bound::UnaryOp>()) {
    if (op->op != binder::UnaryOperator::Negate) return false;
    cur = &cur->children[0];
  }
  return cur->is<Bound::Constant>();
}

inline bool is_literal(const Parsed& e) { return e.is<Parsed::Constant>(); }
inline bool is_literal(const Bound& e) { return e.is<Bound::Constant>(); }

// A property access's object and key; none for any other kind.
inline std::optional<std::pair<const Parsed*, const std::string*>> property_parts(const Parsed& e) {
  const auto* access = e.as<Parsed::PropertyAccess>();
  if (access == nullptr) return std::nullopt;
  return std::pair<const Parsed*, const std::string*>{&*access->object, &access->key};
}
inline std::optional<std::pair<const Bound*, const std::string*>> property_parts(const Bound& e) {
  const auto* ref = e.as<Bound::PropertyRef>();
  if (ref == nullptr) return std::nullopt;
  return std::pair<const Bound*, const std::string*>{&e.children[0], &ref->key};
}

// "v.k" for a property `k` of a variable `v`; none for any other kind.
inline std::optional<std::string> variable_property_field(const Parsed& e) {
  const auto* access = e.as<Parsed::PropertyAccess>();
  if (access == nullptr) return std::nullopt;
  const auto* base = access->object->as<Parsed::Variable>();
  if (base == nullptr) return std::nullopt;
  return base->name + "." + access->key;
}
inline std::optional<std::string> variable_property_field(const Bound& e) {
  const auto* ref = e.as<Bound::PropertyRef>();
  if (ref == nullptr) return std::nullopt;
  const auto* base = e.children[0].as<Bound::ColumnRef>();
  if (base == nullptr) return std::nullopt;
  return base->name + "." + ref->key;
}

// A CASE's parts: the subject if any, (WHEN, THEN) per alternative, the
// ELSE if any.
template <typename X>
struct CaseParts {
  const X* subject = nullptr;
  std::vector<std::pair<const X*, const X*>> alternatives;
  const X* otherwise = nullptr;
};

inline CaseParts<Parsed> case_parts(const ast::CaseExpr& c) {
  CaseParts<Parsed> out;
  if (c.subject) out.subject = &**c.subject;
  out.alternatives.reserve(c.alternatives.size());
  for (const ast::CaseAlternative& alt : c.alternatives) out.alternatives.emplace_back(&alt.when, &alt.then);
  if (c.else_expr) out.otherwise = &**c.else_expr;
  return out;
}
// Precondition: `e` is a Case node (children: [subject], WHEN, THEN ..., [ELSE]).
inline CaseParts<Bound> case_parts(const Bound& e) {
  const auto& c = *e.as<Bound::Case>();
  CaseParts<Bound> out;
  size_t i = 0;
  const size_t end = e.children.size() - (c.has_else ? 1 : 0);
  if (c.has_subject) out.subject = &e.children[i++];
  out.alternatives.reserve((end - i) / 2);
  for (; i + 1 < end; i += 2) out.alternatives.emplace_back(&e.children[i], &e.children[i + 1]);
  if (c.has_else) out.otherwise = &e.children.back();
  return out;
}

}  // namespace tolv::processor::forms
