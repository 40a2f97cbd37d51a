// Query clauses, patterns, projections, SET and MERGE built through the real
// grammar, compared by debug text.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_clause_test {

std::string I(long long v) { return "Constant(Integer(" + std::to_string(v) + "))"; }
std::string V(const std::string& name) { return "Variable(\"" + name + "\")"; }
std::string Prop(const std::string& object, const std::string& key) {
  return "PropertyAccess(" + V(object) + ", \"" + key + "\")";
}
// An empty string stands for an absent name, as for an unnamed node or an item without an alias.
// The value is quoted, so numbers such as a limit are passed ready-made, as "Some(10)".
std::string opt(const std::string& v) { return v.empty() ? "None" : "Some(\"" + v + "\")"; }
std::string labels(std::initializer_list<const char*> names) {
  std::string out = "[";
  // The size is 1 while just the opening bracket is there, so the first label gets no comma: A and
  // B give ["A", "B"].
  for (const char* n : names) out += std::string(out.size() > 1 ? ", " : "") + "\"" + n + "\"";
  return out + "]";
}
// The text already includes the outer Some, and props is the whole list, brackets included.
std::string node(const std::string& var, std::initializer_list<const char*> l = {}, const std::string& props = "[]") {
  return "Some(NodePattern { variable: " + opt(var) + ", labels: " + labels(l) + ", properties: " + props + " })";
}
// Properties are fixed as empty. The bounds are passed as full text; None for both is the single
// hop, whereas a star sets at least the lower one.
std::string edge(const std::string& var, std::initializer_list<const char*> l, const char* dir,
                 const std::string& lower = "None", const std::string& upper = "None") {
  return "Some(EdgePattern { variable: " + opt(var) + ", labels: " + labels(l) + ", direction: " + dir +
         ", properties: [], lower_bound: " + lower + ", upper_bound: " + upper + " })";
}
// A path is flattened into Patterns, each holding a node and the edge written after it. The last
// node of a path has edge None, so (a)-[r]->(b), (c) makes three Patterns, with None for b and for
// c.
std::string pat(const std::string& n, const std::string& e = "None") {
  return "Pattern { node: " + n + ", edge: " + e + " }";
}
std::string match(const std::string& patterns, const std::string& fts = "None") {
  return "Match(MatchClause { patterns: [" + patterns + "], fts_query: " + fts + " })";
}
std::string item(const std::string& e, const std::string& alias = "") {
  return "ReturnItem { expression: " + e + ", alias: " + opt(alias) + " }";
}
// This is the bare ReturnClause, because WITH and RETURN both hold one: the caller adds "With(" or
// "Return(" around it.
std::string ret(const std::string& items, const char* distinct = "false", const std::string& order = "None",
                const std::string& limit = "None", const std::string& skip = "None") {
  return std::string("ReturnClause { expressions: [") + items + "], distinct: " + distinct + ", order_by: " + order +
         ", limit: " + limit + ", skip: " + skip + " }";
}
// The target is expression text rather than a key, so that a bare variable, as in SET a = 1, fits
// as well as a property.
std::string set_item(const std::string& target, const std::string& value) {
  return "SetItem { property: " + target + ", value: " + value + " }";
}

