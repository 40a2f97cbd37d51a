/*
 * Checks vector maths, hashing, UUID generation and blob conversion, each reached through a
 * function category and a numeric id. Deterministic results are table rows for expect_cases, while
 * rounded or NaN results are checked separately. UUIDs are random, so only their format and
 * distinctness are tested. The last test bypasses the function ids and runs encode_base64 and
 * decode_base64 against each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "core/function/array/base64.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace array_functions_test {

using namespace tolv::testing;

// Ids restart in each category: 0 is cosine similarity here, MD5 under Hash, a random UUID under
// Uuid and text encoding under Blob.
constexpr auto A = FunctionCategory::Array;
constexpr auto H = FunctionCategory::Hash;
constexpr auto U = FunctionCategory::Uuid;
constexpr auto BL = FunctionCategory::Blob;
// A default-constructed Value is the null. Array errors name its kind Any, while md5 and encode
// treat it as the text NULL.
const Value kNull;

// Copies the bytes as they are, without checking for UTF-8, so a lone \xC3 can be built for the
// failing decode row.
Value bytes(std::string_view text) { return Value::blob(Blob(text.begin(), text.end())); }

// Both arguments must be lists of equal length, even for intersect. Elements may mix Int64, Float
// and Double, but Int32, text and null elements are refused with their kind in the message.
TEST(ArrayFunctionsTest, VectorMaths) {
  // A 3-4-5 triangle keeps the results exact: the distance from zero2 to p34 is 5, its square is
  // 25, and p34 with itself gives 9 + 16 = 25.
  const Value zero2 = list({i64(0), i64(0)});
  const Value p34 = list({i64(3), i64(4)});
  // A zero or empty vector has no direction, so its cosine is defined as 0. Empty sums are
  // expected as -0.0, the result of a sum that starts at -0.0 and adds nothing; its square root is
  // -0.0 too. Intersect walks the first list, keeps what also occurs in the second and returns
  // Doubles, so [1, 2, 2, 3] against [2, 3, 4, 5] gives [2.0, 2.0, 3.0].
  expect_cases({
      {"cosine orthogonal", A, 0, {list({i64(1), i64(0)}), list({i64(0), i64(1)})}, f64(0.0)},
      {"cosine mixed kinds", A, 0, {list({f32(1), f64(0)}), list({i64(1), i64(0)})}, f64(1.0)},
      {"cosine of zero vector is 0", A, 0, {zero2, list({i64(1), i64(1)})}, f64(0.0)},
      {"cosine of empty vectors is 0", A, 0, {list({}), list({})}, f64(0.0)},
      {"distance", A, 1, {zero2, p34}, f64(5.0)},
      {"squared distance", A, 5, {zero2, p34}, f64(25.0)},
      {"distance of empty", A, 1, {list({}), list({})}, f64(-0.0)},
      {"inner product", A, 2, {p34, p34}, f64(25.0)},
      {"inner product of empty", A, 2, {list({}), list({})}, f64(-0.0)},
      {"dot product", A, 3, {p34, list({i64(1), i64(-1)})}, f64(-1.0)},
      {"cross product", A, 4, {list({i64(1), i64(0), i64(0)}), list({i64(0), i64(1), i64(0)})},
       list({f64(0.0), f64(0.0), f64(1.0)})},
      {"cross product 2D", A, 4, {p34, p34}, err("Cross product requires 3D arrays")},
      {"intersect keeps repeats of a", A, 6,
       {list({i64(1), i64(2), i64(2), i64(3)}), list({i64(2), i64(3), i64(4), i64(5)})},
       list({f64(2), f64(2), f64(3)})},
      {"intersect by bit pattern", A, 6, {list({f64(0.0)}), list({f64(-0.0)})}, list({})},
      {"intersect NaN matches NaN", A, 6, {list({f64(NAN)}), list({f64(NAN)})}, list({f64(NAN)})},
      {"intersect needs equal lengths", A, 6, {list({i64(1)}), list({})}, err("Arrays must have the same length")},
      {"lengths differ", A, 1, {list({i64(1)}), list({i64(1), i64(2)})}, err("Arrays must have the same length")},
      {"text element", A, 1, {list({i64(1), str("a")}), list({i64(1), i64(2)})},
       err("Expected numeric value in array, got String")},
      {"null element", A, 1, {list({kNull}), list({i64(1)})}, err("Expected numeric value in array, got Any")},
      {"int32 element", A, 1, {list({Value::int32(1)}), list({i64(1)})},
       err("Expected numeric value in array, got Int32")},
      {"not a list", A, 1, {i64(5), list({i64(1)})}, err("Expected list/array")},
      {"second not a list", A, 1, {list({}), kNull}, err("Expected list/array")},
      {"one argument", A, 4, {p34}, err("Array function CrossProduct requires 2 arguments")},
  });
  // The dot product is 10 and the lengths are the roots of 5 and 20, both irrational, so the
  // quotient may miss 1 by a rounding error.
  const auto parallel = call(A, 0, {list({i64(1), i64(2)}), list({i64(2), i64(4)})});
  ASSERT_TRUE(parallel.has_value());
  EXPECT_NEAR(parallel->as_double(), 1.0, 1e-15);
  // A NaN element must come through as NaN and not fall into the zero-vector case, which returns
  // 0.
  const auto nan = call(A, 0, {list({f64(NAN)}), list({i64(1)})});
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->as_double()));
}

// The hash does not separate kinds: 1, true and [1] share one value, while 0, either floating
// zero, empty text and an empty list all give 0. Null has its own result, -1.
TEST(ArrayFunctionsTest, Hashes) {
  // Its expected hash is taken from its own debug text, so the row checks which text is hashed
  // without fixing that text's format.
  const Value a_struct = Value::struct_value({{"a", i64(1)}});
  expect_cases({
      {"hash of text", H, 2, {str("abc")}, i64(-5315477578366381819)},
      {"hash of 9 bytes: one full piece, one zero-filled", H, 2, {str("abcdefghi")}, i64(-1424833447561885602)},
      {"hash of 1", H, 2, {i64(1)}, i64(4717996019076358352)},
      {"hash of true", H, 2, {Value::boolean(true)}, i64(4717996019076358352)},
      {"hash of list of 1", H, 2, {list({i64(1)})}, i64(4717996019076358352)},
      {"hash of 0", H, 2, {i64(0)}, i64(0)},
      {"hash of empty text", H, 2, {str("")}, i64(0)},
      {"hash of empty list", H, 2, {list({})}, i64(0)},
      {"hash of null", H, 2, {kNull}, i64(-1)},
      {"hash of 0.0", H, 2, {f64(0.0)}, i64(0)},
      {"hash of -0.0", H, 2, {f64(-0.0)}, i64(0)},
      {"hash of int32 sign-extends", H, 2, {Value::int32(-1)}, *call(H, 2, {i64(-1)})},
      {"hash of int16 is its debug text's", H, 2, {Value::int16(5)}, *call(H, 2, {str("Int16(5)")})},
      {"hash of struct is its debug text's", H, 2, {a_struct}, *call(H, 2, {str(a_struct.to_debug_string())})},
      {"hash of nothing", H, 2, {}, err("hash requires at least one argument")},
      {"md5", H, 0, {str("abc")}, str("900150983cd24fb0d6963f7d28e17f72")},
      {"md5 of empty", H, 0, {str("")}, str("d41d8cd98f00b204e9800998ecf8427e")},
      {"md5 of null is md5 of NULL", H, 0, {kNull}, *call(H, 0, {str("NULL")})},
      {"md5 of int", H, 0, {i64(5)}, err("Expected string, got Int64")},
      {"sha256", H, 1, {str("abc")}, str("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
      {"sha256 of utf-8 bytes", H, 1, {str("\xC3\xA9")},
       str("4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c")},
  });
}

// Version-4 format; every call draws fresh random bits, so a burst of calls
// (same clock reading) gives distinct texts.
TEST(ArrayFunctionsTest, RandomUuids) {
  std::set<std::string> seen;
  // The remainder cycles through ids 0 to 5, so all six functions must produce the same format,
  // and the set below compares their results with each other.
  for (int i = 0; i < 1000; ++i) {
    const auto uuid = call(U, static_cast<uint8_t>(i % 6), {});
    ASSERT_TRUE(uuid.has_value()) << uuid.error();
    const std::string& text = uuid->as_string();
    ASSERT_EQ(text.size(), 36u);
    // The layout is 8-4-4-4-12 hexadecimal digits: 32 digits and 4 dashes make the 36 characters.
    for (size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[pos], '-') << text;
    EXPECT_EQ(text[14], '4') << text;
    // This digit carries the variant, whose top two bits are 10, leaving only 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(text);
  }
  // The set drops repeats, so a full count means that no two calls gave the same text.
  EXPECT_EQ(seen.size(), 1000u);
}

// Lengths count bytes, not characters: é takes two, so the five-letter word has 6. Decoding base64
// is strict: padding must be present and exact, and offsets count from 0, so the * (code 42) in
// aGV*bG8= is at offset 3. Five symbols leave one over after a group of four, and its 6 bits
// cannot fill a byte. Four symbols carry three bytes: /+8= holds 18 bits, of which the first 16
// are FF EF.
TEST(ArrayFunctionsTest, Blobs) {
  expect_cases({
      {"encode", BL, 0, {str("h\xC3\xA9llo")}, bytes("h\xC3\xA9llo")},
      {"encode of null", BL, 0, {kNull}, bytes("NULL")},
      {"encode of int", BL, 0, {i64(1)}, err("Expected string, got Int64")},
      {"decode", BL, 1, {bytes("hello")}, str("hello")},
      {"decode of invalid utf-8", BL, 1, {bytes("\xC3")},
       err("Failure in decode: could not convert blob to UTF8 string, the blob contained invalid UTF8 characters")},
      {"decode of text", BL, 1, {str("a")}, err("DECODE requires a blob argument")},
      {"octet_length", BL, 2, {bytes("h\xC3\xA9llo")}, i64(6)},
      {"octet_length of text", BL, 2, {str("a")}, err("OCTET_LENGTH requires a blob argument")},
      {"to_base64", BL, 3, {bytes("hello")}, str("aGVsbG8=")},
      {"to_base64 two pad", BL, 3, {bytes("hell")}, str("aGVsbA==")},
      {"to_base64 of empty", BL, 3, {bytes("")}, str("")},
      {"to_base64 of text", BL, 3, {str("hello")}, err("to_base64 requires a blob argument")},
      {"from_base64", BL, 4, {str("aGVsbG8=")}, bytes("hello")},
      {"from_base64 high bytes", BL, 4, {str("/+8=")}, Value::blob({0xFF, 0xEF})},
      {"from_base64 of blob", BL, 4, {bytes("aGVsbG8=")}, err("from_base64 requires a string argument")},
      {"from_base64 bad symbol", BL, 4, {str("aGV*bG8=")}, err("Invalid base64: Invalid symbol 42, offset 3.")},
      {"from_base64 inner padding", BL, 4, {str("aG=sbG8=")}, err("Invalid base64: Invalid symbol 61, offset 2.")},
      {"from_base64 missing padding", BL, 4, {str("aGVsbG8")}, err("Invalid base64: Invalid padding")},
      {"from_base64 extra padding", BL, 4, {str("aGVsbG8==")}, err("Invalid base64: Invalid padding")},
      {"from_base64 three pads", BL, 4, {str("aG===")}, err("Invalid base64: Invalid padding")},
      {"from_base64 lone symbol", BL, 4, {str("aGVsb")}, err("Invalid base64: Invalid input length: 5")},
      {"blob_from_bytes of text", BL, 5, {str("ab")}, bytes("ab")},
      {"blob_from_bytes of blob", BL, 5, {bytes("ab")}, bytes("ab")},
      {"blob_from_bytes of int", BL, 5, {i64(1)}, err("blob_from_bytes requires string or blob")},
      {"no argument", BL, 3, {}, err("to_base64 requires 1 argument")},
  });
}

TEST(ArrayFunctionsTest, Base64RoundTrip) {
  Blob all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they pass
  // through each remainder and so cover no padding, two pads and one pad.
  for (size_t n = 0; n <= all.size(); n += 37) {
    const Blob part(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
    const auto back = decode_base64(encode_base64(part));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, part);
  }
}

}  // namespace array_functions_test
}  // namespace tolv
