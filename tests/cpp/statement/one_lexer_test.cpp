// Every reader of statement text before the parser finds strings, names and
// comments where the grammar does: each piece below is opaque to all of
// them (its ";", ",", ")", "$p", "[1, 2]" and runs of spaces are not code),
// and the code after it is code again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/main/connection/lifted_vectors.h"
#include "core/main/connection/query_text.h"
#include "core/main/executor/import_script.h"
#include "core/parser/lexical_scan.h"
#include "src/statement/interpolate_params.h"
#include "src/statement/split_statements.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {
namespace one_lexer_test {

struct Piece {
  const char* text;
  parser::Region region;
};

// Each piece's own bytes hold what a lax scanner would take for code.
const Piece kPieces[] = {
    {R"('a\'  b')", parser::Region::SingleQuoted},                  // escaped quote, two spaces
    {R"('a\\')", parser::Region::SingleQuoted},                     // escaped backslash, then the close
    {R"("x\"  ;, ) $p [1, 2]")", parser::Region::DoubleQuoted},     // escaped double quote
    {R"('it"s  ; $p')", parser::Region::SingleQuoted},              // the other quote inside
    {R"('//  ; $p FOR')", parser::Region::SingleQuoted},            // no comment inside a string
    {"`n'  ;, ) $p`", parser::Region::Backticked},                  // a quote inside a name
    {"`a\\`", parser::Region::Backticked},                          // no escape inside a name
    {"// it's  ;, ) $p [1, 2]\n", parser::Region::Comment},         // a quote inside a comment
    {"// c\r, 'x  ;' $p\n", parser::Region::Comment},               // a CR does not end a comment
};

// The piece without a comment's closing line feed (which is code).
std::string region_text(const Piece& piece) {
  std::string text = piece.text;
  if (piece.region == parser::Region::Comment) text.pop_back();
  return text;
}

TEST(OneLexer, EveryScannerSkipsThePieceWhole) {
  for (const Piece& piece : kPieces) {
    const std::string p = piece.text;
    SCOPED_TRACE(p);
    // The lexer itself.
    const parser::RegionSpan span = parser::next_region(p, 0);
    EXPECT_EQ(span.region, piece.region);
    EXPECT_EQ(span.end, region_text(piece).size());
    EXPECT_TRUE(span.closed);

    // The statement splitter and the import script splitter.
    const std::string two = "RETURN 1 AS a, " + p + " 2 AS b;RETURN 3";
    const std::vector<std::string_view> split = split_statements(two);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], "RETURN 1 AS a, " + p + " 2 AS b");
    EXPECT_EQ(split_import_script(two), (std::vector<std::string>{"RETURN 1 AS a, " + p + " 2 AS b", "RETURN 3"}));

    // Parameter interpolation: the piece as written, the code's $p replaced.
    const ParamMap params{{"p", Value::int64(7)}};
    EXPECT_EQ(interpolate_params("RETURN " + p + " $p", &params).value_or("error"), "RETURN " + p + " 7");

    // The plan-cache key: the piece as written, the code's blanks folded.
    EXPECT_EQ(plan_cache_key("RETURN\t" + p + "  1"), "RETURN " + p + " 1");

    // The translator's scanners.
    EXPECT_EQ(split_top_level_commas("a, " + p + " b, c").size(), 3u);
    EXPECT_EQ(find_closing_paren("(" + p + " x) y", 0), p.size() + 3);
    EXPECT_EQ(find_word(p + " FOR x", "FOR"), p.size() + 1);

    // Query vectors lifted out of a similarity search: only the code's list.
    const auto lifted = lift_number_lists("CALL vector_similarity_scan('T', 'v', " + p + ", [1, 2], 3)");
    ASSERT_TRUE(lifted.has_value());
    EXPECT_EQ(lifted->text, "CALL vector_similarity_scan('T', 'v', " + p + ", $_v0, 3)");
    EXPECT_EQ(lifted->placeholders, 1u);
  }
}

// Texts that differ only inside a string, or only in a byte the grammar
// does not skip, have different keys; texts the parser reads alike share
// one.
TEST(OneLexer, PlanCacheKeysFollowTheGrammar) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"(RETURN 'a\'  b' AS s)", R"(RETURN 'a\' b' AS s)", false},       // the reported pair
      {R"(RETURN "a\"  b" AS s)", R"(RETURN "a\" b" AS s)", false},
      {"RETURN 1 AS a // c\r, 2 AS b", "RETURN 1 AS a // c\n, 2 AS b", false},  // a CR ends no comment
      {"RETURN\f1", "RETURN 1", false},                                    // form feed is no white space
      {"RETURN\xC2\xA0" "1", "RETURN 1", false},                           // nor a non-breaking space
      {"RETURN  1,\t\t2", "RETURN 1, 2", true},
      {"RETURN 1\r\n, 2", "RETURN 1\n\n, 2", true},
      {"RETURN '  x'  ,  `a  b`", "RETURN '  x' , `a  b`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(plan_cache_key(c.a) == plan_cache_key(c.b), c.same);
    // A text the fast test takes for its own key is its key.
    for (const char* text : {c.a, c.b}) {
      if (is_own_cache_key(text)) {
        EXPECT_EQ(plan_cache_key(text), text);
      }
    }
  }
}

TEST(OneLexer, SetFastPathReadsCommentsAsWhiteSpace) {
  auto set = parse_set_fast_path("SET spill_threshold = 4096 // bytes");
  ASSERT_TRUE(set.has_value() && set->has_value());
  EXPECT_EQ(std::get<SetSpillThreshold>(**set).bytes, 4096u);
  set = parse_set_fast_path("SET concurrent_writes // on\n = true");
  ASSERT_TRUE(set.has_value() && set->has_value());
  EXPECT_TRUE(std::get<SetConcurrentWrites>(**set).enabled);
}

TEST(OneLexer, UnclosedPiecesRunToTheEnd) {
  for (const char* text : {"'a\\'", "\"a", "`a", "'a\\"}) {
    const parser::RegionSpan span = parser::next_region(text, 0);
    EXPECT_EQ(span.end, std::string_view(text).size()) << text;
    EXPECT_FALSE(span.closed) << text;
    EXPECT_TRUE(parser::ends_inside_quotes(std::string("RETURN ") + text)) << text;
  }
  EXPECT_FALSE(lift_number_lists("CALL vector_similarity_scan('T', [1, 2], 'x)").has_value());
}

}  // namespace one_lexer_test
}  // namespace tolv::statement
