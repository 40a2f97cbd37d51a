/*
 * Checks how a connection treats query text before the parser sees it, and how that text becomes a
 * plan cache key. The SET tests send statements through a connection on a fresh database, compare
 * the reply or error, then read the effect back from storage and the transaction manager. The key
 * tests call the text functions directly, without a database. They tie two functions together: one
 * builds the key, the other tells whether a text already is its own key, so a yes from the second
 * must agree with the first.
 */
#include "core/main/connection/query_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace query_text_test {

// Each statement text and the reply or refusal of the connection; "parser"
// marks texts that are not fast-path statements.
struct SetCase {
  const char* text;
  const char* expected;
  // Picks the side that `expected` is compared with: the result's message when true, its error
  // when false.
  bool ok;
};

TEST(SetFastPath, RepliesAndRefusals) {
  const SetCase cases[] = {
      {"SET spill_threshold = 1048576", "spill_threshold set to 1048576 bytes", true},
      {"SET spill_threshold=+7", "spill_threshold set to 7 bytes", true},
      {"SETspill_threshold=5", "spill_threshold set to 5 bytes", true},
      {"SET spill_threshold = 18446744073709551615", "spill_threshold set to 18446744073709551615 bytes", true},
      {"SET spill_threshold = -1", "Invalid spill_threshold value '-1'. Expected a non-negative integer (bytes).",
       false},
      {"SET spill_threshold = 12abc", "Invalid spill_threshold value '12abc'. Expected a non-negative integer (bytes).",
       false},
      {"SET spill_threshold = 18446744073709551616",
       "Invalid spill_threshold value '18446744073709551616'. Expected a non-negative integer (bytes).", false},
      {"SET spill_threshold =", "Invalid spill_threshold value ''. Expected a non-negative integer (bytes).", false},
      {"SET spill_threshold = +", "Invalid spill_threshold value '+'. Expected a non-negative integer (bytes).", false},
      {"SET concurrent_writes = YES", "concurrent_writes set to true", true},
      {"SET concurrent_writes=0", "concurrent_writes set to false", true},
      {"SET concurrent_writes = on", "Invalid value for concurrent_writes. Use true or false.", false},
  };
  // One connection runs the whole table, so settings carry over from case to case; each reply must
  // depend on its own statement alone. The largest accepted threshold is 18446744073709551615, the
  // 64-bit unsigned maximum, and one more is refused rather than wrapped to 0.
  auto db = open_ok(":memory:");
  EngineConnection conn(db);
  for (const SetCase& c : cases) {
    auto result = conn.query(c.text);
    if (c.ok) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(result->message, c.expected) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.expected) << c.text;
    }
  }
}

// The keyword and setting names match by exact case, and the equals sign is what claims a
// statement: `SET spill_threshold =` above is refused with an error, while `SET spill_threshold 5`
// is left alone.
TEST(SetFastPath, OtherSpellingsGoToTheParser) {
  for (const char* text : {"set concurrent_writes = true", "SET CONCURRENT_WRITES = true", "SET spill_threshold 5",
                           "SET n.age = 3", "SET concurrent_writes"}) {
    EXPECT_FALSE(parse_set_fast_path(text)) << text;
  }
}

TEST(SetFastPath, SpillThresholdDrivesTheOneSpiller) {
  // Declared before the database so that it is destroyed after it, when the files are no longer in
  // use.
  TempDir dir;
  auto db = open_ok(dir.db());
  EngineConnection conn(db);
  ASSERT_TRUE(conn.query("SET spill_threshold = 0"));
  EXPECT_FALSE(db->storage()->spiller()) << "0 gives no spiller";
  EXPECT_EQ(db->spill_threshold(), 0u);
  ASSERT_TRUE(conn.query("SET spill_threshold = 4096"));
  // Kept across the next SET so that the pointer can be compared: the threshold must change from
  // 4096 to 100 inside this same object.
  auto spiller = db->storage()->spiller();
  ASSERT_TRUE(spiller);
  EXPECT_EQ(spiller->threshold(), 4096u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "db" / "spill"));
  ASSERT_TRUE(conn.query("SET spill_threshold = 100"));
  EXPECT_EQ(db->storage()->spiller(), spiller) << "a new threshold keeps the spiller and its file numbering";
  EXPECT_EQ(spiller->threshold(), 100u);
  ASSERT_TRUE(conn.query("SET concurrent_writes = false"));
  EXPECT_FALSE(db->transaction_manager()->concurrent_writes());
}

TEST(SetFastPath, InMemorySpillsIntoItsPrivateDirectory) {
  auto db = open_ok(":memory:");
  EngineConnection conn(db);
  ASSERT_TRUE(conn.query("SET spill_threshold = 64"));
  auto spiller = db->storage()->spiller();
  ASSERT_TRUE(spiller);
  // The spill directory sits beside the write-ahead log, under the same parent.
  EXPECT_EQ(spiller->dir().parent_path(), db->storage()->wal()->path().parent_path());
  // A relative path, so this would catch the special name being used as a real directory in the
  // working directory.
  EXPECT_FALSE(std::filesystem::exists(":memory:"));
}

