// Crashes at every write step of commit and checkpoint, and damage to the
// files they leave: after recovery no committed row is lost, no rolled-back
// row is back, and the open fails only where data cannot be read.
#include <limits>
#include <map>

#include "core/storage/fail_point.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace crash_harness_test {

const std::vector<std::string> kBefore{"0:1:ann", "1:2:bob", "3:4:dan"};
const std::vector<std::string> kAfter{"1:2:bob-2", "3:4:dan", "4:5:eve"};
const std::vector<std::string> kEdgesBefore{"0:0->1:1"};
const std::vector<std::string> kEdgesAfter{"1:4->1:2"};

class CrashHarness : public TempDir {
 protected:
  void TearDown() override {
    set_fail_point_hook(nullptr);
    TempDir::TearDown();
  }

  // The committed state before the last transaction (checkpointed), with a
  // rolled-back insert in row 2.
  void base(Db& db) {
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}, {2, "bob"}});
    db.rolled_back_person(3);
    db.insert_people({{4, "dan"}});
    db.knows(0, 1, 1.0);
  }
  // The last transaction: a delete, an update, an insert and edge changes,
  // committed to the log; its checkpoint follows separately.
  void last(Db& db) {
    std::vector<uint8_t> batch;
    {
      auto t = db.registry->node_table_mut(kPerson);
      ASSERT_TRUE((*t)->delete_row(0, false, 0));
      ASSERT_TRUE((*t)->set_value(1, 1, Value::string("bob-2")));
      auto r = (*t)->insert_row({Value::int64(5), Value::string("eve")}, false, 0);
      ASSERT_TRUE(r);
      encode_wal_record(batch, WalRecord::erase(kPerson, 0));
      const Value v = Value::string("bob-2");
      encode_wal_record(batch, WalRecord::update(kPerson, 1, 1, encode_row(std::span(&v, 1))));
      std::vector<Value> row{Value::int64(5), Value::string("eve")};
      encode_wal_record(batch, WalRecord::insert_at(kPerson, *r, encode_row(row)));
    }
    {
      auto t = db.registry->rel_table_mut(kKnows);
      ASSERT_TRUE((*t)->delete_edge(0));
      ASSERT_TRUE((*t)->insert_edge(4, 1, {Value::float64(2)}));
      encode_wal_record(batch, WalRecord::erase(kKnows, 0));
      std::vector<Value> row{Value::uint64(4), Value::uint64(1), Value::float64(2)};
      encode_wal_record(batch, WalRecord::insert_at(kKnows, 1, encode_row(row)));
    }
    db.commit(std::move(batch), false);
  }

  void expect_state(const std::vector<std::string>& people, const std::vector<std::string>& edges,
                    const std::string& where) {
    auto db = reopen();
    EXPECT_EQ(db->people(), people) << where;
    EXPECT_EQ(db->edges(), edges) << where;
    // Recovery left a state that itself survives another open.
    db.reset();
    auto again = reopen();
    EXPECT_EQ(again->people(), people) << where << " (second open)";
  }

  void fresh() {
    set_fail_point_hook(nullptr);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
};

// Stops the checkpoint after the last commit at the n-th hit of each
// point, then "crashes" (drops everything in memory) and reopens.
TEST_F(CrashHarness, CheckpointInterruptedAtEveryStep) {
  int crashes = 0;
  for (const char* point : {"persist.table_written", "checkpoint.manifest_named", "install.manifest", "install.rename", "install.done",
                            "checkpoint.truncated"}) {
    for (int n = 0;; ++n) {
      fresh();
      bool fired = false;
      {
        Db db(dir_);
        base(db);
        last(db);
        checkpoint_failing_at(*db.storage, point, n, fired);
      }
      if (!fired) break;
      ++crashes;
      expect_state(kAfter, kEdgesAfter, fmt::format("{} #{}", point, n));
    }
  }
  // Two tables renaming their columns, and the node table its overflow
  // file (the rel table has no overflow, so no pending file of it).
  EXPECT_GE(crashes, 11);
}

