// The column path: one column per expression over a whole chunk.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/arrow_types.h"
#include "core/function/string/string_functions.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/function_call.h"
#include "core/processor/expression/kernels/functions.h"
#include "core/processor/expression/kernels/operators.h"
#include "core/processor/expression/operator_names.h"
#include "core/processor/expression/pattern_tables.h"
#include "core/processor/expression/value_access.h"

namespace tolv::processor {

namespace {

// Repeats one scalar over `n` rows as an Arrow array. A failure to build it leaves as
// std::bad_alloc and not as an ExecResult, so callers have no error to pass on.
Column broadcast(const std::shared_ptr<arrow::Scalar>& scalar, PhysicalType type, uint64_t n) {
  auto made = arrow::MakeArrayFromScalar(*scalar, static_cast<int64_t>(n));
  if (!made.ok()) throw std::bad_alloc();
  return {std::move(*made), type};
}

// The operand as one Value per row, the form the scalar functions take. A scalar first becomes an
// array of one row, so that cell_value reads it by the same rules as a column's cell; that value
// is then copied `n` times.
Values operand_values(const Operand& o, uint64_t n) {
  if (o.datum.is_array()) return column_values(*o.datum.make_array());
  auto made = arrow::MakeArrayFromScalar(*o.datum.scalar(), 1);
  const Value v = made.ok() ? cell_value(**made, 0) : Value();
  return Values(n, v);
}

// An operand as a column of `n` rows (a constant broadcast).
Column operand_column(const Operand& o, uint64_t n) {
  if (o.datum.is_array()) return {o.datum.make_array(), o.type};
  return broadcast(o.datum.scalar(), o.type, n);
}

// Two computed operands of `op` over `n` rows: a compute kernel where one
// agrees with the operands' kinds; text + text joins the texts, as concat
// of two texts does; else the scalar function decides (mixed kinds,
// overflow, a zero divisor, NaN, Null operands of AND/OR, ...): `function`
// when binding resolved it, else the one the operator names.
ExecResult<Column> combine_operands(const ExpressionEvaluator& ev, binder::BinaryOperator op, const Operand& left,
                                    const Operand& right, uint64_t n, const ScalarFunction* function) {
  const std::string_view kernel = kernel_name(op);
  auto wide_left = widen_operand(left);
  auto wide_right = widen_operand(right);
  // Three conditions guard the kernel: both operands can be widened, the kernel agrees with the
  // widened pair, and it delivers a result. If one fails, nothing is reported here and the paths
  // below decide, so a kernel's refusal never becomes the expression's error.
  if (wide_left && wide_right && kernel_agrees(kernel, *wide_left, *wide_right)) {
    if (auto done = binary_kernel(kernel, *wide_left, *wide_right, static_cast<int64_t>(n))) return done;
  }
  if (op == binder::BinaryOperator::Add && left.datum.type()->id() == arrow::Type::STRING &&
      right.datum.type()->id() == arrow::Type::STRING) {
    // function_kernel takes full columns, so a constant side is spread out first: in name + 'x'
    // over three rows the second column holds 'x' three times.
    const Column texts[] = {operand_column(left, n), operand_column(right, n)};
    const auto concat = ScalarFunction::builtin(FunctionCategory::String, static_cast<uint8_t>(StringFunction::Concat));
    if (auto done = function_kernel(concat, texts, n)) return std::move(*done);
  }
  std::optional<ScalarFunction> looked_up;
  if (function == nullptr) {
    // The lookup waits until the kernels have passed, so a function missing from the registry is
    // an error only for operands that need it.
    auto found = lookup_scalar(ev, scalar_function_name(op));
    if (!found) return std::unexpected(std::move(found.error()));
    looked_up = std::move(*found);
    // `function` points into `looked_up`, which is declared outside this block so that it still
    // exists when apply_scalar runs.
    function = &*looked_up;
  }
  std::vector<Values> args{operand_values(left, n), operand_values(right, n)};
  auto values = apply_scalar(*function, scalar_function_name(op), args, n);
  if (!values) return std::unexpected(std::move(values.error()));
  return values_to_column(*values);
}

// Whether the variable `read` (a ColumnRef node) has a column of its own
// in `chunk`: at its placed position when it has one (or none, when it is
// marked absent), else as the operator mapped its reads for this chunk
// (column_lookup.h, `decides`), else found by name.
ExecResult<bool> has_own_column(const ExpressionEvaluator& ev, const binder::BoundExpr& read, const DataChunk& chunk) {
  // The caller must pass a ColumnRef node, as the pointer is not tested. A placed position that
  // yields no column falls through to the mapping and then to the name; only the absent marker
  // ends the search at once.
  const auto& ref = *read.as<binder::BoundExpr::ColumnRef>();
  if (ref.position != binder::kNoPosition) {
    auto placed = placed_column(read, chunk);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return true;
    if (ref.position == binder::kNoInputColumn) return false;
  }
  // The mapping counts for one chunk object alone, compared by address, because in another chunk
  // the same positions could belong to other columns.
  if (ev.positions != nullptr && ev.positions_chunk == &chunk && ev.positions->decides(&read)) {
    return ev.positions->position_of(&read).has_value();
  }
  auto found = lookup_variable(ref.name, chunk);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->has_value();
}

// IS NULL / IS NOT NULL of a variable present only through its property
// columns: null where every one of them is. None for any other operand.
std::optional<ExecResult<Column>> property_columns_null_test(const ExpressionEvaluator& ev, const binder::BoundExpr& operand,
                                                             bool is_null, const DataChunk& chunk) {
  const auto* variable = operand.as<binder::BoundExpr::ColumnRef>();
  if (variable == nullptr || chunk.field_names().empty()) return std::nullopt;
  // A column of the variable's own takes precedence: its property columns are consulted only when
  // there is none, and otherwise the caller tests the variable's value as usual.
  const ExecResult<bool> own = has_own_column(ev, operand, chunk);
  if (!own) return ExecResult<Column>(std::unexpected(std::move(own.error())));
  if (!*own && has_property_columns(variable->name, chunk)) {
    const std::string& name = variable->name;
    // The dot is part of the prefix so that variable "n" matches "n.a" but not "nm.a".
    const std::string prefix = name + ".";
    // Each row starts as null, and one non-null cell in a property column clears its flag. With
    // n.a = (1, null) and n.b = (null, null) the flags end as 0 and 1, so IS NULL gives false,
    // true and IS NOT NULL gives true, false.
    std::vector<uint8_t> all_null(chunk.num_rows(), 1);
    for (size_t k = 0; k < chunk.field_names().size(); ++k) {
      if (!chunk.field_names()[k].starts_with(prefix)) continue;
      // There can be more field names than columns; a matching name without a column becomes an
      // error here instead of a read past the end.
      if (k >= chunk.num_columns()) {
        return std::unexpected(execution_error(fmt::format("Variable '{}' column {} not found", name, k)));
      }
      const arrow::Array& a = *chunk.columns()[k];
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        if (!a.IsNull(static_cast<int64_t>(r))) all_null[r] = 0;
      }
    }
    arrow::BooleanBuilder builder;
    (void)builder.Reserve(static_cast<int64_t>(all_null.size()));
    // The comparison serves both tests: it keeps the flag for IS NULL and inverts it for IS NOT
    // NULL.
    for (uint8_t b : all_null) builder.UnsafeAppend((b != 0) == is_null);
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) throw std::bad_alloc();
    return Column{std::move(out), PhysicalType::Bool};
  }
  return std::nullopt;
}

