// BoundExpression: an expression checked against the scope and the catalog,
// kept exactly as written, with its inferred result type and constant flag,
// and the bound tree binding built for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/common/types.h"
#include "core/parser/ast/expression.h"

namespace tolv::binder {

struct BoundExpression {
  ast::Expression expression;
  LogicalType resolved_type = LogicalType::Any;
  // True for literals and for operators over constants only.
  bool is_constant = false;
  // The RETURN / WITH alias; when present it names the output column, even
  // when empty.
  std::optional<std::string> alias;
  // The name of the output column of a RETURN / WITH item without alias
  // that is computed (neither a variable nor a property): the expression's
  // text as written, an aggregate call's function name upper-cased
  // ("COUNT(*)", "SUM(a.age + 1)"). Absent elsewhere; variables and
  // properties name their columns themselves. Not part of the debug text.
  std::optional<std::string> column_name;
  // The bound tree of `expression` as binding built it (every expression
  // binding makes has one); the plan records take only this
  // (docs/design/bound-expressions.md). Not part of the debug text.
  BoundExprHandle bound = nullptr;

  // BoundExpression { expression: ..., resolved_type: Int64,
  // is_constant: true, alias: None }
  void fmt_debug(std::string& out) const;
};

// One property of a CREATE or MERGE pattern: the key as written and the
// value bound over the scope the clause sees (never null once bound).
struct BoundProperty {
  std::string key;
  BoundExprHandle value;

  // ("key", value), as the key-value pair written in the pattern prints.
  void fmt_debug(std::string& out) const;
};

// A pattern's property map in the order written; a key may repeat.
using BoundPropertyList = std::vector<BoundProperty>;

}  // namespace tolv::binder
