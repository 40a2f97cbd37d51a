#include "core/planner/early_filters.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/planner/join_tree.h"

namespace tolv::planner {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Functions whose result or effect differs from one call to the next.
bool is_volatile_function(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kVolatile{"rand", "gen_random_uuid", "nextval", "currval",
                                                             "error"};
  return std::ranges::any_of(kVolatile, [name](std::string_view v) { return equals_ignoring_case(name, v); });
}

// Walks the expression; `scan_only` also refuses the kinds a node scan
// cannot read its columns from.
bool acceptable(const Expression& e, bool scan_only) {
  return std::visit(
      [scan_only](const auto& node) -> bool {
        using T = std::remove_cvref_t<decltype(node)>;
        const auto all = [scan_only](const auto& items) {
          return std::ranges::all_of(items, [scan_only](const Expression& i) { return acceptable(i, scan_only); });
        };
        if constexpr (std::is_same_v<T, Expression::Constant> || std::is_same_v<T, Expression::Variable> ||
                      std::is_same_v<T, Expression::Parameter>) {
          return true;
        } else if constexpr (std::is_same_v<T, Expression::PropertyAccess>) {
          return acceptable(*node.object, scan_only);
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          return !is_volatile_function(node.name) && all(node.args);
        } else if constexpr (std::is_same_v<T, Expression::BinaryOp>) {
          return acceptable(*node.left, scan_only) && acceptable(*node.right, scan_only);
        } else if constexpr (std::is_same_v<T, Expression::UnaryOp>) {
          return acceptable(*node.operand, scan_only);
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          return all(node.items);
        } else if constexpr (std::is_same_v<T, Expression::ExistsSubquery> || std::is_same_v<T, Expression::Star>) {
          return false;
        } else if constexpr (std::is_same_v<T, Expression::Map>) {
          if (scan_only) return false;
          return std::ranges::all_of(node.entries, [](const auto& entry) { return acceptable(entry.second, false); });
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          if (scan_only) return false;
          const ast::CaseExpr& c = *node.expr;
          if (c.subject && !acceptable(**c.subject, false)) return false;
          for (const auto& alt : c.alternatives) {
            if (!acceptable(alt.when, false) || !acceptable(alt.then, false)) return false;
          }
          return !c.else_expr || acceptable(**c.else_expr, false);
        } else if constexpr (std::is_same_v<T, Expression::ListPredicate>) {
          return !scan_only && acceptable(*node.list, false) && acceptable(*node.predicate, false);
        } else if constexpr (std::is_same_v<T, Expression::Lambda>) {
          return !scan_only && acceptable(*node.body, false);
        } else {
          return false;
        }
      },
      e.kind);
}

}  // namespace

bool can_evaluate_again(const Expression& conjunct) { return acceptable(conjunct, false); }

bool can_evaluate_in_scan(const Expression& conjunct) { return acceptable(conjunct, true); }

void push_down_before_expansions(QueryPlanState& state) {
  if (!state.segment_open || !state.pending_where || state.expansions.empty()) return;
  const Expression& where = state.pending_where->expression;
  if (state.pattern_parts.size() == 1) push_down_scan_predicates(state.pattern_parts, where);
  for (ExpansionStep& step : state.expansions) {
    if (step.join_key && step.op.is<LogicalScanNode>()) {
      LogicalPlan one;
      one.push_back(std::move(step.op));
      push_down_scan_predicates(one, where);
      step.op = std::move(one.front());
    }
  }
  if (state.rows.empty() || state.segment_start_variables.empty()) return;
  std::vector<Expression> early;
  for (Expression& c : split_conjuncts(where)) {
    const auto vars = expression_variables(c);
    const bool old_only = !vars.empty() && std::ranges::all_of(vars, [&](const std::string& v) {
      return state.segment_start_variables.contains(v);
    });
    if (old_only && can_evaluate_again(c)) early.push_back(std::move(c));
  }
  if (auto filter = and_all(std::move(early))) state.rows.push_back(LogicalFilter{std::move(*filter), {}, 0});
}

}  // namespace tolv::planner
