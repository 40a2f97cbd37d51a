// The correlation of EXISTS bodies with the enclosing rows, driven with a
// stand-in for the body's run.
#include "core/processor/correlated_exists.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/binder/exists_subquery.h"
#include "core/parser/parse_query.h"
#include "core/processor/plan_fields.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::test {
namespace correlated_exists_test {

using processor::testing::chunk_of;
using processor::testing::ints;

// The body of `text` shaped for enclosing rows of `outer`'s columns: a
// column "v._id" or "v.key" stands for a node v, any other for a value
// (the binder takes the kinds from its scope); `given`: how many
// parameters the enclosing run gives.
std::shared_ptr<const binder::ExistsShape> shape_of(std::string_view text, const DataChunk& outer,
                                                    size_t given = 0) {
  auto parsed = parser::parse_query(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  const auto* query = parsed->as<ast::Statement::Query>();
  EXPECT_NE(query, nullptr);
  const std::vector<std::string> fields = outer.field_names();
  const binder::OuterVariables variables = [fields](std::string_view name) -> std::optional<binder::VariableKind> {
    for (const std::string& field : fields) {
      if (field == name) return binder::VariableKind::Value;
      if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == '.') {
        return binder::VariableKind::Node;
      }
    }
    return std::nullopt;
  };
  return binder::shape_exists(ast::Query{query->clauses}, variables, binder::enclosing_level(given));
}

std::string body_text(const ast::Query& body) {
  std::string out;
  for (const ast::Clause& c : body.clauses) out += c.debug_string() + "\n";
  return out;
}

// Records each body prepared (with its pins) and each run (with its values).
struct Recorder {
  std::vector<std::string> bodies;
  std::vector<KeyPins> pins;
  std::vector<processor::EnclosingValues> values;
  std::vector<DataChunk> answer;

  SubqueryPrepare run() {
    return [this](const binder::ExistsShape& shape,
                  const processor::EnclosingValues&) -> std::expected<BodyRun, std::string> {
      bodies.push_back(body_text(shape.query));
      pins.push_back(shape.pins);
      return BodyRun([this](const processor::EnclosingValues& given)
                         -> std::expected<std::vector<DataChunk>, std::string> {
        values.push_back(given);
        return answer;
      });
    };
  }
};

TEST(CorrelatedExists, KeyVariablesJoinTheBodyRowsOnce) {
  Recorder rec;
  rec.answer = {chunk_of({ints({2, 0, 0}), ints({7, 8, 9})}, {"a._id", "b._id"})};
  const DataChunk outer = chunk_of({{Value::int64(0), Value::int64(1), Value::int64(2), Value()}}, {"a._id"});
  auto flags = correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) RETURN b", outer), outer, rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0, 1, 0})) << "a null key never matches";
  ASSERT_EQ(rec.bodies.size(), 1u);
  EXPECT_EQ(rec.values.size(), 1u) << "one run for all rows";
  EXPECT_EQ(rec.bodies[0].find("Return"), std::string::npos) << "the RETURN would drop the key columns";
}

