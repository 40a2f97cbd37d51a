#include "core/processor/write/eval_set_value.h"

#include <fmt/format.h>

#include <optional>

#include "core/common/int128.h"
#include "core/processor/expression/value_access.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor::write {

namespace {

using ast::BinaryOperator;
using ast::Expression;

Value cell(const DataChunk& chunk, std::string_view name, uint64_t row, bool& found) {
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
    if (names[i] == name) {
      found = true;
      return chunk.get_value(i, row).value_or(Value::null());
    }
  }
  found = false;
  return Value::null();
}

std::optional<double> as_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.as_int64());
    case ValueKind::Int32: return static_cast<double>(v.as_int32());
    case ValueKind::Int128: return static_cast<double>(v.as_int128());
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return static_cast<double>(v.as_float());
    default: return std::nullopt;
  }
}

int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

Value integer_op(BinaryOperator op, int64_t a, int64_t b) {
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  switch (op) {
    case BinaryOperator::Add: return Value::int64(wrap(ua + ub));
    case BinaryOperator::Subtract: return Value::int64(wrap(ua - ub));
    case BinaryOperator::Multiply: return Value::int64(wrap(ua * ub));
    case BinaryOperator::Divide:
      if (b == 0) return Value::null();
      // The one quotient that does not fit wraps to itself.
      if (b == -1) return Value::int64(wrap(0 - ua));
      return Value::int64(a / b);
    case BinaryOperator::Modulo:
      if (b == 0) return Value::null();
      if (b == -1) return Value::int64(0);
      return Value::int64(a % b);
    default: return Value::null();
  }
}

Value arithmetic(BinaryOperator op, const Value& l, const Value& r) {
  if (l.kind() == ValueKind::Int64 && r.kind() == ValueKind::Int64) return integer_op(op, l.as_int64(), r.as_int64());
  const auto a = as_number(l);
  const auto b = as_number(r);
  if (!a || !b) return Value::null();
  switch (op) {
    case BinaryOperator::Add: return Value::float64(*a + *b);
    case BinaryOperator::Subtract: return Value::float64(*a - *b);
    case BinaryOperator::Multiply: return Value::float64(*a * *b);
    case BinaryOperator::Divide: return *b == 0.0 ? Value::null() : Value::float64(*a / *b);
    default: return Value::null();  // Modulo only for two Int64
  }
}

Value binary(BinaryOperator op, const Value& l, const Value& r) {
  switch (op) {
    case BinaryOperator::Add:
      if (l.kind() == ValueKind::String && r.kind() == ValueKind::String) {
        return Value::string(l.as_string() + r.as_string());
      }
      return arithmetic(op, l, r);
    case BinaryOperator::Subtract:
    case BinaryOperator::Multiply:
    case BinaryOperator::Divide:
    case BinaryOperator::Modulo: return arithmetic(op, l, r);
    case BinaryOperator::Equal: return Value::boolean(l == r);
    case BinaryOperator::NotEqual: return Value::boolean(!(l == r));
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanOrEqual: {
      const auto a = as_number(l);
      const auto b = as_number(r);
      if (!a || !b) return Value::null();
      if (op == BinaryOperator::LessThan) return Value::boolean(*a < *b);
      if (op == BinaryOperator::LessThanOrEqual) return Value::boolean(*a <= *b);
      if (op == BinaryOperator::GreaterThan) return Value::boolean(*a > *b);
      return Value::boolean(*a >= *b);
    }
    case BinaryOperator::And:
    case BinaryOperator::Or:
      if (l.kind() != ValueKind::Bool || r.kind() != ValueKind::Bool) return Value::null();
      return Value::boolean(op == BinaryOperator::And ? (l.as_bool() && r.as_bool()) : (l.as_bool() || r.as_bool()));
    default: return Value::null();
  }
}

Value constant(const ast::Literal& literal) {
  if (const auto* b = literal.as<ast::Literal::Bool>()) return Value::boolean(b->value);
  if (const auto* i = literal.as<ast::Literal::Integer>()) return Value::int64(i->value);
  if (const auto* f = literal.as<ast::Literal::Float>()) return Value::float64(f->value);
  if (const auto* s = literal.as<ast::Literal::String>()) return Value::string(s->value);
  return Value::null();
}

}  // namespace

Value eval_set_value(const Expression& expression, const DataChunk& chunk, uint64_t row) {
  bool found = false;
  if (const auto* c = expression.as<Expression::Constant>()) return constant(c->literal);
  if (const auto* v = expression.as<Expression::Variable>()) return cell(chunk, v->name, row, found);
  if (const auto* p = expression.as<Expression::PropertyAccess>()) {
    const auto* var = p->object->as<Expression::Variable>();
    const std::string key = var != nullptr ? fmt::format("{}.{}", var->name, p->key) : p->key;
    Value v = cell(chunk, key, row, found);
    if (found) return v;
    if (var != nullptr) {
      Value base = cell(chunk, var->name, row, found);
      if (found) return field_by_name(base, p->key);
    }
    return cell(chunk, p->key, row, found);
  }
  if (const auto* b = expression.as<Expression::BinaryOp>()) {
    const Value l = eval_set_value(*b->left, chunk, row);
    const Value r = eval_set_value(*b->right, chunk, row);
    return binary(b->op, l, r);
  }
  if (const auto* u = expression.as<Expression::UnaryOp>()) {
    if (u->op != ast::UnaryOperator::Negate) return Value::null();
    const Value x = eval_set_value(*u->operand, chunk, row);
    if (x.kind() == ValueKind::Double) return Value::float64(-x.as_double());
    if (x.kind() == ValueKind::Int64) return Value::int64(wrap(0 - static_cast<uint64_t>(x.as_int64())));
    return Value::null();
  }
  if (const auto* l = expression.as<Expression::List>()) {
    ValueList items;
    items.reserve(l->items.size());
    for (const auto& item : l->items) items.push_back(eval_set_value(item, chunk, row));
    return Value::list(std::move(items));
  }
  if (const auto* m = expression.as<Expression::Map>()) {
    ValueMap pairs;
    for (const auto& [key, item] : m->entries) pairs.emplace_back(Value::string(key), eval_set_value(item, chunk, row));
    return Value::map(std::move(pairs));
  }
  return Value::null();
}

}  // namespace tolv::processor::write
