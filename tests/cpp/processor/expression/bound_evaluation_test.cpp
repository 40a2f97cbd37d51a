// The evaluator over bound trees: values (and column types) and errors of
// every node kind on the column path and the row path, and reads at the
// positions an operator finds once per input layout.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/value_column.h"
#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::processor {
namespace bound_evaluation_test {

using binder::BoundExpression;

// Renders the column path's result, with the Arrow type in front of the cells, as in "int64:
// Int64(1) Null Int64(-3)". Keeping the type in the string makes a case fail when the values agree
// but the column was built with another type.
std::string outcome(const ExecResult<Column>& column) {
  // A failure becomes text too, so a case states its expected error in the same string field as
  // its expected values.
  if (!column) return "error: " + column.error().text();
  std::string out = column->array->type()->ToString() + ":";
  for (int64_t r = 0; r < column->array->length(); ++r) out += " " + cell_value(*column->array, r).to_debug_string();
  return out;
}

// The row path yields plain values with no column type, so the fixed word "values:" stands where
// the other overload prints the type.
std::string outcome(const ExecResult<Values>& values) {
  if (!values) return "error: " + values.error().text();
  std::string out = "values:";
  for (const Value& v : *values) out += " " + v.to_debug_string();
  return out;
}

// Both evaluations of `e` over `chunk`, as "column | rows".
std::string bound(const ExpressionEvaluator& ev, const BoundExpression& e, const DataChunk& chunk) {
  // Both paths walk the same bound tree over the same chunk, the column path left of the bar. An
  // expected error therefore has to be written twice, once for each path.
  return outcome(evaluate_expression(ev, *e.bound, chunk)) + " | " + outcome(evaluate_row(ev, *e.bound, chunk));
}

// Takes the vector by value so that the fixture can pass braced lists directly. The column's type
// comes from `values_to_column`, not from the caller.
Column column_of(std::vector<Value> values) { return values_to_column(values); }

// Three rows of a Person `n` (through its property columns), a number `x`,
// a list `l` and a map `m`, with Nulls among them.
DataChunk fixture() {
  // A default-constructed Value is the null value.
  const Value null;
  // Read across the columns, row 0 is x=1, n.id=10, n.name="ab", n.age=30, n.flag=true, l=[1, 2],
  // m={a: 1, b: "x"}. Row 1 has only n.id=11 and n.age=40. Row 2 has x=-3, no age, an empty list
  // and a map whose `a` is null. So `m.a` is null in row 1 because the map is, and in row 2
  // because the field is. The expected strings below depend on these exact values.
  std::vector<Column> columns{
      column_of({Value::int64(1), null, Value::int64(-3)}),
      column_of({Value::int64(10), Value::int64(11), Value::int64(12)}),
      column_of({Value::string("ab"), null, Value::string("c")}),
      column_of({Value::int64(30), Value::int64(40), null}),
      column_of({Value::boolean(true), null, Value::boolean(false)}),
      column_of({Value::list({Value::int64(1), Value::int64(2)}), null, Value::list({})}),
      column_of({Value::struct_value({{"a", Value::int64(1)}, {"b", Value::string("x")}}), null,
                 Value::struct_value({{"a", null}, {"b", Value::string("y")}})}),
  };
  // The chunk takes arrays and types as two parallel vectors, so both are filled in one loop to
  // keep entry i of each describing the same column.
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (Column& c : columns) {
    // Only the array is moved out of the column; its type is still intact for the next line.
    arrays.push_back(std::move(c.array));
    types.push_back(c.type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  // Names are matched to columns by position, so this list must keep the order of `columns` above.
  // A property of `n` is stored under its dotted name, and there is no column called plain `n`.
  chunk.set_field_names({"x", "n.id", "n.name", "n.age", "n.flag", "l", "m"});
  return chunk;
}

// Adds nothing to the binder fixture except a suite name; the tests use its `query` and
// `context_`.
class BoundEvaluation : public binder::testing::BinderTest {};

// Each node kind, Nulls, operator and function failures, over the fixture:
// "column type: values | values: row path values", or the error.
TEST_F(BoundEvaluation, EveryNodeKindGivesItsValuesAndErrors) {
  // The binder has to know the parameter names before `query` binds a statement that uses them.
  // Their values are given separately to the evaluator below.
  context_.supplied_parameters = {"p", "q"};
  struct Case {
    const char* text;
    const char* outcome;
  };
  // The raw strings use the delimiter x because the expressions contain quotes and parentheses.
  // Some results worth knowing: `x IN [1, 2, NULL]` is null for -3, since the null item leaves the
  // answer open, while `x IN NULL` is false for a non-null x. Integer addition wraps, so the
  // largest int64 plus 1 gives the smallest. Over an empty list ALL is false but NONE is true, and
  // over a null list both are false. `list_transform` turns a null list into an empty one, while
  // `list_reduce` keeps it null.
  const Case cases[] = {
      {R"x(x)x",
       R"x(int64: Int64(1) Null Int64(-3) | values: Int64(1) Null Int64(-3))x"},
      {R"x(n.age)x",
       R"x(int64: Int64(30) Int64(40) Null | values: Int64(30) Int64(40) Null)x"},
      {R"x(n.name)x",
       R"x(string: String("ab") Null String("c") | values: String("ab") Null String("c"))x"},
      {R"x({k: 1}.zz)x",
       R"x(int64: Null Null Null | values: Null Null Null)x"},
      {R"x(m.a)x",
       R"x(int64: Int64(1) Null Null | values: Int64(1) Null Null)x"},
      {R"x(m.zz)x",
       R"x(int64: Null Null Null | values: Null Null Null)x"},
      {R"x({k: x, v: n.name}.v)x",
       R"x(string: String("ab") Null String("c") | values: String("ab") Null String("c"))x"},
      {R"x($p)x",
       R"x(int64: Int64(5) Int64(5) Int64(5) | values: Int64(5) Int64(5) Int64(5))x"},
      {R"x($q)x",
       R"x(list<item: string>: List([String("a")]) List([String("a")]) List([String("a")]) | values: List([String("a")]) List([String("a")]) List([String("a")]))x"},
      {R"x($p + x)x",
       R"x(int64: Int64(6) Null Int64(2) | values: Int64(6) Null Int64(2))x"},
      {R"x(NULL)x",
       R"x(int64: Null Null Null | values: Null Null Null)x"},
      {R"x('s')x",
       R"x(string: String("s") String("s") String("s") | values: String("s") String("s") String("s"))x"},
      {R"x(x + 1)x",
       R"x(int64: Int64(2) Null Int64(-2) | values: Int64(2) Null Int64(-2))x"},
      {R"x(n.age - x * 2)x",
       R"x(int64: Int64(28) Null Null | values: Int64(28) Null Null)x"},
      {R"x(x / 0)x",
       R"x(error: Division by zero | error: Division by zero)x"},
      {R"x(x % 0)x",
       R"x(error: Modulo by zero | error: Modulo by zero)x"},
      {R"x(x / 0.0)x",
       R"x(double: Double(inf) Null Double(-inf) | values: Double(inf) Null Double(-inf))x"},
      {R"x(9223372036854775807 + x)x",
       R"x(int64: Int64(-9223372036854775808) Null Int64(9223372036854775804) | values: Int64(-9223372036854775808) Null Int64(9223372036854775804))x"},
      {R"x(9223372036854775807 + 1)x",
       R"x(int64: Int64(-9223372036854775808) Int64(-9223372036854775808) Int64(-9223372036854775808) | values: Int64(-9223372036854775808) Int64(-9223372036854775808) Int64(-9223372036854775808))x"},
      {R"x(-x)x",
       R"x(int64: Int64(-1) Null Int64(3) | values: Int64(-1) Null Int64(3))x"},
      {R"x(-n.name)x",
       R"x(error: Cannot negate non-numeric | error: Cannot negate non-numeric)x"},
      {R"x(x < n.age)x",
       R"x(bool: Bool(true) Null Null | values: Bool(true) Null Null)x"},
      {R"x(x = 1.0)x",
       R"x(bool: Bool(true) Null Bool(false) | values: Bool(true) Null Bool(false))x"},
      {R"x(n.name + 'z')x",
       R"x(string: String("abz") Null String("cz") | values: String("abz") Null String("cz"))x"},
      {R"x(n.name + x)x",
       R"x(error: Cannot add String and Int64 | error: Cannot add String and Int64)x"},
      {R"x(NOT n.flag)x",
       R"x(bool: Bool(false) Null Bool(true) | values: Bool(false) Null Bool(true))x"},
      {R"x(NOT x)x",
       R"x(error: Expected boolean | error: Expected boolean)x"},
      {R"x(n.flag AND x > 0)x",
       R"x(bool: Bool(true) Null Bool(false) | values: Bool(true) Null Bool(false))x"},
      {R"x(n.flag OR NULL)x",
       R"x(bool: Bool(true) Null Null | values: Bool(true) Null Null)x"},
      {R"x(NULL AND false)x",
       R"x(bool: Bool(false) Bool(false) Bool(false) | values: Bool(false) Bool(false) Bool(false))x"},
      {R"x(n IS NULL)x",
       R"x(bool: Bool(false) Bool(false) Bool(false) | values: Bool(false) Bool(false) Bool(false))x"},
      {R"x(n.age IS NOT NULL)x",
       R"x(bool: Bool(true) Bool(true) Bool(false) | values: Bool(true) Bool(true) Bool(false))x"},
      {R"x(x IS NULL)x",
       R"x(bool: Bool(false) Bool(true) Bool(false) | values: Bool(false) Bool(true) Bool(false))x"},
      {R"x(l IS NULL)x",
       R"x(bool: Bool(false) Bool(true) Bool(false) | values: Bool(false) Bool(true) Bool(false))x"},
      {R"x(n.name STARTS WITH 'a')x",
       R"x(bool: Bool(true) Null Bool(false) | values: Bool(true) Null Bool(false))x"},
      {R"x(n.name ENDS WITH x)x",
       R"x(error: Expected string, got Int64 | error: Expected string, got Int64)x"},
      {R"x(n.name CONTAINS 'c')x",
       R"x(bool: Bool(false) Null Bool(true) | values: Bool(false) Null Bool(true))x"},
      {R"x(x IN [1, 2, NULL])x",
       R"x(bool: Bool(true) Null Null | values: Bool(true) Null Null)x"},
      {R"x(x NOT IN [1, -3])x",
       R"x(bool: Bool(false) Null Bool(false) | values: Bool(false) Null Bool(false))x"},
      {R"x(x IN l)x",
       R"x(bool: Bool(true) Null Bool(false) | values: Bool(true) Null Bool(false))x"},
      {R"x(x IN [n.age, 1])x",
       R"x(bool: Bool(true) Null Null | values: Bool(true) Null Null)x"},
      {R"x(x IN NULL)x",
       R"x(bool: Bool(false) Null Bool(false) | values: Bool(false) Null Bool(false))x"},
      {R"x(x NOT IN [])x",
       R"x(bool: Bool(true) Null Bool(true) | values: Bool(true) Null Bool(true))x"},
      {R"x(coalesce(n.age, x, 0))x",
       R"x(int64: Int64(30) Int64(40) Int64(-3) | values: Int64(30) Int64(40) Int64(-3))x"},
      {R"x(upper(n.name))x",
       R"x(string: String("AB") Null String("C") | values: String("AB") Null String("C"))x"},
      {R"x(abs(x))x",
       R"x(int64: Int64(1) Null Int64(3) | values: Int64(1) Null Int64(3))x"},
      {R"x(size(l))x",
       R"x(int64: Int64(2) Null Int64(0) | values: Int64(2) Null Int64(0))x"},
      {R"x(my_udf(x))x",
       R"x(error: Unknown function: 'my_udf' | error: Unknown function: 'my_udf')x"},
      {R"x(upper(n.name, 1))x",
       R"x(error: Function 'upper' takes at most 1 argument, got 2 | error: Function 'upper' takes at most 1 argument, got 2)x"},
      {R"x(l[0])x",
       R"x(error: Index 0 out of bounds | error: Index 0 out of bounds)x"},
      {R"x(l[5])x",
       R"x(error: Index 5 out of bounds | error: Index 5 out of bounds)x"},
      {R"x([x, n.age, 'a'])x",
       R"x(list<item: extension<tolv.mixed>>: List([Int64(1), Int64(30), String("a")]) List([Null, Int64(40), String("a")]) List([Int64(-3), Null, String("a")]) | values: List([Int64(1), Int64(30), String("a")]) List([Null, Int64(40), String("a")]) List([Int64(-3), Null, String("a")]))x"},
      {R"x({k: x, v: n.name})x",
       R"x(struct<k: int64, v: string>: Struct([("k", Int64(1)), ("v", String("ab"))]) Struct([("k", Null), ("v", Null)]) Struct([("k", Int64(-3)), ("v", String("c"))]) | values: Struct([("k", Int64(1)), ("v", String("ab"))]) Struct([("k", Null), ("v", Null)]) Struct([("k", Int64(-3)), ("v", String("c"))]))x"},
      {R"x([])x",
       R"x(list<item: int64>: List([]) List([]) List([]) | values: List([]) List([]) List([]))x"},
      {R"x(CASE x WHEN 1 THEN 'one' WHEN -3 THEN n.name ELSE 'other' END)x",
       R"x(string: String("one") String("other") String("c") | values: String("one") String("other") String("c"))x"},
      {R"x(CASE WHEN x > 0 THEN n.age ELSE 1 / 0 END)x",
       R"x(error: Division by zero | error: Division by zero)x"},
      {R"x(CASE WHEN n.flag THEN 1 END)x",
       R"x(int64: Int64(1) Null Null | values: Int64(1) Null Null)x"},
      {R"x(CASE n.age WHEN NULL THEN 1 ELSE 2 END)x",
       R"x(int64: Int64(2) Int64(2) Int64(2) | values: Int64(2) Int64(2) Int64(2))x"},
      {R"x(ANY(v IN l WHERE v > 1))x",
       R"x(bool: Bool(true) Bool(false) Bool(false) | values: Bool(true) Bool(false) Bool(false))x"},
      {R"x(ALL(v IN l WHERE v > 0))x",
       R"x(bool: Bool(true) Bool(false) Bool(false) | values: Bool(true) Bool(false) Bool(false))x"},
      {R"x(NONE(v IN l WHERE v = x))x",
       R"x(bool: Bool(false) Bool(false) Bool(true) | values: Bool(false) Bool(false) Bool(true))x"},
      {R"x(SINGLE(v IN l WHERE v > 0))x",
       R"x(bool: Bool(false) Bool(false) Bool(false) | values: Bool(false) Bool(false) Bool(false))x"},
      {R"x(list_transform(l, v -> v * x))x",
       R"x(list<item: int64>: List([Int64(1), Int64(2)]) List([]) List([]) | values: List([Int64(1), Int64(2)]) List([]) List([]))x"},
      {R"x(list_filter(l, v -> v > 1))x",
       R"x(list<item: int64>: List([Int64(2)]) List([]) List([]) | values: List([Int64(2)]) List([]) List([]))x"},
      {R"x(list_reduce(l, 0, acc -> acc + 1))x",
       R"x(int64: Int64(2) Null Int64(0) | values: Int64(2) Null Int64(0))x"},
      {R"x(list_transform(l))x",
       R"x(error: list_transform requires a lambda expression — use in a query context | error: list_transform requires a lambda expression — use in a query context)x"},
      {R"x(EXISTS { MATCH (n)-[:KNOWS]->(k) RETURN k })x",
       R"x(error: No subquery executor configured | error: No subquery executor configured)x"},

  };
  ExpressionEvaluator ev;
  // Values for the names supplied to the binder above. With p = 5, `$p + x` gives 5 + 1 = 6 in row
  // 0, null in row 1 and 5 - 3 = 2 in row 2.
  ev.parameters = std::make_shared<const EnclosingValues>(
      EnclosingValues{{"p", Value::int64(5)}, {"q", Value::list({Value::string("a")})}});
  // One constant chunk serves each case, so no case can change the input of the next.
  const DataChunk chunk = fixture();
  // Inside the loop the binding `outcome` hides the functions of that name; they are still reached
  // through `bound`, which is defined outside.
  for (const auto& [text, outcome] : cases) {
    // The clauses before RETURN only give the binder the names n, x, l and m with suitable types;
    // their literals are not what gets evaluated, as the rows come from the fixture chunk. Doubled
    // braces are fmt's escape for the map literal's own braces, and the single pair at the end
    // takes the case text. Braces inside that text are inserted as they are.
    const std::string statement = fmt::format(
        "MATCH (n:Person) UNWIND [1] AS x UNWIND [[1]] AS l WITH n, x, l, {{a: 1, b: 'x'}} AS m RETURN {}", text);
    // Names the expression in a failure message, which would otherwise point at the same line for
    // each case.
    SCOPED_TRACE(text);
    // `q` owns the bound tree. `r`, `e` and `roots` below all refer into it, so it must live until
    // the end of the iteration.
    const binder::BoundQuery q = query(statement);
    // Calling `back()` on an empty vector is undefined, hence an assertion that stops the test
    // rather than an expectation that goes on.
    ASSERT_FALSE(q.clauses.empty());
    // The statement ends in RETURN, so its projection is in the last clause, and the expression
    // under test is its only item.
    const auto* r = q.clauses.back().as<binder::BoundClause::Return>();
    ASSERT_NE(r, nullptr);
    const BoundExpression& e = r->projection.items.at(0);
    // `bound` dereferences this pointer without a check of its own.
    ASSERT_NE(e.bound, nullptr);
    // First pass, with an evaluator that has not been given any positions.
    EXPECT_EQ(bound(ev, e, chunk), outcome);
    // Reads at the positions found once for the chunk's names give the same.
    ExpressionEvaluator at = ev;
    const binder::BoundExpr* roots[] = {e.bound.get()};
    // The positions are set up for the copy `at`, so `ev` stays without them for the next case.
    // The result is kept in a named variable because it then lives until the end of the iteration,
    // past the evaluation below; a discarded temporary would be gone by then.
    const auto positions = point_at_positions(at, nullptr, roots, chunk);
    // Compared with the same string as before, so found positions may change neither values,
    // column types nor error texts.
    EXPECT_EQ(bound(at, e, chunk), outcome);
  }
}

// Checks the mapping itself rather than evaluated results: which column index each read in a tree
// is given.
TEST_F(BoundEvaluation, ReadsMapToTheColumnsOfTheirNames) {
  const binder::BoundQuery q = query("MATCH (n:Person) UNWIND [1] AS x RETURN x + n.age, n");
  const auto& items = q.clauses.back().as<binder::BoundClause::Return>()->projection.items;
  // Two trees are resolved in one call: the first reads `x` and the property `n.age`, the second
  // is the bare `n`.
  const binder::BoundExpr* roots[] = {items.at(0).bound.get(), items.at(1).bound.get()};
  // The column order differs from the order of the reads, with n.id at 0, x at 1 and n.age at 2,
  // so a mapping that merely counted reads would give x the wrong index.
  const ReferencePositions found = resolve_references(roots, {"n.id", "x", "n.age"});
  // Positions are looked up by the address of the tree node, so the test must pass the nodes
  // inside `q` and not copies of them.
  EXPECT_EQ(found.position_of(&roots[0]->children.at(0)), 1u);
  EXPECT_EQ(found.position_of(&roots[0]->children.at(1)), 2u);
  // The `n` beneath the property read gets no position: the read as a whole is already served by
  // the column n.age.
  EXPECT_EQ(found.position_of(&roots[0]->children.at(1).children.at(0)), std::nullopt);
  // No column is named `n`, so the bare element maps to the columns of its properties, 0 and 2.
  // Column 1 is `x` and stays out.
  EXPECT_EQ(found.element_columns.at(1), (std::vector<uint32_t>{0, 2}));
}

}  // namespace bound_evaluation_test
}  // namespace tolv::processor
