// Projection (column selection or evaluation) and Unwind.
#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>

#include "absl/container/inlined_vector.h"

#include "core/parser/ast/query_walk.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {

namespace {

using E = ast::Expression;

bool is_computed(const E& e) { return !e.is<E::Variable>() && !e.is<E::PropertyAccess>() && !e.is<E::Star>() && !e.is<E::Lambda>(); }

// The "v.*" columns of a whole variable `v` (a node or relationship), in
// field order; empty when none starts so, or when a column is named `v`
// itself, unless `carried` and "v._id" is there too: an Aggregate gives an
// element it groups by as one value "v" and as its "v.*" columns, and a
// WITH hands the columns on (so later clauses find "v._id").
std::vector<size_t> variable_columns(const E::Variable& v, const std::vector<std::string>& fields, bool carried) {
  std::vector<size_t> out;
  if (resolve_column_index(E(v), fields) &&
      !(carried && std::find(fields.begin(), fields.end(), v.name + "._id") != fields.end())) {
    return out;
  }
  const std::string prefix = v.name + ".";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].starts_with(prefix)) out.push_back(i);
  }
  return out;
}

// `variable_columns` over the positions found for the items' input shape:
// `item` is the item's index among them.
std::span<const uint32_t> element_columns(const E::Variable& v, const ReferencePositions& positions, size_t item,
                                          bool carried) {
  if (item >= positions.element_columns.size()) return {};
  const std::vector<uint32_t>& own = positions.element_columns[item];
  const bool named = column_position_of_name(v.name) || positions.position_of(&v);
  if (named) {
    const bool id_carried = carried && std::any_of(own.begin(), own.end(), [&](uint32_t p) {
      return positions.names[p].size() == v.name.size() + 4 && positions.names[p].ends_with("._id");
    });
    if (!id_carried) return {};
  }
  return own;
}

// The columns a Variable or PropertyAccess selects: one position, or every
// "v.*" column of a whole variable (`whole`); none when it selects nothing.
struct SelectedColumns {
  absl::InlinedVector<size_t, 4> positions;
  bool whole = false;
};

std::optional<SelectedColumns> selected_columns(const E& e, const std::vector<std::string>& fields, bool carried) {
  if (const auto* v = e.as<E::Variable>(); v != nullptr && carried) {
    std::vector<size_t> out = variable_columns(*v, fields, true);
    if (!out.empty()) return SelectedColumns{{out.begin(), out.end()}, true};
  }
  if (auto k = resolve_column_index(e, fields)) return SelectedColumns{{*k}, false};
  if (const auto* v = e.as<E::Variable>()) {
    std::vector<size_t> out = variable_columns(*v, fields, false);
    if (out.empty()) return std::nullopt;
    return SelectedColumns{{out.begin(), out.end()}, true};
  }
  return std::nullopt;
}

// Names the columns [first, end) of the whole variable `bound` names: its
// "v.rest" columns become "alias.rest" when the projection renames and the
// item has an alias; otherwise they keep their names.
void name_variable_columns(const planner::BoundExpression& bound, bool renames, std::vector<std::string>& names, size_t first,
                           size_t end) {
  const auto* v = bound.expression.as<E::Variable>();
  if (!renames || v == nullptr || !bound.alias) return;
  for (size_t i = first; i < end; ++i) {
    if (names[i].starts_with(v->name + ".")) names[i] = *bound.alias + names[i].substr(v->name.size());
  }
}

// Literals and parameters, and lists, maps, operators and CASE over
// nothing else: an expression that reads no column and calls no function.
bool constant_operands(E& e) {
  if (e.is<E::Constant>() || e.is<E::Parameter>()) return true;
  if (!e.is<E::UnaryOp>() && !e.is<E::BinaryOp>() && !e.is<E::List>() && !e.is<E::Map>() && !e.is<E::Case>()) {
    return false;
  }
  bool constant = true;
  ast::for_each_child(e, [&](E& child) { constant = constant && constant_operands(child); });
  return constant;
}

bool is_constant_tree(const E& e) {
  E walked = e;
  return constant_operands(walked);
}

}  // namespace

