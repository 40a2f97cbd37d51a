// A reopened database holds a node table's rows back until a statement
// first needs them. Whatever reaches such a table first (the log's replay
// at open, a checkpoint of other tables, a schema change, a write whose
// keys must be checked against the stored ones, a writer beside an open
// transaction), the table answers with its stored rows.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace {

// P holds ids 0..9999 named 'n{id}', Q ids 0..9; both written to the files.
void make_tables(ExecutorSession& s) {
  s.message("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))");
  s.message("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))");
  ASSERT_TRUE(s.run("UNWIND range(0, 9999) AS i CREATE (:P {id: i, name: 'n' + string(i)})"));
  ASSERT_TRUE(s.run("UNWIND range(0, 9) AS i CREATE (:Q {id: i})"));
  ASSERT_TRUE(s.run("CHECKPOINT"));
}

// Every cell of a result as display text, or the error.
std::vector<std::string> shown(const std::expected<EngineResult, std::string>& result) {
  if (!result) return {"error: " + result.error()};
  std::vector<std::string> out;
  for (const DataChunk& chunk : result->chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        out.push_back(chunk.get_value(c, r).value_or(Value::null()).to_display_string());
      }
    }
  }
  return out;
}

// Count, id sum and a few names of P.
std::vector<std::string> p_summary(ExecutorSession& s) {
  std::vector<std::string> out = shown(s.run("MATCH (p:P) RETURN count(*), sum(p.id)"));
  for (int id : {0, 5, 6, 4095, 4096, 9999, 10000}) {
    const auto named = shown(s.run("MATCH (p:P) WHERE p.id = " + std::to_string(id) + " RETURN p.name"));
    out.push_back(std::to_string(id) + ":" + (named.empty() ? "-" : named.front()));
  }
  return out;
}

const std::vector<std::string> kStored = {"10000", "49995000", "0:n0",     "5:n5",   "6:n6",
                                          "4095:n4095", "4096:n4096", "9999:n9999", "10000:-"};

TEST(ReopenFirstUse, TheLogReplaysIntoATableNotReadYet) {
  ExecutorSession s;
  make_tables(s);
  s.set_checkpoint_threshold(int64_t{1} << 40);  // commits stay in the log
  s.reopen();
  ASSERT_TRUE(s.run("CREATE (:P {id: 10000, name: 'new'})"));
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id = 5 SET p.name = 'five'"));
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id = 6 DELETE p"));
  // Ids 0..10000 but 6.
  const std::vector<std::string> want = {"10000",      std::to_string(49995000 + 10000 - 6),
                                         "0:n0",       "5:five",
                                         "6:-",        "4095:n4095",
                                         "4096:n4096", "9999:n9999",
                                         "10000:new"};
  EXPECT_EQ(p_summary(s), want);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "replayed" : "replayed, then written out");
    s.reopen();  // replays the three commits into P as read on first use
    EXPECT_EQ(p_summary(s), want);
    ASSERT_TRUE(s.run("CHECKPOINT"));
  }
}

TEST(ReopenFirstUse, CheckpointsAndSchemaChangesKeepTheStoredRows) {
  ExecutorSession s;
  make_tables(s);
  // A checkpoint that writes Q passes P, never read: P keeps its files.
  s.reopen();
  ASSERT_TRUE(s.run("CREATE (:Q {id: 10})"));
  ASSERT_TRUE(s.run("CHECKPOINT"));
  s.reopen();
  EXPECT_EQ(p_summary(s), kStored);
  // A new column on a table not read yet, then a dropped one, each
  // written out and read back.
  s.reopen();
  s.message("ALTER TABLE P ADD age INT64");
  ASSERT_TRUE(s.run("CHECKPOINT"));
  s.reopen();
  EXPECT_EQ(p_summary(s), kStored);
  EXPECT_EQ(shown(s.run("MATCH (p:P) WHERE p.age IS NULL RETURN count(*)")), std::vector<std::string>{"10000"});
  s.reopen();
  s.message("ALTER TABLE P DROP age");
  ASSERT_TRUE(s.run("CHECKPOINT"));
  s.reopen();
  EXPECT_EQ(p_summary(s), kStored);
  // A dropped table that was never read takes nothing else with it.
  s.reopen();
  s.message("DROP TABLE Q");
  ASSERT_TRUE(s.run("CHECKPOINT"));
  s.reopen();
  EXPECT_EQ(p_summary(s), kStored);
  EXPECT_FALSE(s.run("MATCH (q:Q) RETURN count(*)"));
}

TEST(ReopenFirstUse, WritesCheckTheirKeysAgainstTheStoredOnes) {
  ExecutorSession s;
  make_tables(s);
  const std::string dup_csv = s.dir().db() + "_dup.csv";
  const std::string new_csv = s.dir().db() + "_new.csv";
  std::ofstream(dup_csv) << "id,name\n20000,x\n4096,y\n";
  std::ofstream(new_csv) << "id,name\n10000,a\n10001,b\n";
  const std::vector<std::string> writes = {
      "CREATE (:P {id: 4096, name: 'again'})",
      "MERGE (p:P {id: 9999}) ON CREATE SET p.name = 'made'",
      "COPY P FROM '" + dup_csv + "'",
  };
  for (const std::string& write : writes) {
    SCOPED_TRACE(write);
    s.reopen();
    (void)s.run(write);  // refused, or (MERGE) matched the stored row
    EXPECT_EQ(p_summary(s), kStored);
  }
  s.reopen();
  ASSERT_TRUE(s.run("COPY P FROM '" + new_csv + "'"));
  EXPECT_EQ(shown(s.run("MATCH (p:P) RETURN count(*), max(p.id)")), (std::vector<std::string>{"10002", "10001"}));
  EXPECT_EQ(shown(s.run("MATCH (p:P) WHERE p.id = 4096 RETURN p.name")), std::vector<std::string>{"n4096"});
}

TEST(ReopenFirstUse, AnOpenTransactionReadsTheRowsAsOfItsStart) {
  ExecutorSession s;
  make_tables(s);
  s.reopen();
  auto reader = std::make_unique<EngineConnection>(s.connection().database());
  ASSERT_TRUE(reader->query("BEGIN TRANSACTION"));
  ASSERT_TRUE(reader->query("MATCH (q:Q) RETURN count(*)"));
  // The writer is P's first use; the reader's snapshot predates it.
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id < 5000 SET p.name = 'changed'"));
  ASSERT_TRUE(s.run("MATCH (p:P) WHERE p.id = 9999 DELETE p"));
  const auto named = [&](EngineConnection& c, int id) {
    return shown(c.query("MATCH (p:P) WHERE p.id = " + std::to_string(id) + " RETURN p.name"));
  };
  EXPECT_EQ(named(*reader, 5), std::vector<std::string>{"n5"});
  EXPECT_EQ(named(*reader, 9999), std::vector<std::string>{"n9999"});
  EXPECT_EQ(shown(reader->query("MATCH (p:P) RETURN count(*)")), std::vector<std::string>{"10000"});
  ASSERT_TRUE(reader->query("COMMIT"));
  EXPECT_EQ(named(*reader, 5), std::vector<std::string>{"changed"});
  EXPECT_EQ(named(*reader, 9999), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolv::test