// A field of a struct column whose field is of a plain scalar type, taken
// as the struct's child array with the struct's nulls over it: the column
// that reading each row's field as a value would build. None where that
// build could differ (other field types); a field the structs do not have
// reads as null.
std::optional<Column> struct_field_column(const arrow::Array& base, std::string_view key) {
  if (base.type_id() != arrow::Type::STRUCT) return std::nullopt;
  const auto& structs = static_cast<const arrow::StructArray&>(base);
  const arrow::StructType& type = *structs.struct_type();
  for (int f = 0; f < type.num_fields(); ++f) {
    const arrow::Field& field = *type.field(f);
    // The first field with this name decides; a later one of the same name is not looked at.
    if (field.name() != key) continue;
    const std::optional<ValueKind> kind = kind_of_arrow_type(*field.type());
    // A type without a matching kind is treated as Null and leaves through the default branch, as
    // lists and structs do, so the caller reads the field row by row.
    switch (kind.value_or(ValueKind::Null)) {
      case ValueKind::Bool:
      case ValueKind::Int8:
      case ValueKind::Int16:
      case ValueKind::Int32:
      case ValueKind::Int64:
      case ValueKind::UInt8:
      case ValueKind::UInt16:
      case ValueKind::UInt32:
      case ValueKind::UInt64:
      case ValueKind::Double:
      case ValueKind::Float:
      case ValueKind::String:
      case ValueKind::Date: break;
      default: return std::nullopt;
    }
    // A matching kind is not enough: the child array is handed on without being rebuilt, so it
    // must already have the exact Arrow type used for columns of that kind.
    if (!field.type()->Equals(*arrow_type_of_kind(*kind))) return std::nullopt;
    // The flattened field carries the struct's nulls as well as its own. The bare child would not:
    // a null struct may still have a 7 in its child slot, and that row has to read as null.
    auto flattened = structs.GetFlattenedField(f);
    if (!flattened.ok()) return std::nullopt;
    std::shared_ptr<arrow::Array> values = std::move(*flattened);
    // A field that is null in each row gives the same null column as a missing key, whatever type
    // the field declares. Zero rows take this way too, since both counts are 0.
    if (values->null_count() == values->length()) return null_column(static_cast<uint64_t>(base.length()));
    return Column{std::move(values), physical_type_of_kind(*kind)};
  }
  return null_column(static_cast<uint64_t>(base.length()));
}

