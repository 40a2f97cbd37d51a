/*
 * Pins the byte format of encoded values and how the decoder reacts to input that breaks it.
 * Values pass through two small helpers that encode or decode a single value, while rows go
 * straight to encode_row and decode_row. The two decoding paths report trouble differently:
 * decoding one value yields an error whose text is compared exactly, whereas decode_row returns no
 * error and fills what it could not read with nulls. The later tests feed damaged, oversized,
 * deeply nested and random bytes through the same paths.
 */
#include "core/storage/column/value_encoding.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/common/json/json_reader.h"

namespace tolv {
namespace value_encoding_test {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Value& v) {
  Bytes out;
  encode_value(out, v);
  return out;
}

// Checks on success that the cursor stopped exactly at the end of the input, so each test that
// decodes through here also proves that no bytes were left over. After a failure the position is
// not checked.
std::expected<Value, DecodeError> decode(const Bytes& b) {
  size_t pos = 0;
  auto v = decode_value(b, pos);
  if (v) {
    EXPECT_EQ(pos, b.size());
  }
  return v;
}

// Returns a marker text when decoding unexpectedly succeeds, so the comparison fails and shows the
// decoded value instead of reading an error that isn't there.
std::string decode_error(const Bytes& b) {
  auto v = decode(b);
  return v ? "<decoded " + v->to_debug_string() + ">" : v.error().message;
}

TEST(ValueEncoding, RowOfInt64StringNullHasExactBytes) {
  std::vector<Value> row{Value::int64(5), Value::string("abc"), Value()};
  // Values stand back to back with no count or separator: tag 0x02 and eight little-endian bytes,
  // tag 0x0D with a four-byte length of 3 and the text, then a lone 0x00 for null, 18 bytes in
  // all. A reader must therefore be told how many values to expect.
  EXPECT_EQ(encode_row(row), (Bytes{0x02, 5, 0, 0, 0, 0, 0, 0, 0, 0x0D, 3, 0, 0, 0, 'a', 'b', 'c', 0x00}));
}

TEST(ValueEncoding, FixedFormsAndRenumberedTags) {
  struct Case {
    Value value;
    Bytes bytes;
  };
  // Each entry must hold in both directions. Empty strings and containers still carry their
  // four-byte zero count, and negative integers are two's complement, low byte first: int128 -2 is
  // 0xFE followed by fifteen 0xFF.
  std::vector<Case> cases = {
      {Value::boolean(true), {0x01, 0x01}},
      {Value::interval(1, 2, 3), {0x15, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {Value::list({}), {0x17, 0, 0, 0, 0}},
      {Value::map({}), {0x18, 0, 0, 0, 0}},
      {Value::struct_value({}), {0x19, 0, 0, 0, 0}},
      {Value::uint128(1), {0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {Value::json(JsonValue::array()), {0x1B, 2, 0, 0, 0, '[', ']'}},
      {Value::dtime(-1), {0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Value::union_value("a", Value()), {0x1D, 1, 0, 0, 0, 'a', 0x00}},
      {Value::int128(-2), {0x0A, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF}},
      {Value::internal_id(1, 2), {0x16, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      {Value::string(""), {0x0D, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.to_debug_string());
    EXPECT_EQ(encode(c.value), c.bytes);
    auto back = decode(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.value);
  }
  // Kept out of the table because it works one way only: a non-zero byte such as 0x07 reads as
  // true, but true is written as 0x01.
  auto nonzero_bool = decode(Bytes{0x01, 0x07});
  ASSERT_TRUE(nonzero_bool.has_value());
  EXPECT_EQ(*nonzero_bool, Value::boolean(true));
}

TEST(ValueEncoding, EveryKindRoundTripsNestedContainersIncluded) {
  JsonObject obj;
  obj["b"] = JsonValue::integer(-3);
  obj["a"] = JsonValue::array({JsonValue::string("x"), JsonValue::float64(1.5), JsonValue::null()});
  // Nests a union inside a map inside a list inside a struct, with map keys of two different
  // kinds.
  Value nested = Value::struct_value(
      {{"items", Value::list({Value::map({{Value::string("k"), Value::union_value("m", Value::int32(4))},
                                          {Value::int8(-1), Value::union_value("n", Value::list({}))}})})},
       {"tail", Value::blob({0, 1, 255})}});
  std::vector<Value> values = {Value(),
                               Value::int64(INT64_MIN),
                               Value::int16(-7),
                               Value::uint64(UINT64_MAX),
                               Value::uint32(9),
                               Value::uint16(65535),
                               Value::uint8(200),
                               Value::int8(-128),
                               Value::float64(-0.0),
                               Value::float64(std::numeric_limits<double>::quiet_NaN()),
                               Value::float32(1.25f),
                               Value::date(-5),
                               Value::timestamp(1),
                               Value::timestamp_tz(2),
                               Value::timestamp_ns(3),
                               Value::timestamp_ms(4),
                               Value::timestamp_sec(5),
                               Value::int128(kInt128Min),
                               Value::uint128(kUInt128Max),
                               Value::json(JsonValue::object(obj)),
                               nested};
  Bytes row = encode_row(values);
  // The list contains a NaN, so this comparison relies on Value equality treating NaN as equal to
  // itself, unlike plain doubles.
  EXPECT_EQ(decode_row(row, values.size()), values);
}

TEST(ValueEncoding, InvalidUtf8StringDecodesWithReplacement) {
  auto v = decode(Bytes{0x0D, 3, 0, 0, 0, 'a', 0xFF, 'b'});
  ASSERT_TRUE(v.has_value());
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, three bytes long, so three stored
  // bytes decode to five. The literal is split because a directly following b would be read as
  // another hex digit of the escape.
  EXPECT_EQ(v->as_string(), "a\xEF\xBF\xBD" "b");
}

TEST(ValueEncoding, DecodeErrorsNameWhatWasCutShort) {
  struct Case {
    Bytes bytes;
    std::string message;
    DecodeError::Kind kind;
  };
  using K = DecodeError::Kind;
  // Text, blob and name payloads have their own wording, while a cut fixed-width number or count
  // gives the general one: {0x17, 1, 0} ends after two of the four count bytes.
  std::vector<Case> cases = {
      {{}, "unexpected EOF reading value tag", K::UnexpectedEof},
      {{0x02}, "unexpected EOF reading value", K::UnexpectedEof},
      {{0x01}, "eof reading bool", K::UnexpectedEof},
      {{0x05}, "eof reading i8", K::UnexpectedEof},
      {{0x09}, "eof reading u8", K::UnexpectedEof},
      {{0x0D, 5, 0, 0, 0, 'a', 'b', 'c'}, "eof reading string data", K::UnexpectedEof},
      {{0x0E, 2, 0, 0, 0, 1}, "eof reading blob data", K::UnexpectedEof},
      {{0x1B, 9, 0, 0, 0}, "eof reading json data", K::UnexpectedEof},
      {{0x1D, 4, 0, 0, 0, 'a'}, "eof reading union tag", K::UnexpectedEof},
      {{0x19, 1, 0, 0, 0, 3, 0, 0, 0, 'a'}, "eof reading struct field name", K::UnexpectedEof},
      {{0x15, 1, 0, 0, 0, 2, 0}, "unexpected EOF reading value", K::UnexpectedEof},
      {{0x17, 1, 0}, "unexpected EOF reading value", K::UnexpectedEof},
      {{0x1E}, "unknown value tag: 0x1e", K::InvalidData},
      {{0xFF}, "unknown value tag: 0xff", K::InvalidData},
  };
  for (const Case& c : cases) {
    auto v = decode(c.bytes);
    ASSERT_FALSE(v.has_value()) << c.message;
    EXPECT_EQ(v.error().message, c.message);
    EXPECT_EQ(v.error().kind, c.kind) << c.message;
  }
}

TEST(ValueEncoding, StoredJsonMustBeOneCompleteDocument) {
  // Takes the expected wording from the parser itself, so it may only be called with text that
  // fails to parse; otherwise there is no error to read.
  auto expected_text = [](std::string_view text) {
    auto parsed = parse_json(text);
    return "invalid json: " + parsed.error().to_string();
  };
  for (std::string text : {"[1,", "{} x", "nul"}) {
    // Only the lowest length byte is filled in, so the texts must stay shorter than 256 bytes.
    Bytes b{0x1B, static_cast<uint8_t>(text.size()), 0, 0, 0};
    b.insert(b.end(), text.begin(), text.end());
    auto v = decode(b);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().message, expected_text(text));
    EXPECT_EQ(v.error().kind, DecodeError::Kind::InvalidData);
  }
  Bytes trailing_space{0x1B, 4, 0, 0, 0, '{', '}', ' ', '\n'};
  EXPECT_EQ(decode(trailing_space), Value::json(JsonValue::object()));
}

TEST(ValueEncoding, DecodeRowCompletesWithNulls) {
  EXPECT_TRUE(decode_row({}, 3).empty());
  EXPECT_TRUE(decode_row(encode(Value::int64(1)), 0).empty());
  EXPECT_EQ(decode_row(encode(Value::int64(1)), 3), (std::vector<Value>{Value::int64(1), Value(), Value()}));
  // A good value, an unknown tag, then another good value: decoding stops at the bad tag and does
  // not search for the next value, so the 2 is lost and nulls fill the row.
  Bytes damaged = encode(Value::int64(1));
  damaged.push_back(0xFF);
  Bytes tail = encode(Value::int64(2));
  damaged.insert(damaged.end(), tail.begin(), tail.end());
  EXPECT_EQ(decode_row(damaged, 3), (std::vector<Value>{Value::int64(1), Value(), Value()}));
  // Bytes after the n-th value are ignored.
  EXPECT_EQ(decode_row(encode_row(std::vector<Value>{Value::int8(1), Value::int8(2)}), 1),
            std::vector<Value>{Value::int8(1)});
}

TEST(ValueEncoding, HugeCountsFailWithoutReservingTheirRoom) {
  // A list claiming 4 billion elements backed by two bytes: an end-of-data
  // error, not an allocation of the claimed size.
  EXPECT_EQ(decode_error({0x17, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}), "unexpected EOF reading value tag");
  EXPECT_EQ(decode_error({0x18, 0xFF, 0xFF, 0xFF, 0xFF}), "unexpected EOF reading value tag");
  // A struct field starts with its name's length rather than a value tag, hence the different
  // message from the list and map cases.
  EXPECT_EQ(decode_error({0x19, 0xFF, 0xFF, 0xFF, 0xFF}), "unexpected EOF reading value");
}

TEST(ValueEncoding, NestingDeeperThanTheLimitIsRefused) {
  // Each five-byte step opens a list of one element, and the final 0x00 is the null inside the
  // innermost list.
  auto nested_lists = [](size_t depth) {
    Bytes b;
    for (size_t i = 0; i < depth; ++i) b.insert(b.end(), {0x17, 1, 0, 0, 0});
    b.push_back(0x00);
    return b;
  };
  EXPECT_TRUE(decode(nested_lists(kMaxValueNesting)).has_value());
  auto deep = decode(nested_lists(kMaxValueNesting + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "value nested deeper than 128 levels");
  // Far deeper input (a stack overflow without the limit) fails the same way.
  Bytes unions;
  // No innermost value follows, so the nesting limit has to trigger before the data runs out, or
  // the message would be an end-of-data one.
  for (int i = 0; i < 200000; ++i) unions.insert(unions.end(), {0x1D, 0, 0, 0, 0});
  EXPECT_EQ(decode_error(unions), "value nested deeper than 128 levels");
  EXPECT_EQ(decode_row(unions, 2), (std::vector<Value>{Value(), Value()}));
}

// A short random-bytes run; the long run is the fuzz_decode_row tool under
// the sanitizer build.
TEST(ValueEncoding, RandomBytesNeverCrashDecodeRow) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  std::vector<Value> seeds = {Value::string("abc"), Value::list({Value::int64(1), Value::map({})}),
                              Value::struct_value({{"f", Value::union_value("u", Value::float32(1))}}),
                              Value::json(JsonValue::array({JsonValue::integer(1)}))};
  const Bytes valid = encode_row(seeds);
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes b = valid;
    // One round in four is wholly random, 0 to 63 bytes long; the others start from a valid row
    // and change about one byte in eight.
    if (iter % 4 == 0) b.resize(rng() % 64);
    for (auto& byte : b) {
      if (iter % 4 == 0 || rng() % 8 == 0) byte = static_cast<uint8_t>(rng());
    }
    // The empty check also prevents a modulo by zero. The cut leaves 0 to size - 1 bytes, so the
    // input may become empty here.
    if (!b.empty() && iter % 3 == 0) b.resize(rng() % b.size());
    size_t n = 1 + rng() % 6;
    // Only the length can be predicted: n values, between 1 and 6, for whatever bytes arrive, but
    // none at all for empty input.
    EXPECT_EQ(decode_row(b, n).size(), b.empty() ? 0 : n);
  }
}

}  // namespace value_encoding_test
}  // namespace tolv
