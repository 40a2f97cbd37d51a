/*
 * Checks the JSON form of Value in both directions: the text that the kinds write, the texts that
 * read back, and the messages for those refused. A value is an object with a single member named
 * after its kind, as in {"Int64":5}, except that null is the bare string "Null". The helpers
 * to_json and from_json are the two halves of a round trip, and refusal reduces a failed read to
 * its message so that it can be compared in a table. Later tests cover rows of values, nesting
 * depth and floats from random bits.
 */
#include "core/common/json/value_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace tolv {
namespace value_json_test {

std::string to_json(const Value& v) {
  std::string out;
  v.serialize(out);
  return out;
}

// deserialize reads one value and leaves the rest of the text alone; finish then refuses whatever
// follows. Without it {"Int64":5} x would pass as a plain 5.
JsonResult<Value> from_json(std::string_view text) {
  JsonReader r(text);
  auto v = Value::deserialize(r);
  if (!v) return v;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return v;
}

// An input accepted by mistake yields a text that holds the value, so the failed comparison shows
// what was read.
std::string refusal(std::string_view text) {
  auto v = from_json(text);
  return v ? "<accepted " + v->to_debug_string() + ">" : v.error().message;
}

// The members go in as b, a and are expected out as a, b, so the Json entry of every_kind checks
// the key order as well. The 1.0 has to keep its fraction, or it would read back as an integer.
JsonValue sample_document() {
  JsonObject o;
  o.emplace("b", JsonValue::uint(1));
  o.emplace("a", JsonValue::array({JsonValue::integer(-1), JsonValue::null(), JsonValue::float64(1.0)}));
  return JsonValue::object(std::move(o));
}

// One value of every kind, in tag order, with its expected JSON text.
std::vector<std::pair<Value, std::string>> every_kind() {
  return {
      {Value::null(), R"("Null")"},
      {Value::boolean(true), R"({"Bool":true})"},
      {Value::int64(std::numeric_limits<int64_t>::min()), R"({"Int64":-9223372036854775808})"},
      {Value::int32(-7), R"({"Int32":-7})"},
      {Value::int16(-300), R"({"Int16":-300})"},
      {Value::int8(-3), R"({"Int8":-3})"},
      {Value::uint64(18446744073709551615ULL), R"({"UInt64":18446744073709551615})"},
      {Value::uint32(4294967295U), R"({"UInt32":4294967295})"},
      {Value::uint16(65535), R"({"UInt16":65535})"},
      {Value::uint8(255), R"({"UInt8":255})"},
      {Value::int128(kInt128Min), R"({"Int128":-170141183460469231731687303715884105728})"},
      {Value::float64(1.5), R"({"Double":1.5})"},
      {Value::float32(0.1f), R"({"Float":0.1})"},
      {Value::string("a\"b\x01\xC3\xA9"), R"({"String":"a\"b\u0001)" "\xC3\xA9" R"("})"},
      {Value::blob({0, 255}), R"({"Blob":[0,255]})"},
      {Value::date(19723), R"({"Date":19723})"},
      {Value::timestamp(-5), R"({"Timestamp":-5})"},
      {Value::timestamp_tz(6), R"({"TimestampTz":6})"},
      {Value::timestamp_ns(7), R"({"TimestampNs":7})"},
      {Value::timestamp_ms(5), R"({"TimestampMs":5})"},
      {Value::timestamp_sec(9), R"({"TimestampSec":9})"},
      {Value::interval(1, 2, 3), R"({"Interval":{"months":1,"days":2,"micros":3}})"},
      {Value::internal_id(4, 17), R"({"InternalID":{"table_id":4,"offset":17}})"},
      {Value::uint128(kUInt128Max), R"({"UInt128":340282366920938463463374607431768211455})"},
      {Value::json(sample_document()), R"({"Json":{"a":[-1,null,1.0],"b":1}})"},
      {Value::dtime(-8), R"({"DTime":-8})"},
      {Value::union_value("num", Value::int64(1)), R"({"Union":["num",{"Int64":1}]})"},
      {Value::list({Value::int64(1), Value::null()}), R"({"List":[{"Int64":1},"Null"]})"},
      {Value::map({{Value::string("a"), Value::int64(1)}}), R"({"Map":[[{"String":"a"},{"Int64":1}]]})"},
      {Value::struct_value({{"a", Value::int64(1)}}), R"({"Struct":[["a",{"Int64":1}]]})"},
  };
}

