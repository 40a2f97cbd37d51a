/*
 * Checks the JSON reader and writer against exact texts. The reader is used in two ways:
 * parse_json builds a whole tree of values, while JsonReader pulls single values and records
 * straight from the text. The writer likewise serves both a finished tree, through to_json_string,
 * and a series of begin, key, value and end calls that must nest properly. Error texts are part of
 * what is checked, including the line and column, which count from 1.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/common/json/json_reader.h"
#include "core/common/json/json_writer.h"

namespace tolv {

namespace json_reader_writer_test {

// A text that parses by mistake gives "<ok>", which no expected message equals, so the case fails
// with a readable difference.
std::string parse_error(std::string_view text) {
  auto r = parse_json(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(JsonReader, TreeKeepsKeyOrderAndNumberKinds) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it becomes a
  // float, and 1e-400 is too small for a double and becomes 0.0. The key "a" appears twice and the
  // later null wins; the output lists "a" before "b" although "b" was read first.
  auto doc = parse_json(R"( {"b": [1, -2, 2.5, 18446744073709551616, 1e-400], "a": "x\u00e9\ud83d\ude00", "a": null} )");
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_EQ(to_json_string(*doc), R"({"a":null,"b":[1,-2,2.5,1.8446744073709552e19,0.0]})");
  const auto& b = doc->find("b")->as_array();
  EXPECT_TRUE(b[0].as_number().is_uint());
  EXPECT_TRUE(b[1].as_number().is_int());
  EXPECT_TRUE(b[2].as_number().is_float());
  auto s = parse_json(R"("x\u00e9\ud83d\ude00\/\b")");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->as_string(), "x\xC3\xA9\xF0\x9F\x98\x80/\b");
}

TEST(JsonReader, SyntaxErrorsArePositioned) {
  // Most columns point at the offending character, as column 4 does for the bracket in "[1,]".
  // Input that ends too early is reported one past its last character, so "nul" gives column 4,
  // but a number out of range is reported where it starts, so "1e999" gives column 1.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of input at line 1 column 1"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1]\n  x", "trailing characters at line 2 column 3"},
      {"\"a\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800x\"", "lone surrogate in \\u escape at line 1 column 2"},
      {"\"a\nb\"", "control character in string at line 1 column 3"},
      {"-", "unexpected end of input at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 1"},
      {"nul", "unexpected end of input at line 1 column 4"},
      {"[\"abc", "unexpected end of input at line 1 column 6"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(parse_error(in), want) << in;
}

TEST(JsonReader, ByteReaderRefusesInvalidUtf8) {
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The error points at the
  // 0xC3, the third byte.
  const uint8_t bytes[] = {'"', 'a', 0xC3, 0x28, '"'};
  auto r = parse_json_bytes(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid UTF-8 in string at line 1 column 3");
}

TEST(JsonReader, RecursionLimitAt128Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_EQ(parse_json(std::string(100000, '[')).error().message, "recursion limit exceeded");
}

TEST(JsonReader, RecordsFromObjectsOrArrays) {
  static constexpr std::string_view kFields[] = {"x", "y"};
  auto read = [](std::string_view text) -> std::string {
    JsonReader r(text);
    int64_t x = 0, y = 0;
    // The callback gets the index of the field in kFields and must consume exactly one value from
    // the same reader. An object may give its fields in another order, with unknown ones such as
    // "z" skipped; an array gives them by position.
    auto res = r.read_record("Point", kFields, [&](size_t i) -> JsonResult<void> {
      auto v = r.read_i64();
      if (!v) return std::unexpected(v.error());
      (i == 0 ? x : y) = *v;
      return {};
    });
    if (!res) return res.error().message;
    return std::to_string(x) + "," + std::to_string(y);
  };
  EXPECT_EQ(read(R"({"y":2,"z":{"deep":[1]},"x":1})"), "1,2");
  EXPECT_EQ(read("[1,2]"), "1,2");
  EXPECT_EQ(read(R"({"x":1})"), "missing field `y`");
  EXPECT_EQ(read(R"({"x":1,"x":2})"), "duplicate field `x`");
  EXPECT_EQ(read("[1]"), "invalid length 1, expected struct Point with 2 elements");
  EXPECT_EQ(read("[1,2,3]"), "trailing characters");
  EXPECT_EQ(read("true"), "invalid type: boolean `true`, expected struct Point");
  EXPECT_EQ(read(R"({"x":1.5,"y":1})"), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read(R"({"x":"s","y":1})"), "invalid type: string \"s\", expected i64");
  EXPECT_EQ(read(R"({"x":99999999999999999999,"y":1})"),
            "invalid value: integer `99999999999999999999`, expected i64");
}

TEST(JsonWriter, PrettyLayoutWithGivenMemberOrder) {
  std::string out;
  JsonWriter w(out, JsonStyle::Pretty);
  w.begin_object();
  w.key("config");
  w.begin_object();
  w.key("size");
  w.uint_value(1);
  w.end_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("rows");
  w.begin_array();
  w.begin_array();
  // Numbers written as doubles keep a fraction, so -1.0 does not turn into the integer -1.
  w.double_value(0.5);
  w.double_value(-1.0);
  w.end_array();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("a\"b");
  // Of these characters only the control character 0x01 is escaped; 0x7f and the UTF-8 bytes pass
  // through as they are.
  w.string_value("\x01\x7f\xC3\xA9");
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"config\": {\n"
            "    \"size\": 1\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"rows\": [\n"
            "    [\n"
            "      0.5,\n"
            "      -1.0\n"
            "    ],\n"
            "    []\n"
            "  ],\n"
            "  \"a\\\"b\": \"\\u0001\x7f\xC3\xA9\"\n"
            "}");
}

TEST(JsonWriter, CompactTreeAndNonFiniteAsNull) {
  JsonObject o;
  o.emplace("z", JsonValue::float64(1e16));
  o.emplace("a", JsonValue::array({JsonValue::integer(-3), JsonValue::boolean(false), JsonValue::null()}));
  EXPECT_EQ(to_json_string(JsonValue::object(o)), R"({"a":[-3,false,null],"z":1e16})");
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.double_value(std::numeric_limits<double>::quiet_NaN());
  // Written with the shortest digits that identify the binary32 value. Widened to double first, it
  // would print as 0.10000000149011612.
  w.float_value(0.1f);
  w.string_value("\b\f\n\r\t\\");
  w.end_array();
  EXPECT_EQ(out, R"([null,0.1,"\b\f\n\r\t\\"])");
}

}  // namespace json_reader_writer_test
}  // namespace tolv