TEST(AstClause, ClauseSequences) {
  // The WHERE of a MATCH is a clause of its own, not a field of the Match; an OPTIONAL MATCH holds
  // its condition inside.
  EXPECT_EQ(clauses_text("MATCH (a)-[r]->(b), (c) WHERE a.x = 1 RETURN a, c"),
            match(pat(node("a"), edge("r", {}, "LeftToRight")) + ", " + pat(node("b")) + ", " + pat(node("c"))) +
                " | Where(WhereClause { expression: BinaryOp(Equal, " + Prop("a", "x") + ", " + I(1) + ") }) | Return(" +
                ret(item(V("a")) + ", " + item(V("c"))) + ")");
  // The WHERE after WITH is a separate clause as well, so just its position ties it to the WITH.
  // Clause order must therefore be kept.
  EXPECT_EQ(clauses_text("MATCH (a) WITH a WHERE a.age > 30 RETURN DISTINCT a"),
            match(pat(node("a"))) + " | With(" + ret(item(V("a"))) +
                ") | Where(WhereClause { expression: BinaryOp(GreaterThan, " + Prop("a", "age") + ", " + I(30) +
                ") }) | Return(" + ret(item(V("a")), "true") + ")");
  EXPECT_EQ(clauses_text("MATCH (m) CREATE (a:Person {name: 'x'})"),
            match(pat(node("m"))) + " | Create(CreateClause { patterns: [" +
                pat(node("a", {"Person"}, "[(\"name\", Constant(String(\"x\")))]")) + "] })");
  EXPECT_EQ(clauses_text("UNWIND [1, 2] AS x"),
            "Unwind(UnwindClause { expression: List([" + I(1) + ", " + I(2) + "]), variable: \"x\" })");
  EXPECT_EQ(clauses_text("MATCH (a), (b) DELETE a, b"),
            match(pat(node("a")) + ", " + pat(node("b"))) + " | Delete(DeleteClause { detach: false, expressions: [" +
                V("a") + ", " + V("b") + "] })");
}

TEST(AstClause, FullTextSearchPart) {
  EXPECT_EQ(clauses_text("MATCH (a:Doc) USING FTS INDEX idx('graph db')"),
            match(pat(node("a", {"Doc"})),
                  "Some(FtsQuery { index_name: \"idx\", query_string: \"graph db\" })"));
  EXPECT_EQ(clauses_text("MATCH (a:Doc) USING FTS INDEX idx(\"graph\")"),
            match(pat(node("a", {"Doc"})),
                  "Some(FtsQuery { index_name: \"idx\", query_string: \"graph\" })"));
  // The grammar sees O\'Hare between single quotes; the stored query has the escape undone.
  EXPECT_EQ(clauses_text("MATCH (a:Doc) USING FTS INDEX idx('O\\'Hare')"),
            match(pat(node("a", {"Doc"})), "Some(FtsQuery { index_name: \"idx\", query_string: \"O'Hare\" })"));
  // Blanks are kept: a query of two spaces is neither trimmed nor refused at this stage.
  EXPECT_EQ(clauses_text("MATCH (a:Doc) USING FTS INDEX idx('  ')"),
            match(pat(node("a", {"Doc"})), "Some(FtsQuery { index_name: \"idx\", query_string: \"  \" })"));
}

TEST(AstClause, ForeachBodies) {
  // The body is a list of clauses nested in the Foreach, where x is read as a plain variable. No
  // clause has to come before a FOREACH.
  EXPECT_EQ(clauses_text("FOREACH (x IN [1, 2] | CREATE (:N {v: x}))"),
            "Foreach(ForeachClause { variable: \"x\", expression: List([" + I(1) + ", " + I(2) +
                "]), clauses: [Create(CreateClause { patterns: [" + pat(node("", {"N"}, "[(\"v\", " + V("x") + ")]")) +
                "] })] })");
  EXPECT_EQ(clauses_text("MATCH (a) FOREACH (x IN a.l | SET a.c = x)"),
            match(pat(node("a"))) + " | Foreach(ForeachClause { variable: \"x\", expression: " + Prop("a", "l") +
                ", clauses: [Set(SetClause { items: [" + set_item(Prop("a", "c"), V("x")) + "] })] })");
}

