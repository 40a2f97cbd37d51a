// Parameters handed to the engine beside the statement text: every
// statement answers exactly as its text with the values written in does
// (rows, column names, error texts), and a statement is parsed, bound and
// planned once however many values it runs with.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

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
// Fields are appended in the order given, so a record prints its fields in the order a test lists
// them. The argument is taken by value, which lets the loop move the values out without touching
// the caller's copy.
Value record(std::vector<std::pair<std::string, Value>> fields) {
  ValueStruct s;
  for (auto& [k, v] : fields) s.emplace_back(k, std::move(v));
  return Value::struct_value(std::move(s));
}

// with_values and as_text work on the same connection, so each sees the rows the other wrote, and
// both can add to the same plan cache. Tests that count plans or parses must take their starting
// count after any as_text call they do not want included.
class ParameterValues : public ::testing::Test {
 protected:
  // The order matters: the connection needs the open database, and the statement adapter is built
  // from the dereferenced connection. The rows are filled in last, straight through the connection
  // and not through the statement runner.
  void SetUp() override {
    db_ = test::open_ok(dir_.db());
    conn_ = std::make_unique<EngineConnection>(db_);
    engine_ = std::make_unique<EngineConnectionStatements>(*conn_);
    fill(*conn_);
  }

  // Static and given its connection, so that a second database can be filled with the very same
  // rows. The key -3 and the quote in O'Brien are there for the cases on negative numbers and on
  // quoting. A failed ASSERT returns from this function only; its caller goes on.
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

