// Vectors written into a similarity search CALL run as parameter values:
// which lists are lifted out of the text and to what values, and that a
// lifted statement answers exactly as the text does when it is parsed
// whole, while a new vector costs no parse.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/main/connection/engine_connection.h"
#include "core/main/connection/lifted_vectors.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv {
namespace lifted_vectors_test {

// Flattens a lift result into one string, so that the rewritten text, the parameter names and the
// values are all checked by a single comparison. An empty optional becomes "none". For a lifted
// text the values pointer is dereferenced without a check, so a present result must carry its
// values.
std::string describe(const std::optional<LiftedVectors>& lifted) {
  if (!lifted) return "none";
  std::string out = lifted->text;
  for (const auto& [name, value] : *lifted->values) out += " | " + name + "=" + value.to_debug_string();
  return out;
}

TEST(LiftNumberLists, LiftsWholeNumberListArgumentsOnly) {
  const auto d = [](double x) { return Value::float64(x); };
  const auto i = [](int64_t x) { return Value::int64(x); };
  // The expected part goes through the same to_debug_string as describe, so the table does not
  // depend on how a list is printed. What it does pin is the kind of each element: -2 has to come
  // back as an int64 and "7." as a double.
  const auto values = [](std::vector<Value> items) { return "=" + Value::list(std::move(items)).to_debug_string(); };
  // The bounds come in pairs: 9223372036854775807 still fits an int64 and is lifted, while
  // 9223372036854775808 is one too large and leaves its text as written. A single "$k" also keeps
  // the [1.0] beside it from being lifted, and the longer name vector_similarity_scanner shows
  // that the function name must match as a whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CALL vector_similarity_scan('V', 'emb', [0.5, -2, 1.5e-3, -0.0, 7.], 3)",
       "CALL vector_similarity_scan('V', 'emb', $_v0, 3) | _v0" +
           values({d(0.5), i(-2), d(0.0015), d(-0.0), d(7.0)})},
      {"call Vector_Similarity_Scan ([1],[ 2.0 ,\n3 ])",
       "call Vector_Similarity_Scan ($_v0,$_v1) | _v0" + values({i(1)}) + " | _v1" + values({d(2.0), i(3)})},
      // Quoted text and comments are passed over, a "$" in them included.
      {"CALL vector_similarity_scan('[1.0]', \"a\\\"[2.0]\", `[3]`, [4.0]) // $x [5]",
       "CALL vector_similarity_scan('[1.0]', \"a\\\"[2.0]\", `[3]`, $_v0) // $x [5] | _v0" + values({d(4.0)})},
      {"CALL vector_similarity_scan([9223372036854775807, -9223372036854775807])",
       "CALL vector_similarity_scan($_v0) | _v0" + values({i(INT64_MAX), i(-INT64_MAX)})},
      // Left as written: other statements and functions, parameters of
      // the text's own, lists that are not whole arguments or hold
      // anything but plain numbers.
      {"RETURN [1.0, 2.0]", "none"},
      {"CALL vector_similarity_scanner([1.0])", "none"},
      {"CALL show_tables([1.0])", "none"},
      {"CALL vector_similarity_scan('V', 'emb', [1.0], $k)", "none"},
      {"CALL vector_similarity_scan(x + [1.0], x[0])", "none"},
      {"CALL vector_similarity_scan([], [[1.0]], [+1.0], [- 1.0], [1e3], [.5], [1.0 // c\n])", "none"},
      {"CALL vector_similarity_scan([9223372036854775808], [1.0e400], [1.0e-400], [1.0, ], [1.0 2.0])", "none"},
      {"CALL vector_similarity_scan('unclosed [1.0]", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(lift_number_lists(text)), expected) << text;
}

// Both ways of running a statement share this one connection, so a lifted text and its whole form
// read the same rows. Tests therefore take parse counts directly around the run they measure.
class LiftedVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_ok(dir_.db());
    conn_ = std::make_unique<EngineConnection>(db_);
    // V and W have the same columns, but only V gets rows and an index, so a scan over W shows
    // what a table without an index answers. The three vectors lie far enough apart that the
    // nearest one is clear for the queries below.
    for (const char* text : {"CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))",
                             "CREATE NODE TABLE W(id INT64, emb DOUBLE[], PRIMARY KEY(id))",
                             "CREATE (:V {id: 1, emb: [1.0, 0.0]})", "CREATE (:V {id: 2, emb: [0.0, 1.0]})",
                             "CREATE (:V {id: 3, emb: [-2.0, 0.5]})",
                             "CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims=2)"}) {
      ASSERT_TRUE(conn_->query(text)) << text;
    }
  }

  // Puts rows or the error text into one string, so a refusal can be compared like an answer.
  // Column names are left out; each cell ends in a comma and each row in a newline.
  std::string run(std::string_view text) {
    const auto result = conn_->query(text);
    if (!result) return "error: " + result.error();
    std::string out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          out += chunk.get_value(c, r).value_or(Value::null()).to_debug_string() + ",";
        }
        out += "\n";
      }
    }
    return out;
  }

  // The same statement parsed whole: a comment between CALL and the name
  // leaves the text to the parser.
  std::string run_unlifted(const std::string& text) {
    // The text must hold a space right after CALL. "CALL vector_similarity_scan(...)" becomes
    // "CALL // whole", a newline, then "vector_similarity_scan(...)". The newline is needed to end
    // the comment, which would otherwise swallow the call.
    const std::size_t name = text.find(' ');
    return run(text.substr(0, name) + " // whole\n" + text.substr(name + 1));
  }

  // Members are destroyed in reverse order, so the connection goes first, then this handle on the
  // database, and the directory holding its files last.
  test::TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> conn_;
};

