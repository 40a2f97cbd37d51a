// Parameters handed to the engine beside the statement text: every
// statement answers exactly as its text with the values written in does
// (rows, column names, error texts), a read query is parsed once however
// many values it runs with, and the literal trees the engine builds from
// values are the parser's own.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/connection/statement_parameters.h"
#include "core/parser/parse_query.h"
#include "src/statement/param_literal.h"
#include "src/statement/statement_runner.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::statement {
namespace parameter_values_test {

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }
Value record(std::vector<std::pair<std::string, Value>> fields) {
  ValueStruct s;
  for (auto& [k, v] : fields) s.emplace_back(k, std::move(v));
  return Value::struct_value(std::move(s));
}

TEST(LiteralExpression, IsTheTreeTheLiteralParsesTo) {
  const std::vector<Value> values = {
      Value::null(), Value::boolean(true), Value::int64(0), Value::int64(42), Value::int64(-7),
      Value::int64(std::numeric_limits<int64_t>::max()), Value::int64(std::numeric_limits<int64_t>::min()),
      Value::float64(2.5), Value::float64(-0.0), Value::float64(-1e-7), Value::float64(1e21), Value::float64(0.1),
      Value::string(""), Value::string("O'Brien \\n \"q\" //x é"),
      list({}), list({Value::int64(1), Value::float64(-2.5), Value::string("a"), Value::null()}),
      record({{"a", Value::int64(1)}, {"b_2", list({Value::boolean(false)})}})};
  for (const Value& value : values) {
    auto text = format_literal(value);
    ASSERT_TRUE(text) << value.to_debug_string();
    auto parsed = parser::parse_query("RETURN " + *text + " AS x");
    ASSERT_TRUE(parsed) << *text << ": " << parsed.error().message;
    const auto& item = parsed->as<ast::Statement::Query>()->clauses.at(0).as<ast::Clause::Return>()->clause.expressions.at(0);
    EXPECT_EQ(literal_expression(value).debug_string(), item.expression.debug_string()) << *text;
  }
}

class ParameterValues : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_ok(dir_.db());
    conn_ = std::make_unique<EngineConnection>(db_);
    engine_ = std::make_unique<EngineConnectionStatements>(*conn_);
    fill(*conn_);
  }

  static void fill(EngineConnection& conn) {
    for (const char* text : {"CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
                             "CREATE NODE TABLE S(code STRING, n DOUBLE, PRIMARY KEY(code))",
                             "CREATE (:P {id: 1, name: 'Ann', age: 30})", "CREATE (:P {id: 2, name: 'Bob', age: 25})",
                             "CREATE (:P {id: -3, name: 'O\\'Brien', age: 41})",
                             "CREATE (:S {code: 'a', n: 1.5})", "CREATE (:S {code: 'b', n: -0.5})",
                             "CREATE REL TABLE K(FROM P TO P, w DOUBLE, tags STRING[])"}) {
      ASSERT_TRUE(conn.query(text)) << text;
    }
  }

  static std::string render(const std::expected<EngineResult, std::string>& result) {
    if (!result) return "error: " + result.error();
    if (result->message) return "message: " + *result->message;
    std::string out;
    for (const DataChunk& chunk : result->chunks) {
      for (const auto& name : chunk.field_names()) out += name + "|";
      out += "\n";
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          out += chunk.get_value(c, r).value_or(Value::null()).to_debug_string() + ",";
        }
        out += "\n";
      }
    }
    return out;
  }

  // Through the statement runner with the values handed over.
  std::string with_values(std::string_view text, const ParamMap& params) {
    auto result = run_statements(translator_, engine_.get(), text, &params);
    if (!result) return "error: " + result.error();
    return render(std::move(result->result));
  }

  // The same text with the values written in, straight to the engine.
  std::string as_text(std::string_view text, const ParamMap& params) {
    auto written = interpolate_params(text, &params);
    if (!written) return "error: " + written.error();
    return render(conn_->query(*written));
  }

  test::TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> conn_;
  std::unique_ptr<EngineConnectionStatements> engine_;
  SharedTranslator translator_;
};

