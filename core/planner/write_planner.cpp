/*
 * Builds the write operators for CREATE, SET, DELETE and MERGE from bound patterns and items. The
 * two CREATE planners emit nodes while holding relationships in a second list that is appended at
 * the end. SET items are grouped by target, whereas MERGE keeps one record per item so that each
 * can be handed to the endpoint or the edge it belongs to. The clause functions append to the
 * caller's plan; plan_create_patterns and plan_merge return a new one.
 */
#include "core/planner/write_planner.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/planner/join_tree.h"

namespace tolv::planner {

namespace {

// The variable a SET target or DELETE target names (empty when the target
// is not a Variable or a property of one).
std::string target_variable(const Expression& target) {
  const Expression* e = &target;
  // Just one property level is peeled: both `n` and `n.age` give "n", but a property of a property
  // leaves a PropertyAccess here and gives the empty name.
  if (const auto* p = e->as<Expression::PropertyAccess>()) e = p->object.get();
  if (const auto* v = e->as<Expression::Variable>()) return v->name;
  return {};
}

// Items are not grouped here, unlike in plan_set_clause: with one item per record, plan_merge can
// pick records out by their variable.
LogicalSet single_item_set(const binder::BoundSetItem& item) {
  LogicalSet set;
  set.table_name = item.table_name;
  set.table_id = item.table_id;
  set.is_node = item.is_node;
  set.items.push_back(LogicalSetItem{item.column_idx, item.column_name, item.value});
  set.emit_count = false;
  set.variable = target_variable(item.property);
  return set;
}

// The table of the first pattern node named `variable`.
std::optional<std::uint64_t> node_table_of(const std::vector<binder::BoundWritePattern>& patterns,
                                           const std::string& variable) {
  for (const binder::BoundWritePattern& p : patterns) {
    // The first mention decides, even if a later one differs. A node without a variable is nullopt
    // here, which compares unequal to every string.
    if (p.node && p.node->variable == variable) return p.node->table_id;
  }
  return std::nullopt;
}

}  // namespace

void plan_create_clause(const std::vector<binder::BoundPatternElement>& elements,
                        const std::vector<binder::ScopeEntry>& introduced, LogicalPlan& out) {
  LogicalPlan rels;
  // A new node named again later in the clause (a relationship back to it)
  // is created at its first mention only.
  std::set<std::string> created;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const binder::BoundPatternElement& el = elements[i];
    const std::string name = el.node_variable.value_or("");
    // `introduced` separates new nodes from those bound by earlier clauses. In MATCH (a) CREATE
    // (a)-[:R]->(b) it holds b but not a, so one CreateNode for b is emitted, and a serves only as
    // an endpoint of the CreateRel.
    const bool is_new = std::any_of(introduced.begin(), introduced.end(),
                                    [&name](const binder::ScopeEntry& e) { return e.name == name; });
    if (is_new && created.insert(name).second) {
      out.push_back(LogicalCreateNode{el.node_table_name.value_or(""), el.node_table_id.value_or(kNoTableId), name,
                                      el.node_values, 0});
    }
    if (!el.edge) continue;
    const binder::BoundPatternEdge& edge = *el.edge;
    std::string current = name;
    std::string next = i + 1 < elements.size() ? elements[i + 1].node_variable.value_or("") : std::string();
    std::optional<std::uint64_t> current_table = el.node_table_id;
    std::optional<std::uint64_t> next_table = i + 1 < elements.size() ? elements[i + 1].node_table_id : std::nullopt;
    // An element's edge leads to the element after it, so (a)<-[:R]-(b) starts as current = a,
    // next = b and must become source b, destination a. Names and tables are swapped together, or
    // each end would carry the other's table.
    if (edge.direction == Direction::RightToLeft) {
      std::swap(current, next);
      std::swap(current_table, next_table);
    }
    LogicalCreateRel rel{edge.rel_table_name.value_or(""), edge.rel_table_id.value_or(kNoTableId), std::move(current),
                         std::move(next), edge.values, 0, edge.variable.value_or("")};
    rel.src_table_id = current_table;
    rel.dst_table_id = next_table;
    rels.push_back(std::move(rel));
  }
  for (LogicalOperator& rel : rels) out.push_back(std::move(rel));
}

LogicalPlan plan_create_patterns(const std::vector<binder::BoundWritePattern>& patterns) {
  LogicalPlan out;
  LogicalPlan rels;
  std::set<std::string> created;
  // A node whose variable a value of the patterns reads hands its columns
  // on; the others hand on their ids alone.
  std::set<std::string> read;
  // This pass runs over all patterns before any node is emitted, because a later pattern may read
  // an earlier node. For (a:X {k: 1}), (b:Y {k: a.k}) `read` is {a}: a is created with ids_only
  // false, b with ids_only true.
  for (const binder::BoundWritePattern& p : patterns) {
    for (const auto* list : {p.node ? &p.node->properties : nullptr, p.edge ? &p.edge->properties : nullptr}) {
      if (list == nullptr) continue;
      for (const binder::BoundProperty& property : *list) read.merge(expression_variables(*property.value));
    }
  }
  for (const binder::BoundWritePattern& p : patterns) {
    if (p.node) {
      const std::string name = p.node->variable.value_or("");
      // Unnamed nodes skip the `created` check, since sharing the empty name would leave only the
      // first of them. No value can refer to them, so they hand on ids alone.
      if (name.empty() || created.insert(name).second) {
        out.push_back(LogicalCreateNode{p.node->table_name, p.node->table_id, name, p.node->properties, 0,
                                        name.empty() || !read.contains(name)});
      }
    }
    if (p.edge) {
      LogicalCreateRel rel{p.edge->rel_table_name, p.edge->rel_table_id, p.edge->src_node_var,
                           p.edge->dst_node_var, p.edge->properties, 0, p.edge->edge_var.value_or("")};
      rel.src_table_id = node_table_of(patterns, rel.src_node_name);
      rel.dst_table_id = node_table_of(patterns, rel.dst_node_name);
      rels.push_back(std::move(rel));
    }
  }
  for (LogicalOperator& rel : rels) out.push_back(std::move(rel));
  return out;
}

