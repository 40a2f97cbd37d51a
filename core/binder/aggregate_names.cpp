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
  // The names are upper case; ASCII letters of `name` compare as upper case.
  const auto upper_equals = [name](std::string_view upper) {
    if (upper.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != upper[i]) return false;
    }
    return true;
  };
  const auto& names = aggregate_function_names();
  // Most calls name a scalar function, and most of those begin with a
  // letter no aggregate name begins with: the list is not walked for them.
  static const std::uint32_t initials = [&names] {
    std::uint32_t mask = 0;
    for (std::string_view n : names) mask |= std::uint32_t{1} << (n[0] - 'A');
    return mask;
  }();
  if (name.empty()) return false;
  const char first = static_cast<char>(name[0] | 0x20);
  if (first < 'a' || first > 'z' || (initials >> (first - 'a') & 1u) == 0) return false;
  return std::any_of(names.begin(), names.end(), upper_equals);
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

}  // namespace tolv::binder
