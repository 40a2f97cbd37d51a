// Readers run beside write statements and read their snapshot: a writer
// held at "statement.written" (its rows changed, its transaction not yet
// ended or committed) leaves other connections' reads running, and they
// see none of its changes, on a database made in this process and on one
// loaded from its files alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/main/connection/engine_connection.h"
#include "core/processor/plan_fields.h"
#include "core/storage/fail_point.h"
#include "tests/cpp/main/connection/write_hold.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace snapshot_reads_test {

using namespace std::chrono_literals;

// Every read kind: a count, a scan, a key lookup, a filter, edges with a
// property, an expansion from a key.
std::vector<std::string> reads(EngineConnection& conn) {
  std::vector<std::string> out;
  for (const char* text : {"MATCH (p:P) RETURN count(*)", "MATCH (p:P) RETURN p.id, p.v ORDER BY p.id",
                           "MATCH (p:P {id: 1}) RETURN p.v", "MATCH (p:P) WHERE p.v >= 3 RETURN p.id ORDER BY p.id",
                           "MATCH (a:P)-[r:R]->(b:P) RETURN a.id, r.w, b.id ORDER BY a.id",
                           "MATCH ()-[r:R]->() RETURN count(*)", "MATCH (a:P {id: 3})-[r:R]->(b:P) RETURN b.id, b.v"}) {
    out.push_back(std::string("-- ") + text);
    for (std::string& cell : cells(conn.query(text))) out.push_back(std::move(cell));
  }
  return out;
}

// A database in `dir` made by `statements`, closed and opened again when
// `reopened`.
std::shared_ptr<EngineDatabase> made_by(const TempDir& dir, std::initializer_list<const char*> statements,
                                        bool reopened) {
  auto db = open_ok(dir.db());
  {
    EngineConnection setup(db);
    for (const char* text : statements) EXPECT_TRUE(setup.query(text)) << text;
  }
  if (!reopened) return db;
  db.reset();
  return open_ok(dir.db());
}

std::shared_ptr<EngineDatabase> graph(const TempDir& dir, bool reopened) {
  return made_by(dir,
                 {"CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))", "CREATE REL TABLE R(FROM P TO P, w INT64)",
                  "UNWIND range(1, 5) AS i CREATE (:P {id: i, v: i})",
                  "MATCH (a:P), (b:P) WHERE a.id >= 3 AND b.id = a.id + 1 CREATE (a)-[:R {w: a.id}]->(b)"},
                 reopened);
}

TEST(SnapshotReads, ReadsBesideAHeldWriteRunAndSeeTheirSnapshot) {
  const std::vector<std::string> writes = {
      "MATCH (p:P) SET p.v = p.v + 100",
      "MATCH (p:P) WHERE p.id = 1 SET p.id = 10",
      "MATCH (p:P) WHERE p.id <= 2 DELETE p",
      "MATCH (p:P) WHERE p.id = 4 DETACH DELETE p",
      "UNWIND range(6, 9) AS i CREATE (:P {id: i, v: i})",
      "MATCH (a:P {id: 1}), (b:P {id: 3}) CREATE (a)-[:R {w: 13}]->(b)",
      "MATCH ()-[r:R]->() SET r.w = 0",
      "MATCH (a:P)-[r:R]->(b:P) WHERE a.id = 3 DELETE r",
  };
  for (const bool reopened : {false, true}) {
    for (const bool in_transaction : {false, true}) {
      for (const std::string& write : writes) {
        SCOPED_TRACE(fmt::format("{} {} {}", reopened ? "reopened" : "fresh",
                                 in_transaction ? "in a transaction" : "on its own", write));
        TempDir dir;
        auto db = graph(dir, reopened);
        EngineConnection writer(db);
        EngineConnection reader(db);
        const std::vector<std::string> before = reads(reader);
        if (in_transaction) {
          ASSERT_TRUE(writer.query("BEGIN TRANSACTION"));
        }
        std::expected<EngineResult, std::string> written = std::unexpected(std::string("not run"));
        {
          // Held with its rows changed: the reads neither wait for it nor
          // see its work.
          WriteHold hold;
          std::vector<std::string> seen;
          const HeldRead outcome = read_while_held(hold, writer, write, [&] { return reads(reader); }, seen, written);
          ASSERT_NE(outcome, HeldRead::NotHeld) << (written ? "" : written.error());
          ASSERT_EQ(outcome, HeldRead::Ran) << "a read waited for the held write";
          EXPECT_EQ(seen, before);
        }
        ASSERT_TRUE(written) << written.error();
        if (in_transaction) {
          EXPECT_EQ(reads(reader), before);
          ASSERT_TRUE(writer.query("COMMIT"));
        }
        EXPECT_NE(reads(reader), before);
        EXPECT_EQ(reads(reader), reads(writer));
      }
    }
  }
}