// An install cut short leaves its manifest while the process goes on: the
// next commit's checkpoint (which must not let that manifest name its
// files before they are synced) succeeds, or is itself stopped before
// its install, and the open finds every committed row either way.
TEST_F(CrashHarness, CheckpointAfterAFailedInstallInTheSameProcess) {
  std::vector<std::string> with_fay = kAfter;
  with_fay.push_back("5:6:fay");
  for (const char* first : {"checkpoint.manifest_named", "install.rename", "install.done"}) {
    for (const char* second : {"", "persist.table_written", "install.manifest"}) {
      fresh();
      {
        Db db(dir_);
        base(db);
        last(db);
        set_fail_point_hook([&](std::string_view name) { return name == first; });
        EXPECT_FALSE(db.storage->checkpoint());
        ASSERT_TRUE(fs::exists(dir_ / "checkpoint.pending"));
        db.insert_people({{6, "fay"}}, false);
        set_fail_point_hook([&](std::string_view name) { return name == second; });
        EXPECT_EQ(db.storage->checkpoint().has_value(), *second == '\0');
        set_fail_point_hook(nullptr);
      }
      expect_state(with_fay, kEdgesAfter, fmt::format("{} then {}", first, second));
    }
  }
}

// The manifest outlives the cut of the log (its removal failed): the
// commits logged after the cut, which no checkpoint wrote out, are all
// replayed at the open, none skipped as if the files held them.
TEST_F(CrashHarness, CommitsAfterAManifestLeftOverTheCutLog) {
  std::vector<std::string> later = kAfter;
  later.push_back("5:6:fay");
  later.push_back("6:7:gus");
  {
    Db db(dir_);
    base(db);
    last(db);
    set_fail_point_hook([](std::string_view name) { return name == "checkpoint.truncated"; });
    (void)db.storage->checkpoint();
    set_fail_point_hook(nullptr);
    ASSERT_TRUE(fs::exists(dir_ / "checkpoint.pending"));
    db.insert_people({{6, "fay"}}, false);
    db.insert_people({{7, "gus"}}, false);
  }
  expect_state(later, kEdgesAfter, "commits after the manifest stayed");
}

// Tables that only grow: each install keeps the metadata it replaces, and
// the next pass writes into it. A pass stopped at any step, after two
// such installs, loses no committed row or edge; a manifest that comes
// back over the cut log (its removal was not yet durable) replays nothing.
TEST_F(CrashHarness, AppendIntoKeptMetadataInterruptedAtEveryStep) {
  std::vector<std::pair<int64_t, std::string>> rows;
  for (int64_t i = 0; i < 700; ++i) rows.emplace_back(i, fmt::format("p{}", i));
  auto grow = [&](Db& db, size_t from, size_t to, bool checkpoint) {
    db.insert_people({rows.begin() + static_cast<std::ptrdiff_t>(from), rows.begin() + static_cast<std::ptrdiff_t>(to)},
                     false);
    db.knows(from, to - 1, static_cast<double>(to), checkpoint);
  };
  std::vector<std::string> people, edges;
  int crashes = 0;
  for (const char* point : {"persist.table_written", "checkpoint.manifest_named", "install.manifest", "install.rename", "install.done",
                            "checkpoint.truncated", ""}) {
    for (int n = 0;; ++n) {
      fresh();
      bool fired = false;
      {
        Db db(dir_);
        ASSERT_TRUE(db.storage->recover());
        grow(db, 0, 200, true);
        grow(db, 200, 300, true);
        grow(db, 300, 600, true);
        ASSERT_TRUE(fs::exists(dir_ / "pending_col_0_0.meta.tmp"));
        ASSERT_TRUE(fs::exists(dir_ / "pending_col_1_2.meta.tmp"));
        grow(db, 600, 700, false);
        people = db.people();
        edges = db.edges();
        fail_at_nth(point, n, fired);
        const uint64_t log_length = read("wal.log").size();
        (void)db.storage->checkpoint();
        set_fail_point_hook(nullptr);
        if (*point == '\0') {
          // Done: the manifest is removed, its removal's sync left to the
          // next flush; bring it back as a crash before that sync could.
          ASSERT_FALSE(fs::exists(dir_ / "checkpoint.pending"));
          std::vector<uint8_t> manifest(8);
          for (int i = 0; i < 8; ++i) manifest[static_cast<size_t>(i)] = static_cast<uint8_t>(log_length >> (8 * i));
          write("checkpoint.pending", manifest);
          fired = n == 0;
        }
      }
      if (!fired) break;
      ++crashes;
      ASSERT_EQ(people.size(), 700u);
      expect_state(people, edges, fmt::format("{} #{}", point, n));
      EXPECT_FALSE(fs::exists(dir_ / "checkpoint.pending")) << point << " #" << n;
    }
  }
  EXPECT_GE(crashes, 11);
}

