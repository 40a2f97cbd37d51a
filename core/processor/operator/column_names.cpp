#include "core/processor/operator/projection_ops.h"

#include <algorithm>

namespace tolv::processor {

namespace {

std::optional<size_t> first_field(const std::vector<std::string>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return std::nullopt;
}

// The first field named "{base}.{key}", compared in place.
std::optional<size_t> first_dotted_field(const std::vector<std::string>& fields, std::string_view base,
                                         std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view f = fields[i];
    if (f.size() == base.size() + 1 + key.size() && f.starts_with(base) && f[base.size()] == '.' && f.ends_with(key)) {
      return i;
    }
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
    // the property of v. A field of anything else (`n.st.a`,
    // `coalesce(m, n.mp).a`) takes a column of its own only where the
    // object's variables are gone: the column an Aggregate names by the
    // access's whole text, else "k" (a projection names it by its key);
    // where they are still there, or the object reads none, "k" is another
    // variable or alias.
    if (base != nullptr) {
      if (auto k = first_dotted_field(fields, base->name, p->key)) return k;
    } else if (!holds_object_variables(*p->object, fields)) {
      // A grouping key's column is named by the key's whole text.
      if (auto k = first_field(fields, expression.debug_string())) return k;
      if (auto k = first_field(fields, p->key)) return k;
    }
    if (base != nullptr) {
      if (auto position = column_position_of_name(base->name)) return static_cast<size_t>(*position);
    }
  }
  return std::nullopt;
}

}  // namespace tolv::processor