// Statements that only read but are no plain read query (UNION, EXPLAIN,
// COPY TO, CALL of a listing) run beside a held write too, and the ones
// that read rows read the snapshot.
TEST(SnapshotReads, ReadingStatementsOfOtherKindsRunBesideAHeldWrite) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "fresh");
    TempDir dir;
    auto db = graph(dir, reopened);
    EngineConnection writer(db);
    EngineConnection reader(db);
    const std::string out = (dir.path() / "out.csv").string();
    const auto other_reads = [&] {
      std::vector<std::string> seen;
      for (const std::string& text :
           {std::string("MATCH (p:P) WHERE p.id <= 2 RETURN p.v UNION ALL MATCH (p:P) WHERE p.id = 5 RETURN p.v"),
            std::string("EXPLAIN MATCH (p:P) RETURN p.v"), "COPY (MATCH (p:P) RETURN p.id, p.v ORDER BY p.id) TO '" + out + "'",
            std::string("CALL show_tables()"), std::string("CALL table_info('P')"),
            std::string("CALL current_setting('checkpoint_threshold')")}) {
        auto result = reader.query(text);
        seen.push_back(text + (result ? "" : " failed: " + result.error()));
        if (result && !text.starts_with("EXPLAIN")) {
          for (std::string& cell : cells(result)) seen.push_back(std::move(cell));
        }
      }
      std::ifstream copied(out);
      seen.emplace_back(std::istreambuf_iterator<char>(copied), std::istreambuf_iterator<char>());
      return seen;
    };
    const std::vector<std::string> before = other_reads();
    std::expected<EngineResult, std::string> written = std::unexpected(std::string("not run"));
    {
      WriteHold hold;
      std::vector<std::string> seen;
      const HeldRead outcome =
          read_while_held(hold, writer, "MATCH (p:P) SET p.v = p.v + 100", other_reads, seen, written);
      ASSERT_NE(outcome, HeldRead::NotHeld) << (written ? "" : written.error());
      ASSERT_EQ(outcome, HeldRead::Ran) << "a reading statement waited for the held write";
      EXPECT_EQ(seen, before);
    }
    ASSERT_TRUE(written) << written.error();
    EXPECT_NE(other_reads(), before);
  }
}

// A write of many rows holds its table for a slice of them at a time: held
// between two slices, with some rows of the table changed and the rest
// not, the write leaves readers of that very table running, and they read
// the table as it was.
std::vector<std::string> many_row_reads(EngineConnection& conn) {
  std::vector<std::string> out;
  for (const char* text : {"MATCH (p:P) RETURN count(*), sum(p.v)", "MATCH (p:P {id: 1}) RETURN p.v",
                           "MATCH (p:P {id: 4000}) RETURN p.v", "MATCH (p:P) WHERE p.v >= 2500 RETURN count(*)",
                           "MATCH ()-[r:R]->() RETURN count(*), sum(r.w)",
                           "MATCH (a:P {id: 1})-[r:R]->(b:P) RETURN r.w, b.id, b.v"}) {
    out.push_back(std::string("-- ") + text);
    for (std::string& cell : cells(conn.query(text))) out.push_back(std::move(cell));
  }
  return out;
}

