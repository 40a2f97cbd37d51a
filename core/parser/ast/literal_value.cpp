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
        return Value::null();
      },
      literal.kind);
}

}  // namespace tolv::ast
