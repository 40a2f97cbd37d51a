#include <sys/stat.h>

#include <algorithm>

#include "core/common/task_system.h"
#include "core/storage/transaction/transaction_manager.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace persist_round_trip_test {

class PersistRoundTrip : public TempDir {};

TEST_F(PersistRoundTrip, NodesAndEdgesWithOverflowAndDeletionsSurviveReopen) {
  const std::string big(20000, 'b');  // fits in no page: the overflow file holds it
  std::vector<std::string> people, edges;
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}, {2, big}, {3, "cid"}});
    db.delete_person(0);
    db.knows(1, 2, 0.5);
    db.knows(2, 1, 1.5);
    db.unknow(0);
    people = db.people();
    edges = db.edges();
    EXPECT_TRUE(fs::exists(dir_ / "col_0.ovf"));
    EXPECT_EQ(read("wal.log").size(), 11u) << "every commit checkpointed";
  }
  ASSERT_EQ(people.size(), 2u);
  auto db = reopen();
  EXPECT_EQ(db->people(), people);
  EXPECT_EQ(db->edges(), edges);
  EXPECT_EQ(db->edges(), (std::vector<std::string>{"1:2->1:1.5"}));
  // The key map came back with the rows: a stored key is refused again.
  auto t = db->registry->node_table_mut(kPerson);
  EXPECT_FALSE((*t)->insert_row({Value::int64(2), Value::string("dup")}, false, 0));
  EXPECT_EQ((*t)->lookup_primary_key(Value::int64(3)), 2u);
  EXPECT_FALSE((*t)->lookup_primary_key(Value::int64(1)).has_value()) << "deleted rows keep no key";
}

TEST_F(PersistRoundTrip, LoadThenCheckpointWritesNothing) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}});
    db.knows(0, 0, 2.0);
  }
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "col_0_1").c_str(), &before), 0);
  auto db = reopen();
  ASSERT_TRUE(db->storage->checkpoint());
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "col_0_1").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a clean table is not rewritten";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(PersistRoundTrip, AppendGivesTheSameBytesAsARewrite) {
  const std::string big(9000, 'o');
  auto files = [&](bool append) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db db(dir_);
    EXPECT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> first, second;
    for (int64_t i = 0; i < 300; ++i) first.emplace_back(i, i == 7 ? big : fmt::format("n{}", i));
    for (int64_t i = 300; i < 700; ++i) second.emplace_back(i, i == 500 ? big : fmt::format("m{}", i));
    db.insert_people(first, append);
    // Clean and grown: appended past the persisted rows.
    db.insert_people(second, false);
    if (append) (*db.registry->node_table_mut(kPerson))->clear_dirty();
    EXPECT_TRUE(db.storage->checkpoint());
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : {"col_0_0", "col_0_0.meta", "col_0_1", "col_0_1.meta", "col_0.ovf"}) out.push_back(read(name));
    return out;
  };
  const auto appended = files(true);
  const auto rewritten = files(false);
  ASSERT_EQ(appended.size(), rewritten.size());
  for (size_t i = 0; i < appended.size(); ++i) EXPECT_EQ(appended[i], rewritten[i]) << i;
  auto db = reopen();
  EXPECT_EQ(db->people().size(), 700u);
}

// Rows appended without a value in the overflow file leave that file as it
// is (not even rewritten with the same bytes); a new overflow value
// replaces it, and every value reads back.
// Passes that append write each metadata file into the one the install
// before kept (header and new page entries only): the files match those of
// one pass over the same rows, page boundaries crossed or not, and the
// kept files count in no disk size and go at the next open.
TEST_F(PersistRoundTrip, AppendsIntoKeptMetadataGiveTheSameBytesAsOnePass) {
  const std::vector<size_t> steps{1, 255, 1, 1, 300, 256, 2, 700};
  auto files = [&](bool one_pass) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db db(dir_);
    EXPECT_TRUE(db.storage->recover());
    int64_t next = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
      const size_t step = steps[s];
      std::vector<std::pair<int64_t, std::string>> rows;
      for (size_t i = 0; i < step; ++i, ++next) rows.emplace_back(next, fmt::format("n{}", next));
      db.insert_people(rows, false);
      db.knows(0, static_cast<uint64_t>(next - 1), 0.5, !one_pass);
      if (!one_pass) {
        EXPECT_EQ(read("pending_col_0_1.meta.tmp").empty(), s == 0) << "kept after an append";
        const DiskSize size = db.storage->disk_size();
        uint64_t data = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("col_")) data += fs::file_size(entry.path());
        }
        EXPECT_EQ(size.total_bytes - size.log_bytes, data);
      }
    }
    if (one_pass) {
      EXPECT_TRUE(db.storage->checkpoint());
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("col_")) out.emplace_back(name, read(name));
    }
    std::ranges::sort(out);
    return out;
  };
  const auto appended = files(false);
  const auto one_pass = files(true);
  ASSERT_EQ(appended.size(), one_pass.size());
  for (size_t i = 0; i < appended.size(); ++i) {
    EXPECT_EQ(appended[i].first, one_pass[i].first);
    EXPECT_TRUE(appended[i].second == one_pass[i].second) << appended[i].first;
  }
  // The appended database (rebuilt, then reopened) opens without its kept files.
  files(false);
  ASSERT_TRUE(fs::exists(dir_ / "pending_col_1_0.meta.tmp"));
  auto db = reopen();
  EXPECT_EQ(db->people().size(), 1516u);
  EXPECT_FALSE(fs::exists(dir_ / "pending_col_1_0.meta.tmp"));
}

