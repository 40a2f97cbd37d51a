#include "core/optimizer/aggregate_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/binder/scope.h"
#include "core/optimizer/plan_kinds.h"
#include "core/optimizer/push_down_rules.h"
#include "core/planner/projection_planner.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const Expression::FunctionCall* aggregate_call(const Expression& e) {
  const auto* f = e.as<Expression::FunctionCall>();
  return f != nullptr && is_aggregate_name(f->name) ? f : nullptr;
}

// Lower-cased "id" or "_id".
bool is_identity_key(const std::string& key) {
  std::string lower = key;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "_id" || lower == "id";
}

// Every expression a following operator evaluates; false when an operator
// may read columns in ways not listed here.
bool following_expressions(std::span<const LogicalOperator> after, std::vector<const Expression*>& out) {
  for (const LogicalOperator& op : after) {
    if (const auto* p = op.as<LogicalProjection>()) {
      for (const auto& i : p->expressions) out.push_back(&i.expression);
    } else if (const auto* f = op.as<LogicalFilter>()) {
      out.push_back(&f->expression);
    } else if (const auto* o = op.as<LogicalOrderBy>()) {
      for (const auto& k : o->sort_keys) out.push_back(&k.first);
    } else if (const auto* t = op.as<LogicalTopK>()) {
      for (const auto& k : t->sort_keys) out.push_back(&k.first);
    } else if (const auto* a = op.as<LogicalAggregate>()) {
      for (const auto& g : a->group_by) out.push_back(&g);
      for (const auto& c : a->aggregates) {
        for (const auto& arg : c.second) out.push_back(&arg);
      }
    } else if (!op.is<LogicalLimit>() && !op.is<LogicalSkip>()) {
      return false;
    }
  }
  return true;
}

bool reads_key(const Expression& e, const std::string& var, const std::string& key) {
  if (const auto* p = e.as<Expression::PropertyAccess>()) {
    const auto* v = p->object->as<Expression::Variable>();
    if (v != nullptr && v->name == var && p->key == key) return true;
  }
  if (const auto* v = e.as<Expression::Variable>()) {
    return v->name == var || v->name == fmt::format("{}.{}", var, key);
  }
  std::set<std::string> names;
  collect_referenced_names(e, names);
  // A deeper expression: read when it names the variable at all.
  return names.contains(var) || names.contains(fmt::format("{}.{}", var, key));
}

void prune_keys(LogicalAggregate& agg, std::span<const LogicalOperator> after) {
  if (agg.aggregates.empty() || agg.group_by.size() < 2) return;
  std::vector<const Expression*> readers;
  if (!following_expressions(after, readers)) return;
  std::map<std::string, std::string> identity;  // variable -> identity key present among the group keys
  for (const Expression& g : agg.group_by) {
    const auto* p = g.as<Expression::PropertyAccess>();
    if (p == nullptr) continue;
    const auto* v = p->object->as<Expression::Variable>();
    if (v != nullptr && is_identity_key(p->key) && !identity.contains(v->name)) identity[v->name] = p->key;
  }
  if (identity.empty()) return;
  std::vector<Expression> kept;
  for (Expression& g : agg.group_by) {
    bool drop = false;
    if (const auto* p = g.as<Expression::PropertyAccess>()) {
      const auto* v = p->object->as<Expression::Variable>();
      if (v != nullptr) {
        auto it = identity.find(v->name);
        drop = it != identity.end() && it->second != p->key &&
               std::none_of(readers.begin(), readers.end(),
                            [&](const Expression* r) { return reads_key(*r, v->name, p->key); });
      }
    }
    if (!drop) kept.push_back(std::move(g));
  }
  agg.group_by = std::move(kept);
}

// Appends a call unless an equal one is listed: equal calls share one
// output column.
void add_call(std::vector<AggregateCall>& calls, std::string name, const std::vector<Expression>& args) {
  const bool listed = std::any_of(calls.begin(), calls.end(), [&](const AggregateCall& c) {
    return c.first == name && c.second == args;
  });
  if (!listed) calls.emplace_back(std::move(name), args);
}

}  // namespace