TEST(CorrelatedExists, KeptAnswersServeLaterChunksOfOneOperator) {
  Recorder rec;
  rec.answer = {chunk_of({ints({1})}, {"a._id"})};
  ExistsMemo memo;
  const auto body = shape_of("MATCH (a:P)-[:K]->(b:P) RETURN b", chunk_of({ints({0})}, {"a._id"}));
  auto first = correlated_exists(body, chunk_of({ints({0, 1})}, {"a._id"}), rec.run(), &memo);
  auto second = correlated_exists(body, chunk_of({ints({1, 2})}, {"a._id"}), rec.run(), &memo);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(*second, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(rec.bodies.size(), 1u);
  EXPECT_EQ(rec.values.size(), 1u);
  // Answers by outer value: a value seen before is not asked again, and
  // the body is prepared once for all of them.
  ExistsMemo by_value;
  const auto valued = shape_of("MATCH (b:P) WHERE b.age > a.age RETURN b", chunk_of({ints({0})}, {"a.age"}));
  ASSERT_TRUE(correlated_exists(valued, chunk_of({ints({30, 40})}, {"a.age"}), rec.run(), &by_value));
  ASSERT_TRUE(correlated_exists(valued, chunk_of({ints({40, 50})}, {"a.age"}), rec.run(), &by_value));
  EXPECT_EQ(rec.values.size(), 4u) << "30, 40, then only 50";
  EXPECT_EQ(rec.bodies.size(), 2u);
  // Enclosing rows of other columns: the value is found by its name, and
  // the plan made for its kind serves them.
  ASSERT_TRUE(correlated_exists(valued, chunk_of({ints({60}), ints({30})}, {"x", "a.age"}), rec.run(), &by_value));
  EXPECT_EQ(rec.bodies.size(), 2u);
  EXPECT_EQ(rec.values.back().at("enclosing#0"), Value::int64(30));
}

// Every outer value the body reads is a parameter: the body is prepared
// once and each distinct set of values is one run given those values as
// they are (a FLOAT stays a FLOAT, a date a date).
TEST(CorrelatedExists, OuterValuesBecomeParametersOfOnePreparedBody) {
  Recorder rec;
  rec.answer = {chunk_of({ints({1})}, {"b._id"})};
  const DataChunk outer = chunk_of({ints({30, 40, 30}), {Value::string("x"), Value::string("y"), Value::string("x")},
                                    {Value::float32(0.1f), Value::float32(0.1f), Value::float32(0.1f)}},
                                   {"a.age", "k", "f"});
  auto flags = correlated_exists(shape_of("MATCH (b:P) WHERE b.age > a.age AND b.name <> k AND b.f = f RETURN b", outer), outer, rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 1, 1}));
  ASSERT_EQ(rec.bodies.size(), 1u) << "prepared once";
  for (std::string_view name : {"enclosing#0", "enclosing#1", "enclosing#2"}) {
    EXPECT_NE(rec.bodies[0].find(fmt::format("Parameter(\"{}\")", name)), std::string::npos) << rec.bodies[0];
  }
  EXPECT_EQ(rec.bodies[0].find("Constant"), std::string::npos) << rec.bodies[0];
  ASSERT_EQ(rec.values.size(), 2u) << "rows with equal values share a run";
  EXPECT_EQ(rec.values[0], (processor::EnclosingValues{{"enclosing#0", Value::int64(30)},
                                                       {"enclosing#1", Value::string("x")},
                                                       {"enclosing#2", Value::float32(0.1f)}}));
  EXPECT_EQ(rec.values[1].at("enclosing#0"), Value::int64(40));
}

// A run's values of other kinds than the plan was made for (a null where
// an integer was) get a plan of their own; inside a body whose run already
// gives parameters, the names differ and every run is given those too.
TEST(CorrelatedExists, PlansFollowTheKindsOfTheValues) {
  Recorder rec;
  const DataChunk outer = chunk_of({{Value::int64(3), Value(), Value::int64(4), Value()}}, {"n"});
  ASSERT_TRUE(correlated_exists(shape_of("MATCH (p:P) WHERE p.age = n RETURN p", outer), outer, rec.run()));
  EXPECT_EQ(rec.values.size(), 3u);
  EXPECT_EQ(rec.bodies.size(), 2u);
  const processor::EnclosingValues inherited{{"enclosing#0", Value::date(9)}};
  const DataChunk inner = chunk_of({ints({5})}, {"n"});
  ASSERT_TRUE(correlated_exists(shape_of("MATCH (p:P) WHERE p.age = n RETURN p", inner, inherited.size()), inner,
                                rec.run(), nullptr, &inherited));
  EXPECT_EQ(rec.values.back(),
            (processor::EnclosingValues{{"enclosing#0", Value::date(9)}, {"enclosing#0#1", Value::int64(5)}}));
}

TEST(CorrelatedExists, WithInTheBodyCarriesTheKeys) {
  Recorder rec;
  rec.answer = {chunk_of({ints({0}), ints({2})}, {"a._id", "n"})};
  const DataChunk outer = chunk_of({ints({0, 1})}, {"a._id"});
  auto flags = correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) WITH count(b) AS n WHERE n > 1 RETURN n", outer), outer, rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0}));
  ASSERT_EQ(rec.bodies.size(), 1u);
  EXPECT_NE(rec.bodies[0].find("alias: Some(\"n\") }, ReturnItem { expression: Variable(\"a\")"), std::string::npos)
      << rec.bodies[0];
}

