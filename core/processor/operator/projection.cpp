// Projection (column selection or evaluation) and Unwind.
#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>

#include "absl/container/inlined_vector.h"

#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_executor.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

bool is_computed(const B& e) {
  return !e.is<B::ColumnRef>() && !e.is<B::PropertyRef>() && !e.is<B::Star>() && !e.is<B::Lambda>();
}

// The name of the variable `e` references, else null.
const std::string* variable_name(const B& e) {
  const auto* v = e.as<B::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// The "v.*" columns of a whole variable `v` (a node or relationship), in
// field order; empty when none starts so, or when a column is named `v`
// itself, unless `carried` and "v._id" is there too: an Aggregate gives an
// element it groups by as one value "v" and as its "v.*" columns, and a
// WITH hands the columns on (so later clauses find "v._id").
std::vector<size_t> variable_columns(const B& v, const std::vector<std::string>& fields, bool carried) {
  const std::string& name = *variable_name(v);
  std::vector<size_t> out;
  if (resolve_column_index(v, fields) &&
      !(carried && std::find(fields.begin(), fields.end(), name + "._id") != fields.end())) {
    return out;
  }
  const std::string prefix = name + ".";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].starts_with(prefix)) out.push_back(i);
  }
  return out;
}

// `variable_columns` over the positions found for the items' input shape:
// `item` is the item's index among them.
std::span<const uint32_t> element_columns(const B& v, const ReferencePositions& positions, size_t item,
                                          bool carried) {
  if (item >= positions.element_columns.size()) return {};
  const std::string& name = *variable_name(v);
  const std::vector<uint32_t>& own = positions.element_columns[item];
  const bool named = column_position_of_name(name) || positions.position_of(&v);
  if (named) {
    const bool id_carried = carried && std::any_of(own.begin(), own.end(), [&](uint32_t p) {
      return positions.names[p].size() == name.size() + 4 && positions.names[p].ends_with("._id");
    });
    if (!id_carried) return {};
  }
  return own;
}

// The columns a column or property reference selects: one position, or
// every "v.*" column of a whole variable (`whole`); none when it selects
// nothing.
struct SelectedColumns {
  absl::InlinedVector<size_t, 4> positions;
  bool whole = false;
};

// The "v.*" columns of the whole element `item` placed before the plan ran
// (`element_at` set); in check mode compared with those the name lookup
// finds among `names`.
ExecResult<std::span<const uint32_t>> placed_element_columns(const planner::ProjectionItem& item,
                                                             const std::vector<std::string>& names, bool carried) {
  const std::vector<uint32_t>& placed = *item.element_at;
  if (plan_fields_checked() && !names.empty()) {
    const std::vector<size_t> by_name = variable_columns(*item.bound, names, carried);
    const std::vector<uint32_t> found(by_name.begin(), by_name.end());
    if (auto error = misplaced_columns(*variable_name(*item.bound), placed, found, names)) {
      return std::unexpected(std::move(*error));
    }
  }
  return std::span<const uint32_t>(placed);
}

ExecResult<std::optional<SelectedColumns>> selected_columns(const planner::ProjectionItem& item,
                                                            const std::vector<std::string>& fields, bool carried) {
  const B& e = *item.bound;
  if (variable_name(e) != nullptr && item.element_at) {
    auto own = placed_element_columns(item, fields, carried);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!own->empty()) return SelectedColumns{{own->begin(), own->end()}, true};
    if (auto k = resolve_column_index(e, fields)) return SelectedColumns{{*k}, false};
    return std::nullopt;
  }
  if (variable_name(e) != nullptr && carried) {
    std::vector<size_t> out = variable_columns(e, fields, true);
    if (!out.empty()) return SelectedColumns{{out.begin(), out.end()}, true};
  }
  if (auto k = resolve_column_index(e, fields)) return SelectedColumns{{*k}, false};
  if (variable_name(e) != nullptr) {
    std::vector<size_t> out = variable_columns(e, fields, false);
    if (out.empty()) return std::nullopt;
    return SelectedColumns{{out.begin(), out.end()}, true};
  }
  return std::nullopt;
}

// Names the columns [first, end) of the whole variable `item` names: its
// "v.rest" columns become "alias.rest" when the projection renames and the
// item has an alias; otherwise they keep their names.
void name_variable_columns(const planner::ProjectionItem& item, bool renames, std::vector<std::string>& names,
                           size_t first, size_t end) {
  const std::string* v = variable_name(*item.bound);
  if (!renames || v == nullptr || !item.alias) return;
  for (size_t i = first; i < end; ++i) {
    if (names[i].starts_with(*v + ".")) names[i] = *item.alias + names[i].substr(v->size());
  }
}

