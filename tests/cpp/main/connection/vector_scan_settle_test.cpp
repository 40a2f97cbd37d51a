// A vector scan beside a write whose rows the vector index has not
// followed yet (held after its commit, or after a rollback put its rows
// back) answers exactly what its snapshot sees: the index still holds the
// vectors from before the commit, or the rolled-back ones.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/main/connection/engine_connection.h"
#include "tests/cpp/main/connection/write_hold.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace vector_scan_settle_test {

// Rows 0..5 at [i, 0]; the three nearest to the origin by squared distance.
const char* const kScan = "CALL vector_similarity_scan('V', 'emb', [0.0, 0.0], 3)";

std::shared_ptr<EngineDatabase> vectors(const TempDir& dir, bool reopened) {
  auto db = open_ok(dir.db());
  {
    EngineConnection setup(db);
    for (const char* text : {"CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))",
                             "UNWIND range(0, 5) AS i CREATE (:V {id: i, emb: [i * 1.0, 0.0]})",
                             "CREATE VECTOR INDEX emb_index ON (V.emb) WITH (metric = l2, dims = 2)"}) {
      const auto done = setup.query(text);
      EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error());
    }
  }
  if (!reopened) return db;
  db.reset();
  return open_ok(dir.db());
}

std::vector<std::string> nearest(EngineConnection& conn) { return cells(conn.query(kScan)); }

// The scan's rows for hits (id, x) with their vectors at [x, 0].
std::vector<std::string> rows(std::initializer_list<std::pair<int64_t, double>> hits) {
  std::vector<std::string> out;
  for (const auto& [id, x] : hits) {
    out.push_back(Value::int64(id).to_debug_string());
    out.push_back(Value::list(ValueList{Value::float64(x), Value::float64(0.0)}).to_debug_string());
    out.push_back(Value::float64(x * x).to_debug_string());
  }
  return out;
}

TEST(VectorScanSettle, ScansBesideAWriteTheIndexHasNotFollowedRankTheRowsTheySee) {
  const std::vector<std::string> before = rows({{0, 0.0}, {1, 1.0}, {2, 2.0}});
  struct Case {
    const char* write;
    std::vector<std::string> committed;
  };
  const std::vector<Case> cases = {
      {"MATCH (v:V) WHERE v.id = 4 SET v.emb = [0.5, 0.0]", rows({{0, 0.0}, {4, 0.5}, {1, 1.0}})},
      {"MATCH (v:V) WHERE v.id = 0 DELETE v", rows({{1, 1.0}, {2, 2.0}, {3, 3.0}})},
      {"CREATE (:V {id: 9, emb: [0.5, 0.0]})", rows({{0, 0.0}, {9, 0.5}, {1, 1.0}})},
  };
  for (const bool reopened : {false, true}) {
    for (const bool rolled_back : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", reopened ? "reopened" : "fresh", rolled_back ? "rolled back" : "committed",
                                 c.write));
        TempDir dir;
        auto db = vectors(dir, reopened);
        EngineConnection writer(db);
        EngineConnection reader(db);
        ASSERT_EQ(nearest(reader), before);
        // Committed on its own and held before the index follows it; or
        // written in a transaction (the index follows it at the
        // statement's end) whose rollback is held before the index
        // follows the rows put back.
        std::string held = c.write;
        if (rolled_back) {
          ASSERT_TRUE(writer.query("BEGIN TRANSACTION"));
          ASSERT_TRUE(writer.query(c.write));
          held = "ROLLBACK";
        }
        const std::vector<std::string>& want = rolled_back ? before : c.committed;
        std::expected<EngineResult, std::string> written = std::unexpected(std::string("not run"));
        {
          WriteHold hold(rolled_back ? "transaction.undone" : "statement.finished");
          std::vector<std::string> seen;
          const HeldRead outcome = read_while_held(hold, writer, held, [&] { return nearest(reader); }, seen, written);
          ASSERT_NE(outcome, HeldRead::NotHeld) << (written ? "" : written.error());
          ASSERT_EQ(outcome, HeldRead::Ran) << "the scan waited for the held write";
          EXPECT_EQ(seen, want);
        }
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(nearest(reader), want);
      }
    }
  }
}

// The index is settled to its table again after every kind of row write
// and after a column change beside the vector: otherwise every later scan
// would rank all rows until the next write.
TEST(VectorScanSettle, EveryWriteAndColumnChangeLeavesTheIndexSettled) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "fresh");
    TempDir dir;
    auto db = vectors(dir, reopened);
    EngineConnection conn(db);
    TableRegistry& registry = *db->storage()->registry();
    const auto settled = [&] {
      const uint64_t index = *registry.vector_index_id("emb_index");
      const uint64_t stamp = (*registry.node_table(*registry.node_table_id("V")))->change_stamp();
      return (*registry.vector_index(index))->settled_stamp == stamp;
    };
    EXPECT_TRUE(settled());
    for (const char* text : {"CREATE (:V {id: 7, emb: [7.0, 0.0]})", "MATCH (v:V) WHERE v.id = 7 SET v.emb = [0.5, 0.0]",
                             "MATCH (v:V) WHERE v.id = 7 DELETE v", "BEGIN TRANSACTION",
                             "MATCH (v:V) WHERE v.id = 1 SET v.emb = [9.0, 0.0]", "ROLLBACK",
                             "CREATE (:V {id: 1, emb: [1.0, 0.0]})", "ALTER TABLE V ADD note STRING",
                             "ALTER TABLE V RENAME note TO remark", "ALTER TABLE V DROP remark"}) {
      SCOPED_TRACE(text);
      (void)conn.query(text);
      EXPECT_TRUE(settled());
    }
    EXPECT_EQ(nearest(conn), rows({{0, 0.0}, {1, 1.0}, {2, 2.0}}));
  }
}

// A connection closed with its transaction open rolls it back in the
// writers' turn, as ROLLBACK does: beside a held write of the same table it
// waits for it, and the table and its index end as both ask.
TEST(VectorScanSettle, AConnectionClosedWithItsTransactionOpenRollsBackInTheWritersTurn) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "fresh");
    TempDir dir;
    auto db = vectors(dir, reopened);
    auto dropped = std::make_unique<EngineConnection>(db);
    ASSERT_TRUE(dropped->query("BEGIN TRANSACTION"));
    ASSERT_TRUE(dropped->query("MATCH (v:V) WHERE v.id = 1 SET v.emb = [9.0, 0.0]"));
    EngineConnection writer(db);
    EngineConnection reader(db);
    std::expected<EngineResult, std::string> written = std::unexpected(std::string("not run"));
    {
      WriteHold hold("statement.written");
      std::atomic<bool> done{false};
      std::thread writing([&] {
        written = writer.query("MATCH (v:V) WHERE v.id = 4 SET v.emb = [0.5, 0.0]");
        done = true;
        hold.notify();
      });
      ASSERT_TRUE(hold.wait_held(done));
      std::thread closing([&] { dropped.reset(); });
      hold.release();
      writing.join();
      closing.join();
    }
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(nearest(reader), rows({{0, 0.0}, {4, 0.5}, {1, 1.0}}));
    TableRegistry& registry = *db->storage()->registry();
    const uint64_t index = *registry.vector_index_id("emb_index");
    const uint64_t stamp = (*registry.node_table(*registry.node_table_id("V")))->change_stamp();
    EXPECT_EQ((*registry.vector_index(index))->settled_stamp, stamp);
  }
}

}  // namespace vector_scan_settle_test
}  // namespace tolv::test
