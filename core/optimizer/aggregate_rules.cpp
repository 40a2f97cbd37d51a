#include "core/optimizer/aggregate_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/binder/scope.h"
#include "core/function/registry/function_registry.h"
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

// Lower-cased "id" or "_id".
bool is_identity_key(const std::string& key) {
  std::string lower = key;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "_id" || lower == "id";
}

// Every expression a following operator evaluates, as bound trees; false
// when an operator may read columns in ways not listed here.
struct FollowingReads {
  std::vector<const BoundExpr*> bound;
};

bool following_expressions(std::span<const LogicalOperator> after, FollowingReads& out) {
  for (const LogicalOperator& op : after) {
    if (const auto* p = op.as<LogicalProjection>()) {
      for (const auto& i : p->expressions) out.bound.push_back(i.bound.get());
    } else if (const auto* f = op.as<LogicalFilter>()) {
      out.bound.push_back(f->expression.get());
    } else if (const auto* o = op.as<LogicalOrderBy>()) {
      for (const auto& k : o->sort_keys) out.bound.push_back(k.first.get());
    } else if (const auto* t = op.as<LogicalTopK>()) {
      for (const auto& k : t->sort_keys) out.bound.push_back(k.first.get());
    } else if (const auto* a = op.as<LogicalAggregate>()) {
      for (const auto& g : a->group_by) out.bound.push_back(g.get());
      for (const auto& c : a->aggregates) {
        for (const BoundExpr& arg : c.args()) out.bound.push_back(&arg);
      }
    } else if (!op.is<LogicalLimit>() && !op.is<LogicalSkip>()) {
      return false;
    }
  }
  return true;
}

// The variable a bound tree references directly, else null.
const std::string* reference_name(const BoundExpr& e) {
  const auto* v = e.as<BoundExpr::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// A property of a variable: (variable, key), else nulls.
std::pair<const std::string*, const std::string*> variable_property(const BoundExpr& e) {
  const auto* p = e.as<BoundExpr::PropertyRef>();
  if (p == nullptr || e.children.empty()) return {nullptr, nullptr};
  const std::string* v = reference_name(e.children.front());
  return {v, v != nullptr ? &p->key : nullptr};
}

bool names_read(const BoundExpr& e, const std::string& var, const std::string& key) {
  std::set<std::string> names;
  collect_referenced_names(e, names);
  // A deeper expression: read when it names the variable at all.
  return names.contains(var) || names.contains(fmt::format("{}.{}", var, key));
}

bool reads_key(const BoundExpr& e, const std::string& var, const std::string& key) {
  if (const auto [v, k] = variable_property(e); v != nullptr && *v == var && *k == key) return true;
  if (const std::string* v = reference_name(e)) return *v == var || *v == fmt::format("{}.{}", var, key);
  return names_read(e, var, key);
}

void prune_keys(LogicalAggregate& agg, std::span<const LogicalOperator> after) {
  if (agg.aggregates.empty() || agg.group_by.size() < 2) return;
  FollowingReads readers;
  if (!following_expressions(after, readers)) return;
  std::map<std::string, std::string> identity;  // variable -> identity key present among the group keys
  for (const BoundExprHandle& g : agg.group_by) {
    const auto [v, key] = variable_property(*g);
    if (v != nullptr && is_identity_key(*key) && !identity.contains(*v)) identity[*v] = *key;
  }
  if (identity.empty()) return;
  std::vector<BoundExprHandle> kept;
  for (BoundExprHandle& g : agg.group_by) {
    bool drop = false;
    if (const auto [v, key] = variable_property(*g); v != nullptr) {
      auto it = identity.find(*v);
      const auto read = [&](const auto* r) { return reads_key(*r, *v, *key); };
      drop = it != identity.end() && it->second != *key &&
             std::none_of(readers.bound.begin(), readers.bound.end(), read);
    }
    if (!drop) kept.push_back(std::move(g));
  }
  agg.group_by = std::move(kept);
}

// Appends a call (whose column is `output`) unless an equal one is listed
// (the same name over the same arguments, which print alike): equal calls
// share one output column.
void add_call(std::vector<AggregateCall>& calls, std::string name, BoundExprHandle call, const std::string& output) {
  const bool listed = std::any_of(calls.begin(), calls.end(), [&](const AggregateCall& c) {
    return c.name == name && aggregate_output_name(c) == output;
  });
  if (!listed) calls.push_back(AggregateCall{std::move(name), std::move(call)});
}

}  // namespace

