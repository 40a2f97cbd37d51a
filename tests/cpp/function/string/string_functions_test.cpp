/*
 * Pins the String category's text functions by index: case and trimming, search and split,
 * slicing, joining, padding, sound codes, edit distance and LIKE. A row gives a label, the index,
 * the arguments and the expected value or exact error text, so a reworded message fails as well as
 * a wrong result. Many rows use multi-byte characters, because some functions count bytes and
 * others count characters, and plain ASCII text can't tell the two apart.
 */
#include "core/function/string/string_functions.h"

#include <gtest/gtest.h>

#include "core/function/string/string_args.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace string_functions_test {

using namespace tolv::testing;

constexpr auto S = FunctionCategory::String;

// Builds the expected list value for the split rows; an empty piece must be written out as ""
// because it counts as an element.
Value strs(std::initializer_list<std::string> items) {
  ValueList out;
  for (const auto& s : items) out.push_back(str(s));
  return Value::list(std::move(out));
}

// Case mapping may change the length of a text: "ß" becomes "SS", and a capital sigma at the end
// of a word becomes the final form. The initcap rows raise only the first character of the whole
// text and lower the rest, so the second word stays small. Length counts bytes, giving 6 for
// "héllo", while reverse moves whole characters. A null argument is read as the text "NULL", which
// lower then turns into "null".
TEST(StringFunctionsTest, CaseTrimLengthAndReverseCountCharacters) {
  expect_cases({
      {"upper sharp s", S, 4, {str("straße")}, str("STRASSE")},
      {"lower final sigma", S, 5, {str("\u039f\u0394\u039f\u03a3")}, str("\u03bf\u03b4\u03bf\u03c2")},
      {"initcap", S, 23, {str("hELLO wORLD")}, str("Hello world")},
      {"initcap sharp s", S, 23, {str("ßa")}, str("SSa")},
      {"initcap empty", S, 23, {str("")}, str("")},
      {"trim unicode space", S, 6, {str("\u3000 a b\u00A0\t")}, str("a b")},
      {"ltrim", S, 7, {str("  a ")}, str("a ")},
      {"rtrim", S, 8, {str("  a ")}, str("  a")},
      {"length counts bytes", S, 9, {str("héllo")}, i64(6)},
      {"reverse by character", S, 10, {str("héllo")}, str("olléh")},
      {"null reads as NULL", S, 5, {Value()}, str("null")},
      {"non-text refused", S, 4, {i64(1)}, err("Expected string, got Int64")},
      {"dtime named Time", S, 4, {Value::dtime(5)}, err("Expected string, got Time")},
      {"no arguments", S, 9, {}, err("String function requires arguments")},
      {"unknown index", S, 34, {str("a")}, err("Unknown String function index 34")},
  });
}

// Replacement consumes the text from the left: in "aaa" the first two letters become "b" and the
// single "a" left over stays. An empty search text matches before each character and at the end,
// and an empty delimiter splits at the same places, hence the empty first and last pieces. Part
// numbers for split_part start at 1; zero and numbers past the end give empty text, not an error.
TEST(StringFunctionsTest, SearchReplaceAndSplit) {
  expect_cases({
      {"contains", S, 1, {str("abc"), str("bc")}, Value::boolean(true)},
      {"contains empty", S, 1, {str("abc"), str("")}, Value::boolean(true)},
      {"starts_with case", S, 2, {str("abc"), str("A")}, Value::boolean(false)},
      {"starts_with empty", S, 2, {str("abc"), str("")}, Value::boolean(true)},
      {"ends_with", S, 3, {str("abc"), str("bc")}, Value::boolean(true)},
      {"ends_with missing arg", S, 3, {str("abc")}, err("ends_with requires 2 arguments")},
      {"replace non-overlapping", S, 12, {str("aaa"), str("aa"), str("b")}, str("ba")},
      {"replace empty from", S, 12, {str("abc"), str(""), str("-")}, str("-a-b-c-")},
      {"replace empty from multibyte", S, 12, {str("é"), str(""), str("-")}, str("-é-")},
      {"split default comma", S, 16, {str("a,,b")}, strs({"a", "", "b"})},
      {"split trailing", S, 16, {str("a,b,")}, strs({"a", "b", ""})},
      {"split empty text", S, 16, {str("")}, strs({""})},
      {"split empty delimiter", S, 16, {str("abc"), str("")}, strs({"", "a", "b", "c", ""})},
      {"split_part", S, 26, {str("a,b,c"), str(","), i64(2)}, str("b")},
      {"split_part last", S, 26, {str("a,b,c"), str(","), i64(3)}, str("c")},
      {"split_part past end", S, 26, {str("a,b"), str(","), i64(3)}, str("")},
      {"split_part zero", S, 26, {str("a,b"), str(","), i64(0)}, str("")},
      {"split_part arity", S, 26, {str("a,b"), str(",")}, err("split_part requires 3 arguments (string, delimiter, index)")},
      {"split_part index kind", S, 26, {str("a"), str(","), str("1")}, err("split_part index must be integer")},
  });
}

