/*
 * Writes the clause records of the syntax tree as debug text and takes their expressions out when
 * a tree is torn down. Each fmt_debug appends to the caller's string: a record passes its members
 * as named fields, and Clause wraps the record it holds in the name of its alternative.
 * take_clause_expressions serves the teardown in Expression's destructor, where the clauses of an
 * EXISTS body hand their expressions to a work list instead of being destroyed by recursion. The
 * take_ helpers below it move values onto that list and leave the clause itself valid but without
 * subtrees.
 */
#include "core/parser/ast/clause.h"

#include <array>

#include "core/common/text/debug_text.h"

namespace tolv::ast {

// The enumerator's value is the index, so the names must stand in the order of Direction's values,
// which must lie in 0 to 2.
std::string_view direction_name(Direction d) {
  static constexpr std::array<std::string_view, 3> kNames = {"LeftToRight", "RightToLeft", "Both"};
  return kNames[static_cast<std::size_t>(d)];
}

void NodePattern::fmt_debug(std::string& out) const {
  DebugStruct(out, "NodePattern")
      .field("variable", variable)
      .field("labels", labels)
      .field("properties", properties)
      .finish();
}

void EdgePattern::fmt_debug(std::string& out) const {
  DebugStruct(out, "EdgePattern")
      .field("variable", variable)
      .field("labels", labels)
      .field("direction", DebugName{direction_name(direction)})
      .field("properties", properties)
      .field("lower_bound", lower_bound)
      .field("upper_bound", upper_bound)
      .finish();
}

void Pattern::fmt_debug(std::string& out) const {
  DebugStruct(out, "Pattern").field("node", node).field("edge", edge).finish();
}

void FtsQuery::fmt_debug(std::string& out) const {
  DebugStruct(out, "FtsQuery").field("index_name", index_name).field("query_string", query_string).finish();
}

void MatchClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "MatchClause").field("patterns", patterns).field("fts_query", fts_query).finish();
}

void ReturnItem::fmt_debug(std::string& out) const {
  DebugStruct(out, "ReturnItem").field("expression", expression).field("alias", alias).finish();
}

void OrderByItem::fmt_debug(std::string& out) const {
  DebugStruct(out, "OrderByItem").field("expression", expression).field("ascending", ascending).finish();
}

void ReturnClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "ReturnClause")
      .field("expressions", expressions)
      .field("distinct", distinct)
      .field("order_by", order_by)
      .field("limit", limit)
      .field("skip", skip)
      .finish();
}

void WhereClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "WhereClause").field("expression", expression).finish();
}

void CreateClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "CreateClause").field("patterns", patterns).finish();
}

void DeleteClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "DeleteClause").field("detach", detach).field("expressions", expressions).finish();
}

void SetItem::fmt_debug(std::string& out) const {
  DebugStruct(out, "SetItem").field("property", property).field("value", value).finish();
}

void SetClause::fmt_debug(std::string& out) const { DebugStruct(out, "SetClause").field("items", items).finish(); }

void OptionalMatchClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "OptionalMatchClause").field("patterns", patterns).field("condition", condition).finish();
}

void UnwindClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "UnwindClause").field("expression", expression).field("variable", variable).finish();
}

void ForeachClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "ForeachClause")
      .field("variable", variable)
      .field("expression", expression)
      .field("clauses", clauses)
      .finish();
}

void MergeStatement::fmt_debug(std::string& out) const {
  DebugStruct(out, "MergeStatement")
      .field("patterns", patterns)
      .field("on_create", on_create)
      .field("on_match", on_match)
      .finish();
}

void Clause::fmt_debug(std::string& out) const {
  // Indexed by the variant's tag, so the names must keep the order of Clause::Kind. A WITH has tag
  // 7 and prints as With(...); since RETURN holds the same ReturnClause record, only this name
  // tells the two apart.
  static constexpr std::array<std::string_view, 11> kNames = {
      "Match", "Return", "Where", "Create", "Delete", "Set", "OptionalMatch", "With", "Unwind", "Foreach", "Merge"};
  std::visit(
      [&](const auto& c) { DebugTuple(out, kNames[kind.index()]).field(c.clause).finish(); }, kind);
}