std::string aggregate_output_name(std::string_view name, const std::vector<Expression>& args) {
  if (name == "COUNT" && std::any_of(args.begin(), args.end(), [](const Expression& a) { return a.is<Expression::Star>(); })) {
    return "COUNT(*)";
  }
  if (args.size() == 1) {
    const Expression& a = args[0];
    if (const auto* v = a.as<Expression::Variable>()) return fmt::format("{}({})", name, v->name);
    if (const auto* p = a.as<Expression::PropertyAccess>()) {
      if (const auto* v = p->object->as<Expression::Variable>()) return fmt::format("{}({}.{})", name, v->name, p->key);
    }
    if (a.is<Expression::Star>()) return fmt::format("{}(*)", name);
  }
  // Any other argument list is spelled out by its debug text: the name alone
  // (or the bare key of a property) would give SUM(a.age + 1) and
  // SUM(a.age * 2) one column, and the projection would read the first for
  // both. Equal calls still share their name.
  std::string out(name);
  out.push_back('(');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(args[i].debug_string());
  }
  out.push_back(')');
  return out;
}

std::string group_key_name(const Expression& key) {
  if (const auto* v = key.as<Expression::Variable>()) return v->name;
  if (const auto* p = key.as<Expression::PropertyAccess>()) {
    if (const auto* v = p->object->as<Expression::Variable>()) return fmt::format("{}.{}", v->name, p->key);
  }
  // A computed key, a nested field (`n.st.b`) among them: by its whole text,
  // so two fields of one name (`n.st.b`, `m.st.b`) keep a column each.
  return key.debug_string();
}

Expression extract_aggregates(const Expression& e, std::vector<AggregateCall>& calls) {
  const auto box = [&calls](const ast::Box<Expression>& b) { return ast::Box<Expression>(extract_aggregates(*b, calls)); };
  if (const auto* f = e.as<Expression::FunctionCall>()) {
    if (is_aggregate_name(f->name)) {
      std::string name = upper_ascii(f->name);
      std::string output = aggregate_output_name(name, f->args);
      add_call(calls, std::move(name), f->args);
      return Expression::Variable{std::move(output)};
    }
    Expression::FunctionCall call{f->name, {}};
    for (const auto& a : f->args) call.args.push_back(extract_aggregates(a, calls));
    return call;
  }
  if (const auto* p = e.as<Expression::PropertyAccess>()) return Expression::PropertyAccess{box(p->object), p->key};
  if (const auto* u = e.as<Expression::UnaryOp>()) return Expression::UnaryOp{u->op, box(u->operand)};
  if (const auto* b = e.as<Expression::BinaryOp>()) {
    auto left = box(b->left);
    return Expression::BinaryOp{b->op, std::move(left), box(b->right)};
  }
  if (const auto* l = e.as<Expression::List>()) {
    Expression::List list;
    for (const auto& i : l->items) list.items.push_back(extract_aggregates(i, calls));
    return list;
  }
  if (const auto* m = e.as<Expression::Map>()) {
    Expression::Map map;
    for (const auto& [k, v] : m->entries) map.entries.emplace_back(k, extract_aggregates(v, calls));
    return map;
  }
  if (const auto* c = e.as<Expression::Case>()) {
    ast::CaseExpr ce;
    if (c->expr->subject) ce.subject.emplace(box(*c->expr->subject));
    for (const auto& alt : c->expr->alternatives) {
      Expression when = extract_aggregates(alt.when, calls);
      ce.alternatives.push_back(ast::CaseAlternative{std::move(when), extract_aggregates(alt.then, calls)});
    }
    if (c->expr->else_expr) ce.else_expr.emplace(box(*c->expr->else_expr));
    return Expression::Case{ast::Box<ast::CaseExpr>(std::move(ce))};
  }
  if (const auto* lp = e.as<Expression::ListPredicate>()) {
    auto list = box(lp->list);
    return Expression::ListPredicate{lp->quantifier, std::move(list), lp->var_name, box(lp->predicate)};
  }
  return e;
}

