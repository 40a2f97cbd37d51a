// The reads of a bound tree with their placed positions, as text, for the
// tests of the placing pass.
#pragma once

#include <cstdint>
#include <string>

#include "core/binder/bound_expr.h"

namespace tolv::processor::testing {

// "?": not placed, "-": no input column, else the column.
inline std::string position_text(std::uint32_t at) {
  if (at == binder::kNoPosition) return "?";
  if (at == binder::kNoInputColumn) return "-";
  return std::to_string(at);
}

// Every read of `e` in walk order as " name@position" (a property read of a
// variable as " v.k@position", followed by the variable's own read).
inline void positions(const binder::BoundExpr& e, std::string& out) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) out += " " + v->name + "@" + position_text(v->position);
  if (const auto* p = e.as<B::PropertyRef>()) {
    if (const auto* v = e.children[0].as<B::ColumnRef>()) {
      out += " " + v->name + "." + p->key + "@" + position_text(p->position);
    }
  }
  for (const B& child : e.children) positions(child, out);
}

}  // namespace tolv::processor::testing
