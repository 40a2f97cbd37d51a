/*
 * Appends the debug text of a checked expression and of a pattern's key and value pair to the
 * caller's string, leaving nested expressions to their own printers.
 */
#include "core/binder/bound_expression.h"

#include "core/common/text/debug_text.h"

namespace tolv::binder {

void BoundExpression::fmt_debug(std::string& out) const {
  DebugStruct(out, "BoundExpression")
      .field("expression", expression)
      .field("resolved_type", DebugName{logical_type_name(resolved_type)})
      .field("is_constant", is_constant)
      .field("alias", alias)
      .finish();
}

void BoundProperty::fmt_debug(std::string& out) const {
  out += '(';
  append_debug_quoted(out, key);
  out += ", ";
  value->fmt_debug(out);
  out += ')';
}

}  // namespace tolv::binder