std::string aggregate_output_name(std::string_view name, std::span<const BoundExpr> args) {
  if (name == "COUNT" && std::any_of(args.begin(), args.end(), [](const BoundExpr& a) { return a.is<BoundExpr::Star>(); })) {
    return "COUNT(*)";
  }
  if (args.size() == 1) {
    const BoundExpr& a = args[0];
    if (const std::string* v = reference_name(a)) return fmt::format("{}({})", name, *v);
    if (const auto [v, key] = variable_property(a); v != nullptr) return fmt::format("{}({}.{})", name, *v, *key);
    if (a.is<BoundExpr::Star>()) return fmt::format("{}(*)", name);
  }
  // Any other argument list is spelled out by its debug text: the name alone
  // (or the bare key of a property) would give SUM(a.age + 1) and
  // SUM(a.age * 2) one column, and the projection would read the first for
  // both. Equal calls still share their name.
  std::string out(name);
  out.push_back('(');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    args[i].fmt_debug(out);
  }
  out.push_back(')');
  return out;
}

std::string aggregate_output_name(const AggregateCall& call) { return aggregate_output_name(call.name, call.args()); }

std::string group_key_name(const BoundExpr& key) {
  if (const std::string* v = reference_name(key)) return *v;
  if (const auto [v, k] = variable_property(key); v != nullptr) return fmt::format("{}.{}", *v, *k);
  // A computed key, a nested field (`n.st.b`) among them: by its whole text,
  // so two fields of one name (`n.st.b`, `m.st.b`) keep a column each.
  return key.debug_string();
}

namespace {

// `e` with each aggregate call a reference to its output column; the calls
// go to `calls` in the order met (`owner` holds `e`, so a call's handle
// shares it). Aggregates under a lambda or in an EXISTS body are not looked
// for (contains_aggregate).
BoundExpr extract_in(const BoundExpr& e, const BoundExprHandle& owner, std::vector<AggregateCall>& calls) {
  if (!contains_aggregate(e)) return e;
  if (const auto* f = e.as<BoundExpr::FunctionCall>(); f != nullptr && is_aggregate_name(f->name)) {
    std::string name = upper_ascii(f->name);
    BoundExprHandle call(owner, &e);
    std::string output = aggregate_output_name(name, call->children);
    add_call(calls, std::move(name), std::move(call), output);
    return BoundExpr(BoundExpr::ColumnRef{std::move(output)}, {}, e.type);
  }
  BoundExpr::Children children;
  children.reserve(e.children.size());
  for (const BoundExpr& child : e.children) children.push_back(extract_in(child, owner, calls));
  return BoundExpr(e.kind, std::move(children), e.type, e.constant);
}

}  // namespace

