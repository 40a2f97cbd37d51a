#include "core/processor/plan_fields.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/optimizer/aggregate_rules.h"
#include "core/planner/projection_planner.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/operator/group_widths.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

PlanField exact_field(std::string name) { return PlanField{std::move(name), false}; }
PlanField element_field(std::string name) { return PlanField{std::move(name), true}; }

bool has_exact(const PlanFields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [name](const PlanField& f) { return !f.element && f.name == name; });
}

bool has_element(const PlanFields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [name](const PlanField& f) { return f.element && f.name == name; });
}

PlanFields joined(PlanFields left, const PlanFields& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Operators over their own children when they have any, else over the
// running rows, passing them on.
std::optional<PlanFields> passing(const planner::OperatorList& children, const std::optional<PlanFields>& input) {
  if (!children.empty()) return nested_plan_fields(children);
  return input;
}

std::optional<PlanFields> projection_fields(const planner::LogicalProjection& p,
                                            const std::optional<PlanFields>& input) {
  if (p.expressions.empty()) return passing(p.children, input);
  if (!p.children.empty() || !input) return std::nullopt;
  PlanFields out;
  out.reserve(p.expressions.size());
  for (const planner::ProjectionItem& item : p.expressions) {
    // A whole node or relationship goes on as its columns, under the alias
    // when a WITH renames it; a value column of the variable's own name is
    // read as that value, except by a WITH that carries an element.
    const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>();
    if (v != nullptr && has_element(*input, v->name)) {
      if (p.renames_variables) {
        out.push_back(element_field(item.alias ? *item.alias : v->name));
        continue;
      }
      if (!has_exact(*input, v->name)) {
        out.push_back(element_field(v->name));
        continue;
      }
    }
    out.push_back(exact_field(planner::projection_column_name(item)));
  }
  return out;
}

std::optional<PlanFields> aggregate_fields(const planner::LogicalAggregate& a, const std::optional<PlanFields>& input) {
  if (!a.children.empty() || !input) return std::nullopt;
  PlanFields out;
  out.reserve(a.group_by.size() + a.aggregates.size());
  for (const auto& key : a.group_by) {
    out.push_back(exact_field(optimizer::group_key_name(*key)));
    // A whole element key carries its columns beside its value (with calls).
    const auto* v = key->as<binder::BoundExpr::ColumnRef>();
    if (!a.aggregates.empty() && v != nullptr && !has_exact(*input, v->name) && has_element(*input, v->name)) {
      out.push_back(element_field(v->name));
    }
  }
  for (const auto& call : a.aggregates) out.push_back(exact_field(optimizer::aggregate_output_name(call)));
  return out;
}

// The input columns a step carries: those the rest of the plan reads, and
// every column without a "." (column_demand.h).
// `input` copied with room for `room` more fields.
PlanFields copied(const PlanFields& input, size_t room) {
  PlanFields out;
  out.reserve(input.size() + room);
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

// `room`: the fields the caller adds after them.
std::optional<PlanFields> read_on(const std::optional<PlanFields>& input, size_t room = 0) {
  if (!input) return std::nullopt;
  PlanFields out = copied(*input, room);
  for (PlanField& f : out) f.optional = f.optional || (!f.element && f.name.find('.') != std::string::npos);
  return out;
}

std::optional<PlanFields> with_steps(const std::optional<PlanFields>& input, std::initializer_list<PlanField> added) {
  if (!input) return std::nullopt;
  PlanFields out = copied(*input, added.size());
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

std::optional<PlanFields> with_steps(std::optional<PlanFields>&& input, std::initializer_list<PlanField> added) {
  if (input) input->insert(input->end(), added.begin(), added.end());
  return std::move(input);
}

// A walk's source and target ids, its path columns under the edge
// variable (else the target) and the cost, then the input columns the rest
// of the plan reads, then the reached destination's columns.
std::optional<PlanFields> walk_fields(const planner::LogicalRecursiveExtend& r, const std::optional<PlanFields>& input) {
  if (!input) return std::nullopt;
  const std::string& path = r.edge_var && !r.edge_var->empty() ? *r.edge_var : r.target_var;
  const std::string source = identity_field(r.source_var);
  const std::string target = identity_field(r.target_var);
  PlanFields out{exact_field(source), exact_field(target), element_field(path)};
  const bool named_cost = r.weight_property && r.cost_output_name;
  if (named_cost) out.push_back(exact_field(*r.cost_output_name));
  for (const PlanField& f : *input) {
    if (!f.element && (f.name == source || f.name == target || f.name == (named_cost ? *r.cost_output_name : "") ||
                       (f.name.size() > path.size() && f.name.starts_with(path) && f.name[path.size()] == '.'))) {
      continue;
    }
    PlanField carried = f;
    // A dotted column nothing after the walk reads is left out.
    carried.optional = carried.optional || (!f.element && f.name.find('.') != std::string::npos);
    out.push_back(std::move(carried));
  }
  if (r.reached_rows) out.push_back(element_field(r.reached_rows->node_var));
  return out;
}

std::optional<PlanFields> sides(const planner::OperatorBox& left, const planner::OperatorBox& right) {
  auto l = nested_plan_fields(std::span<const LogicalOperator>(&*left, 1));
  auto r = nested_plan_fields(std::span<const LogicalOperator>(&*right, 1));
  if (!l || !r) return std::nullopt;
  return joined(std::move(*l), *r);
}

// The left side's columns, then the optional side's that the left has not.
std::optional<PlanFields> optional_match_fields(const planner::LogicalOptionalMatch& m) {
  auto left = nested_plan_fields(std::span<const LogicalOperator>(&*m.left, 1));
  auto right = nested_plan_fields(std::span<const LogicalOperator>(&*m.right, 1));
  if (!left || !right) return std::nullopt;
  PlanFields out = *left;
  for (const PlanField& f : *right) {
    if (f.element && has_element(*left, f.name)) continue;
    if (!f.element) {
      const size_t dot = f.name.find('.');
      if (has_exact(*left, f.name) || (dot != std::string::npos && has_element(*left, f.name.substr(0, dot)))) {
        continue;
      }
    }
    out.push_back(f);
  }
  return out;
}

// The input fields a write hands on beside the columns of `variable`,
// which it gives itself: all but that variable's columns and "_id", each
// name once (the counts of earlier writes are carried once).
PlanFields carried_beside(const PlanFields& input, const std::string& variable) {
  const std::string prefix = variable + ".";
  PlanFields carried;
  for (const PlanField& f : input) {
    if (f.element && f.name == variable) continue;
    if (!f.element && (f.name == "_id" || f.name.starts_with(prefix) || has_exact(carried, f.name))) continue;
    carried.push_back(f);
  }
  return carried;
}

// An intersection's probe side, then each build side in turn (the
// branches of the Union chain on its left).
std::optional<PlanFields> intersect_fields(const planner::LogicalIntersect& x) {
  auto out = nested_plan_fields(std::span<const LogicalOperator>(&*x.right, 1));
  const auto add_branches = [&out](const auto& self, const LogicalOperator& node) -> void {
    if (!out) return;
    if (const auto* u = node.as<planner::LogicalUnion>()) {
      self(self, *u->left);
      self(self, *u->right);
      return;
    }
    auto side = nested_plan_fields(std::span<const LogicalOperator>(&node, 1));
    if (!side) {
      out.reset();
      return;
    }
    out->insert(out->end(), side->begin(), side->end());
  };
  add_branches(add_branches, *x.left);
  return out;
}

// The number written under the empty name, the targets' columns read back
// after the write, then every other input column.
std::optional<PlanFields> set_fields(const planner::LogicalSet& set, const std::optional<PlanFields>& input) {
  if (!input || set.variable.empty() || set.emit_count) return std::nullopt;
  return joined(PlanFields{exact_field(""), element_field(set.variable)}, carried_beside(*input, set.variable));
}

// The merged node's columns as a scan names them, then the input's others.
// Without a variable the node's columns go under their bare names, which
// the table decides: not known.
std::optional<PlanFields> merge_fields(const planner::LogicalMerge& merge, const std::optional<PlanFields>& input) {
  if (!input || merge.variable.empty()) return std::nullopt;
  return joined(PlanFields{element_field(merge.variable)}, carried_beside(*input, merge.variable));
}

std::optional<PlanFields> scan_node_fields(const planner::LogicalScanNode& scan) {
  if (!scan.alias) return std::nullopt;
  return PlanFields{element_field(*scan.alias)};
}

// The relationship's columns go under its variable, else its table's name.
std::optional<PlanFields> extend_fields(const planner::LogicalExtend& x, const std::optional<PlanFields>& input) {
  std::optional<PlanFields> carried = read_on(input, x.degree_column ? 1 : 2);
  if (x.degree_column) return with_steps(std::move(carried), {exact_field(*x.degree_column)});
  const std::string& rel = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  return with_steps(std::move(carried), {element_field(rel), element_field(x.dst_node_var)});
}

std::optional<PlanFields> optional_extend_fields(const planner::LogicalOptionalExtend& x,
                                                 const std::optional<PlanFields>& input) {
  const std::optional<PlanFields> from = x.children.empty() ? input : nested_plan_fields(x.children);
  const std::string& rel = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  return with_steps(from, {element_field(rel), element_field(x.dst_node_var)});
}

// A semi-join's, anti-join's or union's fields: its left side's.
std::optional<PlanFields> left_side_fields(const LogicalOperator& left) {
  return nested_plan_fields(std::span<const LogicalOperator>(&left, 1));
}

// The deleted ids under the empty name, then the input as it came.
std::optional<PlanFields> delete_fields(const std::optional<PlanFields>& input) {
  if (!input) return std::nullopt;
  PlanFields out{exact_field("")};
  out.insert(out.end(), input->begin(), input->end());
  return out;
}

// The merged edge's id and columns, then the input row as it came.
std::optional<PlanFields> merge_rel_fields(const planner::LogicalMergeRel& m, const std::optional<PlanFields>& input) {
  if (!input) return std::nullopt;
  return joined(PlanFields{element_field(m.edge_var)}, *input);
}

// The input, then the new node's columns (its id alone when nothing reads
// the rest).
std::optional<PlanFields> create_node_fields(const planner::LogicalCreateNode& c,
                                             const std::optional<PlanFields>& input) {
  return with_steps(input, {element_field(c.out_var_name.empty() ? std::string("#created") : c.out_var_name)});
}

// The input, then the new edge's columns when it has a variable.
std::optional<PlanFields> create_rel_fields(const planner::LogicalCreateRel& c,
                                            const std::optional<PlanFields>& input) {
  if (c.edge_var.empty()) return input;
  return with_steps(input, {element_field(c.edge_var)});
}

std::optional<PlanFields> count_fields(const std::string& output_name) {
  return PlanFields{exact_field(output_name.empty() ? std::string("COUNT(*)") : output_name)};
}

}  // namespace

std::string identity_field(std::string_view variable) { return fmt::format("{}._id", variable); }

PlanFields plan_fields_of_names(const std::vector<std::string>& names) {
  PlanFields out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(exact_field(name));
  return out;
}

std::optional<PlanFields> operator_fields(const LogicalOperator& op, const std::optional<PlanFields>& input) {
  if (const auto* scan = op.as<planner::LogicalScanNode>()) return scan_node_fields(*scan);
  if (const auto* scan = op.as<planner::LogicalScanRel>()) {
    return PlanFields{element_field(scan->rel_var.empty() ? scan->table_name : scan->rel_var)};
  }
  if (const auto* range = op.as<planner::LogicalArtIndexRangeScan>()) {
    return PlanFields{element_field(range->alias.value_or(range->table_name))};
  }
  if (const auto* x = op.as<planner::LogicalIntersect>()) return intersect_fields(*x);
  if (const auto* f = op.as<planner::LogicalFilter>()) return passing(f->children, input);
  if (const auto* l = op.as<planner::LogicalLimit>()) return passing(l->children, input);
  if (const auto* s = op.as<planner::LogicalSkip>()) return passing(s->children, input);
  if (const auto* o = op.as<planner::LogicalOrderBy>()) return passing(o->children, input);
  if (const auto* t = op.as<planner::LogicalTopK>()) return passing(t->children, input);
  if (const auto* f = op.as<planner::LogicalFlatten>()) return passing(f->children, input);
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return passing(a->children, input);
  if (const auto* p = op.as<planner::LogicalProjection>()) return projection_fields(*p, input);
  if (const auto* a = op.as<planner::LogicalAggregate>()) return aggregate_fields(*a, input);
  if (const auto* u = op.as<planner::LogicalUnwind>()) return with_steps(input, {exact_field(u->variable)});
  if (const auto* x = op.as<planner::LogicalExtend>()) return extend_fields(*x, input);
  if (const auto* x = op.as<planner::LogicalOptionalExtend>()) return optional_extend_fields(*x, input);
  if (const auto* r = op.as<planner::LogicalRecursiveExtend>()) return walk_fields(*r, input);
  if (const auto* c = op.as<planner::LogicalCrossProduct>()) return sides(c->left, c->right);
  if (const auto* j = op.as<planner::LogicalHashJoin>()) return sides(j->build_side, j->probe_side);
  if (const auto* m = op.as<planner::LogicalOptionalMatch>()) return optional_match_fields(*m);
  if (const auto* s = op.as<planner::LogicalSemiJoin>()) return left_side_fields(*s->left);
  if (const auto* s = op.as<planner::LogicalAntiJoin>()) return left_side_fields(*s->left);
  if (const auto* u = op.as<planner::LogicalUnion>()) return left_side_fields(*u->left);
  if (op.is<planner::LogicalDelete>()) return delete_fields(input);
  if (const auto* set = op.as<planner::LogicalSet>()) return set_fields(*set, input);
  if (const auto* m = op.as<planner::LogicalMerge>()) return merge_fields(*m, input);
  if (const auto* m = op.as<planner::LogicalMergeRel>()) return merge_rel_fields(*m, input);
  // FOREACH hands its rows on under their names (the targets of its SET
  // items read again); INSERT of literal rows gives the unnamed count.
  if (op.is<planner::LogicalForeach>()) return input;
  if (op.is<planner::LogicalInsert>()) return PlanFields{};
  if (const auto* c = op.as<planner::LogicalCreateNode>()) return create_node_fields(*c, input);
  if (const auto* c = op.as<planner::LogicalCreateRel>()) return create_rel_fields(*c, input);
  if (const auto* c = op.as<planner::LogicalCountRelTable>()) return count_fields(c->output_name);
  if (const auto* c = op.as<planner::LogicalCountNodeTable>()) return count_fields(c->output_name);
  return std::nullopt;
}

namespace {

// The output of `plan[i]` given `before`, its input; with `tables`, its
// element groups' columns where the plan decides them.
std::optional<PlanFields> fields_after(std::span<const LogicalOperator> plan, size_t i,
                                       const std::optional<PlanFields>& before, const TableColumns* tables) {
  std::optional<PlanFields> output = operator_fields(plan[i], before);
  if (tables != nullptr && output) settle_group_widths(plan, i, before, *output, *tables);
  return output;
}

}  // namespace

OperatorFields plan_operator_fields(std::span<const LogicalOperator> plan, std::optional<PlanFields> input,
                                    const TableColumns* tables) {
  OperatorFields out;
  // Reserved: each output is worked out from the one before it in place.
  out.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) out.push_back(fields_after(plan, i, out.empty() ? input : out.back(), tables));
  return out;
}

std::optional<PlanFields> nested_plan_fields(std::span<const LogicalOperator> plan, const TableColumns* tables) {
  std::optional<PlanFields> fields = PlanFields{};
  for (size_t i = 0; i < plan.size(); ++i) fields = fields_after(plan, i, fields, tables);
  return fields;
}

std::optional<std::string> step_input_difference(const LogicalOperator& op, const PlanFields& input) {
  std::vector<const std::string*> read;
  const PlanFields* from = &input;
  std::optional<PlanFields> children;
  if (const auto* x = op.as<planner::LogicalExtend>()) {
    read.push_back(&x->bound_node_var);
  } else if (const auto* x = op.as<planner::LogicalOptionalExtend>()) {
    read.push_back(&x->src_node_var);
    if (!x->dst_node_var.empty()) read.push_back(&x->dst_node_var);
    if (!x->children.empty()) {
      // Over its own children's rows.
      children = nested_plan_fields(x->children);
      if (!children) return std::nullopt;
      from = &*children;
    }
  } else if (const auto* r = op.as<planner::LogicalRecursiveExtend>()) {
    read.push_back(&r->source_var);
    if (r->bound_target_var) read.push_back(&*r->bound_target_var);
    if (r->head_node_var) read.push_back(&*r->head_node_var);
  }
  if (read.empty() || from->empty()) return std::nullopt;
  for (const std::string* v : read) {
    if (has_element(*from, *v) || has_exact(*from, *v + "._id")) continue;
    return fmt::format("Internal error: {} reads the column {}._id where its input has {}", op.variant_name(), *v,
                       fields_text(*from));
  }
  return std::nullopt;
}

namespace {

// Whether a read of the variable `name` finds its column, its element
// group or columns "{name}.{...}" among `fields`.
bool names_variable(const PlanFields& fields, std::string_view name) {
  if (column_position_of_name(name)) return true;
  return std::any_of(fields.begin(), fields.end(), [name](const PlanField& f) {
    if (f.name == name) return true;
    return !f.element && f.name.size() > name.size() && f.name.starts_with(name) && f.name[name.size()] == '.';
  });
}

// Whether `fields` has the column "{object}.{key}" (without building it).
bool has_dotted(const PlanFields& fields, std::string_view object, std::string_view key) {
  const size_t size = object.size() + 1 + key.size();
  return std::any_of(fields.begin(), fields.end(), [&](const PlanField& f) {
    return !f.element && f.name.size() == size && f.name.starts_with(object) && f.name[object.size()] == '.' &&
           f.name.ends_with(key);
  });
}

// The first variable `e` reads that `fields` does not name, outside lambda
// bodies, list predicates and EXISTS bodies (their own variables are bound
// there, not by the input): a ColumnRef reads as a variable, a PropertyRef
// of a ColumnRef as the property of a variable.
const std::string* unnamed_read(const binder::BoundExpr& e, const PlanFields& fields) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) return names_variable(fields, v->name) ? nullptr : &v->name;
  if (e.is<B::Lambda>() || e.is<B::Exists>()) return nullptr;
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children.front().as<B::ColumnRef>();
    if (v != nullptr && has_dotted(fields, v->name, p->key)) return nullptr;
    if (v == nullptr && has_exact(fields, e.debug_string())) return nullptr;
  }
  // A list predicate's own variable is bound by its predicate: only its
  // list reads the input.
  const size_t checked = e.is<B::ListPredicate>() ? 1 : e.children.size();
  for (size_t i = 0; i < checked && i < e.children.size(); ++i) {
    if (const std::string* name = unnamed_read(e.children[i], fields)) return name;
  }
  return nullptr;
}

