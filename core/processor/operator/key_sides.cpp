#include "core/processor/operator/key_sides.h"

#include <algorithm>

namespace tolv::processor {

namespace {

using KeyExpr = binder::BoundExpr;

bool has_field(const std::vector<std::string>& fields, const std::string& name) {
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

}  // namespace

bool names_columns_of(const binder::BoundExpr& e, const std::vector<std::string>& fields) {
  if (const auto* v = e.as<KeyExpr::ColumnRef>()) {
    // A whole node or relationship is read from its "v.*" columns.
    return has_field(fields, v->name) || std::ranges::any_of(fields, [&v](const std::string& f) {
             return f.size() > v->name.size() && f.starts_with(v->name) && f[v->name.size()] == '.';
           });
  }
  if (const auto* p = e.as<KeyExpr::PropertyRef>()) {
    const KeyExpr& object = e.children.front();
    if (const auto* v = object.as<KeyExpr::ColumnRef>()) {
      // As the evaluator reads it: never from a bare column named by the key.
      return has_field(fields, v->name + "." + p->key) || has_field(fields, v->name);
    }
    return names_columns_of(object, fields);
  }
  if (e.is<KeyExpr::FunctionCall>() || e.is<KeyExpr::BinaryOp>() || e.is<KeyExpr::UnaryOp>() || e.is<KeyExpr::List>()) {
    return std::ranges::all_of(e.children, [&](const KeyExpr& a) { return names_columns_of(a, fields); });
  }
  return true;
}

}  // namespace tolv::processor
