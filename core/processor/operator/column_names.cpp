#include <fmt/format.h>

#include "core/processor/operator/projection_ops.h"

namespace tolv::processor {

namespace {

std::optional<size_t> first_field(const std::vector<std::string>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> resolve_column_index(const ast::Expression& expression, const std::vector<std::string>& fields) {
  if (const auto* v = expression.as<ast::Expression::Variable>()) {
    if (auto position = column_position_of_name(v->name)) return static_cast<size_t>(*position);
    return first_field(fields, v->name);
  }
  if (const auto* p = expression.as<ast::Expression::PropertyAccess>()) {
    const auto* base = p->object->as<ast::Expression::Variable>();
    // "v.k" only: a bare column "k" is another variable or alias, never
    // the property of v.
    const std::string candidate = base != nullptr ? fmt::format("{}.{}", base->name, p->key) : p->key;
    if (auto k = first_field(fields, candidate)) return k;
    if (base != nullptr) {
      if (auto position = column_position_of_name(base->name)) return static_cast<size_t>(*position);
    }
  }
  return std::nullopt;
}

}  // namespace tolv::processor