TEST_F(PersistRoundTrip, AppendLeavesAnUnchangedOverflowFileAlone) {
  const std::string big(20000, 'b');
  const std::string bigger(30000, 'c');
  auto inode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    return st.st_ino;
  };
  std::vector<std::string> people;
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, big}});
    const auto first = inode("col_0.ovf");
    const auto meta = inode("col_0_1.meta");
    db.insert_people({{2, "short"}});
    EXPECT_EQ(inode("col_0.ovf"), first) << "no new overflow value: the file stays";
    EXPECT_NE(inode("col_0_1.meta"), meta) << "the metadata did change";
    db.insert_people({{3, bigger}});
    EXPECT_NE(inode("col_0.ovf"), first) << "a new overflow value is written";
    people = db.people();
  }
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(reopen()->people(), people);
}

TEST_F(PersistRoundTrip, DropTableFilesDeletesOnlyPersistedTables) {
  Db db(dir_);
  ASSERT_TRUE(db.storage->recover());
  db.insert_people({{1, "x"}});
  ASSERT_TRUE(fs::exists(dir_ / "col_0_0"));
  db.storage->drop_table_files(kKnows);  // never persisted: nothing to delete
  db.storage->drop_table_files(kPerson);
  EXPECT_FALSE(fs::exists(dir_ / "col_0_0"));
  EXPECT_FALSE(fs::exists(dir_ / "col_0_1.meta"));
}

// A table whose files exist but cannot be read fails the open: opening it
// empty would let the next checkpoint make the loss permanent.
TEST_F(PersistRoundTrip, UnreadableTableFilesFailTheOpen) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
    const char* message_part;
  };
  const Case cases[] = {
      {"missing metadata", [](const fs::path& d) { fs::remove(d / "col_0_1.meta"); }, "has no metadata file"},
      {"short metadata", [](const fs::path& d) { fs::resize_file(d / "col_0_0.meta", 10); },
       "column metadata file too small"},
      {"bad magic",
       [](const fs::path& d) {
         std::fstream f(d / "col_0_0.meta", std::ios::in | std::ios::out | std::ios::binary);
         f.write("XXXX", 4);
       },
       "invalid column metadata magic bytes"},
      {"column 0 gone",
       [](const fs::path& d) {
         fs::remove(d / "col_0_0");
         fs::remove(d / "col_0_0.meta");
       },
       "col_0_0 and its metadata are missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      Db db(dir_);
      ASSERT_TRUE(db.storage->recover());
      db.insert_people({{1, "ann"}});
    }
    c.damage(dir_);
    std::string error;
    reopen(&error);
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    EXPECT_TRUE(error.starts_with("page: persistence I/O error: ")) << error;
  }
}

TEST_F(PersistRoundTrip, ColumnAddedAfterTheCheckpointLoadsAsNull) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}});
  }
  // The catalog now has a third column with no files yet.
  auto db = std::make_unique<Db>(dir_);
  auto columns = person_columns();
  columns.push_back(StorageColumn{"age", false, 0, static_cast<uint8_t>(LogicalType::Int64)});
  db->registry->create_node_table(kPerson, "Person", columns);
  ASSERT_TRUE(db->storage->recover());
  auto t = db->registry->node_table(kPerson);
  ASSERT_EQ((*t)->num_rows(), 1u);
  EXPECT_TRUE((*t)->value_at(0, 2)->is_null());
  EXPECT_EQ((*t)->value_at(0, 1)->to_display_string(), "ann");
}

TEST_F(PersistRoundTrip, FiveThousandRowsMakeTwoNodeGroups) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> many;
    for (int64_t i = 0; i < 5000; ++i) many.emplace_back(i, "p");
    db.insert_people(many);
  }
  auto db = reopen();
  auto t = db->registry->node_table(kPerson);
  ASSERT_EQ((*t)->node_groups().size(), 2u);
  EXPECT_EQ((*t)->node_groups()[1].start_row(), 4096u);
  EXPECT_EQ((*t)->node_groups()[1].num_rows(), 904u);
  EXPECT_EQ((*t)->lookup_primary_key(Value::int64(4999)), 4999u);
}