// Constants and parameters, and lists, maps, operators and CASE over
// nothing else: an expression that reads no column and calls no function.
bool is_constant_tree(const B& e) {
  if (e.is<B::Constant>() || e.is<B::Parameter>()) return true;
  if (!e.is<B::UnaryOp>() && !e.is<B::BinaryOp>() && !e.is<B::List>() && !e.is<B::Map>() && !e.is<B::Case>()) {
    return false;
  }
  return std::all_of(e.children.begin(), e.children.end(), [](const B& child) { return is_constant_tree(child); });
}

// Column selection: every item names columns of the input (and they are
// within every chunk, whose names are all the first chunk's); anything else
// is evaluated, so a name that matches nothing fails naming it instead of
// taking other columns. Per item: where its columns start among
// `positions`, and whether it is a whole variable.
struct Selection {
  absl::InlinedVector<size_t, 8> positions;
  absl::InlinedVector<size_t, 8> starts;
  absl::InlinedVector<bool, 8> whole;
};

ExecResult<std::optional<Selection>> column_selection(const planner::LogicalProjection& op, const Chunks& input) {
  Selection out;
  for (const auto& item : op.expressions) {
    if (is_computed(*item.bound)) return std::nullopt;
    auto selected = selected_columns(item, input.front().field_names(), op.renames_variables);
    if (!selected) return std::unexpected(std::move(selected.error()));
    const std::optional<SelectedColumns>& cols = *selected;
    if (!cols) return std::nullopt;
    out.starts.push_back(out.positions.size());
    out.whole.push_back(cols->whole);
    out.positions.insert(out.positions.end(), cols->positions.begin(), cols->positions.end());
  }
  for (const auto& chunk : input) {
    for (size_t p : out.positions) {
      if (p >= chunk.num_columns()) return std::nullopt;
    }
    if (chunk.field_names() != input.front().field_names()) return std::nullopt;
  }
  return out;
}

// The selected columns' names: a whole variable keeps its "v.*" names (a
// WITH renames them under its alias); an item of one column is named by its
// alias or text.
std::vector<std::string> selected_names(const planner::LogicalProjection& op, const Selection& selection,
                                        const DataChunk& chunk) {
  std::vector<std::string> names;
  names.reserve(selection.positions.size());
  for (size_t p : selection.positions) {
    names.push_back(p < chunk.field_names().size() ? chunk.field_names()[p] : std::string());
  }
  for (size_t i = 0; i < op.expressions.size(); ++i) {
    const planner::ProjectionItem& item = op.expressions[i];
    const size_t end = i + 1 < selection.starts.size() ? selection.starts[i + 1] : names.size();
    if (selection.whole[i]) {
      name_variable_columns(item, op.renames_variables, names, selection.starts[i], end);
    } else if (end == selection.starts[i] + 1) {
      names[selection.starts[i]] = projection_column_name(item);
    }
  }
  return names;
}