// Positions start at 1 and count characters. Out-of-range values are treated differently by each
// function: substring refuses start 0 but reads a negative length as "the rest", and left with a
// negative count takes everything. For array_extract an index past the end is held at the last
// character, -1 to -3 count back through "abc", and -4 gives empty text. INT64_MIN has a row of
// its own because it can't be negated within 64 bits. A text count makes head fall back to one
// character, whereas left reports an error.
TEST(StringFunctionsTest, SlicesCountCharacters) {
  expect_cases({
      {"substring multibyte", S, 13, {str("héllo"), i64(2), i64(3)}, str("éll")},
      {"substring rest", S, 13, {str("hello"), i64(2)}, str("ello")},
      {"substring negative length", S, 13, {str("hello"), i64(2), i64(-1)}, str("ello")},
      {"substring past end", S, 13, {str("hello"), i64(9)}, str("")},
      {"substring start 0", S, 13, {str("hello"), i64(0)}, err("Substring start must be >= 1")},
      {"substring start kind", S, 13, {str("hello"), str("1")}, err("Start must be integer")},
      {"head default", S, 17, {str("abc")}, str("a")},
      {"head text n", S, 17, {str("abc"), str("2")}, str("a")},
      {"tail default", S, 18, {str("abc")}, str("c")},
      {"tail multibyte", S, 18, {str("héllo"), i64(2)}, str("lo")},
      {"left", S, 19, {str("héllo"), i64(2)}, str("hé")},
      {"left negative takes all", S, 19, {str("abc"), i64(-1)}, str("abc")},
      {"left kind", S, 19, {str("abc"), str("1")}, err("left requires integer length")},
      {"left first arg checked first", S, 19, {i64(1), str("x")}, err("Expected string, got Int64")},
      {"right", S, 20, {str("héllo"), i64(2)}, str("lo")},
      {"right kind", S, 20, {str("abc"), f64(1)}, err("right requires integer length")},
      {"array_extract past end", S, 27, {str("abc"), i64(10)}, str("c")},
      {"array_extract -1", S, 27, {str("abc"), i64(-1)}, str("c")},
      {"array_extract -3", S, 27, {str("abc"), i64(-3)}, str("a")},
      {"array_extract -4", S, 27, {str("abc"), i64(-4)}, str("")},
      {"array_extract 0", S, 27, {str("abc"), i64(0)}, str("")},
      {"array_extract min", S, 27, {str("abc"), i64(INT64_MIN)}, str("")},
      {"array_extract multibyte", S, 27, {str("héllo"), i64(2)}, str("é")},
      {"array_extract arity", S, 27, {str("abc")}, err("array_extract requires 2 arguments (string, index)")},
      {"array_extract kind", S, 27, {str("abc"), str("1")}, err("array_extract index must be integer")},
  });
}

// The two joins treat null differently: concat writes it out as "NULL", while concat_ws leaves it
// out together with its separator, so a lone null gives empty text. Other kinds are turned into
// their display text, but the concat_ws separator must already be a string.
TEST(StringFunctionsTest, ConcatJoinsByDisplayText) {
  expect_cases({
      {"concat int", S, 0, {str("a"), i64(1)}, str("a1")},
      {"concat double and bool", S, 0, {f64(1.5), Value::boolean(true)}, str("1.5true")},
      {"concat null", S, 0, {str("a"), Value()}, str("aNULL")},
      {"concat_ws skips null", S, 25, {str("-"), str("a"), Value(), str("b"), i64(2)}, str("a-b-2")},
      {"concat_ws all null", S, 25, {str("-"), Value()}, str("")},
      {"concat_ws arity", S, 25, {str("-")}, err("concat_ws requires at least 2 arguments (separator + strings)")},
      {"concat_ws separator kind", S, 25, {i64(1), str("a")}, err("Expected string, got Int64")},
  });
}

