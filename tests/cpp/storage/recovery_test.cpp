#include <cstring>

#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace recovery_test {

class Recovery : public TempDir {
 protected:
  // A log file as the writer frames it.
  static std::vector<uint8_t> framed(const std::vector<WalRecord>& records) {
    std::vector<uint8_t> out{'T', 'O', 'L', 'V', 2, 0};
    for (const WalRecord& r : records) {
      std::vector<uint8_t> bytes;
      encode_wal_record(bytes, r);
      const uint32_t crc = wal_crc32(bytes);
      uint8_t c[4];
      std::memcpy(c, &crc, 4);
      out.insert(out.end(), c, c + 4);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
  static WalRecord batch(const std::vector<WalRecord>& inner) {
    std::vector<uint8_t> payload;
    for (const WalRecord& r : inner) encode_wal_record(payload, r);
    return WalRecord::batch(payload);
  }
  static WalRecord person(uint64_t row, int64_t id, const std::string& name) {
    std::vector<Value> v{Value::int64(id), Value::string(name)};
    return WalRecord::insert_at(kPerson, row, encode_row(v));
  }
};

TEST_F(Recovery, InsertIntoUnknownTableIsSkippedBesideAValidOne) {
  std::vector<Value> row{Value::int64(9), Value::string("val")};
  write("wal.log", framed({batch({WalRecord::insert(77, encode_row(row)), WalRecord::insert(kPerson, encode_row(row))}),
                           WalRecord::commit(1)}));
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:9:val"}));
  EXPECT_EQ(read("wal.log").size(), 11u) << "replayed, persisted, checkpointed";
  db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:9:val"}));
}

TEST_F(Recovery, MissingDirectoryOrLogIsANewDatabase) {
  fs::remove_all(dir_);
  Db db(dir_);
  ASSERT_TRUE(db.storage->recover());
  EXPECT_TRUE(db.people().empty());
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(Recovery, FileStartingWithZFails) {
  write("wal.log", {'Z', 1, 2, 3});
  std::string error;
  reopen(&error);
  EXPECT_EQ(error, "WAL: unknown record tag byte: 0x5a");
}

TEST_F(Recovery, BatchWithoutItsCommitIsNotReplayed) {
  write("wal.log", framed({batch({person(0, 1, "kept")}), WalRecord::commit(1), batch({person(1, 2, "lost")})}));
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:kept"}));
}

// Rows are numbered at insert time, so a transaction that commits later
// may hold lower rows: its InsertAt records fill the rows replay padded
// for them, and later records meet them. A plain Insert (the older
// record) still appends, and a padded row nobody commits stays deleted.
TEST_F(Recovery, OutOfOrderCommitsFillTheRowsTheyTook) {
  std::vector<Value> eve{Value::int64(5), Value::string("eve")};
  write("wal.log",
        framed({batch({person(1, 2, "bob"), person(4, 4, "dan")}), WalRecord::commit(2),
                batch({person(0, 1, "ann"), person(2, 3, "cid")}), WalRecord::commit(1),
                batch({WalRecord::update(kPerson, 0, 1, encode_row(std::vector<Value>{Value::string("amy")})),
                       WalRecord::erase(kPerson, 1), WalRecord::insert(kPerson, encode_row(eve))}),
                WalRecord::commit(4)}));
  const std::vector<std::string> expected{"0:1:amy", "2:3:cid", "4:4:dan", "5:5:eve"};
  auto db = reopen();
  EXPECT_EQ(db->people(), expected);
  db = reopen();
  EXPECT_EQ(db->people(), expected) << "the checkpoint after replay kept the same rows";
}

// Rolled-back inserts use up row numbers; later records name rows after
// them and must land there.
TEST_F(Recovery, RecordsMeetTheRowsTheyWereLoggedFor) {
  std::vector<std::string> expected;
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}}, false);
    db.rolled_back_person(2);
    db.insert_people({{3, "cid"}}, false);
    db.rename_person(2, "cyd", false);
    db.delete_person(0, false);
    db.knows(2, 2, 1.0, false);
    expected = db.people();
  }
  EXPECT_EQ(expected, (std::vector<std::string>{"2:3:cyd"}));
  auto db = reopen();
  EXPECT_EQ(db->people(), expected);
  EXPECT_EQ(db->edges(), (std::vector<std::string>{"0:2->2:1"}));
  db = reopen();
  EXPECT_EQ(db->people(), expected) << "and again from the files";
}