TEST_F(LiftedVectors, ANewVectorInTheTextIsNotParsed) {
  // This run comes before any count is taken, so the statement's first parse is paid here. The
  // later vectors differ from it only in their numbers.
  const std::string first = run("CALL vector_similarity_scan('V', 'emb', [0.9, 0.1], 2)");
  EXPECT_NE(first.find("Int64(1)"), std::string::npos) << first;
  for (const char* text : {"CALL vector_similarity_scan('V', 'emb', [0.1, 0.9], 2)",
                           "CALL vector_similarity_scan('V', 'emb', [-3, 1], 2)"}) {
    // The count is read just before the run and compared before run_unlifted is called, because
    // that call hands its text to the parser. The vector [-3, 1] holds integers where the first
    // one held doubles, and it must still cost no parse.
    const uint64_t parsed = parser::parse_count();
    const std::string rows = run(text);
    EXPECT_EQ(parser::parse_count(), parsed) << text;
    EXPECT_EQ(rows, run_unlifted(text)) << text;
  }
  // Squared distances from [-3, 1] are 1.25 to row 3, 9 to row 2 and 17 to row 1, so row 3 is
  // nearest. The text up to the first comma is the first cell of the first row, its id.
  const std::string nearest_third = run("CALL vector_similarity_scan('V', 'emb', [-3, 1], 1)");
  EXPECT_EQ(nearest_third.substr(0, nearest_third.find(',')), Value::int64(3).to_debug_string());
}

TEST_F(LiftedVectors, AnswersAsTheTextParsedWhole) {
  // The list mixes vectors that are lifted with ones left to the parser, such as 1.0e400, +1.0 and
  // a sum of lists, and with calls whose arguments are unusual: three dimensions against an index
  // of two, a count of 0, a list as the count. Agreement is all that is asked, error texts
  // included.
  for (const char* text : {
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0], 3)",
           "CALL vector_similarity_scan('V', 'emb', [ -1 , 0.5e1 ], 2)",
           "CALL vector_similarity_scan('V', 'emb', [1., -0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [1.0e400, 0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [+1.0, 0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [9223372036854775808, 0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [1.0] + [0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [[1.0], 0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0, 2.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0], 0)",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0], [1])",
           "CALL vector_similarity_scan('W', 'emb', [1.0, 0.0], 1)",
           "CALL vector_similarity_scan('V[', 'emb', [1.0, 0.0], 1)",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0])",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0], 1) RETURN id",
           "CALL vector_similarity_scan('V', 'emb', [1.0, 0.0], 1) RETURN [1.0, 2.0]",
       }) {
    // Twice: the second run finds what the first left in the plan cache.
    const std::string expected = run_unlifted(text);
    EXPECT_EQ(run(text), expected) << text;
    EXPECT_EQ(run(text), expected) << text;
  }
}

TEST_F(LiftedVectors, FollowsWritesToTheVectors) {
  const std::string text = "CALL vector_similarity_scan('V', 'emb', [0.0, 1.0], 1)";
  // The query equals row 2's vector, so its distance is 0 and row 2 comes first. Running it before
  // the delete also means the statement has already been used once when the data changes.
  EXPECT_EQ(run(text).substr(0, run(text).find(',')), Value::int64(2).to_debug_string());
  ASSERT_TRUE(conn_->query("MATCH (v:V) WHERE v.id = 2 DELETE v"));
  // With row 2 gone, row 1 is nearest at squared distance 2, against 4.25 for row 3. A result
  // remembered from before the delete would differ from the text parsed whole.
  EXPECT_EQ(run(text), run_unlifted(text));
  EXPECT_EQ(run(text).find(Value::int64(2).to_debug_string() + ","), std::string::npos) << run(text);
}

}  // namespace lifted_vectors_test
}  // namespace tolv