TEST(AstClause, OptionalMatchKeepsItsCondition) {
  // The condition moves inside the OptionalMatch and no Where follows. The place matters: in
  // Cypher a row whose condition fails stays, with nulls for b, whereas a separate Where would
  // drop it.
  EXPECT_EQ(clauses_text("MATCH (a) OPTIONAL MATCH (a)->(b) WHERE b.x = 1 RETURN b"),
            match(pat(node("a"))) + " | OptionalMatch(OptionalMatchClause { patterns: [" +
                pat(node("a"), edge("", {}, "LeftToRight")) + ", " + pat(node("b")) +
                "], condition: Some(BinaryOp(Equal, " + Prop("b", "x") + ", " + I(1) + ")) }) | Return(" +
                ret(item(V("b"))) + ")");
  EXPECT_EQ(clauses_text("OPTIONAL MATCH (b) RETURN b"),
            "OptionalMatch(OptionalMatchClause { patterns: [" + pat(node("b")) + "], condition: None }) | Return(" +
                ret(item(V("b"))) + ")");
}

TEST(AstClause, PatternDirectionsAndShapes) {
  struct Case {
    const char* path;
    const char* direction;
  };
  // Without an arrowhead the direction is Both. The brackets may be left out, and the short arrow
  // (a)->(b) reads like the full form.
  for (const Case& c : std::initializer_list<Case>{{"(a)<-[r]-(b)", "RightToLeft"},
                                                   {"(a)-[r]-(b)", "Both"},
                                                   {"(a)--(b)", "Both"},
                                                   {"(a)->(b)", "LeftToRight"},
                                                   {"(a)<-(b)", "RightToLeft"},
                                                   {"(a)-[r]->(b)", "LeftToRight"},
                                                   // White space or a comment inside the arrow.
                                                   {"(a)- >(b)", "LeftToRight"},
                                                   {"(a)-[r]- // to b\n>(b)", "LeftToRight"},
                                                   {"(a)< -(b)", "RightToLeft"},
                                                   {"(a)< - [r]-(b)", "RightToLeft"},
                                                   {"(a)- -(b)", "Both"}}) {
    SCOPED_TRACE(c.path);
    const std::string text = clauses_text(std::string("MATCH ") + c.path);
    // The check looks for this one field, since the cases differ in whether the edge has a
    // variable.
    EXPECT_NE(text.find(std::string("direction: ") + c.direction), std::string::npos) << text;
  }
  EXPECT_EQ(clauses_text("MATCH ()"), match(pat(node(""))));
  EXPECT_EQ(clauses_text("MATCH (a:Person)-[r:KNOWS]->(b)"),
            match(pat(node("a", {"Person"}), edge("r", {"KNOWS"}, "LeftToRight")) + ", " + pat(node("b"))));
  EXPECT_EQ(clauses_text("MATCH (a)-[e]->(b), (c)"),
            match(pat(node("a"), edge("e", {}, "LeftToRight")) + ", " + pat(node("b")) + ", " + pat(node("c"))));
  // The label keeps its backquotes in the tree, so a reader of the tree gets the name still
  // quoted.
  EXPECT_EQ(clauses_text("MATCH (n:`L x`)"), match(pat(node("n", {"`L x`"}))));
  // Twenty digits exceed a signed 64-bit integer, so the literal fails the statement instead of
  // wrapping.
  EXPECT_EQ(error_of("MATCH (a {x: 99999999999999999999}) RETURN a"),
            "Int: number too large to fit in target type (for string '99999999999999999999')");
  // A repeated key is no parse error; "<parsed>" is the text expected from error_of for a
  // statement that parses.
  EXPECT_EQ(error_of("MATCH (a {x: 1, x: 2}) RETURN a"), "<parsed>");
}

