#include "core/binder/aggregate_names.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tolv::binder {

const std::vector<std::string_view>& aggregate_function_names() {
  static const std::vector<std::string_view> names = {
      "COUNT", "COUNT_IF", "SUM",        "AVG",          "MIN",           "MAX",            "COLLECT",
      "STDDEV", "VARIANCE", "STRING_AGG", "GROUP_CONCAT", "PERCENTILE_DISC", "PERCENTILE_CONT"};
  return names;
}

bool is_aggregate_name(std::string_view name) {
  // The names of aggregate_function_names(), by length: one upper-cased
  // copy of `name` and at most two comparisons, with no walk of the list
  // (every call of every bound expression asks).
  if (name.size() < 3 || name.size() > 15) return false;
  char upper[16];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view u(upper, name.size());
  switch (name.size()) {
    case 3: return u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX";
    case 5: return u == "COUNT";
    case 6: return u == "STDDEV";
    case 7: return u == "COLLECT";
    case 8: return u == "COUNT_IF" || u == "VARIANCE";
    case 10: return u == "STRING_AGG";
    case 12: return u == "GROUP_CONCAT";
    case 15: return u == "PERCENTILE_DISC" || u == "PERCENTILE_CONT";
    default: return false;
  }
}

bool contains_aggregate(const ast::Expression& e) {
  if (const auto* f = e.as<ast::Expression::FunctionCall>()) {
    if (is_aggregate_name(f->name)) return true;
    return std::any_of(f->args.begin(), f->args.end(), [](const ast::Expression& a) { return contains_aggregate(a); });
  }
  if (const auto* p = e.as<ast::Expression::PropertyAccess>()) return contains_aggregate(*p->object);
  if (const auto* u = e.as<ast::Expression::UnaryOp>()) return contains_aggregate(*u->operand);
  if (const auto* b = e.as<ast::Expression::BinaryOp>()) return contains_aggregate(*b->left) || contains_aggregate(*b->right);
  if (const auto* lp = e.as<ast::Expression::ListPredicate>()) {
    return contains_aggregate(*lp->list) || contains_aggregate(*lp->predicate);
  }
  if (const auto* l = e.as<ast::Expression::List>()) {
    return std::any_of(l->items.begin(), l->items.end(), [](const ast::Expression& i) { return contains_aggregate(i); });
  }
  if (const auto* m = e.as<ast::Expression::Map>()) {
    return std::any_of(m->entries.begin(), m->entries.end(), [](const auto& kv) { return contains_aggregate(kv.second); });
  }
  if (const auto* c = e.as<ast::Expression::Case>()) {
    const ast::CaseExpr& ce = *c->expr;
    if (ce.subject && contains_aggregate(**ce.subject)) return true;
    for (const auto& alt : ce.alternatives) {
      if (contains_aggregate(alt.when) || contains_aggregate(alt.then)) return true;
    }
    return ce.else_expr && contains_aggregate(**ce.else_expr);
  }
  return false;
}

bool contains_aggregate(const BoundExpr& e) {
  const auto* f = e.as<BoundExpr::FunctionCall>();
  if (f != nullptr && is_aggregate_name(f->name)) return true;
  if (e.is<BoundExpr::Lambda>() || e.is<BoundExpr::Exists>()) return false;
  return std::any_of(e.children.begin(), e.children.end(), [](const BoundExpr& c) { return contains_aggregate(c); });
}

}  // namespace tolv::binder