TEST(ConnectionQuery, EmptyTextGivesTheEmptyResultAndErrorsAreWrapped) {
  auto db = open_ok(":memory:");
  EngineConnection conn(db);
  // The ideographic space U+3000 counts as blank here, just like tabs and line feeds.
  for (const char* text : {"", "   ", "\t\n\u3000"}) {
    auto result = conn.query(text);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->message);
    EXPECT_EQ(result->row_count, 0u);
    EXPECT_TRUE(result->chunks.empty());
  }
  // The prefix tells which stage failed. The query after `<<` runs again only if the check fails.
  EXPECT_TRUE(conn.query("MATCH (").error().starts_with("Parse error: ")) << conn.query("MATCH (").error();
  EXPECT_TRUE(conn.query("MATCH (n:Missing) RETURN n").error().starts_with("Bind error: "));
}

// Outside quotes and comments a tab becomes a space, a CR becomes an LF, runs of spaces shrink to
// one and leading spaces go. LFs are not merged, so CR LF yields two. Quoted text must stay as
// written, or different literals would share a key.
TEST(PlanCacheKey, SeparatorsInCodeCollapse) {
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (n)  \t RETURN n", "MATCH (n) RETURN n"},
      {"RETURN 'a  b'  ,  \"c  d\"", "RETURN 'a  b' , \"c  d\""},
      {"RETURN `x  y`", "RETURN `x  y`"},
      {"RETURN 'it\\'  s'  x", "RETURN 'it\\'  s' x"},  // an escaped quote does not close the string
      {"A\r\nB \n  C", "A\n\nB \n C"},
      {"A\u00a0\u2003B", "A\u00a0\u2003B"},  // no white space to the grammar: kept
      {"match (n) return n", "match (n) return n"},
      {"A\v\f\x1c B", "A\v\f\x1c B"},  // nor are VT, FF and the file separator
      {"RETURN 1 // a  b\r,  2\n  , 3", "RETURN 1 // a  b\r,  2\n , 3"},  // a comment as written, to its LF
      {"RETURN '\u00e9  x'\u00a0\t'y'", "RETURN '\u00e9  x'\u00a0 'y'"},
      // Texts that are their own key, and near misses of that.
      {"MATCH (n) WHERE n.id = 5 RETURN n", "MATCH (n) WHERE n.id = 5 RETURN n"},
      {"RETURN 'a b' ,\n x \n", "RETURN 'a b' ,\n x \n"},
      {" RETURN 1", "RETURN 1"},
      {"RETURN 1 \r", "RETURN 1 \n"},
  };
  for (const auto& [text, key] : cases) {
    EXPECT_EQ(plan_cache_key(text), key) << text;
    // A text taken as its own key (looked up without a copy) is one.
    if (is_own_cache_key(text)) {
      EXPECT_EQ(std::string(text), key) << text;
    }
  }
  for (const char* own : {"MATCH (n) WHERE n.id = 5 RETURN n", "RETURN 'a b' ,\n x \n", "RETURN 1 ", "RETURN '\u00e9'",
                          "A\vB"}) {
    EXPECT_TRUE(is_own_cache_key(own)) << own;
  }
  for (const char* not_own : {" RETURN 1", "RETURN  1", "RETURN\t1", "RETURN 1\r"}) {
    EXPECT_FALSE(is_own_cache_key(not_own)) << not_own;
  }
}

// The own-key test reads the text eight bytes at a time: a break (two
// spaces, a tab, a CR, a leading space) is found at every offset within and
// across those words, and single spaces and line feeds at any offset are
// not breaks.
TEST(PlanCacheKey, OwnKeyTestFindsABreakAtEveryOffset) {
  // Byte-by-byte reference for the expected answer. Starting with a space as the previous byte
  // makes a leading space count as a break, and an LF before a space resets the run. It ignores
  // quotes, which the generated texts never contain.
  const auto by_bytes = [](std::string_view text) {
    char previous = ' ';
    for (const char c : text) {
      if (c == '\t' || c == '\r' || (c == ' ' && previous == ' ')) return false;
      previous = c;
    }
    return true;
  };
  // Sizes 1 to 26 cover texts shorter than one word, exact multiples of eight, and up to three
  // words with a tail.
  for (std::size_t size = 1; size <= 26; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const std::string_view put : {" ", "  ", "\t", "\r", "\n", "\n "}) {
        std::string text(size, 'x');
        // The piece is cut at the end so the length stays `size`. With size 16 and offset 7, two
        // spaces fill bytes 7 and 8, across a word boundary; with size 8 one space remains, which
        // is no break.
        text.replace(at, std::min(put.size(), size - at), put.substr(0, size - at));
        EXPECT_EQ(is_own_cache_key(text), by_bytes(text)) << '[' << text << ']';
      }
      std::string spaced(size, 'x');
      // Fills every other byte with a space. Starting at 0 gives a leading space, a break;
      // starting at 1 gives `x x x`, where no two spaces touch, so the text is its own key.
      for (std::size_t i = at % 2; i < size; i += 2) spaced[i] = ' ';
      EXPECT_EQ(is_own_cache_key(spaced), at % 2 == 1) << '[' << spaced << ']';
    }
  }
}

}  // namespace query_text_test
}  // namespace tolv::test