// Tables read on a pool's threads (several columns and both directions'
// lists at once) hold what a load on one thread gives: rows over two node
// groups, an overflow cell, deleted rows and edges, edges over two chunks.
TEST_F(PersistRoundTrip, LoadOnAPoolMatchesALoadOnOneThread) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> many;
    for (int64_t i = 0; i < 5000; ++i) many.emplace_back(i, i == 4500 ? std::string(20000, 'b') : "p");
    db.insert_people(many);
    db.delete_person(7);
    for (uint64_t e = 0; e < kRelChunkRows + 50; ++e) db.knows(e % 4999, e * 7 % 5000, double(e), false);
    db.unknow(3, false);
    db.unknow(kRelChunkRows + 1);
  }
  auto alone = reopen();
  WorkerPool pool(4);
  auto pooled = reopen(nullptr, &pool);
  EXPECT_EQ(pooled->people(), alone->people());
  EXPECT_EQ(pooled->edges(), alone->edges());
  EXPECT_EQ(pooled->edges().size(), kRelChunkRows + 48);
  auto rel = pooled->registry->rel_table(kKnows);
  auto alone_rel = alone->registry->rel_table(kKnows);
  EXPECT_EQ((*rel)->forward(), (*alone_rel)->forward());
  EXPECT_EQ((*rel)->backward(), (*alone_rel)->backward());
  auto t = pooled->registry->node_table(kPerson);
  EXPECT_EQ((*t)->lookup_primary_key(Value::int64(4999)), 4999u);
  EXPECT_FALSE((*t)->lookup_primary_key(Value::int64(7)).has_value());
  EXPECT_EQ((*t)->value_at(4500, 1)->to_display_string(), std::string(20000, 'b'));
}

// An open transaction's rows are in the tables but not committed: the
// checkpoint after another commit must not write them.
TEST_F(PersistRoundTrip, CheckpointIsSkippedWhileATransactionIsActive) {
  Db db(dir_);
  ASSERT_TRUE(db.storage->recover());
  db.insert_people({{1, "ann"}});
  TransactionManager transactions;
  auto open = transactions.begin();
  ASSERT_TRUE(open);
  ASSERT_TRUE((*db.registry->node_table_mut(kPerson))->insert_row({Value::int64(2), Value::string("open")}, false, 0));
  const auto files_before = read("col_0_0");
  auto done = db.storage->checkpoint(&transactions, CheckpointWait::Skip);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, CheckpointOutcome::Skipped);
  EXPECT_EQ(read("col_0_0"), files_before);
  transactions.rollback(*open, [] {});
  EXPECT_EQ(*db.storage->checkpoint(&transactions, CheckpointWait::Defer), CheckpointOutcome::Done);
}

// A large table's columns are written side by side on the pool's threads:
// every file comes out byte for byte as one column after another makes it,
// for a rewrite and for an append, overflow values and nulls included.
TEST_F(PersistRoundTrip, ColumnsWrittenOnThePoolGiveTheSameBytes) {
  constexpr int64_t kRows = 70000;  // past the size that fills columns in parallel
  const std::string big(9000, 'p');
  auto files = [&](WorkerPool* pool) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db db(dir_);
    EXPECT_TRUE(db.storage->recover());
    for (int64_t round = 0; round < 2; ++round) {
      std::vector<std::pair<int64_t, std::string>> people;
      std::vector<EdgeInput> edges;
      for (int64_t i = round * kRows; i < (round + 1) * kRows; ++i) {
        people.emplace_back(i, i % 20011 == 5 ? big : fmt::format("n{}", i));
        const auto row = static_cast<uint64_t>(i);
        edges.push_back(EdgeInput{row / 2, row, {i % 7 == 0 ? Value::null() : Value::float64(0.5 * i)}});
      }
      db.insert_people(people, false);
      EXPECT_TRUE((*db.registry->rel_table_mut(kKnows))->insert_edges(edges));
      // The first round writes the files anew, the second appends to them.
      auto done = db.storage->checkpoint(nullptr, CheckpointWait::Skip, pool);
      EXPECT_TRUE(done && *done == CheckpointOutcome::Done);
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      out.emplace_back(name, read(name));
    }
    std::ranges::sort(out);
    return out;
  };
  WorkerPool pool(4);
  const auto parallel = files(&pool);
  const auto serial = files(nullptr);
  ASSERT_EQ(parallel.size(), serial.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(parallel[i].first, serial[i].first);
    EXPECT_TRUE(parallel[i].second == serial[i].second) << serial[i].first;
  }
  EXPECT_TRUE(std::ranges::any_of(serial, [](const auto& file) { return file.first == "col_0.ovf"; }));
  auto db = reopen();
  EXPECT_EQ(db->people().size(), static_cast<size_t>(2 * kRows));
  EXPECT_EQ(db->edges().size(), static_cast<size_t>(2 * kRows));
}

}  // namespace persist_round_trip_test
}  // namespace tolv::persist_test
