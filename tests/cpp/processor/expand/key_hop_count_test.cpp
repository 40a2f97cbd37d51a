// A key-bound node's neighbours counted without the scan and step as
// operators: the same answers as the plan run as operators, taken only where
// the key lookup names exactly the scan's rows, and blind to edges of other
// open transactions.
#include <gtest/gtest.h>

#include <tuple>

#include "core/main/connection/engine_connection.h"
#include "core/processor/expand/key_hop_count.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace key_hop_count_test {

class KeyHopCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open();
    ok("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))");
    ok("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))");
    ok("CREATE REL TABLE R(FROM P TO P)");
    ok("CREATE REL TABLE S(FROM P TO Q)");
    ok("UNWIND range(0, 9) AS i CREATE (:P {id: i, name: 'p' + string(i)})");
    ok("UNWIND range(0, 3) AS i CREATE (:Q {id: i})");
    // 1 -> 2, 3, 4 and itself; 5 -> 1; 2 -> 1; 1 -> Q 0, Q 1.
    for (const char* pair : {"1, 2", "1, 3", "1, 4", "1, 1", "5, 1", "2, 1"}) {
      ok(std::string("UNWIND [[") + pair + "]] AS e MATCH (a:P), (b:P) WHERE a.id = e[0] AND b.id = e[1] "
         "CREATE (a)-[:R]->(b)");
    }
    ok("MATCH (a:P), (q:Q) WHERE a.id = 1 AND q.id < 2 CREATE (a)-[:S]->(q)");
  }

  void open() {
    conn_.reset();
    db_.reset();
    db_ = open_ok(dir_.db());
    conn_ = std::make_unique<EngineConnection>(db_);
  }

  void ok(const std::string& text) {
    auto result = conn_->query(text);
    ASSERT_TRUE(result) << text << ": " << result.error();
  }

  // The one cell of `text`'s answer, as debug text.
  static std::string cell(EngineConnection& conn, const std::string& text,
                          std::shared_ptr<const processor::EnclosingValues> values = nullptr) {
    std::expected<EngineResult, std::string> result = std::unexpected(std::string("not run"));
    if (values) {
      auto found = conn.query_with_parameters(text, values, values->size());
      if (!found) return "error: " + found.error();
      if (!*found) return "ran as text";
      result = std::move(**found);
    } else {
      result = conn.query(text);
    }
    if (!result) return "error: " + result.error();
    if (result->row_count != 1 || result->chunks.empty()) return "rows: " + std::to_string(result->row_count);
    for (const DataChunk& chunk : result->chunks) {
      if (chunk.num_rows() == 1) return chunk.get_value(0, 0).value_or(Value::null()).to_debug_string();
    }
    return "no row";
  }

  // The answer's column names, joined by ",".
  std::string names(const std::string& text) {
    auto result = conn_->query(text);
    if (!result) return "error: " + result.error();
    if (result->chunks.empty()) return "no chunk";
    std::string out;
    for (const std::string& name : result->chunks.front().field_names()) out += (out.empty() ? "" : ",") + name;
    return out;
  }

  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> conn_;
};