namespace {

// The plans nested in `op` (the two sides of a join, a projection's own
// list): a WITH that aggregates before a later MATCH ends up inside one.
void detect_nested(LogicalOperator& op) {
  if (auto* p = op.as<LogicalProjection>()) {
    p->children = aggregate_detection(std::move(p->children));
    return;
  }
  for (LogicalOperator* child : op.children_mut()) {
    if (child->is<LogicalProjection>()) {
      // A plan list wrapped as one operator, or a projection of its own:
      // run the rule over a one-operator plan so the latter is seen too.
      LogicalPlan one;
      one.push_back(std::move(*child));
      LogicalPlan done = aggregate_detection(std::move(one));
      if (done.size() == 1) {
        *child = std::move(done.front());
      } else {
        *child = LogicalProjection{{}, std::move(done), 0};
      }
    } else {
      detect_nested(*child);
    }
  }
}

}  // namespace

LogicalPlan aggregate_detection(LogicalPlan plan) {
  // Rewritten in place: a projection with aggregates becomes an Aggregate
  // and the Projection after it; every other operator stays where it is.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    LogicalOperator& op = plan[i];
    detect_nested(op);
    auto* p = op.as<LogicalProjection>();
    if (p == nullptr) continue;
    std::vector<Expression> group_by;
    std::vector<AggregateCall> calls;
    std::vector<BoundExpression> items;
    bool any = false;
    for (const BoundExpression& item : p->expressions) {
      if (!contains_aggregate(item.expression)) {
        group_by.push_back(item.expression);
        const auto* p = item.expression.as<Expression::PropertyAccess>();
        if (item.expression.is<Expression::Variable>() || (p != nullptr && p->object->is<Expression::Variable>())) {
          items.push_back(item);
        } else {
          // A computed key is read back as the Aggregate's column, under the
          // name the item has without the aggregation (a nested field
          // `p.st.x` names itself, as a projection names it).
          std::optional<std::string> column_name = item.column_name;
          if (!item.alias && !column_name) {
            if (std::string own = projection_column_name(item); !own.empty()) column_name = std::move(own);
          }
          items.push_back(BoundExpression{Expression::Variable{group_key_name(item.expression)}, item.resolved_type,
                                          item.is_constant, item.alias, std::move(column_name)});
        }
        continue;
      }
      any = true;
      if (const auto* f = aggregate_call(item.expression)) {
        std::string name = upper_ascii(f->name);
        std::string output = aggregate_output_name(name, f->args);
        add_call(calls, std::move(name), f->args);
        items.push_back(BoundExpression{Expression::Variable{std::move(output)}, LogicalType::Any, item.is_constant,
                                        item.alias, item.column_name});
      } else {
        items.push_back(BoundExpression{extract_aggregates(item.expression, calls), item.resolved_type,
                                        item.is_constant, item.alias, item.column_name});
      }
    }
    if (!any) continue;
    LogicalProjection after{std::move(items), {}, 0, p->renames_variables};
    op = LogicalAggregate{std::move(group_by), std::move(calls), std::move(p->children), p->cardinality};
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(after));
    ++i;
  }
  return plan;
}