// The column the operator mapped the read `node` to, for the chunk it
// mapped it for.
std::optional<Column> mapped_column(const ExpressionEvaluator& ev, const void* node, const DataChunk& chunk) {
  if (ev.positions == nullptr || ev.positions_chunk != &chunk) return std::nullopt;
  const std::optional<uint32_t> at = ev.positions->position_of(node);
  // A position beyond the chunk's columns counts as not mapped, and the callers go on to look the
  // read up by name.
  if (!at || *at >= chunk.num_columns()) return std::nullopt;
  return Column{chunk.columns()[*at], chunk.column_types()[*at]};
}

using B = binder::BoundExpr;

// A value as a kernel operand, as its literal is (Bool, Int64, Double,
// String); none for any other value.
std::optional<Operand> value_operand(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return Operand{arrow::Datum(std::make_shared<arrow::BooleanScalar>(v.as_bool())), PhysicalType::Bool};
    case ValueKind::Int64:
      return Operand{arrow::Datum(std::make_shared<arrow::Int64Scalar>(v.as_int64())), PhysicalType::Int64};
    case ValueKind::Double:
      return Operand{arrow::Datum(std::make_shared<arrow::DoubleScalar>(v.as_double())), PhysicalType::Double};
    case ValueKind::String:
      return Operand{arrow::Datum(std::make_shared<arrow::StringScalar>(v.as_string())), PhysicalType::String};
    default: return std::nullopt;
  }
}

// A value broadcast over `n` rows: typed arrays for the kinds a literal
// has, Null as the null column, anything else through its values.
Column value_column(const Value& v, uint64_t n) {
  if (v.is_null()) return null_column(n);
  if (auto operand = value_operand(v)) return broadcast(operand->datum.scalar(), operand->type, n);
  return values_to_column(Values(n, v));
}

