#include <fmt/format.h>
#include <fmt/ranges.h>
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/read_positions.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/operator/group_widths.h"
#include "core/binder/query/exists_shape.h"
#include "core/processor/operator/read_positions_joins.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/operator/read_positions_writes.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

// The first column among `input` whose name `is_it` accepts;
// kNoInputColumn when every field is an exact column or a group of decided
// columns and none is accepted; kNoPosition when a group of run-time width
// or an optional column comes before it.
template <typename Accepts>
std::uint32_t first_position(const PlanFields& input, const Accepts& is_it) {
  std::uint32_t at = 0;
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) return binder::kNoPosition;
    if (field.element) {
      for (const std::string& column : *field.columns) {
        if (is_it(column)) return at;
        ++at;
      }
      continue;
    }
    if (is_it(field.name)) return at;
    ++at;
  }
  return binder::kNoInputColumn;
}

std::uint32_t position_among(const PlanFields& input, std::string_view name) {
  return first_position(input, [name](std::string_view column) { return column == name; });
}

// The same for the column "{object}.{key}", without building its name.
std::uint32_t property_position_among(const PlanFields& input, std::string_view object, std::string_view key) {
  const size_t size = object.size() + 1 + key.size();
  return first_position(input, [&](std::string_view name) {
    return name.size() == size && name.starts_with(object) && name[object.size()] == '.' && name.ends_with(key);
  });
}

// How many operands of `e` the operator's input rows reach: a list
// predicate's predicate runs over its elements' rows.
size_t reached_children(const B& e) { return e.is<B::ListPredicate>() ? 1 : e.children.size(); }

// The rows an operator's fields describe.
class FieldRows final : public RowNames {
 public:
  explicit FieldRows(const PlanFields& input) : input_(input) {}
  std::uint32_t column(std::string_view name) const override { return position_among(input_, name); }
  std::uint32_t property(std::string_view object, std::string_view key) const override {
    return property_position_among(input_, object, key);
  }
  const PlanFields* fields() const override { return &input_; }

 private:
  const PlanFields& input_;
};

// Places the reads below `e`; whether any got a position or a mark.
bool place(B& e, const RowNames& rows) {
  if (auto* v = std::get_if<B::ColumnRef>(&e.kind)) {
    if (column_position_of_name(v->name)) return false;
    v->position = rows.column(v->name);
    return v->position != binder::kNoPosition;
  }
  if (auto* x = std::get_if<B::Exists>(&e.kind)) {
    const PlanFields* input = rows.fields();
    x->outer = input != nullptr ? exists_outer_columns(*x->subquery, *input) : nullptr;
    return x->outer != nullptr;
  }
  if (e.is<B::Lambda>()) return false;
  bool any = false;
  if (auto* p = std::get_if<B::PropertyRef>(&e.kind)) {
    if (const auto* v = e.children[0].as<B::ColumnRef>()) {
      p->position = rows.property(v->name, p->key);
      any = p->position != binder::kNoPosition;
    }
  }
  const size_t reached = reached_children(e);
  for (size_t i = 0; i < reached; ++i) any = place(e.children[i], rows) || any;
  return any;
}

// Whether `place` would give any read below `e` a position or a mark,
// leaving `e` as it is.
bool places_any(const B& e, const RowNames& rows) {
  if (const auto* v = e.as<B::ColumnRef>()) {
    return !column_position_of_name(v->name) && rows.column(v->name) != binder::kNoPosition;
  }
  if (const auto* x = e.as<B::Exists>()) {
    const PlanFields* input = rows.fields();
    return input != nullptr && exists_outer_columns(*x->subquery, *input) != nullptr;
  }
  if (e.is<B::Lambda>()) return false;
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children[0].as<B::ColumnRef>();
    if (v != nullptr && rows.property(v->name, p->key) != binder::kNoPosition) return true;
  }
  const size_t reached = reached_children(e);
  for (size_t i = 0; i < reached; ++i) {
    if (places_any(e.children[i], rows)) return true;
  }
  return false;
}

// Where an operator sits: its plan and index there, and the demands the
// plan runs under (group_widths.h).
struct Site {
  std::span<const planner::LogicalOperator> plan;
  size_t index;
  const DemandRange& tails;
};

void place_with(std::span<planner::LogicalOperator> plan, const OperatorFields& outputs, const TableColumns* tables,
                const DemandRange& tails);

