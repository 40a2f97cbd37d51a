// A list of bound trees as the plan records' debug texts print it: the
// list of the trees' own debug texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/binder/bound_expr.h"

namespace tolv::planner {

struct BoundList {
  const std::vector<binder::BoundExprHandle>& items;
  void fmt_debug(std::string& out) const {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      items[i]->fmt_debug(out);
    }
    out += ']';
  }
};

}  // namespace tolv::planner
