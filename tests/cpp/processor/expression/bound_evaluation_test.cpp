// The evaluator over the bound tree against the evaluator over the parser
// tree it was bound from: the same values (and column types) and the same
// errors, on the column path and the row path.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"
#include "core/processor/constant_eval.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/constant_value.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/value_column.h"
#include "tests/cpp/binder/binder_fixture.h"
#include "tests/cpp/binder/statement_files.h"

namespace tolv::processor {
namespace bound_evaluation_test {

using binder::BoundExpression;

std::string outcome(const ExecResult<Column>& column) {
  if (!column) return "error: " + column.error().text();
  std::string out = column->array->type()->ToString() + ":";
  for (int64_t r = 0; r < column->array->length(); ++r) out += " " + cell_value(*column->array, r).to_debug_string();
  return out;
}

std::string outcome(const ExecResult<Values>& values) {
  if (!values) return "error: " + values.error().text();
  std::string out = "values:";
  for (const Value& v : *values) out += " " + v.to_debug_string();
  return out;
}

// Both evaluations of `e` over `chunk`, as "column | rows".
std::string parsed(const ExpressionEvaluator& ev, const BoundExpression& e, const DataChunk& chunk) {
  return outcome(evaluate_expression(ev, e.expression, chunk)) + " | " + outcome(evaluate_row(ev, e.expression, chunk));
}
std::string bound(const ExpressionEvaluator& ev, const BoundExpression& e, const DataChunk& chunk) {
  return outcome(evaluate_expression(ev, *e.bound, chunk)) + " | " + outcome(evaluate_row(ev, *e.bound, chunk));
}

Column column_of(std::vector<Value> values) { return values_to_column(values); }

// Three rows of a Person `n` (through its property columns), a number `x`,
// a list `l` and a map `m`, with Nulls among them.
DataChunk fixture() {
  const Value null;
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
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (Column& c : columns) {
    arrays.push_back(std::move(c.array));
    types.push_back(c.type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names({"x", "n.id", "n.name", "n.age", "n.flag", "l", "m"});
  return chunk;
}

class BoundEvaluation : public binder::testing::BinderTest {};

// Each node kind, Nulls, operator and function failures, over the fixture.
TEST_F(BoundEvaluation, EveryNodeKindAgreesWithTheParserTree) {
  context_.supplied_parameters = {"p", "q"};
  const char* cases[] = {
      // constants, variables, properties, parameters
      "x", "n.age", "n.name", "{k: 1}.zz", "m.a", "m.zz", "{k: x, v: n.name}.v", "$p", "$q", "$p + x", "NULL", "'s'",
      // arithmetic, comparison, logic; overflow and zero divisors
      "x + 1", "n.age - x * 2", "x / 0", "x % 0", "x / 0.0", "9223372036854775807 + x", "9223372036854775807 + 1",
      "-x", "-n.name", "x < n.age", "x = 1.0", "n.name + 'z'", "n.name + x", "NOT n.flag", "NOT x",
      "n.flag AND x > 0", "n.flag OR NULL", "NULL AND false", "n IS NULL", "n.age IS NOT NULL", "x IS NULL",
      "l IS NULL",
      // string tests, IN
      "n.name STARTS WITH 'a'", "n.name ENDS WITH x", "n.name CONTAINS 'c'", "x IN [1, 2, NULL]",
      "x NOT IN [1, -3]", "x IN l", "x IN [n.age, 1]", "x IN NULL", "x NOT IN []",
      // calls, lists, maps, subscripts
      "coalesce(n.age, x, 0)", "upper(n.name)", "abs(x)", "size(l)", "my_udf(x)", "upper(n.name, 1)", "l[0]",
      "l[5]", "[x, n.age, 'a']", "{k: x, v: n.name}", "[]",
      // CASE, list predicates, lambdas, EXISTS
      "CASE x WHEN 1 THEN 'one' WHEN -3 THEN n.name ELSE 'other' END", "CASE WHEN x > 0 THEN n.age ELSE 1 / 0 END",
      "CASE WHEN n.flag THEN 1 END", "CASE n.age WHEN NULL THEN 1 ELSE 2 END",
      "ANY(v IN l WHERE v > 1)", "ALL(v IN l WHERE v > 0)", "NONE(v IN l WHERE v = x)", "SINGLE(v IN l WHERE v > 0)",
      "list_transform(l, v -> v * x)", "list_filter(l, v -> v > 1)", "list_reduce(l, 0, acc -> acc + 1)",
      "list_transform(l)", "EXISTS { MATCH (n)-[:KNOWS]->(k) RETURN k }"};
  ExpressionEvaluator ev;
  ev.parameters = std::make_shared<const EnclosingValues>(
      EnclosingValues{{"p", Value::int64(5)}, {"q", Value::list({Value::string("a")})}});
  const DataChunk chunk = fixture();
  for (const char* text : cases) {
    const std::string statement = fmt::format(
        "MATCH (n:Person) UNWIND [1] AS x UNWIND [[1]] AS l WITH n, x, l, {{a: 1, b: 'x'}} AS m RETURN {}", text);
    SCOPED_TRACE(text);
    const binder::BoundQuery q = query(statement);
    ASSERT_FALSE(q.clauses.empty());
    const auto* r = q.clauses.back().as<binder::BoundClause::Return>();
    ASSERT_NE(r, nullptr);
    const BoundExpression& e = r->projection.items.at(0);
    ASSERT_NE(e.bound, nullptr);
    const std::string expected = parsed(ev, e, chunk);
    EXPECT_EQ(bound(ev, e, chunk), expected);
    // Reads at the positions found once for the chunk's names give the same.
    ExpressionEvaluator at = ev;
    const binder::BoundExpr* roots[] = {e.bound.get()};
    const auto positions = point_at_positions(at, nullptr, roots, chunk);
    EXPECT_EQ(bound(at, e, chunk), expected);
  }
}

TEST_F(BoundEvaluation, ReadsMapToTheColumnsOfTheirNames) {
  const binder::BoundQuery q = query("MATCH (n:Person) UNWIND [1] AS x RETURN x + n.age, n");
  const auto& items = q.clauses.back().as<binder::BoundClause::Return>()->projection.items;
  const binder::BoundExpr* roots[] = {items.at(0).bound.get(), items.at(1).bound.get()};
  const ReferencePositions found = resolve_references(roots, {"n.id", "x", "n.age"});
  EXPECT_EQ(found.position_of(&roots[0]->children.at(0)), 1u);
  EXPECT_EQ(found.position_of(&roots[0]->children.at(1)), 2u);
  EXPECT_EQ(found.position_of(&roots[0]->children.at(1).children.at(0)), std::nullopt);
  EXPECT_EQ(found.element_columns.at(1), (std::vector<uint32_t>{0, 2}));
}

// Every expression of the statement-test files that binds, over one row
// without columns: literals, calls and operators give values or errors,
// reads of variables give the error of a plan that lost them. The constant
// value of the bound tree is the parser tree's too.
TEST(BoundEvaluationFiles, EveryStatementFileExpressionAgreesWithTheParserTree) {
  std::size_t compared = 0;
  const DataChunk one_row = DataChunk::without_columns(1);
  for (const std::filesystem::path& file : binder::bound_expr_test::statement_files()) {
    auto db = EngineDatabase::open(":memory:");
    ASSERT_TRUE(db.has_value()) << db.error();
    EngineConnection connection(*db);
    for (const std::string& text : binder::bound_expr_test::statement_texts(file)) {
      if (auto statement = parser::parse_query(text)) {
        binder::BinderContext context{(*db)->catalog()};
        if (auto b = binder::bind_statement(context, std::move(*statement))) {
          binder::bound_expr_test::each_bound(*b, [&](const BoundExpression& e) {
            if (!e.bound) return;
            ExpressionEvaluator ev;
            const std::string expected = parsed(ev, e, one_row);
            // rand(), uuid() and the like give another value each time.
            if (parsed(ev, e, one_row) != expected) return;
            ++compared;
            EXPECT_EQ(bound(ev, e, one_row), expected) << file << ": " << text;
            EXPECT_EQ(eval_constant(*e.bound, nullptr).to_debug_string(),
                      evaluate_constant(e.expression, nullptr).to_debug_string())
                << file << ": " << text;
          });
        }
      }
      (void)connection.query(text);
    }
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace bound_evaluation_test
}  // namespace tolv::processor
