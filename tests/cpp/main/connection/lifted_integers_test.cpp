// Integers a write statement compares with or assigns run as parameter
// values: which integers are lifted out of the text, and that a lifted
// statement writes and answers exactly as the text parsed whole, while a
// new key or value costs no parse.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/main/connection/engine_connection.h"
#include "core/main/connection/lifted_vectors.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv {
namespace lifted_integers_test {

std::string describe(const std::optional<LiftedVectors>& lifted) {
  if (!lifted) return "none";
  std::string out = lifted->text;
  for (const auto& [name, value] : *lifted->values) out += " | " + name + "=" + value.to_debug_string();
  return out;
}

TEST(LiftWriteIntegers, LiftsComparedAndAssignedIntegersOfWrites) {
  const auto i = [](int64_t x) { return "=" + Value::int64(x).to_debug_string(); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (r:R) WHERE r.id = 17 SET r.v = 18",
       "MATCH (r:R) WHERE r.id = $_n0 SET r.v = $_n1 | _n0" + i(17) + " | _n1" + i(18)},
      {"create (:R {id:0, v: 9223372036854775807})",
       "create (:R {id:$_n0, v: $_n1}) | _n0" + i(0) + " | _n1" + i(INT64_MAX)},
      {"MATCH (r:R) WHERE r.v<>3 AND r.w >=4 AND r.x<5 delete r",
       "MATCH (r:R) WHERE r.v<>$_n0 AND r.w >=$_n1 AND r.x<$_n2 delete r | _n0" + i(3) + " | _n1" + i(4) +
           " | _n2" + i(5)},
      // Every write word, in any letter case, at the start and further in.
      {"MERGE (r:R {id: 7})", "MERGE (r:R {id: $_n0}) | _n0" + i(7)},
      {"MATCH (r:R) WHERE r.id = 2 ReMoVe r.v", "MATCH (r:R) WHERE r.id = $_n0 ReMoVe r.v | _n0" + i(2)},
      {"MATCH (r:R) WHERE r.id = 2 DETACH DELETE r", "MATCH (r:R) WHERE r.id = $_n0 DETACH DELETE r | _n0" + i(2)},
      {"CREATE (:R {id: 8})", "CREATE (:R {id: $_n0}) | _n0" + i(8)},
      // Strings, names and comments are passed over.
      {"MATCH (r:R) WHERE r.s = '= 1' AND `=2` = 3 SET r.v = 4 // = 5",
       "MATCH (r:R) WHERE r.s = '= 1' AND `=2` = $_n0 SET r.v = $_n1 // = 5 | _n0" + i(3) + " | _n1" + i(4)},
      // Left as written: other integers, numbers that are not plain
      // integers, statements that write nothing, texts with a parameter.
      {"MATCH (r:R) WHERE r.id = 1 RETURN r", "none"},
      {"MATCH (r:R) SET r.v = r.v + 1, r.w = -2, r.x = [3], r.y = f(4) LIMIT 5", "none"},
      {"MATCH (r:R) SET r.a = 1.5, r.b = 1e3, r.c = 007, r.d = 0x1F, r.e = 9223372036854775808, r.f = 1_0", "none"},
      {"MATCH (r:R) SET r.a = 1é, r.b = 2..3", "none"},
      {"MATCH (r:R) WHERE r.id = $k SET r.v = 1", "none"},
      {"MATCH (r:R) SET r.s = 'unclosed = 1", "none"},
      {"MATCH (r:R) WHERE r.x5 = x5 SET r.v = r2", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(lift_write_integers(text)), expected) << text;
}

// The first look for a write word reads the text eight bytes at a time:
// every word is found wherever it starts and when it ends the text.
TEST(LiftWriteIntegers, FindsAWriteWordAtEveryOffset) {
  for (const std::string word : {"SET", "delete", "Merge", "REMOVE", "create"}) {
    for (std::size_t pad = 0; pad < 17; ++pad) {
      const std::string filler(pad, 'b');
      EXPECT_EQ(describe(lift_write_integers("a = 7 " + filler + " " + word)),
                "a = $_n0 " + filler + " " + word + " | _n0=" + Value::int64(7).to_debug_string())
          << word << pad;
      EXPECT_EQ(describe(lift_write_integers("a = 7 " + filler + " " + word.substr(1))), "none") << word << pad;
    }
  }
}

class LiftedIntegers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* side : {&lifted_, &whole_}) {
      side->db = test::open_ok(side->dir.db());
      side->conn = std::make_unique<EngineConnection>(side->db);
      for (const char* text : {"CREATE NODE TABLE R(id INT64, v INT64, s STRING, i INT32, PRIMARY KEY(id))",
                               "CREATE (:R {id: 1, v: 10, s: 'a', i: 1})", "CREATE (:R {id: 2, v: 20, s: 'b', i: 2})",
                               "CREATE (:R {id: 3, v: 30, s: 'c', i: 3})"}) {
        ASSERT_TRUE(side->conn->query(text)) << text;
      }
    }
  }

  struct Side {
    test::TempDir dir;
    std::shared_ptr<EngineDatabase> db;
    std::unique_ptr<EngineConnection> conn;
  };

  static std::string run(Side& side, std::string_view text) {
    const auto result = side.conn->query(text);
    if (!result) return "error: " + result.error();
    std::string out;
    for (const DataChunk& chunk : result->chunks) {
      for (const auto& name : chunk.field_names()) out += name + ";";
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          out += chunk.get_value(c, r).value_or(Value::null()).to_debug_string() + ",";
        }
        out += "\n";
      }
    }
    return out;
  }

  // The text with each integer that would be lifted put in parentheses,
  // which leaves it to the parser.
  static std::string whole_text(const std::string& text) {
    const auto lifted = lift_write_integers(text);
    if (!lifted) return text;
    std::string out = lifted->text;
    for (const auto& [name, value] : *lifted->values) {
      const std::string placeholder = "$" + name;
      const size_t at = out.find(placeholder);
      out.replace(at, placeholder.size(), "(" + std::to_string(value.as_int64()) + ")");
    }
    return out;
  }

  // Runs `text` lifted on one database and whole on the other; both give
  // the same answer and leave the same rows.
  void expect_alike(const std::string& text) {
    const std::string whole = whole_text(text);
    EXPECT_EQ(run(lifted_, text), run(whole_, whole)) << text;
    const char* rows = "MATCH (r:R) RETURN r.id, r.v, r.s, r.i ORDER BY r.id";
    EXPECT_EQ(run(lifted_, rows), run(whole_, rows)) << text;
  }

  Side lifted_;
  Side whole_;
};