TEST(SnapshotReads, ReadsOfTheWrittenTableRunBetweenTheSlicesOfAWrite) {
  const std::vector<std::string> writes = {
      "MATCH (p:P) SET p.v = p.v + 100",
      "MATCH (p:P) WHERE p.id >= 2500 DELETE p",
      "MATCH (p:P) WHERE p.id < 2500 DETACH DELETE p",
      "UNWIND range(5000, 9999) AS i CREATE (:P {id: i, v: i})",
      "MATCH ()-[r:R]->() SET r.w = 0",
      "MATCH ()-[r:R]->() DELETE r",
      "MATCH (a:P), (b:P) WHERE a.id >= 2400 AND b.id = a.id - 2400 CREATE (a)-[:R {w: 1}]->(b)",
  };
  for (const bool reopened : {false, true}) {
    for (const bool in_transaction : {false, true}) {
      for (const std::string& write : writes) {
        SCOPED_TRACE(fmt::format("{} {} {}", reopened ? "reopened" : "fresh",
                                 in_transaction ? "in a transaction" : "on its own", write));
        TempDir dir;
        auto db = made_by(dir,
                          {"CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))",
                           "CREATE REL TABLE R(FROM P TO P, w INT64)",
                           "UNWIND range(0, 4999) AS i CREATE (:P {id: i, v: i})",
                           "MATCH (a:P), (b:P) WHERE a.id < 2400 AND b.id = a.id + 1 CREATE (a)-[:R {w: a.id}]->(b)"},
                          reopened);
        ASSERT_FALSE(HasFailure());
        EngineConnection writer(db);
        EngineConnection reader(db);
        const std::vector<std::string> before = many_row_reads(reader);
        if (in_transaction) {
          ASSERT_TRUE(writer.query("BEGIN TRANSACTION"));
        }
        std::expected<EngineResult, std::string> written = std::unexpected(std::string("not run"));
        {
          WriteHold hold("statement.slice_written");
          std::vector<std::string> seen;
          const HeldRead outcome =
              read_while_held(hold, writer, write, [&] { return many_row_reads(reader); }, seen, written);
          ASSERT_NE(outcome, HeldRead::NotHeld) << (written ? "not held between slices" : written.error());
          ASSERT_EQ(outcome, HeldRead::Ran) << "a read of the written table waited for the held write";
          EXPECT_EQ(seen, before);
        }
        ASSERT_TRUE(written) << written.error();
        if (in_transaction) {
          EXPECT_EQ(many_row_reads(reader), before);
          ASSERT_TRUE(writer.query("COMMIT"));
        }
        EXPECT_NE(many_row_reads(reader), before);
        EXPECT_EQ(many_row_reads(reader), many_row_reads(writer));
      }
    }
  }
}

// How writes beside a scan held between two holds of its table went.
enum class HeldScan { Wrote, NotHeld, Waited };

// Runs `read` on `reader` until it is held at `point` (its result left in
// `scanned`), then `writes` on `writer` beside it, each committed on its
// own (a failure's text left in `failure`). A write that waited for the
// held scan would wait for good: it is given up on after a minute.
HeldScan write_while_scan_held(EngineConnection& reader, const std::string& read, EngineConnection& writer,
                               const std::vector<std::string>& writes,
                               std::expected<EngineResult, std::string>& scanned, std::string& failure,
                               std::string_view point = "scan.groups_read") {
  std::future<std::string> writing;
  bool wrote = false;
  {
    WriteHold hold(point);
    std::atomic<bool> done{false};
    std::thread scanning([&] {
      scanned = reader.query(read);
      done = true;
      hold.notify();
    });
    if (hold.wait_held(done)) {
      writing = std::async(std::launch::async, [&] {
        for (const std::string& write : writes) {
          if (auto written = writer.query(write); !written) return write + ": " + written.error();
        }
        return std::string();
      });
      wrote = writing.wait_for(60s) == std::future_status::ready;
    }
    hold.release();
    scanning.join();
  }
  if (!writing.valid()) return HeldScan::NotHeld;
  failure = writing.get();
  return wrote ? HeldScan::Wrote : HeldScan::Waited;
}

// A table of 20 node groups, `v` of each row given by `value` (of `i`, the
// key), on disk and, when `reopened`, opened again from its files.
// Holds `read` at `point` while another connection commits `writes`: the
// writes must finish under the hold, the held scan must return what the
// statement read before them, and later reads must see the writes. The
// writer runs `pending` first (a transaction it leaves open, say).
void expect_snapshot_beside_held_writes(const std::shared_ptr<EngineDatabase>& db, const std::string& read,
                                        const std::vector<std::string>& writes, std::string_view point,
                                        const std::vector<std::string>& pending = {}) {
  EngineConnection reader(db);
  EngineConnection writer(db);
  const std::vector<std::string> before = cells(reader.query(read));
  for (const std::string& text : pending) ASSERT_TRUE(writer.query(text)) << text;
  if (!pending.empty()) {
    EXPECT_EQ(cells(reader.query(read)), before) << "the reader saw the open transaction";
  }
  std::expected<EngineResult, std::string> scanned = std::unexpected(std::string("not run"));
  std::string failure;
  const HeldScan outcome = write_while_scan_held(reader, read, writer, writes, scanned, failure, point);
  ASSERT_NE(outcome, HeldScan::NotHeld) << "the scan was not held at " << point;
  ASSERT_EQ(outcome, HeldScan::Wrote) << "a writer of the scanned table waited for the held scan";
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(cells(scanned), before);
  const std::vector<std::string> after = cells(reader.query(read));
  EXPECT_NE(after, before);
  EXPECT_EQ(after, cells(writer.query(read)));
}

