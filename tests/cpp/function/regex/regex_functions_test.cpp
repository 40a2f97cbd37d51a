/*
 * Pins the results and error texts of the regex string functions, and the caching of their
 * compiled patterns. The function tests are tables: a row holds a label, the function's category
 * and index, the arguments, and the expected value or error text. One cache test goes through
 * ordinary function calls and then looks into the shared cache instance. The others build a
 * private cache with a small capacity, so their sizes and compile counts don't depend on what
 * other tests have cached.
 */
#include "core/function/regex/regex_functions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/function/regex/regex_cache.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace regex_functions_test {

using namespace tolv::testing;

constexpr auto S = FunctionCategory::String;
// Functions are picked by their index within the String category, so these numbers must agree with
// the dispatch table; a changed index would run a different function against the same rows.
constexpr uint8_t kMatches = 14, kReplace = 15, kFullMatch = 28, kExtract = 29, kExtractAll = 30, kSplit = 31;

Value strs(std::initializer_list<std::string> items) {
  ValueList out;
  for (const auto& s : items) out.push_back(str(s));
  return Value::list(std::move(out));
}

// Matching searches anywhere in the text, while a full match must cover all of it. The full match
// takes the alternative the search prefers and then compares its extent: "a|ab" on "ab" settles on
// "a", one character of two, and so yields false, while "ab|a" takes both characters and yields
// true.
TEST(RegexFunctionsTest, MatchAndFullMatch) {
  expect_cases({
      {"unanchored", S, kMatches, {str("abc"), str("b")}, Value::boolean(true)},
      {"anchored", S, kMatches, {str("abc"), str("^b")}, Value::boolean(false)},
      {"inline flag", S, kMatches, {str("ABC"), str("(?i)b")}, Value::boolean(true)},
      {"dot skips line feed", S, kMatches, {str("a\nb"), str("a.b")}, Value::boolean(false)},
      {"full part only", S, kFullMatch, {str("abc"), str("b")}, Value::boolean(false)},
      {"full whole", S, kFullMatch, {str("abc"), str("a.c")}, Value::boolean(true)},
      {"preferred alternative decides", S, kFullMatch, {str("ab"), str("a|ab")}, Value::boolean(false)},
      {"longer alternative first", S, kFullMatch, {str("ab"), str("ab|a")}, Value::boolean(true)},
      {"missing pattern", S, kMatches, {str("abc")}, err("regex_matches requires 2 arguments")},
      {"pattern kind", S, kMatches, {str("abc"), i64(1)}, err("Expected string, got Int64")},
  });
}

// A reference without braces takes the longest run of name characters, so "$1x" asks for a group
// called "1x", finds none and expands to nothing; "${1}x" ends the name early. Empty matches count
// too: "x*" on "abc" matches before each character and at the end, giving four dashes. An empty
// match touching the end of the previous match is dropped, which is why "a*" on "a" gives one dash
// and not two.
TEST(RegexFunctionsTest, ReplaceExpandsGroupReferences) {
  expect_cases({
      {"literal", S, kReplace, {str("a1b22"), str("[0-9]+"), str("#")}, str("a#b#")},
      {"whole match", S, kReplace, {str("a1b22"), str("[0-9]+"), str("<$0>")}, str("a<1>b<22>")},
      {"dollar dollar", S, kReplace, {str("a1b22"), str("[0-9]+"), str("$$")}, str("a$b$")},
      {"numbered and braced", S, kReplace, {str("ab"), str("(a)(b)"), str("$2${1}")}, str("ba")},
      {"named", S, kReplace, {str("ab"), str("(?P<x>a)(?P<y>b)"), str("$y-$x")}, str("b-a")},
      {"name runs over letters", S, kReplace, {str("ab"), str("(a)"), str("$1x")}, str("b")},
      {"braces stop the name", S, kReplace, {str("ab"), str("(a)"), str("${1}x")}, str("axb")},
      {"missing group empty", S, kReplace, {str("ab"), str("(a)"), str("[$7$nope]")}, str("[]b")},
      {"lone dollar literal", S, kReplace, {str("ab"), str("a"), str("$-${")}, str("$-${b")},
      {"no match", S, kReplace, {str("abc"), str("x"), str("y")}, str("abc")},
      {"empty matches between characters", S, kReplace, {str("abc"), str("x*"), str("-")}, str("-a-b-c-")},
      {"no empty match right after a match", S, kReplace, {str("a"), str("a*"), str("-")}, str("-")},
      {"empty matches step characters", S, kReplace, {str("é"), str(""), str("-")}, str("-é-")},
      {"replacement kind", S, kReplace, {str("a"), str("a"), i64(1)}, err("Expected string, got Int64")},
  });
}