  // Gives each outcome its own form: "error: " and "message: " as prefixes, otherwise the rows.
  // The tests look for these prefixes at position 0 to tell failure from success, so changing them
  // means changing those checks. A result with a message shows the message alone, and its chunks
  // are not printed.
  static std::string render(const std::expected<EngineResult, std::string>& result) {
    if (!result) return "error: " + result.error();
    if (result->message) return "message: " + *result->message;
    std::string out;
    for (const DataChunk& chunk : result->chunks) {
      // The column names are written once per chunk, not once per result. Two results with the
      // same rows split into different chunks would therefore compare as different.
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
    // The text still holds its "$name" marks here; the map travels beside it by pointer. A failure
    // of the runner itself gets the same "error: " prefix as a failed engine result, so a
    // comparison does not depend on which layer refused.
    auto result = run_statements(translator_, engine_.get(), text, &params);
    if (!result) return "error: " + result.error();
    return render(std::move(result->result));
  }

  // The same text with the values written in, straight to the engine.
  std::string as_text(std::string_view text, const ParamMap& params) {
    // Writing the values in can fail before the engine sees anything. That error is returned in
    // the same form as an engine error, which lets a refused value or name be compared with what
    // with_values says.
    auto written = interpolate_params(text, &params);
    if (!written) return "error: " + written.error();
    return render(conn_->query(*written));
  }

  // The declaration order fixes the teardown: the translator and the statement adapter go first,
  // then the connection, this handle on the database, and the directory. The translator lives as
  // long as the fixture, so all with_values calls of one test share it.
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
  // The smallest int64 is a hard value to write as text: its digits without the sign,
  // 9223372036854775808, are one more than the largest int64. The handed-over value has no such
  // problem, and both ways must still agree, also for $x - 1.
  const Value min = Value::int64(std::numeric_limits<int64_t>::min());
  // No expected answers are listed, because the text with the values written in supplies them. A
  // case can thus be a refusal just as well as a result, and a new one needs only a text and its
  // values. The fixture's rows are not changed by these cases, so their order is free.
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
      // UNION: each side with the values, and the sides' refusals.
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name UNION MATCH (s:S) WHERE s.code = $c RETURN s.code AS name",
       {{"k", Value::int64(1)}, {"c", Value::string("a")}}},
      {"MATCH (p:P) WHERE p.age > $a RETURN p.name AS n UNION ALL MATCH (p:P) WHERE p.age < $a RETURN p.name AS n",
       {{"a", Value::int64(26)}}},
      {"RETURN $x AS v UNION RETURN $y AS v", {{"x", Value::int64(1)}, {"y", Value::float64(1.0)}}},
      {"RETURN $x AS v UNION ALL RETURN $y AS v", {{"x", Value::string("a")}, {"y", list({Value::null()})}}},
      {"RETURN $x AS a UNION RETURN $x AS b", {{"x", Value::int64(1)}}},
      {"RETURN 1 AS v UNION RETURN date($d) AS v", {{"d", Value::string("not a date")}}},
      {"MATCH (p:P) WHERE p.id = $k RETURN p.nope UNION RETURN 1 AS x", {{"k", Value::int64(1)}}},
      // EXPLAIN: the plan the statement runs with the values.
      {"EXPLAIN MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::int64(1)}}},
      {"EXPLAIN MATCH (p:P)-[:K]->(q:P) WHERE p.name = $n RETURN q.id ORDER BY q.id LIMIT 2", {{"n", Value::string("Ann")}}},
      {"EXPLAIN MATCH (p:P) WHERE p.id = $k RETURN p.name UNION MATCH (s:S) WHERE s.code = $c RETURN s.code AS name",
       {{"k", Value::int64(1)}, {"c", Value::string("a")}}},
      {"EXPLAIN CREATE (:P {id: $id, name: $name})", {{"id", Value::int64(5)}, {"name", Value::string("e")}}},
      {"EXPLAIN MATCH (p:P) WHERE p.nope = $k RETURN p", {{"k", Value::int64(1)}}},
      // CALLs of the table functions: their rows, and each refusal.
      {"CALL table_info($t)", {{"t", Value::string("P")}}},
      {"CALL table_info($t)", {{"t", Value::string("Nope")}}},
      {"CALL table_info($t)", {{"t", Value::int64(3)}}},
      {"CALL table_info($t)", {{"t", Value::null()}}},
      {"CALL current_setting($s)", {{"s", Value::string("read_only")}}},
      {"CALL current_setting($s)", {{"s", Value::string("no_such_setting")}}},
      {"CALL projected_graph_info($g)", {{"g", Value::string("none")}}},
      {"CALL no_such_function($x)", {{"x", Value::int64(1)}}},
  };
  // COPY TO: the query's rows with the values, in the file and the reply.
  const std::string copied = (dir_.path() / "copied.csv").string();
  // The parameter stands in the filter and in the returned columns, so a wrong value would show
  // both in which rows are copied and in what they hold. Both ways of running the statement write
  // to the same path.
  const std::string copy = "COPY (MATCH (p:P) WHERE p.age > $a RETURN p.name, $a AS a ORDER BY p.name) TO '" + copied + "'";
  // Opens the file anew on each call and reads it to the end. A file that is not there reads as an
  // empty string, which then fails against the expected rows.
  const auto file_text = [&] {
    std::ifstream in(copied);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The ages are 30, 25 and 41. Above 26 are Ann and O'Brien, above 40 only O'Brien, so the second
  // value must give a shorter file than the first and nothing of the earlier copy may remain.
  for (const auto& [a, rows] : {std::pair{26, "Ann,26\nO'Brien,26\n"}, std::pair{40, "O'Brien,40\n"}}) {
    const std::string expected = as_text(copy, {{"a", Value::int64(a)}});
    // as_text has just written this file with the right rows. Without the removal, the check on
    // the file would pass even if the run with values wrote nothing.
    std::filesystem::remove(copied);
    EXPECT_EQ(with_values(copy, {{"a", Value::int64(a)}}), expected);
    EXPECT_EQ(file_text(), rows);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Twice: the second run meets the plan the first one cached.
    const std::string expected = as_text(c.text, c.params);
    // The expected text was computed once, before either run. The two identical lines are the
    // point of the test: the first may build the plan, the second may find it, and both must
    // answer alike.
    EXPECT_EQ(with_values(c.text, c.params), expected);
    EXPECT_EQ(with_values(c.text, c.params), expected);
  }
}

TEST_F(ParameterValues, WritesRunWithTheValuesLiterals) {
  // One map serves several statements, although most of them use just some of its names: the SET
  // below reads only $id. Values that a statement does not mention must not make it fail. The name
  // holds quotes, and the null age is later replaced by 9 + 1 = 10.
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
  // This is the very text of the first CREATE in this test, with key 10 in place of 9. The text
  // must stay the same to the letter for the unchanged parse count below to mean that the kept
  // tree was used.
  EXPECT_EQ(with_values("CREATE (:P {id: $id, name: $name, age: $age})",
                        {{"id", Value::int64(10)}, {"name", Value::string("Y")}, {"age", Value::null()}}),
            "message: Created 1 element(s)");
  EXPECT_EQ(parser::parse_count(), parsed_before);
  // Reading both keys back shows that the second CREATE stored its own values and did not repeat
  // those of the first. "Y" sorts before "Zed 'z'", so the later row comes first.
  EXPECT_EQ(with_values("MATCH (p:P) WHERE p.id IN $ids RETURN p.name AS n ORDER BY n",
                        {{"ids", list({Value::int64(9), Value::int64(10)})}}),
            "n|\nString(\"Y\"),\nString(\"Zed 'z'\"),\n");
}

TEST_F(ParameterValues, ANewValueCostsNoNewParse) {
  const std::string text = "MATCH (p:P) WHERE p.id = $k RETURN p.name AS name";
  (void)with_values(text, {{"k", Value::int64(0)}});
  // Taken after one run with key 0, which pays for the first parse and puts the plan in the cache.
  // What follows should then add nothing to either count.
  const uint64_t parsed_before = parser::parse_count();
  const size_t cached_before = conn_->cached_plan_count();
  int found = 0;
  // Each third key is replaced by -3, which exists, so hits keep occurring among thousands of keys
  // without a row. That guards against a cached plan that keeps answering with its first value,
  // which was a miss.
  for (int64_t k = 1; k <= 10'000; ++k) {
    const std::string answer = with_values(text, {{"k", Value::int64(k % 3 == 0 ? -3 : k)}});
    // A found name prints as "String(...)", while a key without a row prints no cell at all. The
    // count of hits therefore checks the answers, not just the absence of parses.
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

// UNION, EXPLAIN, CALL and writes holding an EXISTS run a second time with
// other values from the plan the first run cached: nothing is parsed,
// bound or planned again, an EXISTS body included (its plan is cached with
// the statement's).
TEST_F(ParameterValues, EveryKindRunsItsCachedPlanWithNewValues) {
  // The two maps of a case must bind the same names to values of the same kinds, since a value of
  // another kind needs another plan.
  struct Case {
    std::string text;
    ParamMap first;
    ParamMap second;
  };
  // The second values are chosen to change the outcome. Row 1 has age 30 and someone older, so it
  // takes $y = 1; row 2 has age 25 and O'Brien's 41 above it, so it takes 3. Key 70 finds row 2
  // and is 'seen', key 71 looks for 99 and is 'new'; 72 finds 70 and gets 'a', 73 gets 'b'. The
  // order counts, as the MERGE looks for a row the CREATE made.
  const std::vector<Case> cases = {
      {"MATCH (p:P) WHERE p.id = $k RETURN p.name AS n UNION MATCH (s:S) WHERE s.code = $c RETURN s.code AS n",
       {{"k", Value::int64(1)}, {"c", Value::string("a")}}, {{"k", Value::int64(2)}, {"c", Value::string("b")}}},
      {"EXPLAIN MATCH (p:P) WHERE p.id = $k RETURN p.name", {{"k", Value::int64(1)}}, {{"k", Value::int64(2)}}},
      {"CALL table_info($t)", {{"t", Value::string("P")}}, {{"t", Value::string("S")}}},
      {"CALL current_setting($s)", {{"s", Value::string("read_only")}}, {{"s", Value::string("max_num_threads")}}},
      {"MATCH (p:P {id: $k}) SET p.age = CASE WHEN EXISTS { MATCH (q:P) WHERE q.age > p.age } THEN $y ELSE $o END",
       {{"k", Value::int64(1)}, {"y", Value::int64(1)}, {"o", Value::int64(2)}},
       {{"k", Value::int64(2)}, {"y", Value::int64(3)}, {"o", Value::int64(4)}}},
      {"CREATE (:P {id: $id, name: CASE WHEN EXISTS { MATCH (q:P) WHERE q.id = $k } THEN 'seen' ELSE 'new' END})",
       {{"id", Value::int64(70)}, {"k", Value::int64(2)}}, {{"id", Value::int64(71)}, {"k", Value::int64(99)}}},
      {"MERGE (p:P {id: $id}) ON CREATE SET p.name = CASE WHEN EXISTS { MATCH (q:P {id: $k}) } THEN 'a' ELSE 'b' END",
       {{"id", Value::int64(72)}, {"k", Value::int64(70)}}, {{"id", Value::int64(73)}, {"k", Value::int64(99)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Read anew for each case, since every case before it left a plan behind. One more entry is
    // expected after the first run, even for a UNION with two sides or a statement with an EXISTS
    // body.
    const size_t cached = conn_->cached_plan_count();
    const std::string first = with_values(c.text, c.first);
    // rfind with start 0 can match only at the very beginning, so this is a test for the prefix.
    // It is needed because the counts alone could also hold for a statement that failed early.
    EXPECT_EQ(first.rfind("error: ", 0), std::string::npos) << first;
    EXPECT_EQ(conn_->cached_plan_count(), cached + 1);
    // Both counts are taken between the two runs, so the first run's work is left out. The parse
    // count and the plan count are separate checks: a kept tree could spare the parse and still be
    // planned again.
    const uint64_t parsed = parser::parse_count();
    const uint64_t planned = plan_count();
    const std::string second = with_values(c.text, c.second);
    EXPECT_EQ(second.rfind("error: ", 0), std::string::npos) << second;
    EXPECT_EQ(parser::parse_count(), parsed);
    EXPECT_EQ(plan_count(), planned);
    EXPECT_EQ(conn_->cached_plan_count(), cached + 1);
  }
  // The writes took each run's values, and their bodies read them.
  EXPECT_EQ(render(conn_->query("MATCH (p:P) WHERE p.id IN [1, 2] OR p.id >= 70 RETURN p.id AS i, p.age AS a, "
                                "p.name AS n ORDER BY i")),
            "i|a|n|\nInt64(1),Int64(1),String(\"Ann\"),\nInt64(2),Int64(3),String(\"Bob\"),\n"
            "Int64(70),Null,String(\"seen\"),\nInt64(71),Null,String(\"new\"),\n"
            "Int64(72),Null,String(\"a\"),\nInt64(73),Null,String(\"b\"),\n");
}

// A macro's definition outlives its statement: it keeps the values, never
// the parameters.
TEST_F(ParameterValues, AMacroDefinitionHoldsTheValues) {
  // The body multiplies by a string, which does not matter here, since the macro is only defined
  // and never called. The second macro needs its own name because both are created in the same
  // database; the rest of the two statements is alike.
  EXPECT_EQ(with_values("CREATE MACRO addp(x) AS x + $p * $q", {{"p", Value::int64(5)}, {"q", Value::string("q")}}),
            "message: Macro 'addp' created");
  EXPECT_EQ(as_text("CREATE MACRO addq(x) AS x + $p * $q", {{"p", Value::int64(5)}, {"q", Value::string("q")}}),
            "message: Macro 'addq' created");
  std::map<std::string, std::string> kept;
  {
    // The catalog's mutex is held while its entries are walked, and the expressions are copied
    // into a map. The checks then run after the block has released the lock.
    std::lock_guard lock(db_->catalog()->mutex);
    for (const auto& [id, entry] : db_->catalog()->catalog.entries()) {
      // get_if gives null for entries of another kind, such as the fixture's tables, which the
      // loop then passes over.
      if (const auto* macro = entry.get_if<ScalarMacroEntry>()) {
        kept[macro->name] = macro->expression;
      }
    }
  }
  // Has to stop the test when a macro is missing. The map's [] inserts an empty string for an
  // unknown name, so two missing macros would otherwise compare as equal.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept["addp"], kept["addq"]);
  EXPECT_EQ(kept["addp"].find("Parameter"), std::string::npos) << kept["addp"];
}

// A query whose EXISTS body reads a `$name` runs its cached plan, the
// body's plan included, with the values: the body is given them beside the
// enclosing rows' own.
TEST_F(ParameterValues, AnExistsBodyReadsTheStatementsValues) {
  const std::string text =
      "MATCH (p:P) WHERE EXISTS { MATCH (q:P) WHERE q.age > $a AND q.age > p.age } RETURN p.name AS n ORDER BY n";
  // Expected answers come from the written-in texts. With 20, Ann (30) and Bob (25) each have an
  // older person above the limit, while O'Brien at 41 has none and is left out. The body depends
  // on both the parameter and the enclosing row.
  const std::string over_20 = as_text(text, {{"a", Value::int64(20)}});
  const std::string over_35 = as_text(text, {{"a", Value::int64(35)}});
  EXPECT_EQ(over_20, "n|\nString(\"Ann\"),\nString(\"Bob\"),\n");
  // Taken after the two written-in texts have run, so that plans they may have cached are not
  // counted. The run with values then has to add exactly one entry, the EXISTS body bringing none
  // of its own.
  const size_t cached = conn_->cached_plan_count();
  EXPECT_EQ(with_values(text, {{"a", Value::int64(20)}}), over_20);
  EXPECT_EQ(conn_->cached_plan_count(), cached + 1);
  // Starts after the run with 20, so the count covers just the run with 35. A body planned per run
  // or per value would raise it.
  const uint64_t planned = plan_count();
  EXPECT_EQ(with_values(text, {{"a", Value::int64(35)}}), over_35);
  EXPECT_EQ(plan_count() - planned, 0u) << "the cached plan holds the body's";
}

TEST_F(ParameterValues, AVectorValueIsNeverWrittenOrParsed) {
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))"));
  ASSERT_TRUE(conn_->query("CREATE (:V {id: 1, emb: [1.0, 0.0]})"));
  ASSERT_TRUE(conn_->query("CREATE (:V {id: 2, emb: [0.0, 1.0]})"));
  ASSERT_TRUE(conn_->query("CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims=2)"));
  // For [0.1, 0.9] row 2 is nearest: its squared distance is 0.02, against 1.62 for row 1.
  const ParamMap params{{"q", list({Value::float64(0.1), Value::float64(0.9)})}};
  const std::string text = "CALL vector_similarity_scan('V', 'emb', $q, 1)";
  // Read before either way has run the call. The check further down counts on exactly two new
  // plans, so a further statement put in between would have to be added to that number.
  const size_t cached = conn_->cached_plan_count();
  EXPECT_EQ(with_values(text, params), as_text(text, params));
  // The call's tree is kept: new vectors are neither written nor parsed.
  const uint64_t parsed_before = parser::parse_count();
  // The second coordinate is 1 - x, so the nearer row follows from x alone. For 0.8 the squared
  // distances are 0.08 to row 1 and 1.28 to row 2; for 0.2 they are reversed. The last step thus
  // changes the answer, which a vector kept from an earlier run would not. At x = 0.5 the rows
  // would tie, so that value must stay out.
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
  // Several of these cases are meant to be refused: table W is not created in this test, and some
  // vectors hold a string or a null. Comparing whole outputs then checks the wording of the error,
  // and the second run checks that a refusal is the same when repeated.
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
  // The second database has its own directory and connection, so writes on one side cannot be seen
  // by the other. It is needed because running a write both ways on one database would make the
  // second attempt meet the first one's rows, for example as a duplicate key.
  test::TempDir twin_dir;
  auto twin_db = test::open_ok(twin_dir.db());
  EngineConnection twin(twin_db);
  // Both databases must start from the same rows, since the answers and the final tables are
  // compared without further adjustment.
  fill(twin);
  // Does the work of the fixture's as_text, but on the twin connection, with the same prefixes and
  // rendering. Any change to one of them has to be made to the other as well.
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
  // Later cases build on earlier ones, so their order must be kept. The MERGE of key 30 first
  // creates and then matches, and the edge merged with 3.0 is looked up after one was created with
  // 3. Key 61 gets age 5 because 60 exists, then name 'n' because 62 does not. The ranged delete
  // removes 60, which has 61 after it, and leaves 61. A new case placed in between can change what
  // those after it find.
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
      // EXISTS in writing clauses and in a CREATE or MERGE of its own.
      {"MATCH (p:P) WHERE p.id = $id SET p.age = CASE WHEN EXISTS { MATCH (q:P) WHERE q.name = $n } THEN 1 ELSE 0 END",
       {{"id", Value::int64(20)}, {"n", Value::string("Bob")}}},
      {"MATCH (p:P {id: $id}) SET p.name = CASE WHEN EXISTS { MATCH (p)-[:K]->(q:P) WHERE q.id = $k } THEN 'to k' ELSE p.name END",
       {{"id", Value::int64(1)}, {"k", Value::int64(2)}}},
      {"CREATE (:P {id: $id, age: CASE WHEN EXISTS { MATCH (q:P) WHERE q.age > $a } THEN 1 ELSE 2 END})",
       {{"id", Value::int64(60)}, {"a", Value::int64(40)}}},
      {"MATCH (a:P {id: $a}) CREATE (a)-[:K {w: CASE WHEN EXISTS { MATCH (a)-[:K]->(:P) } THEN $w ELSE 0.0 END}]->(a)",
       {{"a", Value::int64(1)}, {"w", Value::float64(2.5)}}},
      {"MATCH (a:P {id: $a}), (b:P {id: $b}) MERGE (a)-[:K {w: CASE WHEN EXISTS { MATCH (b)-[:K]->(:P) } THEN $w ELSE 0.0 END}]->(b)",
       {{"a", Value::int64(20)}, {"b", Value::int64(1)}, {"w", Value::float64(4.5)}}},
      {"MERGE (p:P {id: $id}) ON CREATE SET p.age = CASE WHEN EXISTS { MATCH (q:P {id: $k}) } THEN 5 ELSE 6 END",
       {{"id", Value::int64(61)}, {"k", Value::int64(60)}}},
      {"MERGE (p:P {id: $id}) ON MATCH SET p.name = CASE WHEN EXISTS { MATCH (q:P {id: $k}) } THEN 'm' ELSE 'n' END",
       {{"id", Value::int64(61)}, {"k", Value::int64(62)}}},
      {"MATCH (a:P {id: $id}) MERGE (s:S {code: $c}) ON CREATE SET s.n = CASE WHEN EXISTS { MATCH (q:P) WHERE q.id = a.id } THEN 1.5 ELSE 0.0 END",
       {{"id", Value::int64(61)}, {"c", Value::string("e")}}},
      {"MATCH (p:P) WHERE p.id = $id DETACH DELETE p", {{"id", Value::int64(-3)}}},
      {"MATCH (p:P) WHERE p.id >= $id AND EXISTS { MATCH (q:P) WHERE q.id = p.id + 1 } DETACH DELETE p",
       {{"id", Value::int64(60)}}},
      // FOREACH, of its own and after a MATCH.
      {"FOREACH (x IN $xs | CREATE (:P {id: x, name: $n}))",
       {{"xs", list({Value::int64(80), Value::int64(81)})}, {"n", Value::string("each")}}},
      {"FOREACH (x IN $xs | CREATE (:P {id: x}))", {{"xs", list({Value::int64(82), Value::string("x")})}}},
      {"MATCH (p:P {id: $id}) FOREACH (x IN $xs | SET p.age = x + $d)",
       {{"id", Value::int64(80)}, {"xs", list({Value::int64(1), Value::int64(2)})}, {"d", Value::int64(10)}}},
  };
  // Each case runs once per database, unlike the reads above, since repeating a write would change
  // its outcome. A refused case must be refused on both sides, which keeps the two databases in
  // step for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(with_values(c.text, c.params), twin_text(c.text, c.params));
  }
  // The EXISTS bodies answered (so the rows above are no shared failure).
  EXPECT_EQ(render(conn_->query("MATCH (p:P) WHERE p.id IN [1, 20, 61] RETURN p.id AS i, p.name AS n, p.age AS a "
                                "ORDER BY i")),
            "i|n|a|\nInt64(1),String(\"to k\"),Int64(30),\nInt64(20),String(\"Zed 'z'\"),Int64(1),\n"
            "Int64(61),String(\"n\"),Int64(5),\n");
  // Reads all three tables in full, which catches a write that gave the right message but stored
  // something else, or a refused one that left rows behind. The sorting makes the row order
  // comparable; k.w is the last key so that edges between the same two rows also have a set order.
  for (const char* read : {"MATCH (p:P) RETURN p.id, p.name, p.age ORDER BY p.id",
                           "MATCH (s:S) RETURN s.code, s.n ORDER BY s.code",
                           "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, k.tags ORDER BY a.id, b.id, k.w"}) {
    EXPECT_EQ(render(conn_->query(read)), render(twin.query(read))) << read;
  }
}

// A writing statement run with many values is parsed, bound and planned
// once: every later value runs the cached plan.
TEST_F(ParameterValues, AWriteWithNewValuesIsPlannedOnce) {
  // Each text comes with a function that makes the values for run k. The statements depend on
  // their order: the CREATE makes keys 100 to 199, MERGE then matches them and sets their age, SET
  // replaces their names, and the edges start from them. The kinds of the values stay the same for
  // all k, as a change of kind would need a new plan.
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
  // The last statement writes to T, so the table must exist before the loop. It is created before
  // the transaction begins and before any count is taken.
  ASSERT_TRUE(conn_->query("CREATE NODE TABLE T(id SERIAL, name STRING, PRIMARY KEY(id))"));
  constexpr int64_t kRuns = 100;
  // One transaction: the runs pay for no commit each.
  ASSERT_TRUE(conn_->query("BEGIN TRANSACTION"));
  for (const auto& [text, params] : statements) {
    SCOPED_TRACE(text);
    // Run 0 pays for parsing and planning, and the counts below are read only after it. It also
    // writes, so each statement has 100 runs in total, keys 100 to 199. These statements return no
    // rows, so a success starts with "message: ".
    EXPECT_EQ(with_values(text, params(0)).rfind("message: ", 0), 0u);
    const uint64_t parsed = parser::parse_count();
    const uint64_t planned = plan_count();
    // The cache size is watched together with the plan count. A new entry per value would show
    // here, even if the answers were right.
    const size_t cached = conn_->cached_plan_count();
    // Starts at 1 because run 0 is already done; repeating it would fail the first statement on a
    // duplicate key. The ages set by the MERGE are then 0 to 99, which add up to the 4950 checked
    // at the end.
    for (int64_t k = 1; k < kRuns; ++k) {
      const std::string answer = with_values(text, params(k));
      // An ASSERT, so that a failure ends the test at the first bad run, with its answer shown,
      // and not after a long row of the same failures.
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
  // Key 199 is run 99. Its name was first "n99" and then replaced by the SET, so "m99" shows that
  // the last run of the later statement used its own values.
  EXPECT_EQ(render(conn_->query("MATCH (p:P {id: 199}) RETURN p.name AS n")), "n|\nString(\"m99\"),\n");
  // Run k gives its edge the weight 0.5 * k, so the sum is half of 4950, that is 2475. Runs that
  // reused an earlier weight would keep the count of 100 but miss the sum.
  EXPECT_EQ(render(conn_->query("MATCH (a:P)-[k:K]->(:P {id: 1}) RETURN count(*) AS c, sum(k.w) AS w")),
            "c|w|\nInt64(100),Double(2475.0),\n");
  // The SERIAL key starts at 0 and moves on by one per run, so 100 runs take 0 to 99. A draw fixed
  // in the cached plan would repeat a key, and a second draw per run would leave gaps.
  EXPECT_EQ(render(conn_->query("MATCH (t:T) RETURN count(*) AS c, min(t.id) AS lo, max(t.id) AS hi")),
            "c|lo|hi|\nInt64(100),Int64(0),Int64(99),\n");
  // Ties the drawn key to the value of the same run: run 99 drew key 99 and wrote the name "99".
  EXPECT_EQ(render(conn_->query("MATCH (t:T {id: 99}) RETURN t.name AS n")), "n|\nString(\"99\"),\n");
}

}  // namespace parameter_values_test
}  // namespace tolv::statement