// Size is checked before anything is built, so a huge count must produce an error, not an attempt
// to allocate. Repeating an empty text stays allowed for any such count, as its result is empty.
// Pad lengths are bytes, yet no character is cut: "aé" has 3 bytes, so a cut to 2 leaves "a".
// Filling "a" to 4 bytes leaves room for one 2-byte "é" and a spare byte, which stays unfilled. An
// empty fill is refused only if filling is needed.
TEST(StringFunctionsTest, RepeatAndPadRefuseUnboundedResults) {
  // Built from the shared constant, so the expected messages follow the limit if it changes.
  const std::string limit = std::to_string(kMaxBuiltTextBytes);
  expect_cases({
      {"repeat", S, 11, {str("ab"), i64(3)}, str("ababab")},
      {"repeat zero", S, 11, {str("ab"), i64(0)}, str("")},
      {"repeat kind", S, 11, {str("ab"), f64(2)}, err("Repeat count must be integer")},
      {"repeat negative", S, 11, {str("a"), i64(-1)}, err("Repeat count must not be negative")},
      {"repeat huge", S, 11, {str("ab"), i64(INT64_MAX)}, err("repeat result exceeds the limit of " + limit + " bytes")},
      {"repeat empty huge", S, 11, {str(""), i64(INT64_MAX)}, str("")},
      {"lpad spaces", S, 21, {str("abc"), i64(5)}, str("  abc")},
      {"lpad fill", S, 21, {str("abc"), i64(6), str("xy")}, str("xyxabc")},
      {"rpad fill", S, 22, {str("abc"), i64(6), str("xy")}, str("abcxyx")},
      {"lpad cut keeps the start", S, 21, {str("abcdef"), i64(3)}, str("abc")},
      {"lpad equal", S, 21, {str("abc"), i64(3)}, str("abc")},
      {"rpad zero", S, 22, {str("abc"), i64(0)}, str("")},
      {"cut never splits a character", S, 22, {str("aé"), i64(2)}, str("a")},
      {"fill never splits a character", S, 21, {str("a"), i64(3), str("é")}, str("éa")},
      {"fill of whole characters", S, 22, {str("a"), i64(4), str("é")}, str("aé")},
      {"lpad kind", S, 21, {str("a"), str("3")}, err("lpad requires integer length")},
      {"rpad negative", S, 22, {str("a"), i64(-1)}, err("rpad length must not be negative")},
      {"lpad empty fill", S, 21, {str("a"), i64(3), str("")}, err("lpad fill must not be empty")},
      {"lpad empty fill not needed", S, 21, {str("abc"), i64(2), str("")}, str("ab")},
      {"rpad huge", S, 22, {str("a"), i64(INT64_MAX)}, err("rpad result exceeds the limit of " + limit + " bytes")},
  });
}

// The names cover the merging rules of Soundex. In "Ashcraft" the h doesn't separate s and c,
// which share code 2 and count once. In "Tymczak" the c and z merge, but the vowel before k lets a
// second 2 through. In "Pfister" the f has the same code as the first letter and is dropped. Edit
// distance works on characters: "é" against "e" is one substitution, though the byte lengths
// differ.
TEST(StringFunctionsTest, SoundexAndLevenshtein) {
  expect_cases({
      {"Robert", S, 24, {str("Robert")}, str("R163")},
      {"Rupert", S, 24, {str("Rupert")}, str("R163")},
      {"Ashcraft", S, 24, {str("Ashcraft")}, str("A261")},
      {"Tymczak", S, 24, {str("Tymczak")}, str("T522")},
      {"Pfister", S, 24, {str("Pfister")}, str("P236")},
      {"padded", S, 24, {str("a")}, str("A000")},
      {"skips non-letters", S, 24, {str("  robert!")}, str("R163")},
      {"no letter", S, 24, {str("123")}, str("")},
      {"empty", S, 24, {str("")}, str("")},
      {"kitten", S, 32, {str("kitten"), str("mitten")}, i64(1)},
      {"flaw", S, 32, {str("flaw"), str("lawn")}, i64(2)},
      {"empty a", S, 32, {str(""), str("abc")}, i64(3)},
      {"characters not bytes", S, 32, {str("é"), str("e")}, i64(1)},
  });
}

// Only "%" and "_" are special; regex signs and the backslash stand for themselves, so there is no
// way to escape a wildcard. A "%" doesn't run across a line feed, hence "a%" fails on "a\nb". In
// the backslash row the C++ escape yields a single backslash in both text and pattern.
TEST(StringFunctionsTest, LikeMatchesWholeTextWithoutEscapes) {
  expect_cases({
      {"prefix", S, 33, {str("abc"), str("a%")}, Value::boolean(true)},
      {"one char", S, 33, {str("abc"), str("a_c")}, Value::boolean(true)},
      {"case sensitive", S, 33, {str("abc"), str("A%")}, Value::boolean(false)},
      {"dot literal", S, 33, {str("a.c"), str("a.c")}, Value::boolean(true)},
      {"dot not wildcard", S, 33, {str("abc"), str("a.c")}, Value::boolean(false)},
      {"line feed", S, 33, {str("a\nb"), str("a%")}, Value::boolean(false)},
      {"backslash literal", S, 33, {str("a\\b"), str("a\\b")}, Value::boolean(true)},
      {"specials literal", S, 33, {str("(a+)[b]{c}|^$"), str("(a+)[b]{c}|^$")}, Value::boolean(true)},
      {"underscore is one character", S, 33, {str("é"), str("_")}, Value::boolean(true)},
      {"whole text", S, 33, {str("xabc"), str("a%")}, Value::boolean(false)},
  });
}

}  // namespace string_functions_test
}  // namespace tolv
