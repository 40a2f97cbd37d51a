/*
 * Maps literals to runtime values and back through one case per literal kind, so converting a
 * literal to a Value and back gives a literal of the same kind.
 */
#include "core/parser/ast/literal_value.h"

namespace tolv::ast {

Value literal_value(const Literal& literal) {
  return std::visit(
      [](const auto& lit) -> Value {
        using T = std::decay_t<decltype(lit)>;
        if constexpr (std::is_same_v<T, Literal::Bool>) return Value::boolean(lit.value);
        if constexpr (std::is_same_v<T, Literal::Integer>) return Value::int64(lit.value);
        if constexpr (std::is_same_v<T, Literal::Float>) return Value::float64(lit.value);
        if constexpr (std::is_same_v<T, Literal::String>) return Value::string(lit.value);
        // Reached only for Null, since each other alternative has returned in its own branch
        // above.
        return Value::null();
      },
      literal.kind);
}

std::optional<Literal> value_literal(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return Literal{Literal::Null{}};
    case ValueKind::Bool: return Literal{Literal::Bool{value.as_bool()}};
    case ValueKind::Int64: return Literal{Literal::Integer{value.as_int64()}};
    case ValueKind::Double: return Literal{Literal::Float{value.as_double()}};
    case ValueKind::String: return Literal{Literal::String{value.as_string()}};
    // An Int32 lands here rather than being widened to Integer.
    default: return std::nullopt;
  }
}

}  // namespace tolv::ast
