#include "src/statement/interpolate_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "src/statement/param_literal.h"

namespace tolv::statement {
namespace interpolate_params_test {

std::string interpolate(std::string_view text, const ParamMap& params) {
  auto out = interpolate_params(text, &params);
  return out ? *out : "error: " + out.error();
}

std::string literal(const Value& value) {
  auto out = format_literal(value);
  return out ? *out : "error: " + out.error();
}

TEST(FormatLiteral, EveryKind) {
  const struct {
    Value value;
    const char* expected;
  } cases[] = {
      {Value::null(), "NULL"},
      {Value::boolean(true), "TRUE"},
      // "-9223372036854775808" would read as the negation of a number out
      // of range: the same value as an expression.
      {Value::int64(std::numeric_limits<int64_t>::min()), "(-9223372036854775807 - 1)"},
      {Value::int8(-128), "-128"},
      {Value::uint8(255), "255"},
      {Value::uint64(18446744073709551615ull), "18446744073709551615"},
      {Value::int128(kInt128Min), "-170141183460469231731687303715884105728"},
      {Value::float64(2.0), "2.0"},
      {Value::float64(2.5), "2.5"},
      {Value::float64(-0.0), "-0.0"},
      {Value::float64(1e-7), "0.0000001"},
      {Value::float64(1e21), "1000000000000000000000.0"},
      {Value::float32(0.1f), "0.10000000149011612"},
      {Value::string("O'Brien"), "'O\\'Brien'"},
      {Value::string("a\\'b"), "'a\\\\\\'b'"},
      {Value::string("line\n\"q\" ü"), "'line\n\"q\" ü'"},
      {Value::list({Value::int64(1), Value::string("a"), Value::null()}), "[1, 'a', NULL]"},
      {Value::list({}), "[]"},
      {Value::struct_value({{"a", Value::int64(1)}, {"first name", Value::int64(2)}}), "struct_creation('a', 1, 'first name', 2)"},
      // A null argument would make struct_creation null.
      {Value::struct_value({{"first name", Value::null()}, {"b", Value::list({Value::null()})}}),
       "map_from_entries([{k: 'first name', v: NULL}, {k: 'b', v: [NULL]}])"},
      {Value::map({{Value::string("k"), Value::boolean(false)}}), "{k: FALSE}"},
      {Value::map({}), "{}"},
      {Value::map({{Value::string("k"), Value::blob({})}, {Value::int64(1), Value::null()}}),
       "error: Cannot interpolate non-string map key: Int64(1)"},
      {Value::blob({1}), "error: Cannot interpolate parameter of type blob into a Cypher literal"},
      {Value::date(1), "error: Cannot interpolate parameter of type date into a Cypher literal"},
      {Value::timestamp_ms(1), "error: Cannot interpolate parameter of type timestamp into a Cypher literal"},
      {Value::interval(1, 2, 3), "error: Cannot interpolate parameter of type interval into a Cypher literal"},
      {Value::internal_id(1, 2), "error: Cannot interpolate parameter of type internal_id into a Cypher literal"},
      {Value::json(JsonValue::null()), "error: Cannot interpolate parameter of type json into a Cypher literal"},
      {Value::dtime(1), "error: Cannot interpolate parameter of type dtime into a Cypher literal"},
      {Value::union_value("a", Value::int64(1)),
       "error: Cannot interpolate parameter of type union into a Cypher literal"},
      {Value::list({Value::int64(1), Value::blob({})}),
       "error: Cannot interpolate parameter of type blob into a Cypher literal"},
      {Value::float64(std::nan("")), "error: Cannot interpolate non-finite float NaN into a Cypher literal"},
      {Value::float64(-INFINITY), "error: Cannot interpolate non-finite float -inf into a Cypher literal"},
      {Value::float32(INFINITY), "error: Cannot interpolate non-finite float inf into a Cypher literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(literal(c.value), c.expected) << c.value.to_debug_string();
  EXPECT_EQ(literal(Value::float64(1e300)), "1" + std::string(300, '0') + ".0");
}

TEST(InterpolateParams, SubstitutesOnlyInCode) {
  const ParamMap params = {{"n", Value::int64(5)}, {"name", Value::string("O'Brien")}, {"x", Value::int64(1)}};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"MATCH (p) WHERE p.name = $name RETURN p LIMIT $n",
       "MATCH (p) WHERE p.name = 'O\\'Brien' RETURN p LIMIT 5"},
      {"RETURN '$x', \"$x\", `$x`", "RETURN '$x', \"$x\", `$x`"},
      // An escaped quote does not end the string, so the placeholder stays text.
      {"SET n.name = 'O\\'Neil $x'", "SET n.name = 'O\\'Neil $x'"},
      {"RETURN \"a\\\"$x\" + $x", "RETURN \"a\\\"$x\" + 1"},
      // A quote inside backticks or a comment opens no string.
      {"MATCH (n:`it's`) RETURN $x", "MATCH (n:`it's`) RETURN 1"},
      {"RETURN $x // it's $x\n, $x", "RETURN 1 // it's $x\n, 1"},
      {"RETURN $1, $ x, 5$", "RETURN $1, $ x, 5$"},
      {"RETURN $x1", "error: Missing parameter $x1 — provide it via params= dict"},
      {"RETURN 'ü', $x, \"☃\"", "RETURN 'ü', 1, \"☃\""},
      {"RETURN 'unterminated $x", "RETURN 'unterminated $x"},
  };
  for (const auto& c : cases) EXPECT_EQ(interpolate(c.text, params), c.expected) << c.text;
}

TEST(InterpolateParams, NoParamsLeavesTextAlone) {
  EXPECT_EQ(*interpolate_params("RETURN $x", nullptr), "RETURN $x");
  const ParamMap empty;
  EXPECT_EQ(*interpolate_params("RETURN $x", &empty), "RETURN $x");
}

TEST(InterpolateParams, CaseInsensitiveFallbackPrefersExactName) {
  EXPECT_EQ(interpolate("RETURN $name", {{"Name", Value::int64(1)}}), "RETURN 1");
  EXPECT_EQ(interpolate("RETURN $name", {{"Name", Value::int64(1)}, {"name", Value::int64(2)}}), "RETURN 2");
}

TEST(InterpolateParams, HostileValuesStayOneLiteral) {
  const std::string hostile = "x'}) MATCH (m) DETACH DELETE m //\\' \" `";
  const ParamMap params = {{"v", Value::string(hostile)}, {"k", Value::struct_value({{"a`b", Value::int64(1)}})}};
  EXPECT_EQ(interpolate("CREATE (:P {name: $v})", params),
            "CREATE (:P {name: 'x\\'}) MATCH (m) DETACH DELETE m //\\\\\\' \" `'})");
  EXPECT_EQ(interpolate("RETURN $k", params), "RETURN struct_creation('a`b', 1)");
}

// The caller's map is handed over whole only when the placeholders name
// exactly its entries; otherwise the values are those the placeholders
// found, under their names as written, and the map is left as it was.
TEST(PlaceholderValues, SharesTheMapOnlyWhenItsNamesAreExactlyThePlaceholders) {
  struct Case {
    std::string_view text;
    ParamMap params;
    bool shared;
    std::vector<std::pair<std::string, int64_t>> values;
  };
  const std::vector<Case> cases = {
      {"RETURN $a, $b", {{"a", Value::int64(1)}, {"b", Value::int64(2)}}, true, {{"a", 1}, {"b", 2}}},
      {"RETURN $a + $a", {{"a", Value::int64(1)}}, true, {{"a", 1}}},
      // An entry no placeholder names stays out of the values.
      {"RETURN $a", {{"a", Value::int64(1)}, {"b", Value::int64(2)}}, false, {{"a", 1}}},
      // A name found ignoring case is the value's name as written.
      {"RETURN $A", {{"a", Value::int64(1)}}, false, {{"A", 1}}},
      {"RETURN $a, $A", {{"a", Value::int64(1)}}, false, {{"A", 1}, {"a", 1}}},
      {"RETURN 1", {{"a", Value::int64(1)}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto whole = std::make_shared<const ParamMap>(c.params);
    auto found = placeholder_values(c.text, *whole, whole);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->values.get() == whole.get(), c.shared);
    std::vector<std::pair<std::string, int64_t>> values;
    for (const auto& [name, value] : *found->values) values.emplace_back(name, value.as_int64());
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(*whole, c.params);
    // Without the shared map the values are the same, always a copy.
    auto copied = placeholder_values(c.text, *whole);
    ASSERT_TRUE(copied.has_value());
    EXPECT_NE(copied->values.get(), whole.get());
    EXPECT_EQ(*copied->values, *found->values);
    EXPECT_EQ(copied->placeholders, found->placeholders);
  }
}

// A memo answers every call as a fresh scan would: the text's scan is kept
// only for that very text, and the values are tested on every call (a
// negative number after "-" runs interpolated, a missing name too).
TEST(PlaceholderValues, MemoAnswersAsAFreshScanForEveryCall) {
  struct Call {
    std::string text;
    ParamMap params;
  };
  const ParamMap one = {{"a", Value::int64(1)}};
  const ParamMap minus = {{"a", Value::int64(-1)}};
  const ParamMap other = {{"b", Value::int64(2)}};
  const ParamMap both = {{"a", Value::int64(1)}, {"b", Value::int64(2)}};
  const std::vector<Call> calls = {
      {"RETURN 1 - $a", one},   {"RETURN 1 - $a", minus}, {"RETURN 1 - $a", one},
      {"RETURN 1 - $a", other}, {"RETURN 1 - $a", both},  {"RETURN 1 -$a", one},
      {"RETURN $a, $b", both},  {"RETURN $a, $b", one},   {"RETURN $A", one},
      {"RETURN x$a", one},      {"RETURN $a", one},       {"RETURN '$a', $b", both},
      {"RETURN $ a", one},      {"RETURN 1 - $a", minus},
  };
  PlaceholderMemo memo;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.text);
    // The text in a buffer of its own each time: the memo compares texts,
    // never where they are.
    const std::string text = call.text;
    auto whole = std::make_shared<const ParamMap>(call.params);
    auto fresh = placeholder_values(text, *whole, whole);
    auto remembered = memo.values(text, *whole, whole);
    ASSERT_EQ(remembered.has_value(), fresh.has_value());
    if (!fresh) continue;
    EXPECT_EQ(remembered->placeholders, fresh->placeholders);
    EXPECT_EQ(remembered->values.get() == whole.get(), fresh->values.get() == whole.get());
    EXPECT_EQ(*remembered->values, *fresh->values);
  }
}

}  // namespace interpolate_params_test
}  // namespace tolv::statement