ExecResult<Chunks> run_projection(const planner::LogicalProjection& op, Chunks input, OperatorContext& context) {
  if (!op.children.empty()) {
    auto child = execute_plan(context.parent, op.children);
    if (!child) return std::unexpected(std::move(child.error()));
    input = std::move(*child);
  }
  if (op.expressions.empty()) return input;
  bool all_named = true;
  for (const auto& bound : op.expressions) all_named = all_named && !is_computed(bound.expression);
  // Column selection over no chunk gives one empty chunk; evaluation none.
  if (input.empty()) return all_named ? Chunks(1) : Chunks{};
  // Column selection: every expression names columns of the input (and
  // they are within every chunk); anything else is evaluated, so a name
  // that matches nothing fails naming it instead of taking other columns.
  // Per expression: its columns, and whether it is a whole variable.
  absl::InlinedVector<size_t, 8> positions;
  absl::InlinedVector<size_t, 8> starts;
  absl::InlinedVector<bool, 8> whole;
  bool select = true;
  for (const auto& bound : op.expressions) {
    if (is_computed(bound.expression)) {
      select = false;
      break;
    }
    auto cols = selected_columns(bound.expression, input.front().field_names(), op.renames_variables);
    if (!cols) {
      select = false;
      break;
    }
    starts.push_back(positions.size());
    whole.push_back(cols->whole);
    positions.insert(positions.end(), cols->positions.begin(), cols->positions.end());
  }
  // The positions are the first chunk's: every chunk must have its names.
  for (const auto& chunk : input) {
    for (size_t p : positions) select = select && p < chunk.num_columns();
    select = select && chunk.field_names() == input.front().field_names();
  }
  if (select) {
    for (auto& chunk : input) {
      // Every column selected in its own place: the chunk stays, renamed
      // (one without a selection, which a rebuilt chunk would not keep).
      bool in_place = !positions.empty() && positions.size() == chunk.num_columns() && !chunk.selection();
      for (size_t k = 0; in_place && k < positions.size(); ++k) in_place = positions[k] == k;
      std::vector<std::shared_ptr<arrow::Array>> columns;
      std::vector<PhysicalType> types;
      std::vector<std::string> names;
      names.reserve(positions.size());
      if (!in_place) {
        columns.reserve(positions.size());
        types.reserve(positions.size());
      }
      for (size_t p : positions) {
        if (!in_place) {
          columns.push_back(chunk.columns()[p]);
          types.push_back(chunk.column_types()[p]);
        }
        names.push_back(p < chunk.field_names().size() ? chunk.field_names()[p] : std::string());
      }
      for (size_t i = 0; i < op.expressions.size(); ++i) {
        const planner::BoundExpression& bound = op.expressions[i];
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : names.size();
        // A whole variable keeps its "v.*" names (a WITH renames them under
        // its alias); an item of one column is named by its alias or text.
        if (whole[i]) {
          name_variable_columns(bound, op.renames_variables, names, starts[i], end);
        } else if (end == starts[i] + 1) {
          names[starts[i]] = projection_column_name(bound);
        }
      }
      if (in_place) {
        chunk.set_field_names(std::move(names));
        continue;
      }
      const uint64_t rows = chunk.num_rows();
      DataChunk out = columns.empty() ? DataChunk::without_columns(rows) : DataChunk(std::move(columns), std::move(types));
      out.set_field_names(std::move(names));
      chunk = std::move(out);
    }
    return input;
  }
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  ReferenceSlot* const slot = context.parent.reference_slot;
  absl::InlinedVector<const ast::Expression*, 8> roots;
  for (const auto& bound : op.expressions) roots.push_back(&bound.expression);
  Chunks out;
  out.reserve(input.size());
  for (const auto& chunk : input) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    // The items' reads at their columns, found once per input shape.
    const std::shared_ptr<const ReferencePositions> positions = positions_for(slot, roots, chunk);
    evaluator.positions = positions.get();
    evaluator.positions_chunk = &chunk;
    if (chunk.num_rows() == 0 && chunk.num_columns() == 0) {
      // No rows and no columns to read (a write that changed nothing, a
      // pattern without rows read for its count alone): every item is a
      // column without rows, so later operators still find each name. A
      // constant reads no column and is evaluated over the no rows, which
      // gives a scalar constant the type it has over rows; anything else
      // may read a column the chunk lacks, and a constant whose evaluation
      // fails (over no rows nothing is computed, so nothing fails) takes
      // the column of no value.
      for (const auto& bound : op.expressions) {
        Column empty = values_to_column({});
        if (is_constant_tree(bound.expression)) {
          auto column = evaluate_expression(evaluator, bound.expression, chunk);
          if (column && column->array->length() == 0) empty = std::move(*column);
        }
        columns.push_back(std::move(empty.array));
        types.push_back(empty.type);
        names.push_back(projection_column_name(bound));
      }
      DataChunk result(std::move(columns), std::move(types));
      result.set_field_names(std::move(names));
      out.push_back(std::move(result));
      continue;
    }
    for (size_t item = 0; item < op.expressions.size(); ++item) {
      const planner::BoundExpression& bound = op.expressions[item];
      // A whole node or relationship is carried as its columns (found with
      // the items' other reads, once per input shape).
      if (const auto* v = bound.expression.as<E::Variable>()) {
        const std::span<const uint32_t> own = element_columns(*v, *positions, item, op.renames_variables);
        if (!own.empty()) {
          const size_t first = names.size();
          for (size_t p : own) {
            if (p >= chunk.num_columns()) continue;
            columns.push_back(chunk.columns()[p]);
            types.push_back(chunk.column_types()[p]);
            names.push_back(chunk.field_names()[p]);
          }
          name_variable_columns(bound, op.renames_variables, names, first, names.size());
          continue;
        }
      }
      auto column = evaluate_expression(evaluator, bound.expression, chunk);
      if (!column) return std::unexpected(std::move(column.error()));
      columns.push_back(std::move(column->array));
      types.push_back(column->type);
      names.push_back(projection_column_name(bound));
    }
    DataChunk result(std::move(columns), std::move(types));
    result.set_field_names(std::move(names));
    out.push_back(std::move(result));
  }
  return out;
}