// A name the body binds is never read from the enclosing rows: the node b
// is a key (the body's own b), the UNWIND's x is the body's.
TEST(CorrelatedExists, BodyNamesShadowOuterColumns) {
  Recorder rec;
  const DataChunk outer = chunk_of({ints({5}), ints({1}), ints({6})}, {"x", "b._id", "b.age"});
  auto flags = correlated_exists(shape_of("UNWIND [1] AS x MATCH (b:P) WHERE b.age = x RETURN b", outer), outer, rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{0})) << "no rows answered";
  ASSERT_EQ(rec.bodies.size(), 1u);
  EXPECT_EQ(rec.bodies[0].find("Parameter"), std::string::npos) << rec.bodies[0];
}

// A SKIP or LIMIT on the body's last clause counts each enclosing node's
// rows over one run: the clause carries the key and loses its window.
TEST(CorrelatedExists, LastSkipCountsRowsPerEnclosingNode) {
  Recorder rec;
  rec.answer = {chunk_of({ints({4, 4, 5}), ints({7, 8, 9})}, {"a._id", "b._id"})};
  const DataChunk outer = chunk_of({{Value::int64(4), Value::int64(5), Value(), Value::int64(6)}}, {"a._id"});
  auto flags = correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) RETURN b ORDER BY b.x LIMIT 3 SKIP 1", outer), outer,
                                 rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0, 0, 0})) << "only node 4 has two rows";
  ASSERT_EQ(rec.bodies.size(), 1u);
  EXPECT_EQ(rec.pins[0], KeyPins{});
  EXPECT_NE(rec.bodies[0].find("ReturnItem { expression: Variable(\"a\")"), std::string::npos) << rec.bodies[0];
  EXPECT_EQ(rec.bodies[0].find("limit: Some"), std::string::npos) << rec.bodies[0];
  // LIMIT 0 keeps nothing.
  auto none = correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) RETURN b LIMIT 0", outer), outer, rec.run());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A SKIP or LIMIT before more clauses (or beside an aggregate): one run per
// enclosing node, the key pinned, the limiting RETURN kept.
TEST(CorrelatedExists, InnerLimitRunsOncePerEnclosingNode) {
  Recorder rec;
  rec.answer = {chunk_of({ints({9})}, {"b._id"})};
  const DataChunk outer = chunk_of({{Value::int64(4), Value(), Value::int64(5), Value::int64(4)}}, {"a._id"});
  auto flags = correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) WITH b LIMIT 1 WHERE b.x > 1 RETURN b", outer), outer,
                                 rec.run());
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0, 1, 1})) << "a null key never matches";
  ASSERT_EQ(rec.pins.size(), 1u) << "prepared once";
  EXPECT_EQ(rec.pins[0], (KeyPins{{"a", "enclosing#pin#0", ""}}));
  ASSERT_EQ(rec.values.size(), 2u) << "one run per distinct node";
  EXPECT_EQ(rec.values[0], (processor::EnclosingValues{{"enclosing#pin#0", Value::int64(4)}}));
  EXPECT_EQ(rec.values[1], (processor::EnclosingValues{{"enclosing#pin#0", Value::int64(5)}}));
  EXPECT_NE(rec.bodies[0].find("limit: Some(1)"), std::string::npos) << rec.bodies[0];
  ASSERT_TRUE(correlated_exists(shape_of("MATCH (a:P)-[:K]->(b:P) RETURN count(*) AS c LIMIT 1", outer), outer, rec.run()));
  EXPECT_EQ(rec.values.back(), (processor::EnclosingValues{{"enclosing#pin#0", Value::int64(5)}}));
  EXPECT_NE(rec.bodies.back().find("Return"), std::string::npos) << rec.bodies.back();
}

