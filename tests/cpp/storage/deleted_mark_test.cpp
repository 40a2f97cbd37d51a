// Deleted rows stay deleted across a restart: through the checkpoint's
// deleted-rows file, through log replay, and for the rows of rolled-back
// inserts, in a table without a primary key (where nothing else tells a
// deleted row from a row of Nulls).
#include "core/storage/persist/deleted_rows_file.h"
#include "core/storage/fail_point.h"
#include "core/storage/undo_log.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace deleted_mark_test {

constexpr uint64_t kNote = 2;  // "Note"(text STRING), no primary key

class DeletedMark : public TempDir {
 protected:
  // A fresh open with the key-less table beside the fixture's two.
  std::unique_ptr<Db> open(std::string* error = nullptr) {
    auto db = std::make_unique<Db>(dir_);
    db->registry->create_node_table(kNote, "Note",
                                    {StorageColumn{"text", false, 0, static_cast<uint8_t>(LogicalType::String)}});
    auto recovered = db->storage->recover();
    if (error) *error = recovered ? "" : recovered.error().message;
    else EXPECT_TRUE(recovered) << recovered.error().message;
    return db;
  }

  static NodeTable& notes(Db& db) { return **db.registry->node_table_mut(kNote); }

  static void insert_notes(Db& db, const std::vector<std::string>& texts, bool checkpoint) {
    std::vector<uint8_t> batch;
    for (const std::string& text : texts) {
      std::vector<Value> row{Value::string(text)};
      auto r = notes(db).insert_row(row, false, 0);
      ASSERT_TRUE(r) << r.error().to_string();
      encode_wal_record(batch, WalRecord::insert_at(kNote, *r, encode_row(row)));
    }
    db.commit(std::move(batch), checkpoint);
  }
  static void delete_note(Db& db, uint64_t row, bool checkpoint) {
    ASSERT_TRUE(notes(db).delete_row(row, false, 0));
    std::vector<uint8_t> batch;
    encode_wal_record(batch, WalRecord::erase(kNote, row));
    db.commit(std::move(batch), checkpoint);
  }
  // An insert that is rolled back: its row number is used up, the log
  // holds only the Rollback.
  static void rolled_back_note(Db& db) {
    auto r = notes(db).insert_row({Value::string("ghost")}, false, 0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(notes(db).delete_row(*r, false, 0));
    ASSERT_TRUE(db.storage->wal()->log_rollback(db.next_txn++));
  }

  // The live notes as "row:text"; a deleted row must give no value at all.
  static std::vector<std::string> live(Db& db) {
    std::vector<std::string> out;
    const NodeTable& t = notes(db);
    for (uint64_t r = 0; r < t.num_rows(); ++r) {
      if (t.is_deleted(r)) {
        EXPECT_FALSE(t.value_at(r, 0)) << "deleted row " << r;
        continue;
      }
      const std::optional<Value> v = t.value_at(r, 0);
      out.push_back(fmt::format("{}:{}", r, v ? v->to_display_string() : "?"));
    }
    return out;
  }
};

// Checkpointed files and a log replayed without any checkpoint must both
// bring the deletion back, and the row numbers stay as they were.
TEST_F(DeletedMark, DeletedRowOfKeylessTableStaysDeletedAfterReopen) {
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "checkpoint" : "log replay");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      auto db = open();
      insert_notes(*db, {"a", "b", "c"}, checkpoint);
      delete_note(*db, 1, checkpoint);
      EXPECT_EQ(fs::exists(dir_ / "col_2.del"), checkpoint);
    }
    auto db = open();
    EXPECT_EQ(notes(*db).num_rows(), 3u);
    EXPECT_EQ(notes(*db).deleted_rows(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "2:c"}));
    // A later insert takes the next number, and a checkpoint that appends
    // it keeps the mark.
    insert_notes(*db, {"d"}, true);
    db = open();
    EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "2:c", "3:d"}));
  }
}

TEST_F(DeletedMark, RowsOfRolledBackInsertsStayDeleted) {
  {
    auto db = open();
    insert_notes(*db, {"a"}, false);
    rolled_back_note(*db);
    insert_notes(*db, {"c"}, false);
  }
  auto db = open();  // replay pads row 1
  EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "2:c"}));
  ASSERT_TRUE(db->storage->checkpoint());
  EXPECT_TRUE(fs::exists(dir_ / "col_2.del"));
  db = open();
  EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "2:c"})) << "and again from the files";
}