LogicalPlan count_rel_table(LogicalPlan plan) {
  if (!has_pair<LogicalScanRel, LogicalAggregate>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i + 1 < plan.size()) {
      const auto* rel = plan[i].as<LogicalScanRel>();
      const auto* agg = plan[i + 1].as<LogicalAggregate>();
      if (rel != nullptr && agg != nullptr && agg->group_by.empty() && agg->aggregates.size() == 1) {
        const AggregateCall& call = agg->aggregates[0];
        if (call.first == "COUNT" && call.second.size() == 1 && call.second[0].is<Expression::Star>()) {
          out.push_back(LogicalCountRelTable{rel->table_name, rel->table_id, aggregate_output_name("COUNT", call.second)});
          ++i;
          continue;
        }
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

LogicalPlan count_node_table(LogicalPlan plan) {
  if (!has_pair<LogicalScanNode, LogicalAggregate>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i + 1 < plan.size()) {
      const auto* scan = plan[i].as<LogicalScanNode>();
      const auto* agg = plan[i + 1].as<LogicalAggregate>();
      if (scan != nullptr && !scan->predicate && !scan->fts_query && agg != nullptr && agg->group_by.empty() &&
          agg->aggregates.size() == 1) {
        const AggregateCall& call = agg->aggregates[0];
        if (call.first == "COUNT" && call.second.size() == 1 && call.second[0].is<Expression::Star>()) {
          out.push_back(
              LogicalCountNodeTable{scan->table_name, scan->table_id, aggregate_output_name("COUNT", call.second)});
          ++i;
          continue;
        }
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

namespace {

bool is_count_star(const LogicalAggregate& agg) {
  if (agg.aggregates.size() != 1) return false;
  const AggregateCall& call = agg.aggregates.front();
  return call.first == "COUNT" && call.second.size() == 1 && call.second.front().is<Expression::Star>();
}

// A key read per input row of the step: a variable, or a property of one,
// that the step does not bind.
bool source_side_key(const Expression& key, const LogicalExtend& step) {
  const Expression* object = &key;
  if (const auto* p = key.as<Expression::PropertyAccess>()) object = &*p->object;
  const auto* v = object->as<Expression::Variable>();
  if (v == nullptr) return false;
  const std::string prefix = step.rel_var.empty() ? step.rel_table_name : step.rel_var;
  for (const std::string& own : {step.dst_node_var, prefix}) {
    if (v->name == own || v->name.starts_with(own + ".")) return false;
  }
  return true;
}

bool names_count(const Expression& e, const std::string& count) {
  std::set<std::string> names;
  collect_referenced_names(e, names);
  return names.contains(count);
}

// Rewrites plan[i..i+2] when they are the step, the count and its reader.
bool rewrite_degree(LogicalPlan& plan, std::size_t i) {
  auto* step = plan[i].as<LogicalExtend>();
  auto* agg = plan[i + 1].as<LogicalAggregate>();
  auto* reader = plan[i + 2].as<LogicalProjection>();
  if (step == nullptr || agg == nullptr || reader == nullptr || step->degree_column) return false;
  if (!agg->children.empty() || agg->group_by.empty() || !is_count_star(*agg)) return false;
  if (!std::all_of(agg->group_by.begin(), agg->group_by.end(),
                   [&](const Expression& key) { return source_side_key(key, *step); })) {
    return false;
  }
  const std::string count = aggregate_output_name("COUNT", agg->aggregates.front().second);
  for (const BoundExpression& item : reader->expressions) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (!(v != nullptr && v->name == count) && names_count(item.expression, count)) return false;
  }
  if (!reader->children.empty()) return false;
  std::vector<const Expression*> later;
  if (!following_expressions(std::span<const LogicalOperator>(plan).subspan(i + 3), later)) return false;
  if (std::any_of(later.begin(), later.end(), [&](const Expression* e) { return names_count(*e, count); })) {
    return false;
  }
  // Not under the source's "{var}." prefix: a whole-node read would take
  // it for a property.
  const std::string degree = "_degree#" + step->bound_node_var;
  std::vector<Expression> args{Expression::Variable{degree}};
  const std::string sum = aggregate_output_name("SUM", args);
  step->degree_column = degree;
  agg->aggregates.front() = AggregateCall{"SUM", std::move(args)};
  for (BoundExpression& item : reader->expressions) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (v != nullptr && v->name == count) item.expression = Expression::Variable{sum};
  }
  return true;
}

// After the rewrite of plan[i..i+2]: a step whose input is a scan of its
// source (each row a different node) gives one row per node, so the sums
// are groups of one row when a key is the node or its primary key; the
// Aggregate learns which keys could be (whether one is, the run checks).
void mark_unique_rows(LogicalPlan& plan, std::size_t i) {
  const auto* step = plan[i].as<LogicalExtend>();
  const auto* scan = i == 1 ? plan[0].as<LogicalScanNode>() : nullptr;
  if (scan == nullptr || scan->alias != step->bound_node_var) return;
  UniqueGroupRows unique{scan->table_id, {}};
  for (const Expression& key : plan[i + 1].as<LogicalAggregate>()->group_by) {
    const auto* v = key.as<Expression::Variable>();
    if (v != nullptr && v->name == step->bound_node_var) unique.keys.push_back("_id");
    const auto* p = key.as<Expression::PropertyAccess>();
    v = p != nullptr ? p->object->as<Expression::Variable>() : nullptr;
    if (v != nullptr && v->name == step->bound_node_var) unique.keys.push_back(p->key);
  }
  if (!unique.keys.empty()) plan[i + 1].as<LogicalAggregate>()->unique_rows = std::move(unique);
}

void degree_list(LogicalPlan& plan) {
  for (LogicalOperator& op : plan) {
    if (auto* p = op.as<LogicalProjection>()) degree_list(p->children);
    if (auto* f = op.as<LogicalFlatten>()) degree_list(f->children);
  }
  for (std::size_t i = 0; i + 2 < plan.size(); ++i) {
    if (rewrite_degree(plan, i)) mark_unique_rows(plan, i);
  }
}

}  // namespace

LogicalPlan out_degree(LogicalPlan plan) {
  degree_list(plan);
  return plan;
}

namespace {

// Whether the step reads every edge of its rel table exactly from the
// scanned side: the scan is of the table the rel table's edges start from
// in the step's direction and the destination is the table they end in
// (both ends one table for an undirected step).
bool step_covers_rel_table(const LogicalScanNode& scan, const LogicalExtend& step) {
  if (!step.rel_src_table_id || !step.rel_dst_table_id) return false;
  const std::uint64_t src = *step.rel_src_table_id;
  const std::uint64_t dst = *step.rel_dst_table_id;
  switch (step.direction) {
    case Direction::LeftToRight: return scan.table_id == src && step.dst_table_id == dst;
    case Direction::RightToLeft: return scan.table_id == dst && step.dst_table_id == src;
    case Direction::Both: return src == dst && scan.table_id == src && step.dst_table_id == src;
  }
  return false;
}

bool order_free_aggregate(const LogicalAggregate& agg) {
  return std::none_of(agg.aggregates.begin(), agg.aggregates.end(), [](const AggregateCall& call) {
    const std::string name = upper_ascii(call.first);
    return name == "COLLECT" || name == "STRING_AGG" || name == "GROUP_CONCAT";
  });
}

bool hidden(const std::optional<std::string>& name) { return name && binder::is_hidden_name(*name); }

void rel_scan_list(LogicalPlan& plan) {
  for (LogicalOperator& op : plan) {
    if (auto* p = op.as<LogicalProjection>()) rel_scan_list(p->children);
    if (auto* f = op.as<LogicalFlatten>()) rel_scan_list(f->children);
  }
  if (plan.size() < 3) return;
  const auto* scan = plan[0].as<LogicalScanNode>();
  const auto* step = plan[1].as<LogicalExtend>();
  if (scan == nullptr || step == nullptr || scan->predicate || scan->fts_query || !hidden(scan->alias) ||
      step->bound_node_var != *scan->alias || !hidden(step->dst_node_var) || step->dst_predicate ||
      step->degree_column || !step_covers_rel_table(*scan, *step)) {
    return;
  }
  // Rows reach an aggregate whose result does not depend on their order
  // through filters and projections only.
  std::size_t at = 2;
  while (at < plan.size() && (plan[at].is<LogicalFilter>() ||
                              (plan[at].is<LogicalProjection>() && plan[at].as<LogicalProjection>()->children.empty()))) {
    ++at;
  }
  const auto* agg = at < plan.size() ? plan[at].as<LogicalAggregate>() : nullptr;
  if (agg == nullptr || !agg->children.empty() || !order_free_aggregate(*agg)) return;
  // Groups come in the order of their first rows: nothing after them may
  // pick groups by position or fold them in order.
  if (!agg->group_by.empty() || agg->aggregates.empty()) {
    const bool by_value = std::all_of(plan.begin() + static_cast<std::ptrdiff_t>(at) + 1, plan.end(),
                                      [](const LogicalOperator& op) {
                                        const auto* p = op.as<LogicalProjection>();
                                        return (p != nullptr && p->children.empty()) || op.is<LogicalFilter>() ||
                                               op.is<LogicalOrderBy>();
                                      });
    if (!by_value) return;
  }
  LogicalScanRel rel{step->rel_table_name, step->rel_table_id, step->direction, step->cardinality};
  rel.rel_var = step->rel_var;
  plan.erase(plan.begin());
  plan[0] = LogicalOperator(std::move(rel));
}

}  // namespace

LogicalPlan rel_scan(LogicalPlan plan) {
  rel_scan_list(plan);
  return plan;
}

void agg_key_dependency(LogicalOperator& op, std::span<const LogicalOperator> after) {
  // Nested aggregates are read by their parents in ways this rule does not
  // follow: their keys stay.
  if (auto* agg = op.as<LogicalAggregate>()) prune_keys(*agg, after);
}

}  // namespace tolv::optimizer