// Whether `op` reads expressions the check looks at (its own or those of
// its children).
bool has_reads(const LogicalOperator& op) {
  return op.is<planner::LogicalFilter>() || op.is<planner::LogicalProjection>() || op.is<planner::LogicalUnwind>() ||
         op.is<planner::LogicalAggregate>();
}

// `fields` (the input of `op`) made its output in place where the
// operator hands its input on with columns added, as `operator_fields`
// gives it; through `operator_fields` for the rest.
void advance(const LogicalOperator& op, std::optional<PlanFields>& fields) {
  const auto no_children = [](const planner::OperatorList& children) { return children.empty(); };
  const bool hands_on = (op.is<planner::LogicalFilter>() && no_children(op.as<planner::LogicalFilter>()->children)) ||
                        (op.is<planner::LogicalLimit>() && no_children(op.as<planner::LogicalLimit>()->children)) ||
                        (op.is<planner::LogicalSkip>() && no_children(op.as<planner::LogicalSkip>()->children)) ||
                        (op.is<planner::LogicalOrderBy>() && no_children(op.as<planner::LogicalOrderBy>()->children)) ||
                        (op.is<planner::LogicalTopK>() && no_children(op.as<planner::LogicalTopK>()->children)) ||
                        (op.is<planner::LogicalFlatten>() && no_children(op.as<planner::LogicalFlatten>()->children)) ||
                        (op.is<planner::LogicalAccumulate>() &&
                         no_children(op.as<planner::LogicalAccumulate>()->children)) ||
                        op.is<planner::LogicalForeach>();
  if (hands_on || !fields) {
    if (!hands_on) fields = operator_fields(op, fields);
    return;
  }
  if (const auto* u = op.as<planner::LogicalUnwind>()) {
    fields->push_back(exact_field(u->variable));
    return;
  }
  if (const auto* x = op.as<planner::LogicalExtend>()) {
    for (PlanField& f : *fields) f.optional = f.optional || (!f.element && f.name.find('.') != std::string::npos);
    if (x->degree_column) {
      fields->push_back(exact_field(*x->degree_column));
      return;
    }
    // Room for both fields at once (a scan's list holds one and would grow
    // twice), still doubling along a chain of steps.
    if (fields->capacity() < fields->size() + 2) fields->reserve(std::max(fields->size() + 2, 2 * fields->size()));
    fields->push_back(element_field(x->rel_var.empty() ? x->rel_table_name : x->rel_var));
    fields->push_back(element_field(x->dst_node_var));
    return;
  }
  fields = operator_fields(op, fields);
}