TEST_F(KeyHopCountTest, CountsAsTheOperatorsDoWhereTheKeyNamesTheRows) {
  struct Case {
    std::string text;      // counted by key
    std::string scanned;   // the same count, the key not looked up
    bool shortcut;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 RETURN count(*)", true},
      {"MATCH (a:P)<-[:R]-(b:P) WHERE a.id = 1 RETURN count(*)",
       "MATCH (a:P)<-[:R]-(b:P) WHERE a.id + 0 = 1 RETURN count(*)", true},
      // Undirected: the self-loop counts twice, as the step gives it.
      {"MATCH (a:P)-[:R]-(b:P) WHERE a.id = 1 RETURN count(*)",
       "MATCH (a:P)-[:R]-(b:P) WHERE a.id + 0 = 1 RETURN count(*)", true},
      {"MATCH (a:P)-[:S]->(q:Q) WHERE a.id = 1 RETURN count(*) AS n",
       "MATCH (a:P)-[:S]->(q:Q) WHERE a.id + 0 = 1 RETURN count(*) AS n", true},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(*) AS x, count(*) AS y",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 RETURN count(*) AS x, count(*) AS y", true},
      {"MATCH (a:P {id: 5})-[:R]->(b:P) RETURN count(*) + 10",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 5 RETURN count(*) + 10", true},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id IN [1, 5, 1] RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 IN [1, 5] RETURN count(*)", true},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 7 RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 7 RETURN count(*)", true},
      {"MATCH (a:P)-[:R]->(b:P) WHERE 1 = a.id RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 RETURN count(*)", true},
      // A key no row holds, a key of another kind, a further condition on
      // either end: the plan runs as written.
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 99 RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 99 RETURN count(*)", false},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1.0 RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1.0 RETURN count(*)", false},
      // An equality on another property, and one whose both sides read the
      // node, name no key.
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.name = 'p1' RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 RETURN count(*)", false},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = a.id RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = a.id RETURN count(*)", false},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 AND a.name = 'x' RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 AND a.name = 'x' RETURN count(*)", false},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 AND b.id > 2 RETURN count(*)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 AND b.id > 2 RETURN count(*)", false},
      {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(b.name)",
       "MATCH (a:P)-[:R]->(b:P) WHERE a.id + 0 = 1 RETURN count(b.name)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string expected = cell(*conn_, c.scanned);
    EXPECT_EQ(expected.rfind("Int64(", 0), 0u) << expected;
    const uint64_t before = processor::key_hop_count_runs();
    EXPECT_EQ(cell(*conn_, c.text), expected);
    EXPECT_EQ(processor::key_hop_count_runs() - before, c.shortcut ? 1u : 0u);
    // The columns are named as the projection names them.
    EXPECT_EQ(names(c.text), names(c.scanned));
  }
  // By parameter, one plan for every value, the key on either side; a value
  // of another kind is not looked up.
  for (const std::string text : {"MATCH (a:P)-[:R]->(b:P) WHERE a.id = $s RETURN count(*)",
                                 "MATCH (a:P)-[:R]->(b:P) WHERE $s = a.id RETURN count(*)"}) {
    for (const auto& [key, count, shortcut] : std::vector<std::tuple<Value, const char*, bool>>{
             {Value::int64(1), "Int64(4)", true}, {Value::int64(2), "Int64(1)", true},
             {Value::int64(9), "Int64(0)", true}, {Value::int64(99), "Int64(0)", false},
             {Value::string("1"), "Int64(0)", false}}) {
      SCOPED_TRACE(text + " " + key.to_debug_string());
      auto values = std::make_shared<processor::EnclosingValues>();
      values->emplace("s", key);
      const uint64_t before = processor::key_hop_count_runs();
      EXPECT_EQ(cell(*conn_, text, values), count);
      EXPECT_EQ(processor::key_hop_count_runs() - before, shortcut ? 1u : 0u);
    }
  }
}

