// What COPY TO and EXPORT write for a value reads back, through the CSV
// reader's rules for the column's declared type, as the same value; nested
// types read their elements by their declared types.
#include "core/formats/csv/csv_value_text.h"

#include <gtest/gtest.h>

#include "core/common/column_type.h"
#include "core/common/json/json_reader.h"
#include "core/formats/csv/csv_coercion.h"

namespace tolv {
namespace csv_value_text_test {

// EXPECT_TRUE records an unparsable type but lets the test go on, so value_or supplies a default
// type instead of reading an empty result.
ColumnType type_of(std::string_view text) {
  auto parsed = parse_column_type(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(ColumnType{});
}

Value s(std::string text) { return Value::string(std::move(text)); }
Value list(ValueList items) { return Value::list(std::move(items)); }

TEST(ColumnType, ParsesAndWritesDeclaredTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"int64", "INT64"},
      {"STRING[]", "STRING[]"},
      {"int64 [] []", "INT64[][]"},
      {"MAP(STRING,INT64)", "MAP(STRING, INT64)"},
      {"STRUCT(a INT64, Bee string[])", "STRUCT(a INT64, Bee STRING[])"},
      {"UNION(x INT64, y STRING)", "UNION(x INT64, y STRING)"},
      {"MAP(STRING, STRUCT(a DATE))[]", "MAP(STRING, STRUCT(a DATE))[]"},
      {"DTIME", "TIME"},
      {"TIMESTAMP_NS", "TIMESTAMP_NS"},
  };
  for (const auto& [text, canonical] : cases) {
    auto parsed = parse_column_type(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(column_type_text(*parsed), canonical);
    // The canonical text has to parse to an equal type, so a written type can be read again:
    // "int64 [] []" is written as INT64[][], and both texts give the same ColumnType.
    EXPECT_EQ(parse_column_type(canonical), parsed) << canonical;
  }
  // Each text breaks the grammar in its own way: a map without a value type, a struct field
  // without a type, an unknown element name, unclosed brackets, a union without members.
  for (const std::string& text : std::vector<std::string>{"", "MAP(STRING)", "STRUCT(a)", "FOO[]", "INT64[",
                                                         "MAP(STRING, INT64", "UNION()", std::string(100, '[')}) {
    EXPECT_FALSE(parse_column_type(text).has_value()) << text;
  }
  // This type is well formed, but its 100 list levels are more than the parser accepts. Nesting
  // depth is therefore a limit of its own, apart from the grammar.
  std::string deep = "INT64";
  for (int i = 0; i < 100; ++i) deep += "[]";
  EXPECT_FALSE(parse_column_type(deep).has_value());
  // The canonical text comes back just for a nested kind whose text parses. A scalar kind gives
  // nullopt even with a valid text, and so does a map text that is cut off.
  EXPECT_EQ(nested_type_text(LogicalType::List, "string[]"), "STRING[]");
  EXPECT_EQ(nested_type_text(LogicalType::Int64, "INT64"), std::nullopt);
  EXPECT_EQ(nested_type_text(LogicalType::Map, "MAP(STRING, garbage"), std::nullopt);
}

TEST(CsvValueText, EveryTypeReadsBackAsTheSameValue) {
  struct Case {
    std::string type;
    Value value;
    std::string text;
  };
  auto json = parse_json(R"({"a":[1,"x"]})");
  ASSERT_TRUE(json.has_value());
  // Dates count days from 1970-01-01, so -1 is 1969-12-31. TIMESTAMP counts microseconds, so -1 is
  // the last microsecond of that day, while TIMESTAMP_SEC and TIMESTAMP_NS take the same moment in
  // seconds and nanoseconds. Inside nested values an empty string and the string "null" are
  // quoted, which keeps them apart from a real null, written as the bare word. The smallest INT64
  // is spelled as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  const std::vector<Case> cases = {
      {"BOOL", Value::boolean(true), "true"},
      {"INT64", Value::int64(-9223372036854775807 - 1), "-9223372036854775808"},
      {"UINT64", Value::uint64(18446744073709551615u), "18446744073709551615"},
      {"INT8", Value::int8(-5), "-5"},
      {"UINT128", Value::uint128(static_cast<UInt128>(1) << 100), "1267650600228229401496703205376"},
      {"DOUBLE", Value::float64(0.1), "0.1"},
      {"FLOAT", Value::float32(1.5f), "1.5"},
      {"STRING", s("a, \"b\""), "a, \"b\""},
      {"BLOB", Value::blob({'a', 0, 0xFF, '\\'}), "a\\x00\\xFF\\x5C"},
      // The reader trims and takes the null word as Null: escaped here.
      {"BLOB", Value::blob({' ', 'a', ' ', 'b', ' '}), "\\x20a b\\x20"},
      {"BLOB", Value::blob({' '}), "\\x20"},
      {"BLOB", Value::blob({'n', 'U', 'l', 'L'}), "\\x6EUlL"},
      {"BLOB", Value::blob({'n', 'u', 'l', 'l', 's'}), "nulls"},
      {"BLOB[]", list({Value::blob({' ', 'n'}), Value::blob({'N', 'U', 'L', 'L'})}), "[\\x20n,\\x4EULL]"},
      {"BLOB[]", list({Value::blob({}), Value::blob({'a', ','}), Value::null()}), R"(["","a,",null])"},
      {"STRUCT(b BLOB)", Value::struct_value({{"b", Value::blob({})}}), R"({b: ""})"},
      {"DATE", Value::date(18263), "2020-01-02"},
      {"DATE", Value::date(-1), "1969-12-31"},
      {"TIMESTAMP", Value::timestamp(1577934245000001), "2020-01-02 03:04:05.000001"},
      {"TIMESTAMP", Value::timestamp(-1), "1969-12-31 23:59:59.999999"},
      {"TIMESTAMP_SEC", Value::timestamp_sec(1577934245), "2020-01-02 03:04:05"},
      {"TIMESTAMP_NS", Value::timestamp_ns(1577934245000001000), "2020-01-02 03:04:05.000001"},
      {"TIMESTAMP_TZ", Value::timestamp_tz(0), "1970-01-01 00:00:00"},
      {"INTERVAL", Value::interval(14, -3, 5000001), "14 months -3 days 5000001 us"},
      {"TIME", Value::dtime(3723000001), "01:02:03.000001"},
      {"JSON", Value::json(*json), R"({"a":[1,"x"]})"},
      {"STRING[]", list({s("a"), s(""), Value::null(), s("null"), s("x,y"), s(" q\"")}),
       R"([a,"",null,"null","x,y"," q"""])"},
      {"DOUBLE[]", list({Value::float64(1.0), Value::float64(-0.5)}), "[1,-0.5]"},
      {"INT64[][]", list({list({Value::int64(1), Value::int64(2)}), list({}), Value::null()}), "[[1,2],[],null]"},
      {"DATE[]", list({Value::date(0)}), "[1970-01-01]"},
      {"TIMESTAMP[]", list({Value::timestamp(0)}), R"(["1970-01-01 00:00:00"])"},
      {"MAP(STRING, INT64)", Value::map({{s("k=1"), Value::int64(1)}, {s("b"), Value::null()}}), R"({"k=1"=1,b=null})"},
      {"STRUCT(a INT64, b STRING[], c TIMESTAMP)",
       Value::struct_value({{"a", Value::int64(1)}, {"b", list({s("x")})}, {"c", Value::timestamp(0)}}),
       R"({a: 1,b: [x],c: "1970-01-01 00:00:00"})"},
      {"UNION(n INT64, s STRING)", Value::union_value("s", s("x")), "x"},
      {"UNION(n INT64, s STRING)", Value::union_value("n", Value::int64(3)), "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + ": " + c.value.to_debug_string());
    // This is the text of the value itself, before any quoting of the CSV field: a, "b" keeps its
    // inner quotes single and gets none around it.
    const std::string text = csv_value_text(c.value);
    EXPECT_EQ(text, c.text);
    // The text names no type, so the declared one has to guide the reading. A union's text does
    // not name its member either: "x" is no INT64 and lands on s, while "3" lands on n.
    auto read = coerce_csv_field(text, type_of(c.type));
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    EXPECT_EQ(*read, c.value) << read->to_debug_string();
  }
  // A top-level null is written as empty text, unlike a null inside a list, map or struct, which
  // is written as the word null.
  EXPECT_EQ(csv_value_text(Value::null()), "");
}

TEST(CsvValueText, NestedFieldsRefuseWhatTheirTypeDoesNotRead) {
  struct Case {
    std::string type;
    std::string text;
    std::string field_text;
    std::string type_name;
  };
  // For lists and maps the error names the innermost text that failed and its own type: "[1.0, x]"
  // blames "x" as DOUBLE, not the whole list. A struct with an unknown field name, or a union none
  // of whose members reads the text, is blamed as a whole.
  const std::vector<Case> cases = {
      {"DOUBLE[]", "[1.0, x]", "x", "DOUBLE"},
      {"INT64[][]", "[[1],[y]]", "y", "INT64"},
      {"MAP(STRING, DATE)", "{a=2020-99-01}", "2020-99-01", "DATE"},
      {"STRUCT(a INT64)", "{b: 1}", "{b: 1}", "STRUCT(a INT64)"},
      {"UNION(n INT64)", "z", "z", "UNION(n INT64)"},
  };
  for (const Case& c : cases) {
    auto read = coerce_csv_field(c.text, type_of(c.type));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().field_text, c.field_text);
    EXPECT_EQ(read.error().type_name, c.type_name);
  }
}

}  // namespace csv_value_text_test
}  // namespace tolv
