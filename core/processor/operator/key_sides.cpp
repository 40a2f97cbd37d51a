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

std::optional<std::pair<std::uint32_t, std::uint32_t>> optional_match_key(const std::vector<std::string>& left,
                                                                         const std::vector<std::string>& right) {
  // The first node identity ("{v}._id") both sides carry, else the first
  // left name the right side also has. A node's identity is unique where
  // a property need not be (equal or null property values must not pair
  // or drop rows).
  const auto find_key = [&](bool ids_only) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    for (size_t li = 0; li < left.size(); ++li) {
      if (ids_only && !left[li].ends_with("._id")) continue;
      for (size_t ri = 0; ri < right.size(); ++ri) {
        if (right[ri] == left[li]) return std::pair{static_cast<std::uint32_t>(li), static_cast<std::uint32_t>(ri)};
      }
    }
    return std::nullopt;
  };
  auto key = find_key(true);
  return key ? key : find_key(false);
}

std::vector<std::uint32_t> optional_match_kept(const std::vector<std::string>& left,
                                               const std::vector<std::string>& right) {
  std::vector<std::uint32_t> kept;
  kept.reserve(right.size());
  for (size_t i = 0; i < right.size(); ++i) {
    if (std::find(left.begin(), left.end(), right[i]) == left.end()) kept.push_back(static_cast<std::uint32_t>(i));
  }
  return kept;
}

}  // namespace tolv::processor