TEST_F(ParameterValues, EveryStatementAnswersAsItsInterpolatedText) {
  struct Case {
    std::string text;
    ParamMap params;
  };
  const Value min = Value::int64(std::numeric_limits<int64_t>::min());
  const std::vector<Case> cases = {
      // Read queries: values beside a cached plan.
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::int64(2)}}},
      {"MATCH (p:P {id: $k}) RETURN p.name, p.age", {{"k", Value::int64(-3)}}},
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::string("2")}}},
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::float64(2.0)}}},
      {"MATCH (p:P) WHERE p.id IN $ks RETURN p.name ORDER BY p.name", {{"ks", list({Value::int64(1), Value::int64(-3)})}}},
      {"MATCH (s:S {code: $c}) RETURN s.n", {{"C", Value::string("b")}}},
      {"MATCH (p:P) WHERE p.name = $name RETURN p.id", {{"name", Value::string("O'Brien")}}},
      {"MATCH (p:P) WHERE p.age > $a AND p.name <> $n RETURN p.id ORDER BY p.id", {{"a", Value::int64(20)}, {"n", Value::null()}}},
      {"MATCH (p:P) WHERE $flag RETURN count(*) AS c", {{"flag", Value::boolean(false)}}},
      {"MATCH (p:P) WHERE $n RETURN count(*) AS c", {{"n", Value::int64(1)}}},
      {"UNWIND $xs AS x RETURN x * 2 AS y", {{"xs", list({Value::int64(1), Value::float64(2.5), Value::null()})}}},
      {"UNWIND $x AS y RETURN y", {{"x", Value::int64(5)}}},
      {"RETURN $m.a AS a, $m AS m, $xs[1] AS second", {{"m", record({{"a", Value::int64(1)}})}, {"xs", list({Value::string("p"), Value::string("q")})}}},
      {"RETURN 1-$x AS d, -$x AS n, $x + 0.5 AS f", {{"x", Value::int64(-5)}}},
      {"RETURN $x AS v, $x - 1 AS w", {{"x", min}}},
      {"RETURN $z AS z, 1 / $z AS inf", {{"z", Value::float64(-0.0)}}},
      {"RETURN $x, $x AS named", {{"x", Value::int64(7)}}},
      {"WITH $x AS y WHERE y RETURN y", {{"x", Value::string("s")}}},
      {"MATCH (p:P) RETURN p.name ORDER BY p.id LIMIT $n", {{"n", Value::int64(1)}}},
      {"MATCH (p:P) WHERE p.id = $k RETURN p.nope", {{"k", Value::int64(1)}}},
      {"MATCH (p:P) WHERE EXISTS { MATCH (q:P) WHERE q.id = $k AND q.id = p.id } RETURN p.name", {{"k", Value::int64(1)}}},
      {"RETURN $a$b AS x", {{"a", Value::int64(1)}, {"b", Value::int64(2)}}},
      {"RETURN $ x AS y", {{"x", Value::int64(1)}}},
      {"RETURN '$x' AS s, $x AS v // $x", {{"x", Value::int64(3)}}},
      {"RETURN $blob AS b", {{"blob", Value::blob(Blob{0x61, 0x62})}}},
      {"RETURN $missing AS m", {{"x", Value::int64(1)}}},
      // Everything else: the values' literals in the parsed tree.
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name UNION MATCH (s:S) WHERE s.code = $c RETURN s.code AS name",
       {{"k", Value::int64(1)}, {"c", Value::string("a")}}},
      {"EXPLAIN MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::int64(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Twice: the second run meets the plan the first one cached.
    const std::string expected = as_text(c.text, c.params);
    EXPECT_EQ(with_values(c.text, c.params), expected);
    EXPECT_EQ(with_values(c.text, c.params), expected);
  }
}