std::shared_ptr<EngineDatabase> grouped_table(const TempDir& dir, bool reopened, const std::string& value,
                                             bool with_text = false) {
  auto db = open_ok(dir.db());
  {
    EngineConnection setup(db);
    const std::string text_column = with_text ? ", s STRING" : "";
    const std::string text_value = with_text ? ", s: 'text ' + string(i)" : "";
    EXPECT_TRUE(
        setup.query(fmt::format("CREATE NODE TABLE P(id INT64, v INT64{}, PRIMARY KEY(id))", text_column)));
    EXPECT_TRUE(setup.query(fmt::format("UNWIND range(0, {}) AS i CREATE (:P {{id: i, v: {}{}}})", 20 * 4096 - 1,
                                        value, text_value)));
  }
  if (!reopened) return db;
  db.reset();
  return open_ok(dir.db());
}

// A scan holds its table a few node groups at a time: held between two
// holds, with some groups read and the rest not, it lets writers of that
// very table change rows on both sides of it and commit, and it still
// returns the table as its statement found it.
TEST(SnapshotReads, WritersOfTheScannedTableCommitWhileAScanIsBetweenItsGroups) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"set", {"MATCH (p:P) SET p.v = p.v + 1"}},
      {"key set", {"MATCH (p:P) WHERE p.id = 1 OR p.id = 80000 SET p.id = p.id + 100000"}},
      {"delete", {"MATCH (p:P) WHERE p.id % 3 = 0 DELETE p"}},
      {"create", {"UNWIND range(81920, 90000) AS i CREATE (:P {id: i, v: 2})"}},
      // The trailing groups' rows deleted, a checkpoint after each commit,
      // then rows created where they were.
      {"tail deleted and made again",
       {"MATCH (p:P) WHERE p.id >= 65536 DELETE p", "UNWIND range(65536, 81919) AS i CREATE (:P {id: i, v: 7})"}},
  };
  const std::vector<std::string> read_texts = {
      "MATCH (p:P) RETURN count(*), sum(p.v), min(p.id), max(p.id)",
      "MATCH (p:P) WHERE p.v % 2 = 0 RETURN count(*), sum(p.v), max(p.id)",
  };
  for (const bool reopened : {false, true}) {
    for (const Case& c : cases) {
      for (const std::string& read : read_texts) {
        SCOPED_TRACE(fmt::format("{} {}: {}", reopened ? "reopened" : "fresh", c.name, read));
        TempDir dir;
        auto db = grouped_table(dir, reopened, "i % 10");
        db->set_checkpoint_threshold(-1);
        expect_snapshot_beside_held_writes(db, read, c.writes, "scan.groups_read");
      }
    }
  }
}

// A scan builds the columns of the groups it chose after letting its
// table go, from copies of their chunks: writers that change those very
// rows in place (values, nulls, texts of other lengths), append to their
// last group, or delete them and make new rows, each commit followed by a
// checkpoint, commit while the scan is held before that build, and the
// scan still returns the table as its statement found it.
TEST(SnapshotReads, WritersOfTheScannedTableCommitWhileAScanBuildsItsColumns) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"set", {"MATCH (p:P) SET p.v = p.v + 1, p.s = p.s + 'longer'"}},
      {"nulls", {"MATCH (p:P) WHERE p.id % 2 = 0 SET p.v = NULL, p.s = NULL"}},
      {"create", {"UNWIND range(81920, 90000) AS i CREATE (:P {id: i, v: 2, s: 'new'})"}},
      {"all deleted and made again",
       {"MATCH (p:P) DELETE p", "UNWIND range(0, 9999) AS i CREATE (:P {id: i, v: 7, s: 'again'})"}},
  };
  const std::vector<std::string> read_texts = {
      // Aggregates without keys read the scan a window at a time; grouping
      // keys take the plain scan's holds.
      "MATCH (p:P) RETURN count(*), count(p.v), sum(p.v), min(p.id), max(p.id), max(p.s), count(p.s)",
      "MATCH (p:P) RETURN p.v % 3 AS k, count(*), sum(p.id), min(p.s) ORDER BY k",
  };
  for (const bool reopened : {false, true}) {
    for (const Case& c : cases) {
      for (const std::string& read : read_texts) {
        SCOPED_TRACE(fmt::format("{} {}: {}", reopened ? "reopened" : "fresh", c.name, read));
        TempDir dir;
        auto db = grouped_table(dir, reopened, "i % 10", /*with_text=*/true);
        db->set_checkpoint_threshold(-1);
        expect_snapshot_beside_held_writes(db, read, c.writes, "scan.groups_copied");
      }
    }
  }
}