TEST(AstClause, VariableLengthBounds) {
  // The argument is the whole text between the brackets, so a case can put a variable before the
  // star.
  auto edge_of = [](const char* hops) {
    return clauses_text(std::string("MATCH (a)-[") + hops + "]->(b)");
  };
  const std::string b = pat(node("b"));
  EXPECT_EQ(edge_of("*"), match(pat(node("a"), edge("", {}, "LeftToRight", "Some(1)")) + ", " + b));
  EXPECT_EQ(edge_of("r*2..5"), match(pat(node("a"), edge("r", {}, "LeftToRight", "Some(2)", "Some(5)")) + ", " + b));
  // Zero is a valid bound and prints as Some(0), which keeps it apart from an absent one.
  EXPECT_EQ(edge_of("*0..0"), match(pat(node("a"), edge("", {}, "LeftToRight", "Some(0)", "Some(0)")) + ", " + b));
  // With no star both bounds are None; that tells a single hop from a star alone, whose lower
  // bound is 1.
  EXPECT_EQ(edge_of("r"), match(pat(node("a"), edge("r", {}, "LeftToRight")) + ", " + b));
  // An inverted range is kept (it matches nothing); negative and
  // out-of-range bounds are refused, never wrapped.
  EXPECT_EQ(edge_of("*1..-1"), "error: Variable-length bound must be a non-negative 64-bit integer, got `-1`");
  EXPECT_EQ(edge_of("*-2..3"), "error: Variable-length bound must be a non-negative 64-bit integer, got `-2`");
  EXPECT_EQ(edge_of("*5..2"), match(pat(node("a"), edge("", {}, "LeftToRight", "Some(5)", "Some(2)")) + ", " + b));
  EXPECT_EQ(edge_of("*1..0"), match(pat(node("a"), edge("", {}, "LeftToRight", "Some(1)", "Some(0)")) + ", " + b));
  // This bound is above 18446744073709551615, the largest unsigned 64-bit value. The message
  // quotes the text as it was written.
  EXPECT_EQ(edge_of("*1..99999999999999999999"),
            "error: Variable-length bound must be a non-negative 64-bit integer, got `99999999999999999999`");
}

TEST(AstClause, Projections) {
  EXPECT_EQ(clauses_text("RETURN a, b.name AS n"),
            "Return(" + ret(item(V("a")) + ", " + item(Prop("b", "name"), "n")) + ")");
  EXPECT_EQ(clauses_text("RETURN a AS `the a`"), "Return(" + ret(item(V("a"), "`the a`")) + ")");
  // A sort key without a direction is ascending, so a.y prints true where DESC prints false.
  EXPECT_EQ(clauses_text("RETURN a ORDER BY a.x DESC, a.y"),
            "Return(" +
                ret(item(V("a")), "false",
                    "Some([OrderByItem { expression: " + Prop("a", "x") + ", ascending: false }, OrderByItem { "
                    "expression: " + Prop("a", "y") + ", ascending: true }])") +
                ")");
  EXPECT_EQ(clauses_text("RETURN a ORDER BY a.x ASC LIMIT 10 SKIP 5"),
            "Return(" +
                ret(item(V("a")), "false",
                    "Some([OrderByItem { expression: " + Prop("a", "x") + ", ascending: true }])", "Some(10)",
                    "Some(5)") +
                ")");
  // LIMIT 0 has to stay Some(0): as None it would mean no limit and return every row instead of
  // none.
  EXPECT_EQ(clauses_text("RETURN a LIMIT 0"), "Return(" + ret(item(V("a")), "false", "None", "Some(0)") + ")");
  // The largest unsigned 64-bit value, 2^64 - 1, is accepted; one more, below, is refused instead
  // of wrapping to 0.
  EXPECT_EQ(clauses_text("RETURN a LIMIT 18446744073709551615"),
            "Return(" + ret(item(V("a")), "false", "None", "Some(18446744073709551615)") + ")");
  EXPECT_EQ(error_of("RETURN a LIMIT -1"), "LIMIT must be a non-negative 64-bit integer, got `-1`");
  EXPECT_EQ(error_of("RETURN a LIMIT 18446744073709551616"),
            "LIMIT must be a non-negative 64-bit integer, got `18446744073709551616`");
  // The projection of a WITH is checked like that of a RETURN. LIMIT 1 passes, so the message
  // names SKIP.
  EXPECT_EQ(error_of("MATCH (a) WITH a LIMIT 1 SKIP -3 RETURN a"),
            "SKIP must be a non-negative 64-bit integer, got `-3`");
  // A LIMIT failure is reported before a failing projected item.
  EXPECT_EQ(error_of("RETURN 9223372036854775808 LIMIT -1"), "LIMIT must be a non-negative 64-bit integer, got `-1`");
}