TEST(ValueJson, EveryKindWritesItsFormAndReadsBackEqual) {
  auto cases = every_kind();
  // A new kind needs an entry in every_kind at the position of its tag: this line fails if the
  // entry is absent, and the tag comparison in the loop fails if it stands in the wrong place.
  ASSERT_EQ(cases.size(), kValueKindCount);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [value, text] = cases[i];
    EXPECT_EQ(value.tag(), i);
    EXPECT_EQ(to_json(value), text);
    auto back = from_json(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, value) << text;
  }
}

TEST(ValueJson, FloatForms) {
  // 0.1 + 0.2 needs 17 digits to come back as the same double. 16777217 is 2^24 + 1, which
  // binary32 cannot hold, so the constant is already 16777216 before it is written. JSON has no
  // numbers for NaN and the infinities, so they travel as strings.
  const std::pair<Value, const char*> cases[] = {
      {Value::float64(1.0), R"({"Double":1.0})"},
      {Value::float64(1e16), R"({"Double":1e16})"},
      {Value::float64(-0.0), R"({"Double":-0.0})"},
      {Value::float64(0.1 + 0.2), R"({"Double":0.30000000000000004})"},
      {Value::float32(1e-7f), R"({"Float":1e-7})"},
      {Value::float32(16777217.0f), R"({"Float":16777216.0})"},
      {Value::float64(std::numeric_limits<double>::quiet_NaN()), R"({"Double":"NaN"})"},
      {Value::float64(-std::numeric_limits<double>::infinity()), R"({"Double":"-inf"})"},
      {Value::float32(std::numeric_limits<float>::infinity()), R"({"Float":"inf"})"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(to_json(v), want);
    auto back = from_json(want);
    ASSERT_TRUE(back.has_value()) << want;
    // The NaN row passes only if Value equality treats NaN as equal to itself, unlike == on
    // doubles.
    EXPECT_EQ(*back, v) << want;
  }
  // A whole number is accepted where a float is wanted. The reverse does not hold: {"Int64":3.0}
  // is refused in the Refusals test.
  EXPECT_EQ(*from_json(R"({"Double":3})"), Value::float64(3.0));
  EXPECT_EQ(*from_json(R"({"Float":0.1})"), Value::float32(0.1f));
}

TEST(ValueJson, AcceptedAlternativeForms) {
  // An Interval may come as an object with its members in another order, where an unknown one such
  // as "note" is skipped, or as an array, where position decides: months, days, micros. These
  // forms are only read; the writer uses the ones listed in every_kind.
  const std::pair<const char*, Value> cases[] = {
      {R"({"Null":null})", Value::null()},
      {R"( { "Int64" : 5 } )", Value::int64(5)},
      {R"({"Interval":{"days":2,"micros":3,"months":1,"note":0}})", Value::interval(1, 2, 3)},
      {R"({"Interval":[1,2,3]})", Value::interval(1, 2, 3)},
      {R"({"InternalID":[4,17]})", Value::internal_id(4, 17)},
      {R"({"Int128":170141183460469231731687303715884105727})", Value::int128(kInt128Max)},
  };
  for (const auto& [text, want] : cases) {
    auto v = from_json(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, want) << text;
  }
  // A document read in any member order is written in key order.
  EXPECT_EQ(to_json(*from_json(R"({"Json":{"b":1,"a":2}})")), R"({"Json":{"a":2,"b":1}})");
}

TEST(ValueJson, Refusals) {
  std::string all_names;
  // Taking the names from value_kind_names keeps the two unknown-variant rows right when a kind is
  // added. The result has each name in backquotes, joined by a comma and a space, to match the
  // wording of the reader.
  for (auto n : value_kind_names()) all_names += std::string(all_names.empty() ? "" : ", ") + "`" + std::string(n) + "`";
  // For numbers, "invalid type" means the wrong sort of JSON and "invalid value" the right sort
  // out of range. So 3.0 for Int64 is a type error although it is whole, while 128 for Int8, one
  // above the maximum of 127, is a value error. The special float strings are case sensitive:
  // "nan" for Double is an invalid value, and "NaN" for Int64 is simply a string of the wrong
  // type.
  const std::pair<const char*, std::string> cases[] = {
      {R"("Int64")", "invalid type: unit variant, expected newtype variant"},
      {R"("Union")", "invalid type: unit variant, expected tuple variant"},
      {R"("Bogus")", "unknown variant `Bogus`, expected one of " + all_names},
      {R"({"int64":1})", "unknown variant `int64`, expected one of " + all_names},
      {R"({"Int64":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"Int64":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"Int32":1e3})", "invalid type: floating point `1000.0`, expected i32"},
      {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"Interval":5})", "invalid type: integer `5`, expected struct Interval"},
      {R"({"Int8":128})", "invalid value: integer `128`, expected i8"},
      {R"({"UInt64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"UInt64":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"UInt128":340282366920938463463374607431768211456})",
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
      {R"({"Date":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"Double":null})", "invalid type: null, expected f64"},
      {R"({"Double":"nan"})", "invalid value: string \"nan\", expected f64"},
      {R"({"Int64":"NaN"})", "invalid type: string \"NaN\", expected i64"},
      {R"({"Null":1})", "invalid type: integer `1`, expected unit"},
      {R"({"Blob":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"Interval":{"months":1,"days":2}})", "missing field `micros`"},
      {R"({"Interval":{"months":1,"months":2}})", "duplicate field `months`"},
      {R"({"Interval":[1,2]})", "invalid length 2, expected struct Interval with 3 elements"},
      {R"({"InternalID":[1]})", "invalid length 1, expected struct InternalID with 2 elements"},
      {R"({"Interval":[1,2,3,4]})", "trailing characters"},
      {R"({"Union":["num"]})", "invalid length 1, expected tuple variant Value::Union with 2 elements"},
      {R"({"Union":["num",{"Int64":1},2]})", "trailing characters"},
      {R"({"Map":[[{"Int64":1}]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"Struct":[[1,"Null"]]})", "invalid type: integer `1`, expected a string"},
      {R"({"Int64":1,"Int32":2})", "invalid value: map with more than one member, expected map with a single key"},
      {R"({})", "invalid value: empty map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected enum Value"},
      {R"([])", "invalid type: sequence, expected enum Value"},
      {R"({"List":{"a":1}})", "invalid type: map, expected a sequence"},
      {R"({"Int64":5} x)", "trailing characters"},
  };
  // Only the message is compared, because refusal drops the position; the check below covers the
  // position for one input.
  for (const auto& [text, want] : cases) EXPECT_EQ(refusal(text), want) << text;
  // Errors carry the position where reading stopped.
  EXPECT_EQ(from_json("{\"Int64\":\n 3.0}").error().to_string(),
            "invalid type: floating point `3.0`, expected i64 at line 2 column 2");
}