TEST_F(Recovery, ChecksumMismatchEndsTheLogAndKeepsTheRest) {
  auto log = framed({batch({person(0, 1, "a")}), WalRecord::commit(1), batch({person(1, 2, "b")}), WalRecord::commit(2),
                     batch({person(2, 3, "c")}), WalRecord::commit(3)});
  const size_t second_batch = framed({batch({person(0, 1, "a")}), WalRecord::commit(1)}).size();
  log[second_batch + 4 + 5 + 3] ^= 0x40;  // inside the second Batch's payload
  write("wal.log", log);
  auto db = reopen();
  // Nothing after the damage is trusted: the third transaction is not
  // applied on top of a hole.
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a"}));
  const auto kept = read("wal.log.corrupt");
  EXPECT_EQ(kept, std::vector<uint8_t>(log.begin() + static_cast<std::ptrdiff_t>(second_batch), log.end()));
}

TEST_F(Recovery, TornTailIsCutSoLaterCommitsAreReachable) {
  auto log = framed({batch({person(0, 1, "a")}), WalRecord::commit(1)});
  const auto torn = framed({batch({person(1, 2, "b")})});
  log.insert(log.end(), torn.begin() + 6, torn.end() - 3);  // a Batch cut short
  write("wal.log", log);
  {
    auto db = reopen();
    EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a"}));
    EXPECT_FALSE(fs::exists(dir_ / "wal.log.corrupt")) << "a torn final write is no damage";
    db->insert_people({{5, "e"}}, false);
  }
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a", "1:5:e"}));
}

TEST_F(Recovery, TornFirstRecordIsCutBeforeTheNextCommit) {
  const auto torn = framed({batch({person(0, 1, "never committed")})});
  write("wal.log", std::vector<uint8_t>(torn.begin(), torn.end() - 2));
  {
    auto db = reopen();
    EXPECT_TRUE(db->people().empty());
    EXPECT_EQ(read("wal.log").size(), 6u);
    db->insert_people({{2, "b"}}, false);
  }
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:2:b"}));
}

TEST_F(Recovery, CutHeaderIsAnEmptyLog) {
  for (size_t n = 1; n < 6; ++n) {
    const std::vector<uint8_t> header{'T', 'O', 'L', 'V', 2, 0};
    write("wal.log", std::vector<uint8_t>(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(n)));
    {
      auto db = reopen();
      EXPECT_TRUE(db->people().empty()) << n;
      db->insert_people({{1, "a"}}, false);
    }
    auto db = reopen();
    EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a"})) << n;
    db.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(Recovery, HeaderAndCheckpointOnlyAppliesNothing) {
  write("wal.log", framed({WalRecord::checkpoint()}));
  auto db = reopen();
  EXPECT_TRUE(db->people().empty());
  EXPECT_FALSE(fs::exists(dir_ / "col_0_0"));
  EXPECT_EQ(read("wal.log").size(), 11u);
}

TEST_F(Recovery, RelInsertWithNegativeEndpointFails) {
  std::vector<Value> row{Value::int64(-1), Value::uint64(4), Value::float64(1)};
  write("wal.log", framed({batch({WalRecord::insert(kKnows, encode_row(row))}), WalRecord::commit(1)}));
  std::string error;
  reopen(&error);
  EXPECT_EQ(error, "WAL recovery: rel insert endpoints missing");
}

TEST_F(Recovery, InMemoryDatabaseReadsNoLog) {
  auto registry = std::make_shared<TableRegistry>();
  registry->create_node_table(kPerson, "Person", person_columns());
  write("wal.log", framed({batch({person(0, 1, "stranger")}), WalRecord::commit(1)}));
  StorageManager storage(":memory:", std::make_shared<Wal>(dir_ / "wal.log"), registry);
  ASSERT_TRUE(storage.recover());
  EXPECT_EQ((*registry->node_table(kPerson))->num_rows(), 0u);
}

}  // namespace recovery_test
}  // namespace tolv::persist_test

namespace tolv::persist_test {
namespace recovery_test {

TEST(InMemoryLog, EachDatabaseHasAPrivateDirectoryRemovedAtClose) {
  fs::path first_dir;
  {
    auto a = StorageManager::create_in_memory(std::make_shared<TableRegistry>());
    auto b = StorageManager::create_in_memory(std::make_shared<TableRegistry>());
    ASSERT_TRUE(a && b);
    first_dir = (*a)->wal()->path().parent_path();
    EXPECT_NE(first_dir, (*b)->wal()->path().parent_path());
    EXPECT_EQ(fs::status(first_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE((*a)->recover());
    ASSERT_TRUE((*a)->wal()->log_commit({}, 1));
    EXPECT_TRUE(fs::exists((*a)->wal()->path()));
    EXPECT_TRUE((*a)->checkpoint());
    EXPECT_FALSE(fs::exists(":memory:"));
  }
  EXPECT_FALSE(fs::exists(first_dir));
}

}  // namespace recovery_test
}  // namespace tolv::persist_test