// A node that only an EXISTS inside the body names: the body starts from
// the identities of the rows it is asked about, each once, and a later
// chunk asks only about identities no earlier run did.
TEST(CorrelatedExists, NodesOfNestedBodiesRunForTheAskedRowsOnly) {
  Recorder rec;
  rec.answer = {chunk_of({ints({0, 1}), ints({5, 7})}, {"a._id", "c._id"})};
  const auto body = shape_of("MATCH (a:P)-[:K]->(b:P) WHERE EXISTS { MATCH (c:P)-[:K]->(b) } RETURN b",
                             chunk_of({ints({0}), ints({0})}, {"a._id", "c._id"}));
  const auto listed = [](std::vector<std::pair<int64_t, int64_t>> rows) {
    ValueList list;
    for (auto [a, c] : rows) list.push_back(Value::struct_value({{"a", Value::int64(a)}, {"c", Value::int64(c)}}));
    return Value::list(std::move(list));
  };
  ExistsMemo memo;
  const DataChunk first = chunk_of({{Value::int64(0), Value::int64(1), Value::int64(0), Value()}, ints({5, 6, 5, 5})},
                                   {"a._id", "c._id"});
  auto flags = correlated_exists(body, first, rec.run(), &memo);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0, 1, 0}));
  ASSERT_EQ(rec.bodies.size(), 1u);
  EXPECT_EQ(rec.bodies[0].rfind("Unwind(UnwindClause { expression: Parameter(\"enclosing#rows\")", 0), 0u)
      << rec.bodies[0];
  EXPECT_EQ(rec.values[0], (processor::EnclosingValues{{"enclosing#rows", listed({{0, 5}, {1, 6}})}}));
  EXPECT_EQ(rec.pins[0], (KeyPins{{"a", "", "enclosing#key#0"}, {"c", "", "enclosing#key#1"}}));

  const DataChunk second = chunk_of({ints({0, 2}), ints({5, 5})}, {"a._id", "c._id"});
  flags = correlated_exists(body, second, rec.run(), &memo);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{1, 0}));
  ASSERT_EQ(rec.values.size(), 2u);
  EXPECT_EQ(rec.values[1], (processor::EnclosingValues{{"enclosing#rows", listed({{2, 5}})}}));
  ASSERT_TRUE(correlated_exists(body, second, rec.run(), &memo));
  EXPECT_EQ(rec.values.size(), 2u) << "every identity was asked before";
  EXPECT_EQ(rec.bodies.size(), 1u);

  // Inside a body whose run gives parameters, the list's name differs.
  const processor::EnclosingValues inherited{{"enclosing#rows", Value::list({})}};
  const auto nested = shape_of("MATCH (a:P)-[:K]->(b:P) WHERE EXISTS { MATCH (c:P)-[:K]->(b) } RETURN b", second,
                               inherited.size());
  ASSERT_TRUE(correlated_exists(nested, second, rec.run(), nullptr, &inherited));
  EXPECT_TRUE(rec.values.back().contains("enclosing#rows#1"));
}

// The shape names the enclosing values it reads; each chunk is searched
// for them by name: a property of a node that an aggregation made one
// value is that value's field, and a value no column holds is an error
// rather than a guess.
TEST(CorrelatedExists, EnclosingValuesAreFoundByNameInEachChunk) {
  Recorder rec;
  const binder::OuterVariables node_a = [](std::string_view name) -> std::optional<binder::VariableKind> {
    if (name == "a") return binder::VariableKind::Node;
    return std::nullopt;
  };
  auto parsed = parser::parse_query("MATCH (b:P) WHERE b.age > a.age RETURN b");
  ASSERT_TRUE(parsed.has_value());
  const auto shape =
      binder::shape_exists(ast::Query{parsed->as<ast::Statement::Query>()->clauses}, node_a, binder::enclosing_level(0));
  ASSERT_EQ(shape->values, std::vector<std::string>{"a.age"});
  const auto node = [](int64_t id, Value age) {
    return Value::struct_value({{"_id", Value::int64(id)}, {"age", std::move(age)}});
  };
  const DataChunk aggregated = chunk_of({{node(0, Value::int64(30)), node(1, Value())}}, {"a"});
  ASSERT_TRUE(correlated_exists(shape, aggregated, rec.run()));
  ASSERT_EQ(rec.values.size(), 2u);
  EXPECT_EQ(rec.values[0].at("enclosing#0"), Value::int64(30));
  EXPECT_EQ(rec.values[1].at("enclosing#0"), Value());
  EXPECT_EQ(correlated_exists(shape, chunk_of({ints({1})}, {"a._id"}), rec.run()).error(),
            "EXISTS subquery reads 'a.age', which the enclosing rows do not hold");
}