TEST_F(ParameterValues, WritesRunWithTheValuesLiterals) {
  ParamMap params{{"id", Value::int64(9)}, {"name", Value::string("Zed 'z'")}, {"age", Value::null()}};
  EXPECT_EQ(with_values("CREATE (:P {id: $id, name: $name, age: $age})", params), "message: Created 1 element(s)");
  EXPECT_EQ(with_values("MATCH (p:P) WHERE p.id = $id SET p.age = $id + 1", params),
            "message: Query executed (no result)");
  EXPECT_EQ(with_values("MATCH (p:P {id: $id}) RETURN p.name AS n, p.age AS a", params),
            "n|a|\nString(\"Zed 'z'\"),Int64(10),\n");
  // A duplicate key fails with the text's own error.
  EXPECT_EQ(with_values("CREATE (:P {id: $id, name: $name})", params), as_text("CREATE (:P {id: $id, name: $name})", params));
  // The kept tree of a statement takes each run's values afresh.
  const uint64_t parsed_before = parser::parse_count();
  EXPECT_EQ(with_values("CREATE (:P {id: $id, name: $name, age: $age})",
                        {{"id", Value::int64(10)}, {"name", Value::string("Y")}, {"age", Value::null()}}),
            "message: Created 1 element(s)");
  EXPECT_EQ(parser::parse_count(), parsed_before);
  EXPECT_EQ(with_values("MATCH (p:P) WHERE p.id IN $ids RETURN p.name AS n ORDER BY n",
                        {{"ids", list({Value::int64(9), Value::int64(10)})}}),
            "n|\nString(\"Y\"),\nString(\"Zed 'z'\"),\n");
}

TEST_F(ParameterValues, ANewValueCostsNoNewParse) {
  const std::string text = "MATCH (p:P) WHERE p.id = $k RETURN p.name AS name";
  (void)with_values(text, {{"k", Value::int64(0)}});
  const uint64_t parsed_before = parser::parse_count();
  const size_t cached_before = conn_->cached_plan_count();
  int found = 0;
  for (int64_t k = 1; k <= 10'000; ++k) {
    const std::string answer = with_values(text, {{"k", Value::int64(k % 3 == 0 ? -3 : k)}});
    if (answer.find("String(") != std::string::npos) ++found;
  }
  EXPECT_EQ(parser::parse_count() - parsed_before, 0u);
  EXPECT_EQ(conn_->cached_plan_count(), cached_before);
  EXPECT_EQ(found, 3333 + 2);  // -3 each third call, then keys 1 and 2

  // A value of another kind is another plan, parsed once.
  (void)with_values(text, {{"k", Value::string("x")}});
  (void)with_values(text, {{"k", Value::string("y")}});
  EXPECT_EQ(parser::parse_count() - parsed_before, 1u);
}

// A query whose EXISTS body reads a `$name` runs its cached plan with the
// values: the body is given them beside the enclosing rows' own.
TEST_F(ParameterValues, AnExistsBodyReadsTheStatementsValues) {
  const std::string text =
      "MATCH (p:P) WHERE EXISTS { MATCH (q:P) WHERE q.age > $a AND q.age > p.age } RETURN p.name AS n ORDER BY n";
  const std::string over_20 = as_text(text, {{"a", Value::int64(20)}});
  const std::string over_35 = as_text(text, {{"a", Value::int64(35)}});
  EXPECT_EQ(over_20, "n|\nString(\"Ann\"),\nString(\"Bob\"),\n");
  const size_t cached = conn_->cached_plan_count();
  EXPECT_EQ(with_values(text, {{"a", Value::int64(20)}}), over_20);
  EXPECT_EQ(conn_->cached_plan_count(), cached + 1);
  const uint64_t planned = plan_count();
  EXPECT_EQ(with_values(text, {{"a", Value::int64(35)}}), over_35);
  EXPECT_EQ(plan_count() - planned, 1u) << "the body's plan alone";
}