// Keeps a plain constant or parameter as a scalar, so that in x + 1 the kernel gets the 1 without
// a column being built for it. Null, lists and parameters without a value do not fit value_operand
// and are evaluated as full columns, which means a scalar operand is never null.
ExecResult<Operand> bound_operand(const ExpressionEvaluator& ev, const B& e, const DataChunk& chunk) {
  if (const auto* c = e.as<B::Constant>()) {
    if (auto o = value_operand(c->value)) return *o;
  } else if (const auto* p = e.as<B::Parameter>()) {
    if (const Value* value = statement_parameter(ev, p->name)) {
      if (auto o = value_operand(*value)) return *o;
    }
  }
  auto column = evaluate_expression(ev, e, chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  return Operand{arrow::Datum(column->array), column->type};
}

ExecResult<Column> bound_binary(const ExpressionEvaluator& ev, const B& e, const B::BinaryOp& op,
                                const DataChunk& chunk) {
  using O = binder::BinaryOperator;
  if (op.op == O::In || op.op == O::NotIn) {
    return evaluate_in_list(ev, op.op == O::NotIn, e.children[0], e.children[1], chunk);
  }
  // These operators are treated as function calls: the children go to call_function unevaluated,
  // with the function binding resolved, or null, and the operator's function name.
  if (op.op == O::Concat || op.op == O::StartsWith || op.op == O::EndsWith || op.op == O::Contains ||
      op.op == O::Like) {
    return call_function(ev, op.function, scalar_function_name(op.op), e.children, chunk);
  }
  // Both sides are evaluated over the whole chunk before they are combined, with no short cut for
  // AND and OR: an error on the right side fails the expression even where the left side is false
  // in each row.
  auto left = bound_operand(ev, e.children[0], chunk);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = bound_operand(ev, e.children[1], chunk);
  if (!right) return std::unexpected(std::move(right.error()));
  return combine_operands(ev, op.op, *left, *right, chunk.num_rows(), op.function);
}

ExecResult<Column> bound_unary(const ExpressionEvaluator& ev, const B& e, const B::UnaryOp& op,
                               const DataChunk& chunk) {
  using U = binder::UnaryOperator;
  const B& operand_expr = e.children[0];
  const uint64_t n = chunk.num_rows();
  if (op.op == U::IsNull || op.op == U::IsNotNull) {
    const bool is_null = op.op == U::IsNull;
    // This test has to come first. A variable that is present only as "v.k" columns would
    // otherwise be evaluated as a whole value below just to learn whether it is null.
    if (auto done = property_columns_null_test(ev, operand_expr, is_null, chunk)) return std::move(*done);
    auto operand = bound_operand(ev, operand_expr, chunk);
    if (!operand) return std::unexpected(std::move(operand.error()));
    // Scalars come from value_operand, which refuses Null, so the answer is known without looking
    // at the value: false in each row for IS NULL, true for IS NOT NULL.
    if (operand->datum.is_scalar()) {
      return broadcast(std::make_shared<arrow::BooleanScalar>(!is_null), PhysicalType::Bool, n);
    }
    return unary_kernel(is_null ? "is_null" : "is_not_null", *operand, static_cast<int64_t>(n));
  }
  auto operand = bound_operand(ev, operand_expr, chunk);
  if (!operand) return std::unexpected(std::move(operand.error()));
  const auto id = operand->datum.type()->id();
  // NOT has a kernel for Bool only, and negation for Int64 and Double only. Other types, and
  // operands for which the kernel gives no result, continue to the scalar function.
  const bool agrees = op.op == U::Not ? id == arrow::Type::BOOL : id == arrow::Type::INT64 || id == arrow::Type::DOUBLE;
  if (agrees) {
    if (auto done = unary_kernel(op.op == U::Not ? "not" : "negate", *operand, static_cast<int64_t>(n))) return done;
  }
  std::optional<ScalarFunction> function;
  // Negation has one fixed function, whatever binding resolved. NOT takes the bound function if
  // there is one and is looked up by name only without it.
  if (op.op != U::Not) {
    function = negate_function();
  } else if (op.function != nullptr) {
    function = *op.function;
  } else {
    auto found = lookup_scalar(ev, "NOT");
    if (!found) return std::unexpected(std::move(found.error()));
    function = std::move(*found);
  }
  std::vector<Values> args{operand_values(*operand, n)};
  auto values = apply_scalar(*function, op.op == U::Not ? "NOT" : "-", args, n);
  if (!values) return std::unexpected(std::move(values.error()));
  return values_to_column(*values);
}

// Tries the sources from cheap to costly and stops at the first hit: the placed position, the
// operator's mapping, a lookup by name, and last the evaluated object with the field taken out of
// it. An error in one source ends the read and does not lead to the next.
ExecResult<Column> bound_property(const ExpressionEvaluator& ev, const B& e, const B::PropertyRef& ref,
                                  const DataChunk& chunk) {
  if (ref.position != binder::kNoPosition) {
    auto placed = placed_column(e, chunk);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return std::move(**placed);
  }
  if (auto mapped = mapped_column(ev, &e, chunk)) return std::move(*mapped);
  auto found = lookup_property(e, chunk);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return std::move(**found);
  const B& object = e.children[0];
  // The variable is spread over property columns and this key is not among them, so the property
  // is Null: with only n.a and n.b in the chunk, n.c is Null in each row. Leaving here also avoids
  // building the whole variable.
  if (const auto* var = object.as<B::ColumnRef>(); var != nullptr && has_property_columns(var->name, chunk)) {
    return null_column(chunk.num_rows());
  }
  auto base = evaluate_expression(ev, object, chunk);
  if (!base) return std::unexpected(std::move(base.error()));
  // A struct column can give up its field as one array. Other objects, and struct fields of other
  // types, are read cell by cell in the loop below.
  if (auto column = struct_field_column(*base->array, ref.key)) return std::move(*column);
  Values fields(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    fields[r] = field_by_name(cell_value(*base->array, static_cast<int64_t>(r)), ref.key);
  }
  return values_to_column(fields);
}

// Follows the same order as bound_property, but ends by assembling the variable from its "v.k"
// columns. That step builds a value per row, so it runs only after each search for a ready column
// has failed.
ExecResult<Column> bound_variable(const ExpressionEvaluator& ev, const B& e, const B::ColumnRef& ref,
                                  const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  const std::string& name = ref.name;
  if (ref.position != binder::kNoPosition) {
    auto placed = placed_column(e, chunk);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return std::move(**placed);
  }
  if (auto mapped = mapped_column(ev, &e, chunk)) return std::move(*mapped);
  auto column = lookup_variable(name, chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  if (*column) return std::move(**column);
  if (auto values = assemble_variable(ev.pattern_tables.get(), name, chunk)) return values_to_column(*values);
  // Both counts must be zero for this exception. The single row without columns that
  // evaluate_constant passes is not an empty result, so a variable found nowhere gets the error
  // there, and evaluate_constant turns it into Null.
  if (chunk.num_columns() == 0 && n == 0) return null_column(0);
  return std::unexpected(execution_error(fmt::format("Internal error: no column holds the variable '{}'", name)));
}

}  // namespace

ExecutionError execution_error(std::string text) { return ExecutionError::execution(std::move(text)); }

Values column_values(const arrow::Array& array) {
  Values out(static_cast<size_t>(array.length()));
  for (int64_t r = 0; r < array.length(); ++r) out[static_cast<size_t>(r)] = cell_value(array, r);
  return out;
}

// std::visit hands the lambda the concrete node, and the branch is chosen at compile time by its
// type. The final else takes each kind not named before it, so a kind newly added to the variant
// would still compile and report the lambda error until it has a branch here.
ExecResult<Column> evaluate_expression(const ExpressionEvaluator& ev, const binder::BoundExpr& expression,
                                       const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  return std::visit(
      [&](const auto& node) -> ExecResult<Column> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, B::Constant>) {
          return value_column(node.value, n);
        } else if constexpr (std::is_same_v<T, B::ColumnRef>) {
          return bound_variable(ev, expression, node, chunk);
        } else if constexpr (std::is_same_v<T, B::Parameter>) {
          if (const Value* value = statement_parameter(ev, node.name)) return value_column(*value, n);
          return null_column(n);
        } else if constexpr (std::is_same_v<T, B::PropertyRef>) {
          return bound_property(ev, expression, node, chunk);
        } else if constexpr (std::is_same_v<T, B::FunctionCall>) {
          return call_function(ev, node.scalar(), node.name, expression.children, chunk);
        } else if constexpr (std::is_same_v<T, B::BinaryOp>) {
          return bound_binary(ev, expression, node, chunk);
        } else if constexpr (std::is_same_v<T, B::UnaryOp>) {
          return bound_unary(ev, expression, node, chunk);
        } else if constexpr (std::is_same_v<T, B::List> || std::is_same_v<T, B::Map>) {
          // Literals with items are built row by row and then made into a column. The two paths do
          // not loop, because evaluate_row handles List and Map itself and does not send the same
          // node back here.
          auto values = evaluate_row(ev, expression, chunk);
          if (!values) return std::unexpected(std::move(values.error()));
          return values_to_column(*values);
        } else if constexpr (std::is_same_v<T, B::Exists>) {
          return evaluate_exists(ev, node, chunk);
        } else if constexpr (std::is_same_v<T, B::Case>) {
          return evaluate_case(ev, expression, chunk);
        } else if constexpr (std::is_same_v<T, B::ListPredicate>) {
          return evaluate_list_predicate(ev, expression, chunk);
        } else if constexpr (std::is_same_v<T, B::Star>) {
          return std::unexpected(
              execution_error("STAR expression should be expanded by the binder before reaching the evaluator"));
        } else {
          return std::unexpected(execution_error(
              "Lambda expression should only appear as argument to list_transform/filter/reduce"));
        }
      },
      expression.kind);
}

}  // namespace tolv::processor