const std::string* unnamed_in(std::span<const LogicalOperator> plan, std::optional<PlanFields> input,
                              std::optional<PlanFields>* output);

// The first read of `op` that its input (`input`, or its own children's
// output when it has children) does not name; `reads` is scratch space.
const std::string* unnamed_at(const LogicalOperator& op, const std::optional<PlanFields>& input,
                              std::vector<const binder::BoundExpr*>& reads) {
  const planner::OperatorList* children = nullptr;
  reads.clear();
  if (const auto* f = op.as<planner::LogicalFilter>()) {
    children = &f->children;
    reads.push_back(f->expression.get());
  } else if (const auto* p = op.as<planner::LogicalProjection>()) {
    children = &p->children;
    for (const planner::ProjectionItem& item : p->expressions) reads.push_back(item.bound.get());
  } else if (const auto* u = op.as<planner::LogicalUnwind>()) {
    reads.push_back(u->expression.get());
  } else if (const auto* a = op.as<planner::LogicalAggregate>()) {
    children = &a->children;
    for (const auto& key : a->group_by) reads.push_back(key.get());
    for (const auto& call : a->aggregates) {
      for (const binder::BoundExpr& arg : call.args()) reads.push_back(&arg);
    }
  }
  // Reads are checked over the operator's children's output when it has
  // children, else over its input.
  std::optional<PlanFields> nested;
  const std::optional<PlanFields>* over = &input;
  if (children != nullptr && !children->empty()) {
    if (const std::string* name = unnamed_in(*children, PlanFields{}, &nested)) return name;
    over = &nested;
  }
  if (!*over) return nullptr;
  for (const binder::BoundExpr* read : reads) {
    if (const std::string* name = unnamed_read(*read, **over)) return name;
  }
  return nullptr;
}