TEST_F(LiftedIntegers, ANewKeyOrValueIsNotParsedAndWritesAsTheText) {
  for (auto* side : {&lifted_, &whole_}) ASSERT_TRUE(side->conn->query("BEGIN TRANSACTION"));
  for (int64_t k = 1; k <= 3; ++k) {
    const uint64_t parsed = parser::parse_count();
    const std::string text = fmt::format("MATCH (r:R) WHERE r.id = {} SET r.v = {}", k, k * 11);
    const std::string rows = run(lifted_, text);
    if (k > 1) {
      EXPECT_EQ(parser::parse_count(), parsed) << text;
    }
    EXPECT_EQ(rows, run(whole_, whole_text(text))) << text;
  }
  for (auto* side : {&lifted_, &whole_}) ASSERT_TRUE(side->conn->query("COMMIT"));
  expect_alike("MATCH (r:R) WHERE r.id = 4 SET r.v = 11");
  // An item without alias is named by its text as written.
  EXPECT_EQ(run(lifted_, "MATCH (r:R) WHERE r.id = 2 SET r.v = 22 RETURN r.v = 22"), "r.v = 22;Bool(true),\n");
}

TEST_F(LiftedIntegers, AnswersAndFailsAsTheTextParsedWhole) {
  for (const char* text : {
           "MATCH (r:R) WHERE r.id = 2 SET r.v = 21 RETURN r.v AS v, r.i",
           "MATCH (r:R) WHERE r.v > 15 AND r.v <= 30 SET r.i = 7",
           "MATCH (r:R) WHERE r.id = 3 SET r.i = 3000000000",
           "MATCH (r:R) WHERE r.id = 1 SET r.s = 5",
           "MATCH (r:R) WHERE r.s = 5 SET r.v = 1",
           "MATCH (r:R) WHERE r.id = 4 SET r.v = 1",
           "CREATE (:R {id: 9, v: 90, s: 'x', i: 1})",
           "CREATE (:R {id: 1, v: 1})",
           "CREATE (:R {id: 10, i: 4000000000})",
           "MERGE (r:R {id: 12}) SET r.v = 5",
           "MATCH (r:R) WHERE r.id = 9 DELETE r",
           "MATCH (r:R) WHERE r.id = 3 SET r.s = NULL",
           "CREATE NODE TABLE D(id INT64, d DECIMAL(10, 2), PRIMARY KEY(id))",
       }) {
    // Twice: the second run finds what the first left in the plan cache.
    expect_alike(text);
    expect_alike(text);
  }
}

}  // namespace lifted_integers_test
}  // namespace tolv