TEST(AstClause, FailingSortKeyFailsTheStatement) {
  // The key is 2^63, one above the largest signed 64-bit integer. A LIMIT may be that large, an
  // integer literal may not. If the error were lost, the query would run without its requested
  // order.
  EXPECT_EQ(error_of("MATCH (a) RETURN a ORDER BY 9223372036854775808"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
  // Here the failing literal is one operand of an addition, so its error has to pass up through
  // the enclosing expression and the WITH.
  EXPECT_EQ(error_of("MATCH (a) WITH a ORDER BY a.x + 9223372036854775808 RETURN a"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

TEST(AstClause, SetItems) {
  // Items keep their written order, and a value may read a property of the same variable that
  // another item sets.
  EXPECT_EQ(clauses_text("MATCH (a) SET a.x = 1, a.y = a.x + 1"),
            match(pat(node("a"))) + " | Set(SetClause { items: [" + set_item(Prop("a", "x"), I(1)) + ", " +
                set_item(Prop("a", "y"), "BinaryOp(Add, " + Prop("a", "x") + ", " + I(1) + ")") + "] })");
  EXPECT_EQ(clauses_text("MATCH (a) SET a = 1"),
            match(pat(node("a"))) + " | Set(SetClause { items: [" + set_item(V("a"), I(1)) + "] })");
}

// One text serves both uses: MERGE as a whole statement and MERGE as a clause of a query print the
// same MergeStatement record inside "Merge(".
std::string merge_text(const std::string& patterns, const std::string& on_create, const std::string& on_match) {
  return "MergeStatement { patterns: [" + patterns + "], on_create: [" + on_create + "], on_match: [" + on_match +
         "] }";
}

TEST(AstClause, MergeStatementsAndClauses) {
  const std::string person = pat(node("n", {"Person"}, "[(\"id\", " + I(1) + ")]"));
  // A lone MERGE is a statement of its own, not a Query with one clause. Without ON parts both
  // lists are empty, never None.
  EXPECT_EQ(statement_text("MERGE (n:Person {id: 1})"), "Merge(" + merge_text(person, "", "") + ")");
  // The SET items of each ON part go to their own list; mixing them up would write n.seen on
  // creation.
  EXPECT_EQ(statement_text("MERGE (n:Person {id: 1}) ON CREATE SET n.created = 1 ON MATCH SET n.seen = 2"),
            "Merge(" +
                merge_text(person, set_item(Prop("n", "created"), I(1)), set_item(Prop("n", "seen"), I(2))) + ")");
  EXPECT_EQ(statement_text("MERGE (a)-[r:KNOWS]->(b)"),
            "Merge(" + merge_text(pat(node("a"), edge("r", {"KNOWS"}, "LeftToRight")) + ", " + pat(node("b")), "", "") +
                ")");
  // MERGE followed by RETURN keeps its RETURN: a query of both clauses.
  EXPECT_EQ(statement_text("MERGE (n:Person {id: 1}) RETURN n"),
            "Query { clauses: [Merge(" + merge_text(person, "", "") + "), Return(" + ret(item(V("n"))) + ")] }");
  // After a MATCH the MERGE is one clause among others, and its ON CREATE items stay with it
  // instead of becoming a separate Set clause.
  EXPECT_EQ(clauses_text("MATCH (m) MERGE (n:Person {id: 1}) ON CREATE SET n.c = 1"),
            match(pat(node("m"))) + " | Merge(" + merge_text(person, set_item(Prop("n", "c"), I(1)), "") + ")");
  // A bad literal in an ON CREATE part fails the whole statement at parsing, before it is known
  // whether a node would be created.
  EXPECT_EQ(error_of("MERGE (n:P {id: 1}) ON CREATE SET n.a = 9223372036854775808"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

}  // namespace ast_clause_test
}  // namespace tolv::parser::testing
