/*
 * Writes a literal's debug text by visiting its variant, with one overload for each alternative
 * and the payload handed to DebugTuple.
 */
#include "core/parser/ast/literal.h"

#include "core/common/text/debug_text.h"

namespace tolv::ast {

void Literal::fmt_debug(std::string& out) const {
  struct Writer {
    std::string& out;
    // Null has no payload, so its bare name is appended without parentheses.
    void operator()(const Null&) const { out += "Null"; }
    void operator()(const Bool& v) const { DebugTuple(out, "Bool").field(v.value).finish(); }
    void operator()(const Integer& v) const { DebugTuple(out, "Integer").field(v.value).finish(); }
    void operator()(const Float& v) const { DebugTuple(out, "Float").field(v.value).finish(); }
    void operator()(const String& v) const { DebugTuple(out, "String").field(v.value).finish(); }
  };
  std::visit(Writer{out}, kind);
}

}  // namespace tolv::ast
