#include "core/binder/bound_expr.h"

#include "core/common/text/debug_text.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

namespace {

// A constant as the literal it was written as; a value no literal writes
// (one folding made) in its own debug text.
void write_constant(std::string& out, const Value& value) {
  DebugTuple tuple(out, "Constant");
  tuple.field_with([&value](std::string& o) {
    switch (value.kind()) {
      case ValueKind::Null: o += "Null"; return;
      case ValueKind::Bool: DebugTuple(o, "Bool").field(value.as_bool()).finish(); return;
      case ValueKind::Int64: DebugTuple(o, "Integer").field(value.as_int64()).finish(); return;
      case ValueKind::Double: DebugTuple(o, "Float").field(value.as_double()).finish(); return;
      case ValueKind::String: DebugTuple(o, "String").field(value.as_string()).finish(); return;
      default: value.fmt_debug(o); return;
    }
  });
  tuple.finish();
}

void write_case(std::string& out, const BoundExpr& e, const BoundExpr::Case& c) {
  const std::vector<BoundExpr>& parts = e.children;
  const std::size_t first = c.has_subject ? 1 : 0;
  const std::size_t end = parts.size() - (c.has_else ? 1 : 0);
  const auto optional_child = [&parts](bool present, std::size_t at) {
    return [&parts, present, at](std::string& o) {
      if (!present) {
        o += "None";
        return;
      }
      o += "Some(";
      parts[at].fmt_debug(o);
      o += ')';
    };
  };
  DebugTuple tuple(out, "Case");
  tuple.field_with([&](std::string& o) {
    DebugStruct(o, "CaseExpr")
        .field_with("subject", optional_child(c.has_subject, 0))
        .field_with("alternatives",
                    [&](std::string& list) {
                      list += '[';
                      for (std::size_t i = first; i + 1 < end; i += 2) {
                        if (i != first) list += ", ";
                        DebugStruct(list, "CaseAlternative").field("when", parts[i]).field("then", parts[i + 1]).finish();
                      }
                      list += ']';
                    })
        .field_with("else_expr", optional_child(c.has_else, parts.size() - 1))
        .finish();
  });
  tuple.finish();
}

}  // namespace

void BoundExpr::fmt_debug(std::string& out) const {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Constant>) {
          write_constant(out, n.value);
        } else if constexpr (std::is_same_v<T, ColumnRef>) {
          DebugTuple(out, "Variable").field(n.name).finish();
        } else if constexpr (std::is_same_v<T, PropertyRef>) {
          DebugTuple(out, "PropertyAccess").field(children[0]).field(n.key).finish();
        } else if constexpr (std::is_same_v<T, Parameter>) {
          DebugTuple(out, "Parameter").field(n.name).finish();
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          DebugTuple(out, "FunctionCall").field(n.name).field(children).finish();
        } else if constexpr (std::is_same_v<T, BinaryOp>) {
          DebugTuple(out, "BinaryOp")
              .field(DebugName{ast::operator_name(n.op)})
              .field(children[0])
              .field(children[1])
              .finish();
        } else if constexpr (std::is_same_v<T, UnaryOp>) {
          DebugTuple(out, "UnaryOp").field(DebugName{ast::operator_name(n.op)}).field(children[0]).finish();
        } else if constexpr (std::is_same_v<T, List>) {
          DebugTuple(out, "List").field(children).finish();
        } else if constexpr (std::is_same_v<T, Map>) {
          DebugTuple(out, "Map")
              .field_with([&](std::string& o) {
                o += '[';
                for (std::size_t i = 0; i < n.keys.size(); ++i) {
                  if (i != 0) o += ", ";
                  o += '(';
                  append_debug(o, n.keys[i]);
                  o += ", ";
                  children[i].fmt_debug(o);
                  o += ')';
                }
                o += ']';
              })
              .finish();
        } else if constexpr (std::is_same_v<T, Exists>) {
          DebugTuple(out, "ExistsSubquery").field(*n.query).finish();
        } else if constexpr (std::is_same_v<T, Case>) {
          write_case(out, *this, n);
        } else if constexpr (std::is_same_v<T, Star>) {
          out += "Star";
        } else if constexpr (std::is_same_v<T, ListPredicate>) {
          DebugStruct(out, "ListPredicate")
              .field("quantifier", DebugName{ast::quantifier_name(n.quantifier)})
              .field("list", children[0])
              .field("var_name", n.var_name)
              .field("predicate", children[1])
              .finish();
        } else {
          static_assert(std::is_same_v<T, Lambda>);
          DebugStruct(out, "Lambda").field("var_name", n.var_name).field("body", children[0]).finish();
        }
      },
      kind);
}

std::string BoundExpr::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

}  // namespace tolv::binder