// A group number outside the pattern is not an error: extract yields empty text and extract-all an
// empty list. The group's kind is checked before the pattern is compiled, so the broken pattern
// "(" still reports the group error. In "a1b2c" the third match, "c", leaves group 1 unset and
// adds no entry. Split keeps empty pieces: "1a22b" gives one before the leading 1 and one between
// the two 2s.
TEST(RegexFunctionsTest, ExtractSplitAndGroups) {
  expect_cases({
      {"whole", S, kExtract, {str("abc123"), str("([a-z]+)([0-9]+)")}, str("abc123")},
      {"group 2", S, kExtract, {str("abc123"), str("([a-z]+)([0-9]+)"), i64(2)}, str("123")},
      {"group 3", S, kExtract, {str("abc123"), str("([a-z]+)([0-9]+)"), i64(3)}, str("")},
      {"group -1", S, kExtract, {str("abc123"), str("([a-z]+)([0-9]+)"), i64(-1)}, str("")},
      {"no match", S, kExtract, {str("abc"), str("[0-9]")}, str("")},
      {"group kind", S, kExtract, {str("abc"), str("b"), str("1")}, err("RegexpExtract group must be integer")},
      {"group kind before compile", S, kExtract, {str("abc"), str("("), str("1")},
       err("RegexpExtract group must be integer")},
      {"all of group 1", S, kExtractAll, {str("a1b2c"), str("[a-z]([0-9])?"), i64(1)}, strs({"1", "2"})},
      {"all whole", S, kExtractAll, {str("a1b2"), str("[0-9]")}, strs({"1", "2"})},
      {"all missing group", S, kExtractAll, {str("a1"), str("[0-9]"), i64(4)}, strs({})},
      {"all group kind", S, kExtractAll, {str("a"), str("a"), f64(1)}, err("RegexpExtractAll group must be integer")},
      {"split", S, kSplit, {str("a1b2"), str("[0-9]")}, strs({"a", "b", ""})},
      {"split leading and adjacent", S, kSplit, {str("1a22b"), str("[0-9]")}, strs({"", "a", "", "b"})},
      {"split empty text", S, kSplit, {str(""), str("[0-9]")}, strs({""})},
      {"split no match", S, kSplit, {str("abc"), str("[0-9]")}, strs({"abc"})},
  });
}

// The anchors make the single character decide each row. The \p rows use the same texts as the
// ASCII rows, which shows that the text is read as one character and only the class refuses it.
TEST(RegexFunctionsTest, PerlClassesAreAscii) {
  // RE2's \d and \w are ASCII; Unicode classes are spelt \p{...}.
  expect_cases({
      {"digit class ascii", S, kMatches, {str("\u0663"), str("^\\d$")}, Value::boolean(false)},
      {"unicode digit class", S, kMatches, {str("\u0663"), str("^\\p{Nd}$")}, Value::boolean(true)},
      {"word class ascii", S, kMatches, {str("é"), str("^\\w$")}, Value::boolean(false)},
      {"unicode letter class", S, kMatches, {str("é"), str("^\\p{L}$")}, Value::boolean(true)},
  });
}

TEST(RegexCacheTest, BadPatternFailsEveryTimeAndLeavesNoEntry) {
  // The function calls below use this same shared instance, so it can be queried for what they
  // left behind.
  RegexCache& cache = RegexCache::instance();
  // The second round shows that a failure is reported again, and not answered from something the
  // first round stored.
  for (int i = 0; i < 2; ++i) {
    const ScalarResult result = call(S, kMatches, {str("a"), str("(")});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Regex error: ")) << result.error();
    EXPECT_FALSE(cache.contains("("));
  }
  // LIKE passes the cache on: a pattern that translates fine is cached.
  ASSERT_TRUE(call(S, 33, {str("abc"), str("a%_")}).has_value());
  // The key is the translated expression, not the LIKE pattern: "%" becomes ".*", "_" becomes "."
  // and anchors are added at both ends.
  EXPECT_TRUE(cache.contains("^a.*.$"));
}

TEST(RegexCacheTest, CompilesOncePerPattern) {
  RegexCache cache(8);
  auto first = cache.get("x+y");
  auto second = cache.get("x+y");
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Equal addresses prove that both calls share one compiled object, which a comparison of match
  // results could not show.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(cache.compilations(), 1u);
  // A pattern that fails to compile takes no slot and is not counted, so size and count both stay
  // at 1.
  EXPECT_FALSE(cache.get("[").has_value());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.compilations(), 1u);
}

// A hit must refresh an entry's age. With room for two, the second use of "a" makes "b" the one to
// go when "c" arrives.
TEST(RegexCacheTest, EvictsTheLeastRecentlyUsedPattern) {
  RegexCache cache(2);
  auto a = cache.get("a");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(cache.get("b").has_value());
  ASSERT_TRUE(cache.get("a").has_value());  // "b" is now the oldest
  ASSERT_TRUE(cache.get("c").has_value());
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("c"));
  // An evicted expression stays usable by whoever holds it.
  ASSERT_TRUE(cache.get("d").has_value());
  // Of the two entries left, "a" was used before "c", so "d" pushes out "a".
  EXPECT_FALSE(cache.contains("a"));
  // The handle taken at the start still owns the expression; eviction drops only the cache's own
  // reference.
  EXPECT_TRUE(RE2::FullMatch("a", **a));
  // A pattern used again after eviction compiles again, with the same result.
  EXPECT_TRUE(cache.get("b").has_value());
  // Five compilations are a, b, c, d and then b again; the repeated "a" was a hit.
  EXPECT_EQ(cache.compilations(), 5u);
}

TEST(RegexCacheTest, ConcurrentUseStaysBounded) {
  RegexCache cache(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The cache is captured by reference and must outlive the threads, while t is copied because
    // the loop goes on changing it. A failed ASSERT leaves only this lambda, not the test.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 200; ++i) {
        // As 7 and 40 share no factor, each thread walks through all 40 patterns, far more than
        // the 16 slots, so entries are evicted while other threads use theirs. For t = 1 and i = 6
        // the value is 43 % 40 = 3, giving "p3".
        std::string pattern = std::to_string((i * 7 + t) % 40);
        pattern.insert(0, 1, 'p');
        auto regex = cache.get(pattern);
        ASSERT_TRUE(regex.has_value());
        // The pattern has no special characters and matches only itself, so an expression handed
        // out for another key would fail here.
        EXPECT_TRUE(RE2::FullMatch(pattern, **regex));
      }
    });
  }
  // Joining comes first so that the size is read when no thread is still inserting.
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.size(), 16u);
}

}  // namespace regex_functions_test
}  // namespace tolv
