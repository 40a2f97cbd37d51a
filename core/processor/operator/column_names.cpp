#include "core/processor/operator/projection_ops.h"

#include <algorithm>

#include "core/processor/expression/expression_evaluator.h"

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

using Bound = binder::BoundExpr;

// The name of a column reference; null for any other kind.
const std::string* column_ref_name(const Bound& e) {
  const auto* v = e.as<Bound::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

}  // namespace

std::optional<size_t> resolve_column_index(const binder::BoundExpr& expression, const std::vector<std::string>& fields) {
  if (const std::string* v = column_ref_name(expression)) {
    if (auto position = column_position_of_name(*v)) return static_cast<size_t>(*position);
    return first_field(fields, *v);
  }
  if (const auto* ref = expression.as<Bound::PropertyRef>()) {
    const Bound* object = &expression.children[0];
    const std::string* key = &ref->key;
    const std::string* base = column_ref_name(*object);
    // "v.k" only: a bare column "k" is another variable or alias, never
    // the property of v. A field of anything else (`n.st.a`,
    // `coalesce(m, n.mp).a`) takes a column of its own only where the
    // object's variables are gone: the column an Aggregate names by the
    // access's whole text, else "k" (a projection names it by its key);
    // where they are still there, or the object reads none, "k" is another
    // variable or alias.
    if (base != nullptr) {
      if (auto k = first_dotted_field(fields, *base, *key)) return k;
    } else if (!holds_object_variables(*object, fields)) {
      // A grouping key's column is named by the key's whole text.
      if (auto k = first_field(fields, expression.debug_string())) return k;
      if (auto k = first_field(fields, *key)) return k;
    }
    if (base != nullptr) {
      if (auto position = column_position_of_name(*base)) return static_cast<size_t>(*position);
    }
  }
  return std::nullopt;
}

}  // namespace tolv::processor