// The commit's data files were written and installed but the log was not
// truncated: replay must not apply the transaction twice.
TEST_F(CrashHarness, FilesNewerThanTheLog) {
  std::vector<uint8_t> log_before;
  {
    Db db(dir_);
    base(db);
    last(db);
    log_before = read("wal.log");
    ASSERT_TRUE(db.storage->checkpoint());
  }
  write("wal.log", log_before);
  expect_state(kAfter, kEdgesAfter, "old log over new files");
}

// Every cut of the log inside the last transaction's records loses only
// that uncommitted transaction. A flipped byte in them is damage, not a
// torn write (the records are whole): the open is refused and the log left
// as it was.
TEST_F(CrashHarness, TornOrFlippedLastCommit) {
  std::vector<uint8_t> full;
  size_t start = 0;
  {
    Db db(dir_);
    base(db);
    start = read("wal.log").size();
    last(db);
    full = read("wal.log");
  }
  // Snapshot the table files of the base state.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files[entry.path().filename().string()] = read(entry.path().filename().string());
  auto restore = [&](const std::vector<uint8_t>& log) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, bytes] : files) write(name, bytes);
    write("wal.log", log);
  };
  for (size_t cut = start; cut < full.size(); ++cut) {
    restore(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    expect_state(kBefore, kEdgesBefore, fmt::format("cut at {}", cut));
  }
  for (size_t at = start; at < full.size(); ++at) {
    auto flipped = full;
    flipped[at] ^= 0x20;
    restore(flipped);
    std::string error;
    auto db = reopen(&error);
    EXPECT_TRUE(error.starts_with(fmt::format("log file {} is damaged at offset ", (dir_ / "wal.log").string())))
        << "flip at " << at << ": " << error;
    EXPECT_EQ(read("wal.log"), flipped) << "flip at " << at;
  }
  restore(full);
  expect_state(kAfter, kEdgesAfter, "intact log");
}

// Installed files hold key moves that, replayed again from the log's
// start, would collide with a later key: the manifest's log offset keeps
// replay from going over what the files already hold.
TEST_F(CrashHarness, InstalledButNotTruncatedReplaysNothingTwice) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}, {2, "bob"}});
    std::vector<uint8_t> batch;
    auto key = [&](uint64_t row, int64_t id) {
      const Value v = Value::int64(id);
      ASSERT_TRUE((*db.registry->node_table_mut(kPerson))->set_value(row, 0, v));
      encode_wal_record(batch, WalRecord::update(kPerson, row, 0, encode_row(std::span(&v, 1))));
    };
    key(0, 5);
    key(0, 6);
    key(1, 5);
    db.commit(std::move(batch), false);
    set_fail_point_hook([](std::string_view name) { return name == "install.done"; });
    EXPECT_FALSE(db.storage->checkpoint());
    set_fail_point_hook(nullptr);
  }
  ASSERT_TRUE(fs::exists(dir_ / "checkpoint.pending"));
  expect_state({"0:6:ann", "1:5:bob"}, {}, "after install");
  EXPECT_FALSE(fs::exists(dir_ / "checkpoint.pending"));
}

