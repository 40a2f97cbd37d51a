/*
 * Checks how the text of a CSV field becomes a blob, list, map or struct value. The tests call the
 * parsers directly with tables of texts and expected values, then reach three of them through
 * coerce_csv_field, where trimming and the null rule come first. Malformed text is not refused in
 * these cases: it is kept as it stands or split as far as possible. Members of lists, maps and
 * structs come out as strings or nulls, with no further nesting.
 */
#include "core/formats/csv/csv_literals.h"

#include <gtest/gtest.h>

#include "core/formats/csv/csv_coercion.h"

namespace tolv {
namespace csv_literals_test {

Value s(std::string text) { return Value::string(std::move(text)); }

// A plain literal passed here ends at its first zero byte, so the case that contains 0x00 builds
// its blob from a byte list instead.
Value bytes(std::string_view text) { return Value::blob(Blob(text.begin(), text.end())); }

TEST(CsvLiterals, ByteStringsDecodeOnlyCompleteLowerCaseHexEscapes) {
  // Raw literals let the backslashes reach the parser unchanged. A sign is accepted as the first
  // of the two characters, so \x+f becomes the byte 0x0F.
  const std::vector<std::pair<std::string_view, Value>> cases = {
      {R"(\x41\x42)", bytes("AB")},
      {"abc", bytes("abc")},
      {R"(\x4)", bytes(R"(\x4)")},
      {R"(\xZZ)", bytes(R"(\xZZ)")},
      {R"(\X41)", bytes(R"(\X41)")},
      {R"(\x+f)", bytes("\x0f")},
      {R"(\xff\x00)", Value::blob({0xFF, 0x00})},
      {R"(a\)", bytes(R"(a\)")},
      {R"(\\x41)", bytes(R"(\A)")},           // the second backslash starts the escape
      {R"(\x\x41)", bytes(R"(\x\x41)")},       // the two characters taken are not looked at again
      {"\\x\xC3\xA9", bytes("\\x\xC3\xA9")},  // a two-byte character is not two hex digits
      {"\xC3\xA9", bytes("\xC3\xA9")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_csv_blob(text), expected) << text;
  }
}

TEST(CsvLiterals, ListsSplitAtUnquotedCommasAndNeverNest) {
  // One outer pair of brackets is removed if present, then commas split without regard to inner
  // brackets: "[[1,2],[3]]" leaves "[1,2],[3]" and gives three strings. Blank content is an empty
  // list, but a blank item beside a comma is null.
  const std::vector<std::pair<std::string_view, ValueList>> cases = {
      {R"([a,"b,c", ,null])", {s("a"), s("b,c"), Value::null(), Value::null()}},
      {"a,b", {s("a"), s("b")}},
      {"[]", {}},
      {"[  ]", {}},
      {"[a,]", {s("a"), Value::null()}},
      {"[1, 2]", {s("1"), s("2")}},
      {"[[1,2],[3]]", {s("[1"), s("2]"), s("[3]")}},
      {R"(["unclosed, still one])", {s("unclosed, still one")}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_csv_list(text), Value::list(expected)) << text;
  }
}

TEST(CsvLiterals, NestedItemsSplitOnlyAtTopLevelCommas) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_nested_items("x=(1,2), y=[3,4], z={a,b}"), (Pieces{"x=(1,2)", "y=[3,4]", "z={a,b}"}));
  EXPECT_EQ(split_nested_items(R"(a="1,2" , b)"), (Pieces{R"(a="1,2")", "b"}));
  EXPECT_EQ(split_nested_items("a,"), (Pieces{"a", ""}));
  // A stray closing bracket drives its counter below zero and keeps commas joined.
  EXPECT_EQ(split_nested_items("a),b,c"), (Pieces{"a),b,c"}));
}

TEST(CsvLiterals, MapsKeepPairsInTextOrderWithDuplicates) {
  // The first '=' divides an item, so "k"=v=w has the value v=w, and quotes stay in the key. A
  // blank item is skipped, while a blank key becomes null.
  const std::vector<std::pair<std::string_view, ValueMap>> cases = {
      {"{a=1, b=null, c}", {{s("a"), s("1")}, {s("b"), Value::null()}, {s("c"), Value::null()}}},
      {"{x=(1,2), y=[3,4]}", {{s("x"), s("(1,2)")}, {s("y"), s("[3,4]")}}},
      {"{}", {}},
      {"{ }", {}},
      {"{a=1,,b=2}", {{s("a"), s("1")}, {s("b"), s("2")}}},
      {"{a=1, a=2}", {{s("a"), s("1")}, {s("a"), s("2")}}},
      {R"({"k"=v=w})", {{s(R"("k")"), s("v=w")}}},
      {"{=x}", {{Value::null(), s("x")}}},
      {"k=v", {{s("k"), s("v")}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_csv_map(text), Value::map(expected)) << text;
  }
}

TEST(CsvLiterals, StructsDivideAtTheFirstColon) {
  // Names and values follow different null rules: a name "null" or an empty name stays text, while
  // the value NULL becomes null.
  const std::vector<std::pair<std::string_view, ValueStruct>> cases = {
      {"{name: Alice, age: 30}", {{"name", s("Alice")}, {"age", s("30")}}},
      {"{: 5}", {{"", s("5")}}},
      {"{a}", {{"a", Value::null()}}},
      {"{t: 10:30}", {{"t", s("10:30")}}},
      {"{null: NULL}", {{"null", Value::null()}}},
      {"{}", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_csv_struct(text), Value::struct_value(expected)) << text;
  }
}

TEST(CsvLiterals, ColumnTypesReachTheirLiteralForms) {
  // The blanks around the escape are removed before decoding; otherwise they would be bytes of the
  // blob.
  EXPECT_EQ(*coerce_csv_field(R"( \x41 )", LogicalType::Blob), bytes("A"));
  EXPECT_EQ(*coerce_csv_field("{a=1}", LogicalType::Map), Value::map({{s("a"), s("1")}}));
  EXPECT_EQ(*coerce_csv_field("{a:1}", LogicalType::Struct), Value::struct_value({{"a", s("1")}}));
  EXPECT_TRUE(coerce_csv_field(" NULL ", LogicalType::Map)->is_null());
}

}  // namespace csv_literals_test
}  // namespace tolv