// The key map follows the stored keys: a key another open transaction
// changed names a row whose key this snapshot reads otherwise, and the
// key it gave up names none. Each connection counts as its snapshot reads
// the keys, by literal and by parameter alike.
TEST_F(KeyHopCountTest, AKeyChangedByAnOpenTransactionCountsAsEachSnapshotReadsIt) {
  EngineConnection other(db_);
  ok("BEGIN TRANSACTION");
  ok("MATCH (a:P) WHERE a.id = 1 SET a.id = 30");
  const auto by_value = [](EngineConnection& conn, int64_t key) {
    auto values = std::make_shared<processor::EnclosingValues>();
    values->emplace("s", Value::int64(key));
    return cell(conn, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = $s RETURN count(*)", values);
  };
  for (int round = 0; round < 2; ++round) {  // the second from cached plans
    SCOPED_TRACE(round);
    EXPECT_EQ(cell(*conn_, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 30 RETURN count(*)"), "Int64(4)");
    EXPECT_EQ(cell(*conn_, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(*)"), "Int64(0)");
    EXPECT_EQ(cell(other, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 30 RETURN count(*)"), "Int64(0)");
    EXPECT_EQ(cell(other, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(*)"), "Int64(4)");
    EXPECT_EQ(by_value(*conn_, 30), "Int64(4)");
    EXPECT_EQ(by_value(other, 30), "Int64(0)");
    EXPECT_EQ(by_value(other, 1), "Int64(4)");
  }
  ok("ROLLBACK");
  EXPECT_EQ(by_value(other, 1), "Int64(4)");
  EXPECT_EQ(by_value(other, 30), "Int64(0)");
}

TEST_F(KeyHopCountTest, EdgesOfAnotherOpenTransactionAreNotCounted) {
  const std::string out = "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 1 RETURN count(*)";
  const std::string in = "MATCH (a:P)<-[:R]-(b:P) WHERE a.id = 1 RETURN count(*)";
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "fresh");
    if (reopened) open();
    EngineConnection other(db_);
    ok("BEGIN TRANSACTION");
    ok("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 6 CREATE (a)-[:R]->(b)");
    ok("MATCH (a:P)-[r:R]->(b:P) WHERE a.id = 5 AND b.id = 1 DELETE r");
    const uint64_t before = processor::key_hop_count_runs();
    // The writer sees its own changes; the other connection the committed
    // edges alone.
    EXPECT_EQ(cell(*conn_, out), "Int64(5)");
    EXPECT_EQ(cell(*conn_, in), "Int64(2)");
    EXPECT_EQ(cell(other, out), "Int64(4)");
    EXPECT_EQ(cell(other, in), "Int64(3)");
    EXPECT_EQ(processor::key_hop_count_runs() - before, 4u);
    ok("ROLLBACK");
    EXPECT_EQ(cell(other, out), "Int64(4)");
    EXPECT_EQ(cell(other, in), "Int64(3)");
  }
  // A node made by an open transaction is not named to the other.
  ok("BEGIN TRANSACTION");
  ok("CREATE (:P {id: 20})");
  ok("MATCH (a:P), (b:P) WHERE a.id = 20 AND b.id = 1 CREATE (a)-[:R]->(b)");
  EngineConnection other(db_);
  EXPECT_EQ(cell(*conn_, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 20 RETURN count(*)"), "Int64(1)");
  EXPECT_EQ(cell(other, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 20 RETURN count(*)"), "Int64(0)");
  ok("COMMIT");
  EXPECT_EQ(cell(other, "MATCH (a:P)-[:R]->(b:P) WHERE a.id = 20 RETURN count(*)"), "Int64(1)");
}

// A text key is compared as stored, byte for byte: keys longer than a short
// string, a prefix of another key, and a key an open transaction changed
// (each snapshot reads its own).
TEST_F(KeyHopCountTest, TextKeysCountAsTheOperatorsDo) {
  ok("CREATE NODE TABLE T(k STRING, PRIMARY KEY(k))");
  ok("CREATE REL TABLE U(FROM T TO T)");
  const std::string long_key = "a key well past any short-string buffer";
  ok("CREATE (:T {k: 'a'}), (:T {k: 'ab'}), (:T {k: '" + long_key + "'}), (:T {k: ''})");
  ok("MATCH (x:T), (y:T) WHERE x.k = 'a' AND y.k <> 'a' CREATE (x)-[:U]->(y)");
  ok("MATCH (x:T), (y:T) WHERE x.k = '" + long_key + "' AND y.k = 'ab' CREATE (x)-[:U]->(y)");
  const std::string text = "MATCH (x:T)-[:U]->(y:T) WHERE x.k = $s RETURN count(*)";
  const auto by_value = [&](EngineConnection& conn, const std::string& key) {
    auto values = std::make_shared<processor::EnclosingValues>();
    values->emplace("s", Value::string(key));
    return cell(conn, text, values);
  };
  for (const auto& [key, count] : std::vector<std::pair<std::string, std::string>>{
           {"a", "Int64(3)"}, {"ab", "Int64(0)"}, {long_key, "Int64(1)"}, {"", "Int64(0)"},
           {"A", "Int64(0)"}, {long_key + " ", "Int64(0)"}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(by_value(*conn_, key), count);
    EXPECT_EQ(by_value(*conn_, key), count);  // from the cached plan
  }
  EngineConnection other(db_);
  ok("BEGIN TRANSACTION");
  ok("MATCH (x:T) WHERE x.k = '" + long_key + "' SET x.k = 'b'");
  const uint64_t before = processor::key_hop_count_runs();
  EXPECT_EQ(by_value(*conn_, "b"), "Int64(1)");
  EXPECT_EQ(by_value(*conn_, long_key), "Int64(0)");
  EXPECT_EQ(by_value(other, "b"), "Int64(0)");
  EXPECT_EQ(by_value(other, long_key), "Int64(1)");
  // Only the writer's own key is taken from the map; the others run the scan.
  EXPECT_EQ(processor::key_hop_count_runs() - before, 1u);
  ok("ROLLBACK");
  EXPECT_EQ(by_value(other, long_key), "Int64(1)");
}

}  // namespace key_hop_count_test
}  // namespace tolv::test