// The first unnamed read of `plan`'s operators, the first over `input`;
// with none, `output` (when given) gets the plan's output fields. Without
// `output`, the walk ends at the last operator that reads.
const std::string* unnamed_in(std::span<const LogicalOperator> plan, std::optional<PlanFields> input,
                              std::optional<PlanFields>* output) {
  size_t end = plan.size();
  if (output == nullptr) {
    while (end > 0 && !has_reads(plan[end - 1])) --end;
  }
  std::vector<const binder::BoundExpr*> reads;
  for (size_t i = 0; i < end; ++i) {
    const LogicalOperator& op = plan[i];
    if (const std::string* name = unnamed_at(op, input, reads)) return name;
    // Nothing after the last read needs its fields.
    if (output != nullptr || i + 1 < end) advance(op, input);
  }
  if (output != nullptr) *output = std::move(input);
  return nullptr;
}

}  // namespace

std::optional<std::string> unnamed_variable(std::span<const LogicalOperator> plan) {
  if (const std::string* name = unnamed_in(plan, PlanFields{}, nullptr)) return *name;
  return std::nullopt;
}

std::optional<std::string> unnamed_variable(std::span<const LogicalOperator> plan, const OperatorFields& outputs) {
  const std::optional<PlanFields> none = PlanFields{};
  std::vector<const binder::BoundExpr*> reads;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!has_reads(plan[i])) continue;
    if (const std::string* name = unnamed_at(plan[i], i == 0 ? none : outputs[i - 1], reads)) return *name;
  }
  return std::nullopt;
}