TEST_F(ParameterValues, AVectorValueIsNeverWrittenOrParsed) {
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))"));
  ASSERT_TRUE(conn_->query("CREATE (:V {id: 1, emb: [1.0, 0.0]})"));
  ASSERT_TRUE(conn_->query("CREATE (:V {id: 2, emb: [0.0, 1.0]})"));
  ASSERT_TRUE(conn_->query("CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims=2)"));
  const ParamMap params{{"q", list({Value::float64(0.1), Value::float64(0.9)})}};
  const std::string text = "CALL vector_similarity_scan('V', 'emb', $q, 1)";
  const size_t cached = conn_->cached_plan_count();
  EXPECT_EQ(with_values(text, params), as_text(text, params));
  // The call's tree is kept: new vectors are neither written nor parsed.
  const uint64_t parsed_before = parser::parse_count();
  for (double x : {0.9, 0.8, 0.2}) {
    const ParamMap moved{{"q", list({Value::float64(x), Value::float64(1.0 - x)})}};
    EXPECT_NE(with_values(text, moved).find(x > 0.5 ? "Int64(1)" : "Int64(2)"), std::string::npos) << x;
  }
  EXPECT_EQ(parser::parse_count(), parsed_before);
  // Its plan is kept beside the values too (one entry, and one for the
  // text with the vector written in, which runs its vector as a value as
  // well): nothing is bound or planned again per vector.
  EXPECT_EQ(conn_->cached_plan_count(), cached + 2);

  // Every argument a parameter may stand for answers as the text with the
  // value written in: the rows, and each refusal in its own words.
  const std::vector<std::pair<std::string, ParamMap>> cases = {
      {"CALL vector_similarity_scan($t, $c, $q, $k)",
       {{"t", Value::string("V")}, {"c", Value::string("emb")}, {"q", list({Value::int64(1), Value::float64(-0.5)})},
        {"k", Value::int64(2)}}},
      {"CALL vector_similarity_scan('V', 'emb', $q, $k)",
       {{"q", list({Value::float64(1.0), Value::float64(0.0)})}, {"k", Value::int64(0)}}},
      {"CALL vector_similarity_scan('V', 'emb', $q, 1)", {{"q", list({Value::float64(1.0), Value::string("a")})}}},
      {"CALL vector_similarity_scan('V', 'emb', $q, 1)", {{"q", list({Value::float64(1.0), Value::null()})}}},
      {"CALL vector_similarity_scan('V', 'emb', $q, 1)", {{"q", Value::null()}}},
      {"CALL vector_similarity_scan('V', 'emb', $q, 1)", {{"q", Value::float64(1.0)}}},
      {"CALL vector_similarity_scan($t, 'emb', [1.0, 0.0], 1)", {{"t", Value::string("W")}}},
      {"CALL vector_similarity_scan($t, 'emb', [1.0, 0.0], 1)", {{"t", Value::int64(3)}}},
      // A parameter inside the written list takes its literal.
      {"CALL vector_similarity_scan('V', 'emb', [$x, 0.0], 1)", {{"x", Value::float64(-1.0)}}},
  };
  for (const auto& [case_text, case_params] : cases) {
    const std::string expected = as_text(case_text, case_params);
    EXPECT_EQ(with_values(case_text, case_params), expected) << case_text;
    EXPECT_EQ(with_values(case_text, case_params), expected) << case_text;
  }
}