ExecResult<Chunks> run_unwind(const planner::LogicalUnwind& op, Chunks input, OperatorContext& context) {
  // The list is evaluated per row (a literal, range(1, 3), n.tags, ...);
  // each element becomes a row carrying its parent row's columns.
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  ReferenceSlot* const slot = context.parent.reference_slot;
  const binder::BoundExpr* const roots[] = {op.expression.get()};
  Chunks out;
  for (const auto& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    // The list's reads at their columns, found once per input shape.
    const std::shared_ptr<const ReferencePositions> positions = positions_for(slot, roots, chunk);
    evaluator.positions = positions.get();
    evaluator.positions_chunk = &chunk;
    auto lists = evaluate_row(evaluator, *op.expression, chunk);
    if (!lists) return std::unexpected(std::move(lists.error()));
    std::vector<uint32_t> parent;
    Values items;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const Value& l = (*lists)[r];
      if (l.kind() != ValueKind::List) continue;
      for (const Value& e : l.as_list()) {
        parent.push_back(static_cast<uint32_t>(r));
        items.push_back(e);
      }
    }
    if (items.empty()) continue;
    auto taken = take_chunk(chunk, parent);
    if (!taken) return std::unexpected(execution_error(std::move(taken.error())));
    std::vector<std::shared_ptr<arrow::Array>> columns = taken->columns();
    std::vector<PhysicalType> types = taken->column_types();
    std::vector<std::string> names = chunk.field_names();
    names.resize(chunk.num_columns());
    Column item = values_to_column(items);
    columns.push_back(std::move(item.array));
    types.push_back(item.type);
    names.push_back(op.variable);
    DataChunk result(std::move(columns), std::move(types));
    result.set_field_names(std::move(names));
    out.push_back(std::move(result));
  }
  if (out.empty()) {
    // No element: the input's columns and the variable's, without rows.
    const DataChunk* shape = shape_of(input);
    DataChunk empty = shape != nullptr ? empty_like(*shape) : DataChunk::without_columns(0);
    std::vector<std::shared_ptr<arrow::Array>> columns = empty.columns();
    std::vector<PhysicalType> types = empty.column_types();
    std::vector<std::string> names = empty.field_names();
    names.resize(columns.size());
    Column item = values_to_column({});
    columns.push_back(std::move(item.array));
    types.push_back(item.type);
    names.push_back(op.variable);
    DataChunk result(std::move(columns), std::move(types));
    result.set_field_names(std::move(names));
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace tolv::processor