bool fields_match(const PlanFields& fields, const std::vector<std::string>& names) {
  // reach[k]: the first fields taken so far can describe the first k names.
  std::vector<uint8_t> reach(names.size() + 1, 0);
  reach[0] = 1;
  for (const PlanField& field : fields) {
    std::vector<uint8_t> next(names.size() + 1, 0);
    for (size_t k = 0; k <= names.size(); ++k) {
      if (reach[k] == 0) continue;
      if (!field.element) {
        if (field.optional) next[k] = 1;
        if (k < names.size() && names[k] == field.name) next[k + 1] = 1;
        continue;
      }
      if (field.columns) {
        const std::vector<std::string>& columns = *field.columns;
        if (names.size() - k >= columns.size() && std::equal(columns.begin(), columns.end(), names.begin() + k)) {
          next[k + columns.size()] = 1;
        }
        continue;
      }
      next[k] = 1;
      for (size_t j = k; j < names.size(); ++j) {
        const std::string& name = names[j];
        if (name.size() <= field.name.size() || !name.starts_with(field.name) || name[field.name.size()] != '.') break;
        next[j + 1] = 1;
      }
    }
    reach = std::move(next);
  }
  return reach[names.size()] != 0;
}

std::string fields_text(const PlanFields& fields) {
  std::string out = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].name;
    if (fields[i].element) out += fields[i].columns ? fmt::format(".[{}]", fmt::join(*fields[i].columns, ", ")) : ".*";
    if (fields[i].optional) out += "?";
  }
  return out + "]";
}

namespace {

std::atomic<bool>& checked_flag() {
  static std::atomic<bool> on = [] {
    const char* value = std::getenv("TOLV_CHECK_PLAN_FIELDS");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return on;
}

}  // namespace

bool plan_fields_checked() { return checked_flag().load(std::memory_order_relaxed); }

void set_plan_fields_checked(bool on) { checked_flag().store(on, std::memory_order_relaxed); }

std::optional<std::string> fields_difference(const LogicalOperator& op, const PlanFields& fields,
                                             const DataChunk& chunk) {
  if (fields_match(fields, chunk.field_names())) return std::nullopt;
  // A chunk without columns or rows carries no shape (an empty result
  // standing for nothing to name), whatever the plan names.
  if (chunk.num_columns() == 0 && chunk.num_rows() == 0) return std::nullopt;
  return fmt::format("Internal error: {} gave the fields [{}] where its plan has {}", op.variant_name(),
                     fmt::join(chunk.field_names(), ", "), fields_text(fields));
}

}  // namespace tolv::processor