void plan_set_clause(const std::vector<binder::BoundSetItem>& items, bool emit_count, LogicalPlan& out) {
  std::vector<LogicalSet> groups;
  for (const binder::BoundSetItem& item : items) {
    const std::string variable = target_variable(item.property);
    // All four fields must agree for an item to join a group. SET a.x = 1, b.y = 2, a.z = 3 gives
    // a Set on a with x and z, then a Set on b with y.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const LogicalSet& g) {
      return g.variable == variable && g.table_name == item.table_name && g.table_id == item.table_id &&
             g.is_node == item.is_node;
    });
    if (it == groups.end()) {
      LogicalSet set;
      set.table_name = item.table_name;
      set.table_id = item.table_id;
      set.is_node = item.is_node;
      set.emit_count = emit_count;
      set.variable = variable;
      groups.push_back(std::move(set));
      // push_back may reallocate `groups`, so the iterator is taken afresh.
      it = std::prev(groups.end());
    }
    it->items.push_back(LogicalSetItem{item.column_idx, item.column_name, item.value});
  }
  for (LogicalSet& g : groups) out.push_back(std::move(g));
}

void plan_delete_clause(const binder::BoundDelete& del, LogicalPlan& out) {
  for (const binder::BoundDeleteTarget& t : del.targets) {
    out.push_back(LogicalDelete{t.table_name, t.table_id, t.primary_key_column, t.is_node, del.detach,
                                target_variable(t.expression), 0});
  }
}

LogicalPlan plan_merge(const binder::BoundMerge& merge, bool standalone) {
  std::vector<LogicalSet> on_match;
  std::vector<LogicalSet> on_create;
  for (const auto& item : merge.on_match) on_match.push_back(single_item_set(item));
  for (const auto& item : merge.on_create) on_create.push_back(single_item_set(item));
  for (const binder::BoundWritePattern& p : merge.patterns) {
    // The first edge with a rel table name settles the plan, as the loop body returns. If there is
    // none, control reaches the node Merge below with both SET lists still whole.
    if (!p.edge || p.edge->rel_table_name.empty()) continue;
    const binder::BoundWriteRel& rel = *p.edge;
    LogicalPlan out;
    // An endpoint given with a label and properties (in a statement of its
    // own: every labelled endpoint) is merged first, so the relationship
    // finds it bound like an endpoint read earlier. The SET items of such a
    // node go with its own merge: they follow whether the node was found,
    // not whether the edge was.
    const auto take_items = [](std::vector<LogicalSet>& items, const std::string& variable) {
      std::vector<LogicalSet> taken;
      // Matching records move out and the others stay, both in their original order; erase returns
      // the next position, so `it` advances only on the other branch.
      for (auto it = items.begin(); it != items.end();) {
        if (it->is_node && it->variable == variable) {
          taken.push_back(std::move(*it));
          it = items.erase(it);
        } else {
          ++it;
        }
      }
      return taken;
    };
    for (const binder::BoundWritePattern& n : merge.patterns) {
      if (!n.node || n.node->table_name.empty() || !n.node->variable) continue;
      // Inside a query, an endpoint without properties gets no Merge of its own and is left for
      // the rows to supply. So (a:P {k: 1})-[:R]->(b:P) gives Merge a and MergeRel there, but
      // Merge a, Merge b and MergeRel as a statement.
      if (!standalone && n.node->properties.empty()) continue;
      if (*n.node->variable != rel.src_node_var && *n.node->variable != rel.dst_node_var) continue;
      out.push_back(LogicalMerge{n.node->table_name, n.node->table_id, n.node->properties,
                                 take_items(on_match, *n.node->variable), take_items(on_create, *n.node->variable),
                                 0, *n.node->variable});
    }
    // The lists are moved only after the endpoint loop has taken its share. What remains are the
    // items on the edge and on any endpoint not merged above.
    LogicalMergeRel merge_rel{rel.rel_table_name, rel.rel_table_id, rel.edge_var.value_or(""), rel.src_node_var,
                              rel.dst_node_var, rel.properties, std::move(on_match), std::move(on_create), 0};
    merge_rel.src_table_id = node_table_of(merge.patterns, rel.src_node_var);
    merge_rel.dst_table_id = node_table_of(merge.patterns, rel.dst_node_var);
    merge_rel.either_direction = rel.either_direction;
    out.push_back(std::move(merge_rel));
    return out;
  }
  LogicalPlan out;
  std::string variable;
  for (const binder::BoundWritePattern& p : merge.patterns) {
    // The node is recognised by its table id. If none matches, or the match is unnamed, `variable`
    // stays empty and the merged columns go out under bare names.
    if (p.node && p.node->table_id == merge.table_id) {
      variable = p.node->variable.value_or("");
      break;
    }
  }
  out.push_back(LogicalMerge{merge.table_name, merge.table_id, merge.properties, std::move(on_match),
                             std::move(on_create), 0, std::move(variable)});
  return out;
}

}  // namespace tolv::planner