std::string Clause::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

void Query::fmt_debug(std::string& out) const { DebugStruct(out, "Query").field("clauses", clauses).finish(); }

namespace {

// Only the values hold expressions; the keys are dropped with the cleared list.
void take_properties(PropertyList& properties, std::vector<Expression>& out) {
  for (auto& entry : properties) out.push_back(std::move(entry.second));
  properties.clear();
}

// The patterns stay in their list with variables, labels and bounds; just their property lists are
// emptied.
void take_patterns(std::vector<Pattern>& patterns, std::vector<Expression>& out) {
  for (Pattern& p : patterns) {
    if (p.node) take_properties(p.node->properties, out);
    if (p.edge) take_properties(p.edge->properties, out);
  }
}

// Target and value are separate trees, so two items put four expressions on the list.
void take_items(std::vector<SetItem>& items, std::vector<Expression>& out) {
  for (SetItem& item : items) {
    out.push_back(std::move(item.property));
    out.push_back(std::move(item.value));
  }
  items.clear();
}

void take_return(ReturnClause& c, std::vector<Expression>& out) {
  for (ReturnItem& item : c.expressions) out.push_back(std::move(item.expression));
  c.expressions.clear();
  if (c.order_by) {
    for (OrderByItem& item : *c.order_by) out.push_back(std::move(item.expression));
    // Reset rather than cleared, because the list is either absent or not empty.
    c.order_by.reset();
  }
}

}  // namespace

// Appends to what `out` already holds, and each expression moves as a whole tree: its own children
// are left for the caller to unlink.
void take_clause_expressions(Clause& clause, std::vector<Expression>& out) {
  struct Taker {
    std::vector<Expression>& out;
    void operator()(Clause::Match& c) const { take_patterns(c.clause.patterns, out); }
    void operator()(Clause::Return& c) const { take_return(c.clause, out); }
    void operator()(Clause::With& c) const { take_return(c.clause, out); }
    // The expression is a direct member and can't be removed, so the move leaves a Star behind. A
    // second pass over the clause would put that childless Star on the list, which does no harm to
    // the teardown.
    void operator()(Clause::Where& c) const { out.push_back(std::move(c.clause.expression)); }
    void operator()(Clause::Create& c) const { take_patterns(c.clause.patterns, out); }
    void operator()(Clause::Delete& c) const {
      for (Expression& e : c.clause.expressions) out.push_back(std::move(e));
      c.clause.expressions.clear();
    }
    void operator()(Clause::Set& c) const { take_items(c.clause.items, out); }
    void operator()(Clause::OptionalMatch& c) const {
      take_patterns(c.clause.patterns, out);
      if (c.clause.condition) {
        out.push_back(std::move(*c.clause.condition));
        // Moving from the value leaves the optional engaged; the reset removes the leftover Star.
        c.clause.condition.reset();
      }
    }
    void operator()(Clause::Unwind& c) const { out.push_back(std::move(c.clause.expression)); }
    void operator()(Clause::Foreach& c) const {
      out.push_back(std::move(c.clause.expression));
      // Recurses by clause nesting, not by expression depth. The inner clauses stay in the body,
      // emptied like top-level ones.
      for (Clause& inner : c.clause.clauses) take_clause_expressions(inner, out);
    }
    void operator()(Clause::Merge& c) const {
      take_patterns(c.clause.patterns, out);
      take_items(c.clause.on_create, out);
      take_items(c.clause.on_match, out);
    }
  };
  // The visit compiles only if Taker accepts every alternative, so a new clause kind needs its own
  // overload here.
  std::visit(Taker{out}, clause.kind);
}

}  // namespace tolv::ast