// Rows a transaction changed and has not committed when a scan starts keep
// before-images that the scan reads: the groups holding them are built from
// copies too, with those cells taken from the before-images. Held after
// taking its copies, the scan lets that transaction end and others change
// the same rows, and still returns the rows as its statement found them.
TEST(SnapshotReads, AScanBuildsGroupsWithBeforeImagesFromCopiesWhileTheirWritersCommit) {
  struct Case {
    const char* name;
    std::vector<std::string> pending;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"set",
       {"MATCH (p:P) WHERE p.id < 6000 SET p.v = p.v + 100, p.s = 'changed ' + p.s"},
       {"COMMIT", "MATCH (p:P) SET p.v = p.v + 1, p.s = p.s + 'longer'"}},
      {"nulls",
       {"MATCH (p:P) WHERE p.id % 3 = 0 AND p.id < 9000 SET p.v = NULL, p.s = NULL"},
       {"COMMIT", "MATCH (p:P) WHERE p.v IS NULL SET p.v = 5, p.s = 'again'"}},
      {"deleted",
       {"MATCH (p:P) WHERE p.id % 7 = 0 AND p.id < 9000 DELETE p"},
       {"COMMIT", "UNWIND range(0, 8999) AS i WITH i WHERE i % 7 = 0 CREATE (:P {id: i, v: 3, s: 'back'})"}},
      {"key set, rolled back",
       {"MATCH (p:P) WHERE p.id < 100 SET p.id = p.id + 200000, p.v = 50"},
       {"ROLLBACK", "MATCH (p:P) WHERE p.id < 50 SET p.id = p.id + 300000, p.v = 60"}},
  };
  const std::vector<std::string> read_texts = {
      "MATCH (p:P) RETURN count(*), count(p.v), sum(p.v), min(p.id), max(p.id), max(p.s), count(p.s)",
      "MATCH (p:P) RETURN p.v % 3 AS k, count(*), sum(p.id), min(p.s), max(p.s) ORDER BY k",
      // A comparison with a column that has before-images reads the group
      // row by row.
      "MATCH (p:P) WHERE p.v >= 5 RETURN count(*), sum(p.id), max(p.s)",
  };
  for (const bool reopened : {false, true}) {
    for (const Case& c : cases) {
      for (const std::string& read : read_texts) {
        SCOPED_TRACE(fmt::format("{} {}: {}", reopened ? "reopened" : "fresh", c.name, read));
        TempDir dir;
        auto db = grouped_table(dir, reopened, "i % 10", /*with_text=*/true);
        db->set_checkpoint_threshold(-1);
        std::vector<std::string> pending = {"BEGIN TRANSACTION"};
        pending.insert(pending.end(), c.pending.begin(), c.pending.end());
        expect_snapshot_beside_held_writes(db, read, c.writes, "scan.groups_copied", pending);
      }
    }
  }
}

// A scan under a LIMIT reads its groups a window at a time. A write
// between two windows that makes a skipped group's zone map take the
// predicate in must not move the next window onto groups already read.
TEST(SnapshotReads, ALimitedScanReadsEachGroupOnceWhileWritesChangeItsZoneMaps) {
  const std::string read = "MATCH (p:P) WHERE p.v >= 1000 RETURN p.id LIMIT 3";
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "fresh");
    TempDir dir;
    // Only groups 2 and 5 hold rows the predicate takes.
    auto db = grouped_table(dir, reopened, "CASE WHEN i = 8192 OR i = 8193 OR i = 20480 THEN 1000 ELSE 0 END");
    EngineConnection reader(db);
    EngineConnection writer(db);
    ASSERT_EQ(cells(reader.query(read)), (std::vector<std::string>{"Int64(8192)", "Int64(8193)", "Int64(20480)"}));
    std::expected<EngineResult, std::string> scanned = std::unexpected(std::string("not run"));
    std::string failure;
    const HeldScan outcome = write_while_scan_held(reader, read, writer,
                                                   {"MATCH (p:P) WHERE p.id = 0 SET p.v = 5000"}, scanned, failure);
    ASSERT_EQ(outcome, HeldScan::Wrote);
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(cells(scanned), (std::vector<std::string>{"Int64(8192)", "Int64(8193)", "Int64(20480)"}));
    EXPECT_EQ(cells(reader.query(read)), (std::vector<std::string>{"Int64(0)", "Int64(8192)", "Int64(8193)"}));
  }
}

