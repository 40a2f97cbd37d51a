// The parse entry's guards and the pair API.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "core/parser/parser_state.h"
#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace runtime_test {

// The brackets are balanced, so depth is the one reason to refuse the text. The parser must come
// back with an error of its own kind before the recursion uses up the stack.
TEST(ParserRuntime, DeepNestingFailsInOrder) {
  const std::string text = "RETURN " + std::string(100000, '(') + "1" + std::string(100000, ')');
  const auto result = parse_tolv_query(text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ParseErrorKind::nested_too_deeply);
  EXPECT_NE(result.error().report.find("= statement nested too deeply"), std::string::npos);
  // Nested lists go through the same guard.
  const std::string lists = "RETURN " + std::string(100000, '[') + std::string(100000, ']');
  const auto list_result = parse_tolv_query(lists);
  ASSERT_FALSE(list_result);
  EXPECT_EQ(list_result.error().kind, ParseErrorKind::nested_too_deeply);
}

// The lower side of the limit: 400 levels must still parse, so the guard cannot be tightened below
// that without failing here.
TEST(ParserRuntime, ModerateNestingParses) {
  const std::string text = "RETURN " + std::string(400, '(') + "1" + std::string(400, ')');
  EXPECT_TRUE(parse_tolv_query(text));
}

#if defined(__SANITIZE_ADDRESS__)
// 16 MiB under AddressSanitizer, whose instrumented stack frames are larger; 1 MiB in a plain
// build.
constexpr std::size_t kSmallStack = 16u << 20;
#else
constexpr std::size_t kSmallStack = 1u << 20;
#endif

// Thread body: it hands its result back through `out`, which must outlive the thread, and leaves
// the checking to the test after the join.
void* parse_at_depth_limit(void* out) {
  const std::string text = "RETURN " + std::string(100000, '(') + "1" + std::string(100000, ')');
  *static_cast<bool*>(out) = !parse_tolv_query(text).has_value();
  return nullptr;
}

TEST(ParserRuntime, DepthLimitFitsASmallThreadStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The size has to be set before pthread_create, which reads the attributes when it makes the
  // thread.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  bool failed_in_order = false;
  ASSERT_EQ(pthread_create(&thread, &attr, parse_at_depth_limit, &failed_in_order), 0);
  // The join comes before the flag is read: it makes the thread's write visible and keeps the
  // local alive until the thread is done.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(failed_in_order);
}

TEST(ParserRuntime, InvalidUtf8IsRefusedAtTheEntry) {
  // In order: a byte that UTF-8 does not use, a three-byte sequence cut short by the quote, an
  // overlong form, an encoded surrogate, and a four-byte lead at the very end of the text.
  const char* cases[] = {"RETURN '\xff'", "RETURN '\xe2\x82'", "RETURN 'a\xc0\xaf'", "RETURN '\xed\xa0\x80'",
                         "RETURN '\xf0"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto result = parse_tolv_query(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ParseErrorKind::invalid_utf8);
  }
  // The offset counts bytes from 0: "RETURN " takes 0 to 6, the quote is 7 and the bad byte is 8.
  EXPECT_EQ(parse_tolv_query("RETURN '\xff'").error().report, "statement text is not valid UTF-8 (byte offset 8)");
  EXPECT_TRUE(parse_tolv_query("RETURN '\xf0\x9f\x98\x80\xe2\x82\xac'"));
}

TEST(ParserRuntime, PairsWalkChildrenInOrder) {
  const auto tree = parse_tolv_query("MATCH (a)-[r:R]->(b) RETURN a , b");
  ASSERT_TRUE(tree);
  const Pair root = tree->root();
  EXPECT_EQ(root.rule(), Rule::tolv_query);
  const Pair pattern = *testing::find_pair(root, Rule::pattern);
  EXPECT_EQ(pattern.child_count(), 3u);
  PairRange children = pattern.children();
  // Each next() consumes a child, so these checks depend on their order; the fourth call finds the
  // range empty.
  EXPECT_EQ(children.next()->rule(), Rule::node_pattern);
  EXPECT_EQ(children.next()->text(), "-[r:R]->");
  EXPECT_EQ(children.next()->text(), "(b)");
  EXPECT_FALSE(children.next());
  const Pair ret = *testing::find_pair(root, Rule::return_clause);
  PairRange items = ret.children();
  // The pair's text runs over the blank before the comma, hence "a "; trimmed_text leaves it out.
  EXPECT_EQ(items.next_of(Rule::return_item)->text(), "a ");
  EXPECT_EQ(items.next_of(Rule::return_item)->trimmed_text(), "b");
  EXPECT_FALSE(items.next_of(Rule::return_item));
  EXPECT_FALSE(ret.first_child(Rule::limit));
  // only_child: the child of a pair with exactly one, none with more or none.
  EXPECT_FALSE(pattern.only_child());
  const Pair label = *testing::find_pair(root, Rule::label);
  ASSERT_TRUE(label.only_child());
  EXPECT_EQ(label.only_child()->rule(), Rule::identifier);
  EXPECT_FALSE(label.only_child()->only_child());
  const Pair item = *testing::find_pair(root, Rule::return_item);
  EXPECT_EQ(item.only_child()->trimmed_text(), "a");
}

TEST(ParserRuntime, TrimmedTextDropsTrailingComments) {
  const auto tree = parse_tolv_query("MATCH (n) // c\n RETURN n");
  ASSERT_TRUE(tree);
  const Pair clause = *testing::find_pair(tree->root(), Rule::query_clause);
  EXPECT_EQ(clause.text(), "MATCH (n) // c\n ");
  EXPECT_EQ(clause.trimmed_text(), "MATCH (n)");
}

TEST(ParserRuntime, FailedAttemptsLeaveNoPairs) {
  // The bracketed edge forms fail part-way before the short form matches.
  const auto tree = parse_tolv_query("MATCH (a)<-(b) RETURN a");
  ASSERT_TRUE(tree);
  const Pair edge = *testing::find_pair(tree->root(), Rule::edge_pattern);
  // The text and the empty child list show that the longer forms tried first left nothing in the
  // tree.
  EXPECT_EQ(edge.text(), "<-");
  EXPECT_EQ(edge.child_count(), 0u);
  // An even count rules out a single unmatched token left behind by an abandoned attempt.
  EXPECT_EQ(tree->token_count() % 2, 0u);
}

}  // namespace runtime_test
}  // namespace tolv::parser
