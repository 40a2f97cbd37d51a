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

// Records of a table dropped since (an id below the catalog's counter) are
// skipped; a table the catalog never named (the catalog is missing or
// older than the log) refuses the open and leaves the log as it was.
TEST_F(Recovery, InsertIntoUnknownTableIsSkippedOnlyForADroppedTable) {
  std::vector<Value> row{Value::int64(9), Value::string("val")};
  const auto log = framed({batch({WalRecord::insert(77, encode_row(row)), WalRecord::insert(kPerson, encode_row(row))}),
                           WalRecord::commit(1)});
  write("wal.log", log);
  {
    std::string error;
    reopen(&error);
    EXPECT_EQ(error, fmt::format("log file {} holds a committed record (offset 6) of table 77, which {} does not name "
                                 "(the catalog is missing or older than the log); the log is left as it is",
                                 (dir_ / "wal.log").string(), (dir_ / "catalog.json").string()));
    EXPECT_EQ(read("wal.log"), log);
    EXPECT_FALSE(fs::exists(dir_ / "col_0_0"));
  }
  {
    Db db(dir_);
    db.registry->raise_next_id(78);  // the catalog handed out 77 and dropped it since
    ASSERT_TRUE(db.storage->recover());
    EXPECT_EQ(db.people(), (std::vector<std::string>{"0:9:val"}));
  }
  EXPECT_EQ(read("wal.log").size(), 11u) << "replayed, persisted, checkpointed";
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:9:val"}));
}

// Table files of a table the catalog never named refuse the open, whatever
// kind of file shows them; those of a dropped table (below the counter)
// stay as they are.
TEST_F(Recovery, TableFilesOfATableTheCatalogNeverNamedRefuseTheOpen) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}});
  }
  for (const char* name : {"col_5_0", "col_5_3.meta", "col_5.ovf", "col_5.del", "col_12_0"}) {
    write(name, {1, 2, 3});
    std::string error;
    reopen(&error);
    EXPECT_EQ(error, fmt::format("table file {} belongs to table {}, which {} does not name (the catalog is missing "
                                 "or older than the table files); the files are left as they are",
                                 (dir_ / name).string(), name[4] == '1' ? 12 : 5, (dir_ / "catalog.json").string()));
    EXPECT_EQ(read(name), (std::vector<uint8_t>{1, 2, 3})) << name;
    Db dropped(dir_);
    dropped.registry->raise_next_id(13);
    ASSERT_TRUE(dropped.storage->recover()) << name;
    EXPECT_EQ(dropped.people(), (std::vector<std::string>{"0:1:ann"})) << name;
    EXPECT_EQ(read(name), (std::vector<uint8_t>{1, 2, 3})) << name;
    fs::remove(dir_ / name);
  }
  // Names that only look alike are not table files.
  for (const char* name : {"col_5", "col_5_0.tmp", "col_x_0", "col_5_0.metax", "col_.ovf"}) write(name, {1});
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:ann"}));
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

// Damage that complete records follow, or a whole record failing its CRC,
// is no torn write: the open is refused with the file and the offset, and
// the log is left as it was (cutting it there would drop the commits after
// the damage without a word). A torn write is still cut.
TEST_F(Recovery, DamagedLogRefusesTheOpenAndStaysAsItWas) {
  const auto first = framed({batch({person(0, 1, "a")}), WalRecord::commit(1)});
  const auto log = framed({batch({person(0, 1, "a")}), WalRecord::commit(1), batch({person(1, 2, "b")}), WalRecord::commit(2),
                           batch({person(2, 3, "c")}), WalRecord::commit(3)});
  const size_t second = first.size();                      // the second Batch's CRC
  const size_t last_commit = log.size() - 13;              // the final Commit record's CRC
  const struct {
    const char* what;
    size_t at;
    uint8_t mask;
    size_t damaged_at;
  } cases[] = {
      {"a payload byte", second + 4 + 5 + 3, 0x40, second},
      {"a CRC byte", second + 1, 0x01, second},
      {"the tag (unknown)", second + 4, 0x80, second},
      {"the length (past the end)", second + 4 + 4, 0x10, second},
      {"the length (shorter)", second + 4 + 1, 0x01, second},
      {"the first record", 6 + 4 + 5, 0x01, 6},
      {"the final Commit's id", last_commit + 6, 0x01, last_commit},
      {"the final Commit's tag", last_commit + 4, 0x20, last_commit},
  };
  for (const auto& c : cases) {
    auto damaged = log;
    damaged[c.at] ^= c.mask;
    write("wal.log", damaged);
    std::string error;
    reopen(&error);
    EXPECT_EQ(error, fmt::format("log file {} is damaged at offset {} of {} bytes (not a torn final write); the "
                                 "commits from there on cannot be read. Moving the log aside opens the database as "
                                 "of its last checkpoint",
                                 (dir_ / "wal.log").string(), c.damaged_at, log.size()))
        << c.what;
    EXPECT_EQ(read("wal.log"), damaged) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "wal.log.corrupt")) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "col_0_0")) << c.what;
  }
  write("wal.log", log);
  {
    auto db = reopen();
    EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a", "1:2:b", "2:3:c"}));
  }
  // What a crash leaves is still cut: space never written (zeros, as where
  // a staged Batch waits for its head) with staged bytes after it.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  auto staged = first;
  staged.insert(staged.end(), 9, 0);
  std::vector<uint8_t> payload;
  encode_wal_record(payload, person(1, 2, "b"));
  staged.insert(staged.end(), payload.begin(), payload.end());
  write("wal.log", staged);
  {
    auto db = reopen();
    EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a"}));
    db->insert_people({{3, "c"}}, false);
  }
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:a", "1:3:c"}));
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