void select_columns(const planner::LogicalProjection& op, const Selection& selection, DataChunk& chunk) {
  const auto& positions = selection.positions;
  // Every column selected in its own place: the chunk stays, renamed (one
  // without a selection, which a rebuilt chunk would not keep).
  bool in_place = !positions.empty() && positions.size() == chunk.num_columns() && !chunk.selection();
  for (size_t k = 0; in_place && k < positions.size(); ++k) in_place = positions[k] == k;
  std::vector<std::string> names = selected_names(op, selection, chunk);
  if (in_place) {
    chunk.set_field_names(std::move(names));
    return;
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  columns.reserve(positions.size());
  types.reserve(positions.size());
  for (size_t p : positions) {
    columns.push_back(chunk.columns()[p]);
    types.push_back(chunk.column_types()[p]);
  }
  const uint64_t rows = chunk.num_rows();
  DataChunk out = columns.empty() ? DataChunk::without_columns(rows) : DataChunk(std::move(columns), std::move(types));
  out.set_field_names(std::move(names));
  chunk = std::move(out);
}

// The columns one chunk gives, as they are built.
struct OutputColumns {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;

  void add(Column column, std::string name) {
    columns.push_back(std::move(column.array));
    types.push_back(column.type);
    names.push_back(std::move(name));
  }
  DataChunk chunk() && {
    DataChunk result(std::move(columns), std::move(types));
    result.set_field_names(std::move(names));
    return result;
  }
};

// A chunk of no rows and no columns to read (a write that changed nothing,
// a pattern without rows read for its count alone): every item is a column
// without rows, so later operators still find each name. A constant reads
// no column and is evaluated over the no rows, which gives a scalar
// constant the type it has over rows; anything else may read a column the
// chunk lacks, and a constant whose evaluation fails (over no rows nothing
// is computed, so nothing fails) takes the column of no value.
DataChunk items_without_rows(const planner::LogicalProjection& op, ExpressionEvaluator& evaluator,
                             const DataChunk& chunk) {
  OutputColumns out;
  for (const auto& item : op.expressions) {
    Column empty = values_to_column({});
    if (is_constant_tree(*item.bound)) {
      auto column = evaluate_expression(evaluator, *item.bound, chunk);
      if (column && column->array->length() == 0) empty = std::move(*column);
    }
    out.add(std::move(empty), projection_column_name(item));
  }
  return std::move(out).chunk();
}

// Every item over one chunk of rows: a whole node or relationship is
// carried as its columns (placed before the plan ran, else found with the
// items' other reads, once per input shape), anything else evaluated.
ExecResult<DataChunk> evaluate_items(const planner::LogicalProjection& op, ExpressionEvaluator& evaluator,
                                     const ReferencePositions& positions, const DataChunk& chunk) {
  OutputColumns out;
  for (size_t item = 0; item < op.expressions.size(); ++item) {
    const planner::ProjectionItem& bound = op.expressions[item];
    if (variable_name(*bound.bound) != nullptr) {
      std::span<const uint32_t> own;
      if (bound.element_at) {
        auto placed = placed_element_columns(bound, chunk.field_names(), op.renames_variables);
        if (!placed) return std::unexpected(std::move(placed.error()));
        own = *placed;
      } else {
        own = element_columns(*bound.bound, positions, item, op.renames_variables);
      }
      if (!own.empty()) {
        const size_t first = out.names.size();
        for (size_t p : own) {
          if (p >= chunk.num_columns()) continue;
          out.add(Column{chunk.columns()[p], chunk.column_types()[p]}, chunk.field_names()[p]);
        }
        name_variable_columns(bound, op.renames_variables, out.names, first, out.names.size());
        continue;
      }
    }
    auto column = evaluate_expression(evaluator, *bound.bound, chunk);
    if (!column) return std::unexpected(std::move(column.error()));
    out.add(std::move(*column), projection_column_name(bound));
  }
  return std::move(out).chunk();
}

ExecResult<Chunks> evaluate_projection(const planner::LogicalProjection& op, const Chunks& input,
                                       OperatorContext& context) {
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  ReferenceSlot* const slot = context.parent.reference_slot;
  absl::InlinedVector<const B*, 8> roots;
  for (const auto& item : op.expressions) roots.push_back(item.bound.get());
  // Items whose reads were all placed before the plan ran, a whole
  // variable's "v.*" columns among them, need no mapping.
  const bool placed = placed_once(slot, roots.empty() ? nullptr : roots.front(), [&op] {
    return std::all_of(op.expressions.begin(), op.expressions.end(), [](const planner::ProjectionItem& item) {
      return (!item.bound->is<B::ColumnRef>() || item.element_at) && reads_placed(*item.bound);
    });
  });
  const ReferencePositions none;
  Chunks out;
  out.reserve(input.size());
  for (const auto& chunk : input) {
    // The items' other reads at their columns, found once per input shape.
    const std::shared_ptr<const ReferencePositions> positions =
        placed ? nullptr : positions_for(slot, roots, chunk);
    evaluator.positions = positions.get();
    evaluator.positions_chunk = &chunk;
    if (chunk.num_rows() == 0 && chunk.num_columns() == 0) {
      out.push_back(items_without_rows(op, evaluator, chunk));
      continue;
    }
    auto result = evaluate_items(op, evaluator, positions ? *positions : none, chunk);
    if (!result) return std::unexpected(std::move(result.error()));
    out.push_back(std::move(*result));
  }
  return out;
}

}  // namespace

ExecResult<Chunks> run_projection(const planner::LogicalProjection& op, Chunks input, OperatorContext& context) {
  if (!op.children.empty()) {
    auto child = execute_plan(context.parent, op.children);
    if (!child) return std::unexpected(std::move(child.error()));
    input = std::move(*child);
  }
  if (op.expressions.empty()) return input;
  const bool all_named = std::none_of(op.expressions.begin(), op.expressions.end(),
                                      [](const auto& item) { return is_computed(*item.bound); });
  // Column selection over no chunk gives one empty chunk; evaluation none.
  if (input.empty()) return all_named ? Chunks(1) : Chunks{};
  auto selection = column_selection(op, input);
  if (!selection) return std::unexpected(std::move(selection.error()));
  if (*selection) {
    for (auto& chunk : input) select_columns(op, **selection, chunk);
    return input;
  }
  return evaluate_projection(op, input, context);
}

ExecResult<Chunks> run_unwind(const planner::LogicalUnwind& op, Chunks input, OperatorContext& context) {
  // The list is evaluated per row (a literal, range(1, 3), n.tags, ...);
  // each element becomes a row carrying its parent row's columns.
  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  ReferenceSlot* const slot = context.parent.reference_slot;
  const binder::BoundExpr* const roots[] = {op.expression.get()};
  // A list whose reads were all placed before the plan ran needs no
  // mapping.
  const bool placed = placed_once(slot, roots[0], [&op] { return reads_placed(*op.expression); });
  Chunks out;
  for (const auto& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    // The list's other reads at their columns, found once per input shape.
    const std::shared_ptr<const ReferencePositions> positions =
        placed ? nullptr : positions_for(slot, roots, chunk);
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