// Writes with their values beside the text: each statement answers as its
// text with the values written in (message, rows, error), and leaves the
// same rows behind, checked against a second database that runs the texts.
TEST_F(ParameterValues, WritesAnswerAndWriteAsTheirInterpolatedTexts) {
  test::TempDir twin_dir;
  auto twin_db = test::open_ok(twin_dir.db());
  EngineConnection twin(twin_db);
  fill(twin);
  const auto twin_text = [&](std::string_view text, const ParamMap& params) {
    auto written = interpolate_params(text, &params);
    if (!written) return "error: " + written.error();
    return render(twin.query(*written));
  };
  struct Case {
    std::string text;
    ParamMap params;
  };
  const Value min = Value::int64(std::numeric_limits<int64_t>::min());
  const std::vector<Case> cases = {
      {"CREATE (:P {id: $id, name: $name, age: $age})", {{"id", Value::int64(20)}, {"name", Value::string("Zed 'z'")}, {"age", Value::null()}}},
      {"CREATE (:P {id: $id, name: $name, age: $age})", {{"id", Value::int64(21)}, {"name", Value::string("")}, {"age", min}}},
      {"CREATE (:P {id: $id, age: $id * 2 - 1})", {{"id", Value::int64(22)}}},
      // Refusals: a duplicate key, a null key, a value of the wrong kind.
      {"CREATE (:P {id: $id, name: $name})", {{"id", Value::int64(1)}, {"name", Value::string("dup")}}},
      {"CREATE (:P {id: $id, name: $name})", {{"id", Value::null()}, {"name", Value::string("none")}}},
      {"CREATE (:P {id: $id})", {{"id", Value::string("x")}}},
      {"CREATE (:P {id: $id, age: $age})", {{"id", Value::int64(23)}, {"age", Value::float64(2.5)}}},
      {"CREATE (:S {code: $c, n: $n})", {{"c", Value::string("c")}, {"n", Value::int64(4)}}},
      {"CREATE (:S {code: $c, n: $n})", {{"c", Value::string("d")}, {"n", Value::string("abc")}}},
      // MERGE of its own: created, then matched, each with its SET items.
      {"MERGE (p:P {id: $id}) ON CREATE SET p.name = $name ON MATCH SET p.age = $age",
       {{"id", Value::int64(30)}, {"name", Value::string("new")}, {"age", Value::int64(1)}}},
      {"MERGE (p:P {id: $id}) ON CREATE SET p.name = $name ON MATCH SET p.age = $age",
       {{"id", Value::int64(30)}, {"name", Value::string("other")}, {"age", Value::int64(2)}}},
      {"MERGE (p:P {name: $name})", {{"name", Value::string("Ann")}}},
      {"MERGE (p:P {name: $name})", {{"name", Value::string("nobody")}}},
      {"MERGE (:S {code: $c})", {{"c", Value::int64(5)}}},
      // Queries that write.
      {"MATCH (p:P) WHERE p.id = $id SET p.age = $age + 1", {{"id", Value::int64(2)}, {"age", Value::int64(40)}}},
      {"MATCH (p:P {id: $id}) SET p.name = $name RETURN p.name AS n, p.age AS a", {{"id", Value::int64(1)}, {"name", Value::string("Anna")}}},
      {"MATCH (p:P {id: $id}) SET p.age = $age", {{"id", Value::int64(1)}, {"age", Value::string("old")}}},
      {"MATCH (a:P {id: $a}), (b:P {id: $b}) CREATE (a)-[:K {w: $w, tags: $tags}]->(b)",
       {{"a", Value::int64(1)}, {"b", Value::int64(2)}, {"w", Value::int64(3)}, {"tags", list({Value::string("x"), Value::null()})}}},
      {"MATCH (a:P {id: $a}), (b:P {id: $b}) MERGE (a)-[k:K {w: $w}]->(b) ON MATCH SET k.tags = $tags",
       {{"a", Value::int64(1)}, {"b", Value::int64(2)}, {"w", Value::float64(3.0)}, {"tags", list({Value::string("y")})}}},
      {"MATCH (a:P {id: $a}), (b:P {id: $b}) MERGE (a)-[k:K {w: $w}]->(b)",
       {{"a", Value::int64(2)}, {"b", Value::int64(-3)}, {"w", Value::float64(-0.5)}}},
      {"UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})",
       {{"rows", list({record({{"id", Value::int64(40)}, {"name", Value::string("u")}}),
                       record({{"id", Value::int64(41)}, {"name", Value::null()}})})}}},
      {"CREATE (a:P {id: $id})-[:K {w: $w}]->(b:P {id: $id + 1}) RETURN a.id AS a, b.id AS b",
       {{"id", Value::int64(50)}, {"w", Value::float64(1.0)}}},
      {"MATCH (p:P) WHERE p.id = $id DETACH DELETE p", {{"id", Value::int64(-3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(with_values(c.text, c.params), twin_text(c.text, c.params));
  }
  for (const char* read : {"MATCH (p:P) RETURN p.id, p.name, p.age ORDER BY p.id",
                           "MATCH (s:S) RETURN s.code, s.n ORDER BY s.code",
                           "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, k.tags ORDER BY a.id, b.id, k.w"}) {
    EXPECT_EQ(render(conn_->query(read)), render(twin.query(read))) << read;
  }
}

// A writing statement run with many values is parsed, bound and planned
// once: every later value runs the cached plan.
TEST_F(ParameterValues, AWriteWithNewValuesIsPlannedOnce) {
  const std::vector<std::pair<std::string, std::function<ParamMap(int64_t)>>> statements = {
      {"CREATE (:P {id: $id, name: $name})",
       [](int64_t k) { return ParamMap{{"id", Value::int64(100 + k)}, {"name", Value::string("n" + std::to_string(k))}}; }},
      {"MERGE (p:P {id: $id}) ON MATCH SET p.age = $age",
       [](int64_t k) { return ParamMap{{"id", Value::int64(100 + k)}, {"age", Value::int64(k)}}; }},
      {"MATCH (p:P {id: $id}) SET p.name = $name",
       [](int64_t k) { return ParamMap{{"id", Value::int64(100 + k)}, {"name", Value::string("m" + std::to_string(k))}}; }},
      {"MATCH (a:P {id: $a}), (b:P {id: $b}) CREATE (a)-[:K {w: $w}]->(b)",
       [](int64_t k) { return ParamMap{{"a", Value::int64(100 + k)}, {"b", Value::int64(1)}, {"w", Value::float64(0.5 * k)}}; }},
      // A SERIAL key's draw changes the catalog, not the plan.
      {"CREATE (:T {name: $name})", [](int64_t k) { return ParamMap{{"name", Value::string(std::to_string(k))}}; }},
  };
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE T(id SERIAL, name STRING, PRIMARY KEY(id))"));
  constexpr int64_t kRuns = 100;
  // One transaction: the runs pay for no commit each.
  ASSERT_TRUE(conn_->query("BEGIN TRANSACTION"));
  for (const auto& [text, params] : statements) {
    SCOPED_TRACE(text);
    EXPECT_EQ(with_values(text, params(0)).rfind("message: ", 0), 0u);
    const uint64_t parsed = parser::parse_count();
    const uint64_t planned = plan_count();
    const size_t cached = conn_->cached_plan_count();
    for (int64_t k = 1; k < kRuns; ++k) {
      const std::string answer = with_values(text, params(k));
      ASSERT_EQ(answer.rfind("message: ", 0), 0u) << answer;
    }
    EXPECT_EQ(parser::parse_count(), parsed);
    EXPECT_EQ(plan_count(), planned);
    EXPECT_EQ(conn_->cached_plan_count(), cached);
  }
  ASSERT_TRUE(conn_->query("COMMIT"));
  // Every run wrote with its own values.
  EXPECT_EQ(render(conn_->query("MATCH (p:P) WHERE p.id >= 100 RETURN count(*) AS c, sum(p.age) AS s, "
                                "count(p.name) AS named")),
            "c|s|named|\nInt64(100),Int64(4950),Int64(100),\n");
  EXPECT_EQ(render(conn_->query("MATCH (p:P {id: 199}) RETURN p.name AS n")), "n|\nString(\"m99\"),\n");
  EXPECT_EQ(render(conn_->query("MATCH (a:P)-[k:K]->(:P {id: 1}) RETURN count(*) AS c, sum(k.w) AS w")),
            "c|w|\nInt64(100),Double(2475.0),\n");
  EXPECT_EQ(render(conn_->query("MATCH (t:T) RETURN count(*) AS c, min(t.id) AS lo, max(t.id) AS hi")),
            "c|lo|hi|\nInt64(100),Int64(0),Int64(99),\n");
  EXPECT_EQ(render(conn_->query("MATCH (t:T {id: 99}) RETURN t.name AS n")), "n|\nString(\"99\"),\n");
}

}  // namespace parameter_values_test
}  // namespace tolv::statement