BoundExprHandle extract_aggregates(const BoundExprHandle& bound, std::vector<AggregateCall>& calls) {
  return std::make_shared<const BoundExpr>(extract_in(*bound, bound, calls));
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
    std::vector<BoundExprHandle> group_by;
    std::vector<AggregateCall> calls;
    std::vector<ProjectionItem> items;
    bool any = false;
    const auto aggregates = [](const ProjectionItem& item) { return contains_aggregate(*item.bound); };
    if (std::none_of(p->expressions.begin(), p->expressions.end(), aggregates)) continue;
    for (const ProjectionItem& item : p->expressions) {
      if (!contains_aggregate(*item.bound)) {
        const BoundExprHandle& key = item.bound;
        if (reference_name(*key) != nullptr || variable_property(*key).first != nullptr) {
          items.push_back(item);
        } else {
          // A computed key is read back as the Aggregate's column, under the
          // name the item has without the aggregation (a nested field
          // `p.st.x` names itself, as a projection names it).
          std::optional<std::string> column_name = item.column_name;
          if (!item.alias && !column_name) {
            if (std::string own = projection_column_name(item); !own.empty()) column_name = std::move(own);
          }
          std::string read = group_key_name(*key);
          BoundExprHandle bound = std::make_shared<const BoundExpr>(BoundExpr::ColumnRef{read}, BoundExpr::Children{},
                                                                    key->type);
          items.push_back(
              ProjectionItem{item.resolved_type, item.is_constant, item.alias, std::move(column_name), std::move(bound)});
        }
        group_by.push_back(std::move(key));
        continue;
      }
      any = true;
      const auto* call = item.bound->as<BoundExpr::FunctionCall>();
      const bool bare_call = call != nullptr && is_aggregate_name(call->name);
      const LogicalType type = bare_call ? LogicalType::Any : item.resolved_type;
      items.push_back(
          ProjectionItem{type, item.is_constant, item.alias, item.column_name, extract_aggregates(item.bound, calls)});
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
        if (call.name == "COUNT" && call.args().size() == 1 && call.args()[0].is<BoundExpr::Star>()) {
          out.push_back(LogicalCountRelTable{rel->table_name, rel->table_id, aggregate_output_name(call)});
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
        if (call.name == "COUNT" && call.args().size() == 1 && call.args()[0].is<BoundExpr::Star>()) {
          out.push_back(LogicalCountNodeTable{scan->table_name, scan->table_id, aggregate_output_name(call)});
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
  return call.name == "COUNT" && call.args().size() == 1 && call.args().front().is<BoundExpr::Star>();
}

// A key read per input row of the step: a variable, or a property of one,
// that the step does not bind.
bool source_side_key(const BoundExpr& key, const LogicalExtend& step) {
  const std::string* v = reference_name(key);
  if (v == nullptr) v = variable_property(key).first;
  if (v == nullptr) return false;
  const std::string prefix = step.rel_var.empty() ? step.rel_table_name : step.rel_var;
  for (const std::string& own : {step.dst_node_var, prefix}) {
    if (*v == own || v->starts_with(own + ".")) return false;
  }
  return true;
}

// The bound call SUM(`column`), `column` an Int64 column, with the
// built-in SUM's entry.
BoundExprHandle sum_of_column(const std::string& column) {
  BoundExpr::FunctionCall call{"SUM", {}};
  LogicalType type = LogicalType::Any;
  {
    const FunctionRegistryHandle& builtins = builtin_function_registry();
    std::lock_guard lock(builtins->mutex);
    const auto& aggregates = builtins->registry.aggregate_functions();
    if (const auto it = aggregates.find(function_key("SUM")); it != aggregates.end()) {
      call.entry = it->second;
      type = it->second.result_type;
    }
  }
  BoundExpr::Children args;
  args.push_back(BoundExpr(BoundExpr::ColumnRef{column}, {}, LogicalType::Int64));
  return std::make_shared<const BoundExpr>(std::move(call), std::move(args), type);
}

bool names_count(const BoundExpr& e, const std::string& count) {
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
                   [&](const BoundExprHandle& key) { return source_side_key(*key, *step); })) {
    return false;
  }
  const std::string count = aggregate_output_name(agg->aggregates.front());
  for (const ProjectionItem& item : reader->expressions) {
    const std::string* v = reference_name(*item.bound);
    if (!(v != nullptr && *v == count) && names_count(*item.bound, count)) return false;
  }
  if (!reader->children.empty()) return false;
  FollowingReads later;
  if (!following_expressions(std::span<const LogicalOperator>(plan).subspan(i + 3), later)) return false;
  const auto reads_count = [&](const auto* e) { return names_count(*e, count); };
  if (std::any_of(later.bound.begin(), later.bound.end(), reads_count)) {
    return false;
  }
  // Not under the source's "{var}." prefix: a whole-node read would take
  // it for a property.
  const std::string degree = "_degree#" + step->bound_node_var;
  AggregateCall call{"SUM", sum_of_column(degree)};
  const std::string sum = aggregate_output_name(call);
  step->degree_column = degree;
  agg->aggregates.front() = std::move(call);
  for (ProjectionItem& item : reader->expressions) {
    const std::string* v = reference_name(*item.bound);
    if (v != nullptr && *v == count) {
      const LogicalType type = item.bound->type;
      item.bound = std::make_shared<const BoundExpr>(BoundExpr::ColumnRef{sum}, BoundExpr::Children{}, type);
    }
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
  for (const BoundExprHandle& key : plan[i + 1].as<LogicalAggregate>()->group_by) {
    const std::string* v = reference_name(*key);
    if (v != nullptr && *v == step->bound_node_var) unique.keys.push_back("_id");
    const auto [object, property] = variable_property(*key);
    if (object != nullptr && *object == step->bound_node_var) unique.keys.push_back(*property);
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
    const std::string& name = call.name;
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