// Rolling a delete back clears the mark; the next checkpoint then drops the
// file, since no row is deleted any more.
TEST_F(DeletedMark, UndoneDeleteClearsTheMarkAndTheFile) {
  {
    auto db = open();
    insert_notes(*db, {"a", "b"}, true);
    delete_note(*db, 0, true);
    ASSERT_TRUE(fs::exists(dir_ / "col_2.del"));
    const std::vector<Value> old{Value::string("a")};
    const UndoEntry undo{encode_row(old), kNote, 0, -1, UndoKind::Delete};
    ASSERT_TRUE(apply_undo_log(*db->registry, std::span(&undo, 1)));
    EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "1:b"}));
    ASSERT_TRUE(db->storage->checkpoint());
    EXPECT_FALSE(fs::exists(dir_ / "col_2.del"));
  }
  auto db = open();
  EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "1:b"}));
}

// Files written before deleted marks existed have no deleted-rows file: a
// key-less table reads every row as stored; a keyed table's Null key still
// marks its deleted rows.
TEST_F(DeletedMark, FilesWithoutDeletedRowsFileReadAsBefore) {
  {
    auto db = open();
    insert_notes(*db, {"a", "b"}, true);
    delete_note(*db, 0, true);
    db->insert_people({{1, "ann"}, {2, "bo"}});
    db->delete_person(0);
  }
  fs::remove(dir_ / "col_2.del");
  fs::remove(dir_ / "col_0.del");
  auto db = open();
  EXPECT_EQ(live(*db), (std::vector<std::string>{"0:null", "1:b"}));
  const NodeTable& people = **db->registry->node_table(kPerson);
  EXPECT_TRUE(people.is_deleted(0));
  EXPECT_FALSE(people.value_at(0, 1));
  EXPECT_EQ(db->people(), (std::vector<std::string>{"1:2:bo"}));
}

// A checkpoint stopped at any step of its install leaves either the old
// files and the log, or the new files with their deleted-rows file.
TEST_F(DeletedMark, CheckpointInterruptedAtEveryStepKeepsTheDeletion) {
  int crashes = 0;
  for (const char* point : {"persist.table_written", "install.rename", "install.done", "checkpoint.truncated"}) {
    for (int n = 0;; ++n) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      bool fired = false;
      {
        auto db = open();
        insert_notes(*db, {"a", "b", "c"}, true);
        delete_note(*db, 1, false);
        checkpoint_failing_at(*db->storage, point, n, fired);
      }
      if (!fired) break;
      ++crashes;
      auto db = open();
      EXPECT_EQ(live(*db), (std::vector<std::string>{"0:a", "2:c"})) << point << " #" << n;
    }
  }
  EXPECT_GE(crashes, 5);
}

TEST_F(DeletedMark, DamagedDeletedRowsFileFailsTheOpen) {
  {
    auto db = open();
    insert_notes(*db, {"a", "b", "c"}, true);
    delete_note(*db, 2, true);
  }
  const std::vector<uint8_t> good = read("col_2.del");
  ASSERT_EQ(good, deleted_rows_file_bytes(kNote, 3, std::vector<uint64_t>{2}));
  auto patched = [&](size_t at, uint8_t byte) {
    std::vector<uint8_t> b = good;
    b[at] = byte;
    return b;
  };
  const std::string prefix = "page: persistence I/O error: deleted-rows file col_2.del is damaged: ";
  const struct {
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {std::vector<uint8_t>(good.begin(), good.begin() + 20), "too short"},
      {patched(0, 'X'), "bad magic"},
      {patched(4, 2), "unknown version 2"},
      {patched(16, 4), "records 4 rows, the column files hold 3"},
      {patched(24, 3), "length 40 does not match 3 deleted rows"},
      {std::vector<uint8_t>(good.begin(), good.end() - 1), "length 39 does not match 1 deleted rows"},
      {patched(32, 3), "row 3 out of order or past the rows"},
  };
  for (const auto& c : cases) {
    write("col_2.del", c.bytes);
    std::string error;
    open(&error);
    EXPECT_EQ(error, prefix + c.reason);
  }
  std::vector<uint8_t> twice = deleted_rows_file_bytes(kNote, 3, std::vector<uint64_t>{1, 1});
  write("col_2.del", twice);
  std::string error;
  open(&error);
  EXPECT_EQ(error, prefix + "row 1 out of order or past the rows");
}

// Deleted edges keep their deleted endpoints in the files and are neither
// listed nor counted after a reopen, from the files or from the log.
TEST_F(DeletedMark, DeletedEdgesStayUncounted) {
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "checkpoint" : "log replay");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      auto db = open();
      db->insert_people({{1, "ann"}, {2, "bo"}}, checkpoint);
      db->knows(0, 1, 0.5, checkpoint);
      db->knows(1, 0, 1.5, checkpoint);
      db->unknow(0, checkpoint);
    }
    auto db = open();
    EXPECT_EQ(db->edges(), (std::vector<std::string>{"1:1->0:1.5"}));
    EXPECT_EQ((*db->registry->rel_table(kKnows))->live_edge_count(), 1u);
  }
}

}  // namespace deleted_mark_test
}  // namespace tolv::persist_test