TEST(CorrelatedExists, FailuresNameTheirCause) {
  Recorder rec;
  // A result without the key column leaves nothing to match on.
  rec.answer = {chunk_of({ints({1})}, {"n"})};
  const DataChunk keyed = chunk_of({ints({0})}, {"a._id"});
  EXPECT_EQ(correlated_exists(shape_of("MATCH (a:P) RETURN a.id AS n", keyed), keyed, rec.run()).error(),
            "EXISTS subquery result has no column 'a'");
  SubqueryPrepare failing = [](const binder::ExistsShape&,
                               const processor::EnclosingValues&) -> std::expected<BodyRun, std::string> {
    return std::unexpected(std::string("Bind error: boom"));
  };
  EXPECT_EQ(correlated_exists(shape_of("MATCH (a:P) RETURN a", keyed), keyed, failing).error(), "Bind error: boom");
}

// Keys and values placed before the plan ran are read at their columns,
// unless the chunk is not the input the plan foresaw (a column past its
// width, a column read as whole nodes that holds none): there, as
// everywhere in check mode, the name lookup decides.
TEST(CorrelatedExists, PlacedKeysAndValuesAreReadAtTheirColumns) {
  const bool was_checked = processor::plan_fields_checked();
  Recorder rec;
  rec.answer = {chunk_of({ints({1})}, {"a._id"})};
  const DataChunk named = chunk_of({ints({7, 7}), ints({0, 1}), ints({30, 40})}, {"y", "a._id", "x"});
  const auto shape = shape_of("MATCH (a:P)-[:K]->(b:P) WHERE b.age > x RETURN b", named);
  ASSERT_EQ(shape->keys, std::vector<std::string>{"a"});
  ASSERT_EQ(shape->values, std::vector<std::string>{"x"});
  const binder::ExistsOuterColumns placed{{{1, false}}, {{2, false}}};
  // Columns named otherwise than the plan foresaw: the placed ones are read.
  const DataChunk renamed = chunk_of({ints({7, 7}), ints({0, 1}), ints({30, 40})}, {"y", "k", "v"});
  processor::set_plan_fields_checked(false);
  auto flags = correlated_exists(shape, renamed, rec.run(), nullptr, nullptr, &placed);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(*flags, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(rec.values.back().at("enclosing#0"), Value::int64(40));
  const binder::ExistsOuterColumns past{{{3, false}}, {{2, false}}};
  EXPECT_EQ(correlated_exists(shape, named, rec.run(), nullptr, nullptr, &past).value(), (std::vector<uint8_t>{0, 1}));
  const binder::ExistsOuterColumns not_whole{{{0, true}}, {{2, false}}};
  EXPECT_EQ(correlated_exists(shape, renamed, rec.run(), nullptr, nullptr, &not_whole).error(),
            "EXISTS subquery reads 'a', which the enclosing rows do not hold");
  processor::set_plan_fields_checked(true);
  EXPECT_TRUE(correlated_exists(shape, named, rec.run(), nullptr, nullptr, &placed).has_value());
  const binder::ExistsOuterColumns wrong_key{{{0, false}}, {{2, false}}};
  EXPECT_EQ(correlated_exists(shape, named, rec.run(), nullptr, nullptr, &wrong_key).error(),
            "Internal error: the enclosing key a of EXISTS is placed at column 0 where the input has "
            "[y, a._id, x]");
  const binder::ExistsOuterColumns wrong_value{{{1, false}}, {{0, false}}};
  EXPECT_EQ(correlated_exists(shape, named, rec.run(), nullptr, nullptr, &wrong_value).error(),
            "Internal error: the enclosing value x of EXISTS is placed at column 0 where the input has "
            "[y, a._id, x]");
  processor::set_plan_fields_checked(was_checked);
}

}  // namespace correlated_exists_test
}  // namespace tolv::test
