/*
 * Checks the text helpers: 128-bit integers to and from decimal, UTF-8 validation and repair,
 * trimming and case mapping by Unicode rules, and the quoted and record notations used for debug
 * output. Non-ASCII input and results are spelled as byte escapes, so each expectation is exact to
 * the byte whatever the encoding of the source.
 */
#include <gtest/gtest.h>

#include "core/common/text/debug_text.h"
#include "core/common/int128.h"
#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"

namespace tolv {
namespace text_helpers_test {

TEST(Int128Text, ExtremesRoundTrip) {
  EXPECT_EQ(int128_to_string(kInt128Min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(int128_to_string(kInt128Max), "170141183460469231731687303715884105727");
  EXPECT_EQ(uint128_to_string(kUInt128Max), "340282366920938463463374607431768211455");
  EXPECT_EQ(int128_to_string(0), "0");
  EXPECT_EQ(parse_int128("-170141183460469231731687303715884105728"), kInt128Min);
  EXPECT_EQ(parse_uint128("340282366920938463463374607431768211455"), kUInt128Max);
  // The signed parser takes an optional minus and digits, nothing else, so a plus sign is refused.
  // The last two texts lie one past each end of the range and must fail, not wrap.
  for (const char* bad : {"", "-", "+1", "1a", "170141183460469231731687303715884105728",
                          "-170141183460469231731687303715884105729"}) {
    EXPECT_FALSE(parse_int128(bad).has_value()) << bad;
  }
  EXPECT_FALSE(parse_uint128("340282366920938463463374607431768211456").has_value());
  EXPECT_FALSE(parse_uint128("-1").has_value());
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // Bytes that begin a valid character but break off are replaced by one U+FFFD together. E0 must
  // be followed by A0 to BF, so in E0 80 the lead stands alone and the 80 is judged afresh, which
  // gives two. Literals such as "\xFF" "b" are split because a hex escape would swallow the b.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                 // truncated 4-byte sequence: one
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong lead: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC3\xA9\x80", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want);
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  // C0 can never start a valid character, so the prefix ends at the two letters before it.
  EXPECT_EQ(utf8_valid_prefix("ab\xC0"), 2u);
  // Bad bytes at every place in and after the ASCII runs scanned by words.
  const std::pair<std::string_view, size_t> prefixes[] = {
      {"abcdefghij\xC0", 10},
      {"abcdefg\xC3\xA9hijklmnop", 18},
      {"abcdefgh\xE2\x82", 8},
      {"abcdefghijklmno\x80pqrstuvw", 15},
      {"abc\xFF" "defghijklmnop", 3},
      {"abcdefghijklmnop", 16},
  };
  // Lengths are in bytes: seven letters, the two bytes of C3 A9 and nine more letters give 18. E2
  // 82 lacks its third byte, so that text stops at 8, before the unfinished character.
  for (const auto& [in, want] : prefixes) EXPECT_EQ(utf8_valid_prefix(in), want) << in.size();
}

TEST(Unicode, TrimCaseAndCount) {
  // The ideographic space in front and the no-break space at the end count as white space; the
  // space between x and y stays.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim_start_white_space("  a "), "a ");
  EXPECT_EQ(trim_end_white_space("  a "), "  a");
  EXPECT_EQ(trim_white_space(" \xC2\xA0 "), "");
  // Full case mapping may change the number of characters: the sharp s becomes SS, so six
  // characters turn into seven.
  EXPECT_EQ(to_upper_full("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // Three characters in 1 + 2 + 4 = 7 bytes.
  EXPECT_EQ(char_count("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

// ASCII text is mapped without the case map; one non-ASCII character sends
// the whole text through it. Both must agree on every ASCII byte.
TEST(Unicode, AsciiCaseMatchesTheCaseMap) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::string e_acute = "\xC3\xA9";
  const std::string e_acute_upper = "\xC3\x89";
  // The left side maps pure ASCII and appends the accented letter already mapped; the right side
  // has the mapping do both.
  EXPECT_EQ(to_lower_full(ascii) + e_acute, to_lower_full(ascii + e_acute_upper));
  EXPECT_EQ(to_upper_full(ascii) + e_acute_upper, to_upper_full(ascii + e_acute));
  EXPECT_EQ(to_lower_full("CALL Vector_Similarity_SCAN"), "call vector_similarity_scan");
  EXPECT_EQ(to_upper_full("ab_9z"), "AB_9Z");
}

TEST(DebugText, QuotedEscapes) {
  // The second case passes its length, 8, because a plain C string would end at the embedded NUL.
  // Numeric escapes use lower-case hex without leading zeros, and a single quote needs none inside
  // double quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"it's", R"("it's")"},
      {"\x01", R"("\u{1}")"},
      {"e\xCC\x81", R"("e\u{301}")"},          // combining acute accent
      {"\xC2\xA0", R"("\u{a0}")"},              // no-break space
      {"\xE2\x80\x8B", R"("\u{200b}")"},        // zero-width space (format)
      {"\xC3\xA9\xE6\x97\xA5", "\"\xC3\xA9\xE6\x97\xA5\""},
      {"\x7F", R"("\u{7f}")"},
      {"\x1B\x0B\x0C\x08", R"("\u{1b}\u{b}\u{c}\u{8}")"},  // only \t \r \n \0 have short forms
      {"\xC2\x85", R"("\u{85}")"},                // C1 control
      {"\xC2\xAD", R"("\u{ad}")"},                // soft hyphen (format)
      {"\xCC\x80", R"("\u{300}")"},               // combining mark with no base
      {"\xE2\x80\x8D", R"("\u{200d}")"},         // zero-width joiner
      {"\xE2\x80\xA8", R"("\u{2028}")"},         // line separator
      {"\xE3\x80\x80", R"("\u{3000}")"},         // ideographic space
      {"\xEE\x80\x80", R"("\u{e000}")"},         // private use
      {"\xEF\xBB\xBF", R"("\u{feff}")"},         // byte-order mark
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // printable emoji stays
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    append_debug_quoted(out, in);
    EXPECT_EQ(out, want);
  }
}

struct Sample {
  int64_t id;
  std::optional<std::string> label;
};

TEST(DebugText, RecordNotation) {
  std::string out;
  Sample s{5, std::nullopt};
  // Field values use the debug notation too: an empty optional prints None and a vector prints in
  // brackets.
  DebugStruct(out, "Sample").field("id", s.id).field("label", s.label).field("tags", std::vector<int>{1, 2}).finish();
  EXPECT_EQ(out, "Sample { id: 5, label: None, tags: [1, 2] }");
  out.clear();
  // A present optional is wrapped in Some, with its string quoted, and 1.0 keeps its fraction.
  DebugTuple(out, "Pair").field(std::optional<std::string>("x")).field(1.0).finish();
  EXPECT_EQ(out, R"(Pair(Some("x"), 1.0))");
  out.clear();
  // Without fields the name stands alone, with no empty braces.
  DebugStruct(out, "Empty").finish();
  EXPECT_EQ(out, "Empty");
}

}  // namespace text_helpers_test
}  // namespace tolv
