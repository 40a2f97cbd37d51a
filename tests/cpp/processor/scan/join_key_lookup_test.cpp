// A hash join on a node table's primary key against few rows reads the
// table's rows for those keys from the key map: the same rows as the scan
// of the whole table gives.
#include <gtest/gtest.h>

#include "core/main/connection/engine_connection.h"
#include "core/processor/scan/key_lookup.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace join_key_lookup_test {

class JoinKeyLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(dir_.db());
    conn_ = std::make_unique<EngineConnection>(db_);
    ok("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))");
    ok("CREATE NODE TABLE A(id INT64, bid INT64, PRIMARY KEY(id))");
    ok("CREATE NODE TABLE S(code STRING, n INT64, PRIMARY KEY(code))");
    ok("UNWIND range(0, 99) AS i CREATE (:P {id: i, name: 'p' + string(i)})");
    ok("UNWIND range(0, 99) AS i CREATE (:S {code: 'c' + string(i), n: i})");
    ok("CREATE (:A {id: 1, bid: 7})");
    ok("CREATE (:A {id: 2, bid: 3})");
    ok("CREATE (:A {id: 3, bid: 7})");
    ok("CREATE (:A {id: 4})");
  }

  void ok(const std::string& text) {
    auto result = conn_->query(text);
    ASSERT_TRUE(result) << text << ": " << result.error();
  }

  std::vector<std::string> rows(const std::string& text) {
    auto result = conn_->query(text);
    EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
    std::vector<std::string> out;
    if (!result) return out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          row += chunk.get_value(c, r).value_or(Value::null()).to_debug_string() + ",";
        }
        out.push_back(row);
      }
    }
    return out;
  }

  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::unique_ptr<EngineConnection> conn_;
};

TEST_F(JoinKeyLookupTest, FewKeysFromAnEarlierClauseAreLookedUp) {
  struct Case {
    std::string keyed;    // joins on the key
    std::string scanned;  // the same join on an expression of the key: a scan
    bool looked_up;
  };
  const std::vector<Case> cases = {
      {"UNWIND [3, 1, 3, NULL] AS k MATCH (p:P) WHERE p.id = k RETURN k, p.name",
       "UNWIND [3, 1, 3, NULL] AS k MATCH (p:P) WHERE p.id + 0 = k RETURN k, p.name", true},
      {"UNWIND [5, 2] AS k MATCH (p:P {id: k}) RETURN p.name, k",
       "UNWIND [5, 2] AS k MATCH (p:P) WHERE p.id + 0 = k RETURN p.name, k", true},
      {"MATCH (a:A) MATCH (p:P) WHERE p.id = a.bid RETURN a.id, p.name",
       "MATCH (a:A) MATCH (p:P) WHERE p.id + 0 = a.bid RETURN a.id, p.name", true},
      // A key computed from the earlier rows is looked up as well.
      {"UNWIND [1003, 2, 1003] AS k MATCH (p:P {id: k % 1000}) RETURN k, p.name",
       "UNWIND [1003, 2, 1003] AS k MATCH (p:P) WHERE p.id + 0 = k % 1000 RETURN k, p.name", true},
      {"UNWIND [4, 40] AS k MATCH (s:S) WHERE s.code = 'c' + string(k) RETURN s.n",
       "UNWIND [4, 40] AS k MATCH (s:S) WHERE s.code + '' = 'c' + string(k) RETURN s.n", true},
      {"UNWIND ['c4', 'c40'] AS k MATCH (s:S) WHERE s.code = k RETURN s.n",
       "UNWIND ['c4', 'c40'] AS k MATCH (s:S) WHERE s.code + '' = k RETURN s.n", true},
      // A key no row holds, a key of another kind, too many keys: the scan.
      {"UNWIND [3, 1000] AS k MATCH (p:P) WHERE p.id = k RETURN k, p.name",
       "UNWIND [3, 1000] AS k MATCH (p:P) WHERE p.id + 0 = k RETURN k, p.name", false},
      {"UNWIND [3.0, 4] AS k MATCH (p:P) WHERE p.id = k RETURN k, p.name",
       "UNWIND [3.0, 4] AS k MATCH (p:P) WHERE p.id + 0 = k RETURN k, p.name", false},
      {"UNWIND range(0, 49) AS k MATCH (p:P) WHERE p.id = k RETURN count(*)",
       "UNWIND range(0, 49) AS k MATCH (p:P) WHERE p.id + 0 = k RETURN count(*)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyed);
    // The two are planned apart (their sides may swap): rows compared as
    // sets with their counts.
    auto expected = rows(c.scanned);
    EXPECT_FALSE(expected.empty());
    std::sort(expected.begin(), expected.end());
    const uint64_t before = processor::join_key_lookup_count();
    auto found = rows(c.keyed);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(processor::join_key_lookup_count() - before, c.looked_up ? 1u : 0u);
  }
}

TEST_F(JoinKeyLookupTest, ARowTheSnapshotDoesNotSeeIsScannedFor) {
  // Deleted and created again inside an open transaction: the key map
  // names the new row, which another connection must not see.
  ok("BEGIN TRANSACTION");
  ok("MATCH (p:P) WHERE p.id = 3 DELETE p");
  ok("CREATE (:P {id: 3, name: 'new'})");
  EngineConnection other(db_);
  auto seen = other.query("UNWIND [3, 1] AS k MATCH (p:P) WHERE p.id = k RETURN p.name");
  ASSERT_TRUE(seen) << seen.error();
  std::vector<std::string> names;
  for (const DataChunk& chunk : seen->chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) names.push_back(chunk.get_value(0, r)->as_string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p1", "p3"}));
  ok("ROLLBACK");
}

}  // namespace join_key_lookup_test
}  // namespace tolv::test
