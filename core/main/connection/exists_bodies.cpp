/*
 * Walks a logical plan depth first and asks the EXISTS nodes in its operators' expression trees to
 * plan their bodies. `plan_exists_bodies` starts the walk over a list of operators,
 * `plan_operator_bodies` picks out the trees by operator kind and then recurses into the children,
 * and `plan_tree_bodies` searches a single tree. Nothing is returned: the outcome of each planning
 * stays behind the subquery's `body_plan`, and the operators are only read.
 */
#include "core/main/connection/exists_bodies.h"

#include "core/main/connection/query_processing.h"

namespace tolv {

namespace {

using B = binder::BoundExpr;

// Plans the bodies of the EXISTS nodes of one tree (not those inside their
// bodies, which the bodies' plans hold).
void plan_tree_bodies(const EngineDatabase& database, const B* tree) {
  // Callers pass `.get()` unchecked, so an operator without a given tree, such as a scan with no
  // predicate, ends here. The recursive calls below pass addresses of children, which are never
  // null.
  if (tree == nullptr) return;
  if (const auto* x = tree->as<B::Exists>()) {
    if (x->subquery) {
      (void)x->subquery->body_plan(
          [&database](const binder::ExistsShape& shape) { return plan_exists_body(database, shape); });
    }
    // Stops at the EXISTS node even when it has no subquery, so its own children are not searched.
    return;
  }
  for (const B& child : tree->children) plan_tree_bodies(database, &child);
}

void plan_set_bodies(const EngineDatabase& database, const planner::LogicalSet& set) {
  for (const planner::LogicalSetItem& item : set.items) plan_tree_bodies(database, item.value.get());
}

void plan_set_bodies(const EngineDatabase& database, const std::vector<planner::LogicalSet>& sets) {
  for (const planner::LogicalSet& set : sets) plan_set_bodies(database, set);
}

// The kind tests are independent ifs, not a chain with a fallback: an operator matching none of
// them contributes no trees itself but still has its children walked. A tree newly added to an
// operator needs its own line here to be planned ahead of the first run.
void plan_operator_bodies(const EngineDatabase& database, const planner::LogicalOperator& op) {
  const auto each = [&database](const auto& trees) {
    for (const binder::BoundExprHandle& tree : trees) plan_tree_bodies(database, tree.get());
  };
  const auto properties = [&database](const binder::BoundPropertyList& list) {
    for (const binder::BoundProperty& p : list) plan_tree_bodies(database, p.value.get());
  };
  const auto sort_keys = [&database](const std::vector<planner::SortKey>& keys) {
    for (const planner::SortKey& key : keys) plan_tree_bodies(database, key.first.get());
  };
  if (const auto* f = op.as<planner::LogicalFilter>()) plan_tree_bodies(database, f->expression.get());
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    for (const planner::ProjectionItem& item : p->expressions) plan_tree_bodies(database, item.bound.get());
  }
  if (const auto* a = op.as<planner::LogicalAggregate>()) {
    each(a->group_by);
    for (const planner::AggregateCall& call : a->aggregates) plan_tree_bodies(database, call.call.get());
  }
  if (const auto* o = op.as<planner::LogicalOrderBy>()) sort_keys(o->sort_keys);
  if (const auto* t = op.as<planner::LogicalTopK>()) sort_keys(t->sort_keys);
  if (const auto* u = op.as<planner::LogicalUnwind>()) plan_tree_bodies(database, u->expression.get());
  if (const auto* m = op.as<planner::LogicalOptionalMatch>()) plan_tree_bodies(database, m->condition.get());
  if (const auto* j = op.as<planner::LogicalHashJoin>()) each(j->join_keys);
  if (const auto* j = op.as<planner::LogicalSemiJoin>()) each(j->join_keys);
  if (const auto* j = op.as<planner::LogicalAntiJoin>()) each(j->join_keys);
  if (const auto* s = op.as<planner::LogicalScanNode>()) plan_tree_bodies(database, s->predicate.get());
  if (const auto* x = op.as<planner::LogicalExtend>()) plan_tree_bodies(database, x->dst_predicate.get());
  if (const auto* a = op.as<planner::LogicalAccumulate>()) {
    each(a->flat_exprs);
    plan_tree_bodies(database, a->mark.get());
  }
  if (const auto* s = op.as<planner::LogicalSet>()) plan_set_bodies(database, *s);
  if (const auto* f = op.as<planner::LogicalForeach>()) {
    plan_tree_bodies(database, f->expression.get());
    // Each sub-plan is a list of operators, not a single one, so it goes back through the entry
    // function, which repeats the live-count check for each list.
    for (const planner::OperatorList& sub : f->sub_plans) plan_exists_bodies(database, sub);
  }
  if (const auto* c = op.as<planner::LogicalCreateNode>()) properties(c->properties);
  if (const auto* c = op.as<planner::LogicalCreateRel>()) properties(c->properties);
  if (const auto* m = op.as<planner::LogicalMerge>()) {
    properties(m->properties);
    // Both branches are walked, because whether MERGE matches or creates is only known at run
    // time.
    plan_set_bodies(database, m->on_match);
    plan_set_bodies(database, m->on_create);
  }
  if (const auto* m = op.as<planner::LogicalMergeRel>()) {
    properties(m->properties);
    plan_set_bodies(database, m->on_match);
    plan_set_bodies(database, m->on_create);
  }
  for (const planner::LogicalOperator* child : op.children()) plan_operator_bodies(database, *child);
}

}  // namespace

void plan_exists_bodies(const EngineDatabase& database, std::span<const planner::LogicalOperator> plan) {
  // The plan's trees hold their EXISTS records, so with none alive there
  // is nothing to find.
  if (binder::ExistsSubquery::live_count() == 0) return;
  // The live count is not tied to this plan, so a nonzero count can still lead to a walk that
  // finds nothing.
  for (const planner::LogicalOperator& op : plan) plan_operator_bodies(database, op);
}

}  // namespace tolv