// A full-text search whose catch-up indexed the texts of an open SET
// answers from the old texts when the SET's transaction ends before the
// search scores: a rollback puts the old texts back with no before-image
// left to name them, so the index no longer follows the stored texts.
TEST(SnapshotReads, AFullTextSearchScoresTheOldTextsWhenAWriteEndsAfterItsCatchUp) {
  const std::string search = "MATCH (p:P) USING FTS INDEX p_text('old') RETURN count(*)";
  for (const bool reopened : {false, true}) {
    for (const char* ending : {"ROLLBACK", "COMMIT"}) {
      SCOPED_TRACE(fmt::format("{} {}", reopened ? "reopened" : "fresh", ending));
      TempDir dir;
      auto db = made_by(dir,
                        {"CREATE NODE TABLE P(id INT64, s STRING, PRIMARY KEY(id))",
                         "UNWIND range(0, 99) AS i CREATE (:P {id: i, s: 'old text'})", "CREATE FTS INDEX p_text ON (P.s)"},
                        reopened);
      ASSERT_FALSE(HasFailure());
      EngineConnection writer(db);
      EngineConnection reader(db);
      ASSERT_TRUE(writer.query("BEGIN TRANSACTION"));
      ASSERT_TRUE(writer.query("MATCH (p:P) WHERE p.id < 60 SET p.s = 'new text'"));
      std::expected<EngineResult, std::string> searched = std::unexpected(std::string("not run"));
      {
        WriteHold hold("fts.caught_up");
        std::vector<std::string> ended;
        const HeldRead outcome =
            read_while_held(hold, reader, search, [&] { return cells(writer.query(ending)); }, ended, searched);
        ASSERT_EQ(outcome, HeldRead::Ran) << (searched ? "not held after the catch-up" : searched.error());
      }
      ASSERT_TRUE(searched) << searched.error();
      EXPECT_EQ(cells(searched), (std::vector<std::string>{"Int64(100)"}));
      EXPECT_EQ(cells(reader.query(search)),
                (std::vector<std::string>{std::string(ending) == "COMMIT" ? "Int64(40)" : "Int64(100)"}));
    }
  }
}

// Holds the first statement to reach each armed point until the point is
// released, and notes which watched points were reached.
class PointHolds {
 public:
  PointHolds() {
    set_hold_point_hook([this](std::string_view name) { arrive(name); });
  }
  ~PointHolds() {
    release_all();
    set_hold_point_hook(nullptr);
  }
  // `hold`: the next statement to get there stops until `release`;
  // otherwise the point is only noted.
  void watch(const std::string& name, bool hold) {
    std::lock_guard lock(mutex_);
    points_[name] = Point{.hold = hold};
  }
  // Waits until a statement reached `name` (and is held there when the
  // point holds) or `done` is set; true when it got there.
  bool wait_reached(const std::string& name, const std::atomic<bool>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return points_[name].reached || done.load(); });
    return points_[name].reached;
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    points_[name].released = true;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    for (auto& [name, point] : points_) point.released = true;
    changed_.notify_all();
  }
  // Wakes the waits once a statement ended.
  void notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  struct Point {
    bool hold = false;
    bool reached = false;
    bool released = false;
  };
  void arrive(std::string_view name) {
    std::unique_lock lock(mutex_);
    auto it = points_.find(std::string(name));
    if (it == points_.end() || it->second.reached) return;
    it->second.reached = true;
    changed_.notify_all();
    if (!it->second.hold) return;
    changed_.wait(lock, [&] { return it->second.released; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Point, std::less<>> points_;
};

// A statement of its own thread; `done` is set when it ended. Points still
// held are let go before it is waited for.
struct Running {
  Running(EngineConnection& conn, std::string text, PointHolds& holds)
      : holds(holds), thread([this, &conn, text] {
          result = conn.query(text);
          done = true;
          this->holds.notify();
        }) {}
  ~Running() {
    holds.release_all();
    if (thread.joinable()) thread.join();
  }
  PointHolds& holds;
  std::expected<EngineResult, std::string> result = std::unexpected(std::string("not run"));
  std::atomic<bool> done{false};
  std::thread thread;
};

// Ranking by BM25: "apple" is in three of ten documents, "berry" in one,
// so row 1 ranks first; a fourth "apple" document, or one fewer, moves row
// 0 across row 1.
const std::vector<const char*> kRankedTexts = {"apple apple", "berry", "apple kiwi", "apple plum", "grape",
                                               "grape",       "melon", "melon",      "kiwi",       "plum"};
const char* const kRankedSearch = "MATCH (p:P) USING FTS INDEX p_text('apple berry') RETURN p.id";

// The rows of P (row i holds id i and texts[i]; a null entry is a row
// created without a text and deleted), with the index p_text over P.s made after them.
std::vector<std::string> ranked_setup(const std::vector<const char*>& texts) {
  std::vector<std::string> out = {"CREATE NODE TABLE P(id INT64, s STRING, PRIMARY KEY(id))"};
  for (size_t i = 0; i < texts.size(); ++i) {
    out.push_back(texts[i] ? fmt::format("CREATE (:P {{id: {}, s: '{}'}})", i, texts[i])
                           : fmt::format("CREATE (:P {{id: {}}})", i));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i]) out.push_back(fmt::format("MATCH (p:P) WHERE p.id = {} DELETE p", i));
  }
  out.push_back("CREATE FTS INDEX p_text ON (P.s)");
  return out;
}