TEST(ValueJson, RowsAndSpillLines) {
  std::vector<Value> row = {Value::int64(5), Value::null(), Value::string("a")};
  std::string out;
  serialize_value_row(row, out);
  EXPECT_EQ(out, R"([{"Int64":5},"Null",{"String":"a"}])");
  // The row must survive its own text, with the null still in its place between the two other
  // values.
  EXPECT_EQ(*parse_value_row(out), row);
  // The writer puts no spaces between tokens, but the reader has to accept them.
  auto spaced = parse_value_row(R"( [ {"Int64" : 5} , "Null" ] )");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(*spaced, (std::vector<Value>{Value::int64(5), Value::null()}));
  // Emptied so that the next check sees the text of the empty row alone.
  out.clear();
  serialize_value_row({}, out);
  EXPECT_EQ(out, "[]");
  // A row text holds exactly one array; a second one after it is refused, not ignored.
  EXPECT_EQ(parse_value_row("[] []").error().message, "trailing characters");
  EXPECT_EQ(parse_value_row(R"({"Int64":5})").error().message, "invalid type: map, expected a sequence");
}

TEST(ValueJson, ByteReaderRefusesInvalidUtf8Strings) {
  const std::string good = R"({"String":"é"})";
  auto ok = parse_value_bytes({reinterpret_cast<const uint8_t*>(good.data()), good.size()});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->as_string(), "é");
  // The byte 0xFF occurs in no valid UTF-8 sequence, so the string is refused whatever stands next
  // to it.
  const std::string bad = "{\"String\":\"\xFF\"}";
  auto r = parse_value_bytes({reinterpret_cast<const uint8_t*>(bad.data()), bad.size()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid UTF-8 in string");
}

TEST(ValueJson, NestingStopsAt128Levels) {
  // A row holds two levels; each List adds two (its object and its array).
  auto nested_row = [](int lists) {
    // One list gives [{"List":["Null"]}], which opens 3 levels: the row, the object and the array.
    // In general it is 1 + 2 * lists, since the innermost "Null" is a string and opens none.
    std::string s = "[";
    for (int i = 0; i < lists; ++i) s += R"({"List":[)";
    s += "\"Null\"";
    for (int i = 0; i < lists; ++i) s += "]}";
    return s + "]";
  };
  // 63 lists open 1 + 126 = 127 levels; a 64th would reach 128.
  auto ok = parse_value_row(nested_row(63));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  std::string written;
  serialize_value_row(*ok, written);
  // nested_row has no spaces and uses the written form of each value, so the writer must reproduce
  // it character for character.
  EXPECT_EQ(written, nested_row(63));
  auto deep = parse_value_row(nested_row(64));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // The object around "Json" is one level and the 127 arrays bring the depth to 128, so the
  // document inside counts together with the value that holds it. The same 127 arrays on their own
  // are within the limit.
  auto json_deep = from_json(R"({"Json":)" + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(json_deep.has_value());
  EXPECT_EQ(json_deep.error().message, "recursion limit exceeded");
}

}  // namespace value_json_test
}  // namespace tolv