// The fields `op`'s reads are evaluated over: its children's output when
// it has children (placed first, under the demands they run under; kept in
// `own`), else its input, not copied.
const std::optional<PlanFields>& read_input(planner::OperatorList& children, const std::optional<PlanFields>& input,
                                            const TableColumns* tables, const Site& site,
                                            std::optional<PlanFields>& own) {
  if (children.empty()) return input;
  if (tables == nullptr) {
    place_with(children, plan_operator_fields(children, PlanFields{}, nullptr), nullptr, any_tail());
    own = nested_plan_fields(children, nullptr);
    return own;
  }
  const DemandRange inner = children_tails(site.plan, site.index, site.tails);
  OperatorFields outputs = operator_fields_under(children, *tables, inner);
  place_with(children, outputs, tables, inner);
  own = std::move(outputs.back());
  return own;
}

// The children of a Flatten or an Accumulate, placed under the demand they
// run under.
void place_handed_on(planner::LogicalOperator& op, const std::optional<PlanFields>& input,
                     const TableColumns* tables, const Site& site) {
  auto* f = op.as<planner::LogicalFlatten>();
  planner::OperatorList& children = f != nullptr ? f->children : op.as<planner::LogicalAccumulate>()->children;
  std::optional<PlanFields> own;
  if (!children.empty()) read_input(children, input, tables, site, own);
}

void place_operator(planner::LogicalOperator& op, const std::optional<PlanFields>& input,
                    const TableColumns* tables, const Site& site) {
  if (auto* f = op.as<planner::LogicalFilter>()) {
    // A Filter decides over the running rows.
    if (!f->children.empty() || !input) return;
    if (auto placed = placed_tree(*f->expression, *input)) f->expression = std::move(placed);
  } else if (auto* p = op.as<planner::LogicalProjection>()) {
    std::optional<PlanFields> own;
    const std::optional<PlanFields>& over = read_input(p->children, input, tables, site, own);
    if (!over) return;
    for (planner::ProjectionItem& item : p->expressions) {
      if (auto placed = placed_tree(*item.bound, *over)) item.bound = std::move(placed);
    }
    place_projection_elements(*p, *over);
  } else if (auto* a = op.as<planner::LogicalAggregate>()) {
    std::optional<PlanFields> own;
    const std::optional<PlanFields>& over = read_input(a->children, input, tables, site, own);
    place_aggregate(*a, over);
    if (over) place_group_key_columns(*a, *over);
  } else if (op.is<planner::LogicalFlatten>() || op.is<planner::LogicalAccumulate>()) {
    // Their children run as a plan of their own (a join side's usually).
    place_handed_on(op, input, tables, site);
  } else if (is_side_join(op)) {
    place_join(op, tables, side_tails(site.plan, site.index, site.tails));
  } else if (auto* u = op.as<planner::LogicalUnion>()) {
    place_union(*u, tables);
  } else if (reads_write_input(op)) {
    place_write_reads(op, input);
  } else if (auto* u = op.as<planner::LogicalUnwind>()) {
    if (input) place_unwind(*u, *input);
  } else if (auto* o = op.as<planner::LogicalOrderBy>()) {
    if (o->children.empty() && input) place_sort_keys(o->sort_keys, *input);
  } else if (auto* t = op.as<planner::LogicalTopK>()) {
    if (t->children.empty() && input) place_sort_keys(t->sort_keys, *input);
  } else if (auto* x = op.as<planner::LogicalOptionalExtend>()) {
    std::optional<PlanFields> own;
    place_step_ids(op, read_input(x->children, input, tables, site, own), tables);
  } else if (reads_step_ids(op)) {
    place_step_ids(op, input, tables);
  }
}

void place_with(std::span<planner::LogicalOperator> plan, const OperatorFields& outputs, const TableColumns* tables,
                const DemandRange& tails) {
  // A plan runs from one row without columns.
  const std::optional<PlanFields> none = PlanFields{};
  for (size_t i = 0; i < plan.size(); ++i) {
    place_operator(plan[i], i == 0 ? none : outputs[i - 1], tables, Site{plan, i, tails});
    if (outputs[i] && reads_write_input(plan[i])) place_written_ids(plan[i], *outputs[i]);
  }
}

void place_plan(std::span<planner::LogicalOperator> plan, const TableColumns* tables) {
  place_with(plan, plan_operator_fields(plan, PlanFields{}, tables), tables, any_tail());
}

}  // namespace

std::optional<PlanFields> place_side(planner::LogicalOperator& side, const TableColumns* tables,
                                     const DemandRange& tails) {
  const std::span<planner::LogicalOperator> plan(&side, 1);
  if (tables == nullptr) {
    place_plan(plan, nullptr);
    return nested_plan_fields(plan);
  }
  OperatorFields outputs = operator_fields_under(plan, *tables, tails);
  place_with(plan, outputs, tables, tails);
  return std::move(outputs.back());
}

void place_reads(std::span<planner::LogicalOperator> plan, const TableColumns* tables) {
  place_plan(plan, tables);
}

