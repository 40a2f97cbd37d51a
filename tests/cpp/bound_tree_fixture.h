// Bound trees of hand-built parser trees, for tests that build plan records
// without binding a statement: a variable becomes a reference to a plain
// value, a property is looked up by key, a call carries the built-in
// registry's entry (an aggregate's under its upper-cased name) and an
// operator the built-in that computes it, as binding gives them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/binder/bound_expression.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/registry/function_registry.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/literal_value.h"
#include "core/planner/plan_records.h"

namespace tolv::testing {

namespace bound_tree_detail {

inline std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The built-in scalar entry of `name`, kept for the process (bound
// operators point at their entries).
inline const ScalarFunction* builtin_scalar(std::string_view name) {
  static std::map<std::string, ScalarFunction, std::less<>> entries;
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  if (const auto it = entries.find(name); it != entries.end()) return &it->second;
  const FunctionRegistryHandle& builtins = builtin_function_registry();
  std::lock_guard lock(builtins->mutex);
  const ScalarFunction* entry = builtins->registry.get_scalar(name);
  if (entry == nullptr) return nullptr;
  return &entries.emplace(std::string(name), *entry).first->second;
}

inline binder::BoundExpr convert(const ast::Expression& e) {
  using B = binder::BoundExpr;
  using E = ast::Expression;
  B out;
  const auto add = [&out](const E& child) { out.children.push_back(convert(child)); };
  if (const auto* c = e.as<E::Constant>()) {
    out.kind = B::Constant{ast::literal_value(c->literal)};
    out.constant = true;
  } else if (const auto* v = e.as<E::Variable>()) {
    out.kind = B::ColumnRef{v->name};
  } else if (const auto* p = e.as<E::Parameter>()) {
    out.kind = B::Parameter{p->name, 0};
  } else if (const auto* p = e.as<E::PropertyAccess>()) {
    add(*p->object);
    out.kind = B::PropertyRef{p->key};
  } else if (const auto* f = e.as<E::FunctionCall>()) {
    for (const E& a : f->args) add(a);
    B::FunctionCall call{f->name, {}};
    const FunctionRegistryHandle& builtins = builtin_function_registry();
    std::lock_guard lock(builtins->mutex);
    const auto& aggregates = builtins->registry.aggregate_functions();
    if (const auto it = aggregates.find(function_key(upper(f->name))); it != aggregates.end()) {
      call.entry = it->second;
    } else if (const ScalarFunction* entry = builtins->registry.get_scalar(f->name)) {
      call.entry = *entry;
    }
    out.kind = std::move(call);
  } else if (const auto* b = e.as<E::BinaryOp>()) {
    add(*b->left);
    add(*b->right);
    const std::string_view name = ast::scalar_function_name(b->op);
    out.kind = B::BinaryOp{b->op, name.empty() ? nullptr : builtin_scalar(name)};
  } else if (const auto* u = e.as<E::UnaryOp>()) {
    add(*u->operand);
    static const ScalarFunction negate =
        ScalarFunction::builtin(FunctionCategory::Arithmetic, static_cast<std::uint8_t>(ArithmeticFunction::Negate));
    out.kind = B::UnaryOp{u->op, u->op == ast::UnaryOperator::Not ? builtin_scalar("NOT") : &negate};
  } else if (const auto* l = e.as<E::List>()) {
    for (const E& i : l->items) add(i);
    out.kind = B::List{};
  } else if (const auto* m = e.as<E::Map>()) {
    B::Map map;
    for (const auto& [key, value] : m->entries) {
      map.keys.push_back(key);
      add(value);
    }
    out.kind = std::move(map);
  } else if (const auto* x = e.as<E::ExistsSubquery>()) {
    std::string text;
    x->query->fmt_debug(text);
    out.kind = B::Exists{std::make_shared<const binder::ExistsSubquery>(std::move(text), x->query->shape)};
  } else if (const auto* c = e.as<E::Case>()) {
    if (c->expr->subject) add(**c->expr->subject);
    for (const auto& alt : c->expr->alternatives) {
      add(alt.when);
      add(alt.then);
    }
    if (c->expr->else_expr) add(**c->expr->else_expr);
    out.kind = B::Case{c->expr->subject.has_value(), c->expr->else_expr.has_value()};
  } else if (e.is<E::Star>()) {
    out.kind = B::Star{};
  } else if (const auto* lp = e.as<E::ListPredicate>()) {
    add(*lp->list);
    add(*lp->predicate);
    out.kind = B::ListPredicate{lp->quantifier, lp->var_name};
  } else if (const auto* la = e.as<E::Lambda>()) {
    add(*la->body);
    out.kind = B::Lambda{la->var_name};
  }
  return out;
}

}  // namespace bound_tree_detail

inline binder::BoundExprHandle bound_tree(const ast::Expression& e) {
  return std::make_shared<const binder::BoundExpr>(bound_tree_detail::convert(e));
}

// A projection item with its bound tree, as binding makes it.
inline planner::ProjectionItem bound_item(const ast::Expression& e, std::optional<std::string> alias = std::nullopt) {
  return planner::ProjectionItem{LogicalType::Any, false, std::move(alias), std::nullopt, bound_tree(e)};
}

inline std::vector<binder::BoundExprHandle> bound_trees(const std::vector<ast::Expression>& es) {
  std::vector<binder::BoundExprHandle> out;
  for (const ast::Expression& e : es) out.push_back(bound_tree(e));
  return out;
}

// A sort key of an OrderBy or TopK record.
inline planner::SortKey sort_key(const ast::Expression& e, bool ascending) { return {bound_tree(e), ascending}; }

// The call `name(args)` of an Aggregate record.
inline planner::AggregateCall aggregate_call(const std::string& name, std::vector<ast::Expression> args) {
  const std::string upper = bound_tree_detail::upper(name);
  return planner::AggregateCall{upper, bound_tree(ast::Expression::FunctionCall{upper, std::move(args)})};
}

// A property of a CREATE or MERGE record: the key and its value's bound tree.
inline binder::BoundProperty bound_property(std::string key, const ast::Expression& value) {
  return binder::BoundProperty{std::move(key), bound_tree(value)};
}

}  // namespace tolv::testing