std::shared_ptr<EngineDatabase> ranked_database(const TempDir& dir, const std::vector<const char*>& texts,
                                                bool reopened) {
  auto db = open_ok(dir.db());
  {
    EngineConnection setup(db);
    for (const std::string& text : ranked_setup(texts)) EXPECT_TRUE(setup.query(text)) << text;
  }
  if (!reopened) return db;
  db.reset();
  return open_ok(dir.db());
}

// The ranking of an index built over `texts` in a database of its own.
std::vector<std::string> ranked_alone(const std::vector<const char*>& texts) {
  TempDir dir;
  auto db = ranked_database(dir, texts, false);
  EngineConnection conn(db);
  return cells(conn.query(kRankedSearch));
}

// Writes beside a held full-text search: `before` runs first (it may open
// a transaction the search does not see), `after` while the search is held.
struct RankedCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<const char*> texts;  // what a search sees once `after` ran
};

std::vector<const char*> ranked_with(size_t row, const char* text) {
  std::vector<const char*> texts = kRankedTexts;
  if (row >= texts.size()) texts.resize(row + 1, nullptr);
  texts[row] = text;
  return texts;
}

// A search held after its catch-up scores its own snapshot while another
// search, which sees a later commit, catches the index up and scores.
TEST(SnapshotReads, AFullTextSearchHeldAfterItsCatchUpRanksItsSnapshotWhileAnotherCatchesUp) {
  const std::string set_4 = "MATCH (p:P) WHERE p.id = 4 SET p.s = 'apple berry'";
  const std::string insert_10 = "CREATE (:P {id: 10, s: 'apple'})";
  const std::vector<RankedCase> cases = {
      {"insert", {}, {insert_10}, ranked_with(10, "apple")},
      {"set", {}, {set_4}, ranked_with(4, "apple berry")},
      {"open insert committed", {"BEGIN TRANSACTION", insert_10}, {"COMMIT"}, ranked_with(10, "apple")},
      {"open insert rolled back", {"BEGIN TRANSACTION", insert_10}, {"ROLLBACK"}, ranked_with(10, nullptr)},
      {"open set committed", {"BEGIN TRANSACTION", set_4}, {"COMMIT"}, ranked_with(4, "apple berry")},
      {"open set rolled back", {"BEGIN TRANSACTION", set_4}, {"ROLLBACK"}, kRankedTexts},
  };
  const std::vector<std::string> base = {"Int64(1)", "Int64(0)", "Int64(2)", "Int64(3)"};
  ASSERT_EQ(ranked_alone(kRankedTexts), base);
  for (const bool reopened : {false, true}) {
    for (const RankedCase& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", reopened ? "reopened" : "fresh", c.name));
      const std::vector<std::string> later = ranked_alone(c.texts);
      TempDir dir;
      auto db = ranked_database(dir, kRankedTexts, reopened);
      EngineConnection writer(db), held(db), other(db);
      for (const std::string& text : c.before) ASSERT_TRUE(writer.query(text)) << text;
      PointHolds holds;
      holds.watch("fts.caught_up", /*hold=*/true);
      Running search(held, kRankedSearch, holds);
      ASSERT_TRUE(holds.wait_reached("fts.caught_up", search.done)) << cells(search.result).front();
      for (const std::string& text : c.after) ASSERT_TRUE(writer.query(text)) << text;
      EXPECT_EQ(cells(other.query(kRankedSearch)), later);
      holds.release("fts.caught_up");
      search.thread.join();
      EXPECT_EQ(cells(search.result), base);
      EXPECT_EQ(cells(held.query(kRankedSearch)), later);
    }
  }
}