void place_reads(std::span<planner::LogicalOperator> plan, const OperatorFields& outputs, const TableColumns* tables) {
  place_with(plan, outputs, tables, any_tail());
}

std::uint32_t column_position(const PlanFields& input, std::string_view name) { return position_among(input, name); }

binder::BoundExprHandle placed_tree(const binder::BoundExpr& tree, const RowNames& rows) {
  // A tree with nothing to place is not copied.
  if (!places_any(tree, rows)) return nullptr;
  auto copy = std::make_shared<B>(tree);
  if (!place(*copy, rows)) return nullptr;
  return copy;
}

binder::BoundExprHandle placed_tree(const binder::BoundExpr& tree, const PlanFields& input) {
  return placed_tree(tree, FieldRows(input));
}

bool reads_placed(const binder::BoundExpr& e) {
  if (const auto* v = e.as<B::ColumnRef>()) {
    return v->position != binder::kNoPosition || column_position_of_name(v->name).has_value();
  }
  if (e.is<B::Lambda>() || e.is<B::Exists>()) return true;
  if (const auto* p = e.as<B::PropertyRef>()) {
    if (p->position == binder::kNoPosition && e.children[0].is<B::ColumnRef>()) return false;
  }
  const size_t reached = reached_children(e);
  for (size_t i = 0; i < reached; ++i) {
    if (!reads_placed(e.children[i])) return false;
  }
  return true;
}

// Unwind's list, and the sort keys of OrderBy and TopK.
namespace {

using B = binder::BoundExpr;

// The column a key names, as the pass decided it: a column reference or
// the property `v.k` of one placed at a column, or marked absent (no
// column; a property of a positional name "0" excepted, which names the
// column its base gives). None when the pass left it to the name lookup.
std::optional<std::optional<size_t>> decided_key_column(const B& key) {
  std::uint32_t at = binder::kNoPosition;
  if (const auto* v = key.as<B::ColumnRef>()) {
    at = v->position;
  } else if (const auto* p = key.as<B::PropertyRef>()) {
    const auto* base = key.children[0].as<B::ColumnRef>();
    if (base == nullptr) return std::nullopt;
    if (p->position == binder::kNoInputColumn && column_position_of_name(base->name)) return std::nullopt;
    at = p->position;
  }
  if (at == binder::kNoPosition) return std::nullopt;
  if (at == binder::kNoInputColumn) return std::optional<size_t>();
  return std::optional<size_t>(at);
}

}  // namespace

void place_unwind(planner::LogicalUnwind& unwind, const PlanFields& input) {
  if (auto placed = placed_tree(*unwind.expression, input)) unwind.expression = std::move(placed);
}

void place_sort_keys(std::vector<planner::SortKey>& keys, const PlanFields& input) {
  for (planner::SortKey& key : keys) {
    if (auto placed = placed_tree(*key.first, input)) key.first = std::move(placed);
  }
}

ExecResult<std::optional<size_t>> sort_key_column(const binder::BoundExpr& key, const std::vector<std::string>& names) {
  const std::optional<std::optional<size_t>> decided = decided_key_column(key);
  // A position beyond the names is an input the plan did not foresee (a
  // chunk without columns): the name lookup decides it.
  if (!decided || (*decided && **decided >= names.size())) return resolve_column_index(key, names);
  if (plan_fields_checked() && !names.empty()) {
    const std::optional<size_t> found = resolve_column_index(key, names);
    if (found != *decided) {
      const std::string place = *decided ? fmt::format("column {}", **decided) : std::string("no column");
      return std::unexpected(execution_error(fmt::format(
          "Internal error: the sort key {} is placed at {} where the input has [{}]", key.debug_string(), place,
          fmt::join(names, ", "))));
    }
  }
  return *decided;
}

// Whole elements.
namespace {

// Whether `name` is `variable` or "{variable}.{...}".
bool bears(std::string_view name, std::string_view variable) {
  return name.starts_with(variable) && (name.size() == variable.size() || name[variable.size()] == '.');
}

struct BearingColumn {
  std::uint32_t at = 0;
  std::string_view name;
};

// The columns of `input` named `variable` or "{variable}.{...}", at their
// positions, in field order; none when a field whose columns only the run
// decides (an optional column, a group of run-time width) could be one of
// them or comes before one. A group holds "{its name}.{...}" columns only.
std::optional<std::vector<BearingColumn>> bearing_columns(const PlanFields& input, std::string_view variable) {
  std::vector<BearingColumn> out;
  std::uint32_t at = 0;
  bool known = true;
  const auto add = [&](std::string_view name) {
    if (bears(name, variable)) {
      if (!known) return false;
      out.push_back({at, name});
    }
    ++at;
    return true;
  };
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) {
      if (field.name.starts_with(variable)) return std::nullopt;
      known = false;
      continue;
    }
    if (!field.element) {
      if (!add(field.name)) return std::nullopt;
      continue;
    }
    for (const std::string& column : *field.columns) {
      if (!add(column)) return std::nullopt;
    }
  }
  return out;
}

