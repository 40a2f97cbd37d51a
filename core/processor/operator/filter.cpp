// Filter and the predicate mask it shares with the node scan.
#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"

namespace tolv::processor {

namespace {

using E = ast::Expression;
using Maybe = ExecResult<std::optional<Value>>;

ExecutionError needs_registry() {
  return execution_error("No function registry available for predicate evaluation");
}

// 1 true, 0 false, -1 null; any non-Bool value counts as true.
int truth(const std::optional<Value>& v) {
  if (!v) return -1;
  if (v->kind() == ValueKind::Bool) return v->as_bool() ? 1 : 0;
  return 1;
}

// The registry-free row evaluator (absent = null).
Maybe evaluate_basic_expression(const E& e, const DataChunk& chunk, uint64_t row) {
  if (const auto* c = e.as<E::Constant>()) {
    const auto& l = c->literal;
    if (const auto* b = l.as<ast::Literal::Bool>()) return Value::boolean(b->value);
    if (const auto* i = l.as<ast::Literal::Integer>()) return Value::int64(i->value);
    if (const auto* f = l.as<ast::Literal::Float>()) return Value::float64(f->value);
    if (const auto* s = l.as<ast::Literal::String>()) return Value::string(s->value);
    return Value();
  }
  if (e.is<E::Variable>() || e.is<E::PropertyAccess>()) {
    auto k = resolve_column_index(e, chunk.field_names());
    if (!k || *k >= chunk.num_columns()) {
      const auto* v = e.as<E::Variable>();
      return std::unexpected(execution_error(v != nullptr ? fmt::format("Variable '{}' not found in field_names", v->name)
                                                          : fmt::format("Property '{}' not found in chunk",
                                                                        e.as<E::PropertyAccess>()->key)));
    }
    return chunk.get_value(*k, row);
  }
  if (const auto* op = e.as<E::BinaryOp>()) {
    using B = ast::BinaryOperator;
    auto l = evaluate_basic_expression(*op->left, chunk, row);
    if (!l) return l;
    auto r = evaluate_basic_expression(*op->right, chunk, row);
    if (!r) return r;
    switch (op->op) {
      case B::And:
      case B::Or:
      case B::Xor: {
        const int a = truth(*l);
        const int b = truth(*r);
        int out;
        if (op->op == B::And) {
          out = (a == 0 || b == 0) ? 0 : ((a < 0 || b < 0) ? -1 : 1);
        } else if (op->op == B::Or) {
          out = (a == 1 || b == 1) ? 1 : ((a < 0 || b < 0) ? -1 : 0);
        } else {
          out = (a < 0 || b < 0) ? -1 : (a != b ? 1 : 0);
        }
        if (out < 0) return std::nullopt;
        return Value::boolean(out == 1);
      }
      case B::Equal:
      case B::NotEqual:
      case B::LessThan:
      case B::LessThanOrEqual:
      case B::GreaterThan:
      case B::GreaterThanOrEqual: {
        if (!*l || !*r) return std::nullopt;
        const int c = compare_sort_values(**l, **r);
        bool result = false;
        switch (op->op) {
          case B::Equal: result = c == 0; break;
          case B::NotEqual: result = c != 0; break;
          case B::LessThan: result = c < 0; break;
          case B::LessThanOrEqual: result = c <= 0; break;
          case B::GreaterThan: result = c > 0; break;
          default: result = c >= 0; break;
        }
        return Value::boolean(result);
      }
      default: return std::unexpected(needs_registry());
    }
  }
  if (const auto* op = e.as<E::UnaryOp>()) {
    auto v = evaluate_basic_expression(*op->operand, chunk, row);
    if (!v) return v;
    switch (op->op) {
      case ast::UnaryOperator::Not:
        if (!*v) return std::nullopt;
        if ((*v)->kind() == ValueKind::Bool) return Value::boolean(!(*v)->as_bool());
        return Value();
      case ast::UnaryOperator::IsNull: return Value::boolean(!v->has_value());
      case ast::UnaryOperator::IsNotNull: return Value::boolean(v->has_value());
      case ast::UnaryOperator::Negate: return std::unexpected(needs_registry());
    }
  }
  return std::unexpected(needs_registry());
}

uint8_t basic_flag(const std::optional<Value>& v) {
  if (!v) return 0;
  switch (v->kind()) {
    case ValueKind::Bool: return v->as_bool() ? 1 : 0;
    case ValueKind::Int64: return v->as_int64() != 0;
    case ValueKind::Int32: return v->as_int32() != 0;
    case ValueKind::Int16: return v->as_int16() != 0;
    case ValueKind::Int8: return v->as_int8() != 0;
    case ValueKind::UInt64: return v->as_uint64() != 0;
    case ValueKind::UInt32: return v->as_uint32() != 0;
    case ValueKind::UInt16: return v->as_uint16() != 0;
    case ValueKind::UInt8: return v->as_uint8() != 0;
    case ValueKind::Double: return v->as_double() != 0.0 || std::isnan(v->as_double());
    case ValueKind::Float: return v->as_float() != 0.0f || std::isnan(v->as_float());
    case ValueKind::String: return !v->as_string().empty();
    default: return 1;
  }
}

}  // namespace

ExecResult<std::vector<uint8_t>> evaluate_predicate(const ast::Expression& expression, const DataChunk& chunk,
                                                    const ExpressionEvaluator* evaluator) {
  if (evaluator == nullptr) {
    std::vector<uint8_t> mask(chunk.num_rows());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto v = evaluate_basic_expression(expression, chunk, r);
      if (!v) return std::unexpected(std::move(v.error()));
      mask[r] = basic_flag(*v);
    }
    return mask;
  }
  auto column = evaluate_expression(*evaluator, expression, chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  const arrow::Array& a = *column->array;
  std::vector<uint8_t> mask(static_cast<size_t>(a.length()));
  if (column->type == PhysicalType::Bool && a.type_id() == arrow::Type::BOOL) {
    const auto& b = static_cast<const arrow::BooleanArray&>(a);
    for (int64_t i = 0; i < a.length(); ++i) mask[static_cast<size_t>(i)] = b.IsValid(i) && b.Value(i);
  } else {
    for (int64_t i = 0; i < a.length(); ++i) mask[static_cast<size_t>(i)] = a.IsValid(i);
  }
  return mask;
}

ExecResult<Chunks> run_filter(const planner::LogicalFilter& op, Chunks input, OperatorContext& context) {
  std::optional<ExpressionEvaluator> evaluator;
  if (context.function_registry) evaluator = ExpressionEvaluator::from(context);
  Chunks out;
  out.reserve(input.size());
  for (DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) {
      // Nothing to decide: the chunk passes with its columns.
      out.push_back(std::move(chunk));
      continue;
    }
    if (evaluator && chunk.num_columns() > 0) {
      // A boolean result filters every column with one kernel call each.
      auto column = evaluate_expression(*evaluator, op.expression, chunk);
      if (!column) return std::unexpected(std::move(column.error()));
      if (column->type == PhysicalType::Bool && column->array->type_id() == arrow::Type::BOOL &&
          static_cast<uint64_t>(column->array->length()) == chunk.num_rows()) {
        const auto& flags = static_cast<const arrow::BooleanArray&>(*column->array);
        if (static_cast<uint64_t>(flags.true_count()) == chunk.num_rows()) {
          out.push_back(std::move(chunk));
          continue;
        }
        auto filtered = filter_chunk(chunk, column->array);
        if (!filtered) return std::unexpected(execution_error(std::move(filtered.error())));
        out.push_back(std::move(*filtered));
        continue;
      }
    }
    auto mask = evaluate_predicate(op.expression, chunk, evaluator ? &*evaluator : nullptr);
    if (!mask) return std::unexpected(std::move(mask.error()));
    std::vector<uint32_t> kept;
    kept.reserve(mask->size());
    for (size_t i = 0; i < mask->size() && i < chunk.num_rows(); ++i) {
      if ((*mask)[i]) kept.push_back(static_cast<uint32_t>(i));
    }
    if (kept.size() == chunk.num_rows()) {
      out.push_back(std::move(chunk));
      continue;
    }
    auto taken = take_chunk(chunk, kept);
    if (!taken) return std::unexpected(execution_error(std::move(taken.error())));
    out.push_back(std::move(*taken));
  }
  return out;
}

}  // namespace tolv::processor