namespace tolv {
namespace value_json_test {

// Every finite binary64/binary32 must survive the JSON form bit for bit; a
// fixed seed keeps failures reproducible.
TEST(ValueJson, RandomFloatBitPatternsRoundTrip) {
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 20000; ++i) {
    // Random bits spread over the whole range of exponents, very small and very large ones alike,
    // while random numbers from an interval would bunch near its upper end.
    uint64_t bits = rng();
    Value d = Value::float64(std::bit_cast<double>(bits));
    // The shift by 11 takes bits 11 to 42 of the same draw, and the cast drops those above.
    Value f = Value::float32(std::bit_cast<float>(static_cast<uint32_t>(bits >> 11)));
    for (const Value& v : {d, f}) {
      // All NaNs are written as the string "NaN", which has no room for their payload bits, so a
      // bit-for-bit return cannot be asked of them. Infinities are not skipped. The kind is tested
      // first to pick the accessor that fits the value.
      if (v.kind() == ValueKind::Double ? std::isnan(v.as_double()) : std::isnan(v.as_float())) continue;
      std::string text;
      v.serialize(text);
      auto back = from_json(text);
      // ASSERT ends the test at the first failure, so a broken form gives one message and not up
      // to 40,000.
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(*back, v) << text;
    }
  }
  // Subnormals and extremes.
  for (const Value& v : {Value::float32(std::numeric_limits<float>::denorm_min()),
                         Value::float64(std::numeric_limits<double>::denorm_min()),
                         Value::float32(std::numeric_limits<float>::max()),
                         Value::float64(std::numeric_limits<double>::lowest())}) {
    // The smallest subnormals have a single bit set, so an inexact text would read back as zero or
    // as a neighbour. At the largest magnitudes, rounding away from zero would give infinity.
    std::string text;
    v.serialize(text);
    EXPECT_EQ(*from_json(text), v) << text;
  }
  // Magnitudes beyond binary32 saturate; below it they become zero.
  EXPECT_EQ(*from_json(R"({"Float":1e39})"), Value::float32(std::numeric_limits<float>::infinity()));
  // The value vanishes but its sign is kept, so the expected result is written as -0.0.
  EXPECT_EQ(*from_json(R"({"Double":-1e-400})"), Value::float64(-0.0));
  // Unlike the 1e39 above, which is a finite double and saturates only when narrowed to Float,
  // 1e400 exceeds binary64 itself and is refused as a number.
  EXPECT_EQ(refusal(R"({"Double":1e400})"), "number out of range");
}

}  // namespace value_json_test
}  // namespace tolv