bool is_own_column(const BearingColumn& column, std::string_view variable) {
  return column.name.size() == variable.size();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> element_positions(const PlanFields& input, std::string_view variable,
                                                            bool carried) {
  if (column_position_of_name(variable)) return std::nullopt;
  const std::optional<std::vector<BearingColumn>> columns = bearing_columns(input, variable);
  if (!columns) return std::nullopt;
  const bool named = std::any_of(columns->begin(), columns->end(),
                                 [&](const BearingColumn& c) { return is_own_column(c, variable); });
  const bool with_id = std::any_of(columns->begin(), columns->end(), [&](const BearingColumn& c) {
    return c.name.size() == variable.size() + 4 && c.name.ends_with("._id");
  });
  std::vector<std::uint32_t> out;
  // A column of the variable's own name is its value: the item hands that
  // on, unless a WITH carries the element's columns with its ids.
  if (named && !(carried && with_id)) return out;
  for (const BearingColumn& c : *columns) {
    if (!is_own_column(c, variable)) out.push_back(c.at);
  }
  return out;
}

void place_projection_elements(planner::LogicalProjection& projection, const PlanFields& input) {
  for (planner::ProjectionItem& item : projection.expressions) {
    if (const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>()) {
      item.element_at = element_positions(input, v->name, projection.renames_variables);
    }
  }
}

void place_group_key_columns(planner::LogicalAggregate& aggregate, const PlanFields& input) {
  // Without calls a key carries no columns.
  if (aggregate.aggregates.empty()) return;
  std::vector<std::vector<std::uint32_t>> keys;
  keys.reserve(aggregate.group_by.size());
  for (const binder::BoundExprHandle& key : aggregate.group_by) {
    std::vector<std::uint32_t>& out = keys.emplace_back();
    const auto* v = key->as<binder::BoundExpr::ColumnRef>();
    if (v == nullptr) continue;
    if (column_position_of_name(v->name)) return;
    const std::optional<std::vector<BearingColumn>> columns = bearing_columns(input, v->name);
    if (!columns) return;
    if (std::any_of(columns->begin(), columns->end(), [&](const BearingColumn& c) { return is_own_column(c, v->name); })) {
      continue;
    }
    // Each column is read at the first column of its name, as the name
    // lookup reads it.
    for (size_t i = 0; i < columns->size(); ++i) {
      const auto first = std::find_if(columns->begin(), columns->begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       [&](const BearingColumn& c) { return c.name == (*columns)[i].name; });
      out.push_back(first->at);
    }
  }
  aggregate.key_columns_at = std::move(keys);
}

// EXISTS keys and values.

namespace {

// The column of `name` in `input`, else (`in_value`) the column `whole`;
// none when the fields decide neither.
std::optional<binder::ExistsOuterColumn> outer_column(const PlanFields& input, std::string_view name,
                                                      std::string_view whole) {
  const std::uint32_t at = column_position(input, name);
  if (at == binder::kNoPosition) return std::nullopt;
  if (at != binder::kNoInputColumn) return binder::ExistsOuterColumn{at, false};
  if (whole.empty()) return std::nullopt;
  const std::uint32_t value = column_position(input, whole);
  if (value == binder::kNoPosition || value == binder::kNoInputColumn) return std::nullopt;
  return binder::ExistsOuterColumn{value, true};
}

}  // namespace

std::shared_ptr<const binder::ExistsOuterColumns> exists_outer_columns(const binder::ExistsSubquery& subquery,
                                                                       const PlanFields& input) {
  const binder::ExistsShape* shape = subquery.shape().get();
  if (shape == nullptr || (shape->keys.empty() && shape->values.empty())) return nullptr;
  binder::ExistsOuterColumns out;
  out.keys.reserve(shape->keys.size());
  out.values.reserve(shape->values.size());
  for (const std::string& key : shape->keys) {
    const auto at = outer_column(input, key + "._id", key);
    if (!at) return nullptr;
    out.keys.push_back(*at);
  }
  for (const std::string& name : shape->values) {
    const size_t dot = name.find('.');
    const std::string_view whole =
        dot == std::string::npos ? std::string_view() : std::string_view(name).substr(0, dot);
    const auto at = outer_column(input, name, whole);
    if (!at) return nullptr;
    out.values.push_back(*at);
  }
  return std::make_shared<const binder::ExistsOuterColumns>(std::move(out));
}

}  // namespace tolv::processor