// A catch-up writes the documents, the terms and the postings one table
// after the other; a scoring that starts in between waits for the last
// write instead of reading some tables before and some after it.
TEST(SnapshotReads, AFullTextScoringWaitsForACatchUpHalfwayThroughItsWrites) {
  const std::vector<RankedCase> cases = {
      {"insert", {}, {"CREATE (:P {id: 10, s: 'apple'})"}, ranked_with(10, "apple")},
      {"set", {}, {"MATCH (p:P) WHERE p.id = 4 SET p.s = 'apple berry'"}, ranked_with(4, "apple berry")},
  };
  const std::vector<std::string> base = ranked_alone(kRankedTexts);
  for (const bool reopened : {false, true}) {
    for (const RankedCase& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", reopened ? "reopened" : "fresh", c.name));
      const std::vector<std::string> later = ranked_alone(c.texts);
      TempDir dir;
      auto db = ranked_database(dir, kRankedTexts, reopened);
      EngineConnection writer(db), held(db), other(db);
      PointHolds holds;
      holds.watch("fts.caught_up", /*hold=*/true);
      Running search(held, kRankedSearch, holds);
      ASSERT_TRUE(holds.wait_reached("fts.caught_up", search.done)) << cells(search.result).front();
      for (const std::string& text : c.after) ASSERT_TRUE(writer.query(text)) << text;
      holds.watch("fts.documents_written", /*hold=*/true);
      holds.watch("fts.scoring_waits", /*hold=*/false);
      Running catching_up(other, kRankedSearch, holds);
      ASSERT_TRUE(holds.wait_reached("fts.documents_written", catching_up.done)) << cells(catching_up.result).front();
      holds.release("fts.caught_up");
      EXPECT_TRUE(holds.wait_reached("fts.scoring_waits", search.done)) << "scored beside the catch-up's writes";
      holds.release("fts.documents_written");
      search.thread.join();
      catching_up.thread.join();
      EXPECT_EQ(cells(search.result), base);
      EXPECT_EQ(cells(catching_up.result), later);
    }
  }
}

// A key-bound count run again with a new key (`rerun_key_count`) answers as
// the statement does, and steps aside for the general path at once, having
// run nothing, whenever that path would do something else or wait: a write
// holding its turn, an open transaction, a moved schema, a key not found.
TEST(SnapshotReads, AKeyCountRunAgainAnswersAsItsStatementOrStepsAsideAtOnce) {
  // Checked plan fields need the operators: the count steps aside for them.
  struct Unchecked {
    bool was = processor::plan_fields_checked();
    Unchecked() { processor::set_plan_fields_checked(false); }
    ~Unchecked() { processor::set_plan_fields_checked(was); }
  } unchecked;
  TempDir dir;
  auto db = graph(dir, false);
  EngineConnection reader(db);
  EngineConnection writer(db);
  const std::string hop = "MATCH (a:P)-[:R]->(b:P) WHERE a.id = $k RETURN count(*)";
  const auto key = [](int64_t k, std::string name = "k") {
    auto values = std::make_shared<processor::EnclosingValues>();
    values->emplace(std::move(name), Value::int64(k));
    return std::shared_ptr<const processor::EnclosingValues>(std::move(values));
  };
  const auto as_written = [&](int64_t k) {
    return cells(reader.query("MATCH (a:P)-[:R]->(b:P) WHERE a.id = " + std::to_string(k) + " RETURN count(*)"));
  };
  const auto again = [&](const EngineConnection::KeyCountRead& read, int64_t k) -> std::vector<std::string> {
    auto result = reader.rerun_key_count(read, key(k));
    if (!result) return {"stepped aside"};
    return cells(std::expected<EngineResult, std::string>(std::move(*result)));
  };
  // Noted from a run of the cached entry; a text run without values notes none.
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(reader.query_with_parameters(hop, key(3), 1));
  auto read = reader.take_key_count_read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->parameter, "k");
  EXPECT_FALSE(reader.take_key_count_read());
  ASSERT_TRUE(reader.query(hop.substr(0, hop.find('$')) + "3 RETURN count(*)"));
  EXPECT_FALSE(reader.take_key_count_read());

  for (const int64_t k : {1, 3, 4}) EXPECT_EQ(again(*read, k), as_written(k)) << k;
  // No such node, or a value of another name: the general path answers.
  EXPECT_EQ(again(*read, -3), std::vector<std::string>{"stepped aside"});
  EXPECT_FALSE(reader.rerun_key_count(*read, key(3, "j")));

  // Beside a write held inside its statement: no wait, nothing run.
  WriteHold hold;
  std::vector<std::string> seen;
  std::expected<EngineResult, std::string> written;
  const std::string write = "MATCH (a:P), (b:P) WHERE a.id = 3 AND b.id = 1 CREATE (a)-[:R {w: 0}]->(b)";
  ASSERT_EQ(read_while_held(hold, writer, write, [&] { return again(*read, 3); }, seen, written), HeldRead::Ran);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(seen, std::vector<std::string>{"stepped aside"});
  EXPECT_EQ(again(*read, 3), std::vector<std::string>{"Int64(2)"});

  // The reader's own transaction sees its own writes: the general path runs.
  ASSERT_TRUE(reader.query("BEGIN TRANSACTION"));
  EXPECT_EQ(again(*read, 3), std::vector<std::string>{"stepped aside"});
  ASSERT_TRUE(reader.query("ROLLBACK"));
  ASSERT_TRUE(writer.query("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))"));
  EXPECT_EQ(again(*read, 3), std::vector<std::string>{"stepped aside"});
}

}  // namespace snapshot_reads_test
}  // namespace tolv::test