// Inserts that take deleted rows amid live ones again: the rolled-back
// row 2 and dan's row 3, whose delete was committed to the log alone (the
// files still hold dan live). A crash before the checkpoint, or at any
// step of it, leaves the new rows where they were numbered, their keys
// found and the old key gone.
TEST_F(CrashHarness, RowsTakenAgainSurviveACrashAtEveryCheckpointStep) {
  const std::vector<std::string> expected{"0:1:ann", "1:2:bob", "2:5:eve", "3:6:fay"};
  int crashes = 0;
  for (const char* point : {"", "persist.table_written", "checkpoint.manifest_named", "install.manifest",
                            "install.rename", "install.patch", "install.done", "checkpoint.truncated"}) {
    for (int n = 0;; ++n) {
      fresh();
      bool fired = false;
      {
        Db db(dir_);
        base(db);
        db.delete_person(3, false);
        std::vector<uint8_t> batch;
        {
          auto t = db.registry->node_table_mut(kPerson);
          for (const auto& [id, name] : {std::pair<int64_t, const char*>{5, "eve"}, {6, "fay"}}) {
            std::vector<Value> row{Value::int64(id), Value::string(name)};
            auto r = (*t)->insert_row(row, false, 0, std::numeric_limits<uint64_t>::max());
            ASSERT_TRUE(r);
            encode_wal_record(batch, WalRecord::insert_at(kPerson, *r, encode_row(row)));
          }
        }
        db.commit(std::move(batch), false);
        ASSERT_EQ(db.people(), expected);
        if (*point != '\0') {
          checkpoint_failing_at(*db.storage, point, n, fired);
        }
      }
      if (*point != '\0' && !fired) break;
      ++crashes;
      const std::string where = fmt::format("{} #{}", point, n);
      expect_state(expected, kEdgesBefore, where);
      auto db = reopen();
      auto t = db->registry->node_table(kPerson);
      EXPECT_EQ((*t)->lookup_primary_key(Value::int64(6)), std::optional<uint64_t>(3)) << where;
      EXPECT_EQ((*t)->lookup_primary_key(Value::int64(4)), std::nullopt) << where;
      EXPECT_EQ((*t)->num_rows(), 4u) << where;
      if (*point == '\0') break;
    }
  }
  EXPECT_GE(crashes, 8);
}

// A rel table gives back its deleted tail at a checkpoint whose install
// is then cut short (the files still hold the edges, live), and the next
// edge takes number 0 again: a crash at any step of the checkpoint that
// follows, or before it, keeps the new edge under its number and the old
// ones deleted.
TEST_F(CrashHarness, EdgesNumberedAgainAfterAGiveBackSurviveACrashAtEveryCheckpointStep) {
  const std::vector<std::string> expected{"0:4->1:2"};
  int crashes = 0;
  for (const char* point : {"", "persist.table_written", "checkpoint.manifest_named", "install.manifest",
                            "install.rename", "install.done", "checkpoint.truncated"}) {
    for (int n = 0;; ++n) {
      fresh();
      bool fired = false;
      {
        Db db(dir_);
        base(db);
        db.knows(1, 0, 3.0);
        db.unknow(0, false);
        db.unknow(1, false);
        db.storage->set_catalog_source(CatalogSource{{}, {}, [](uint64_t) { return false; }});
        set_fail_point_hook([](std::string_view name) { return name == "persist.table_written"; });
        (void)db.storage->checkpoint();
        set_fail_point_hook(nullptr);
        ASSERT_EQ((*db.registry->rel_table(kKnows))->num_edges(), 0u);
        db.knows(4, 1, 2.0, false);
        ASSERT_EQ(db.edges(), expected);
        if (*point != '\0') {
          checkpoint_failing_at(*db.storage, point, n, fired);
        }
      }
      if (*point != '\0' && !fired) break;
      ++crashes;
      const std::string where = fmt::format("{} #{}", point, n);
      expect_state({"0:1:ann", "1:2:bob", "3:4:dan"}, expected, where);
      if (*point == '\0') break;
    }
  }
  EXPECT_GE(crashes, 7);
}

// Data that cannot be read fails the open with a clear message and
// changes nothing, so a repaired directory opens with every row.
TEST_F(CrashHarness, MissingMetadataFailsTheOpenAndTouchesNothing) {
  {
    Db db(dir_);
    base(db);
  }
  const auto meta = read("col_0_1.meta");
  fs::remove(dir_ / "col_0_1.meta");
  std::string error;
  reopen(&error);
  EXPECT_EQ(error, "page: persistence I/O error: column file col_0_1 has no metadata file");
  write("col_0_1.meta", meta);
  expect_state(kBefore, kEdgesBefore, "repaired");
}

}  // namespace crash_harness_test
}  // namespace tolv::persist_test
