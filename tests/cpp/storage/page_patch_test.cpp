// Checkpoints of tables changed in place: only the pages holding changed
// cells are written, over the current ones, and the files read back byte
// for byte as a rewrite of the same contents would make them while every
// page keeps the rows a rewrite gives it (a value grown past its page's
// room goes to the overflow file instead); a crash while those pages are
// written (a torn page included) loses nothing.
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "core/common/task_system.h"
#include "core/storage/fail_point.h"
#include "core/storage/checkpoint/page_journal.h"
#include "core/storage/persist/persistence.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace page_patch_test {

constexpr int64_t kPeople = 3000;  // 12 pages a column

class PagePatch : public TempDir {
 protected:
  void TearDown() override {
    set_fail_point_hook(nullptr);
    TempDir::TearDown();
  }

  static std::string name_of(int64_t i) { return fmt::format("p{:04}", i); }

  // 3,000 people and 3,000 edges, checkpointed.
  void base(Db& db) {
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> people;
    for (int64_t i = 0; i < kPeople; ++i) people.emplace_back(i, name_of(i));
    db.insert_people(people, false);
    std::vector<uint8_t> batch;
    {
      auto t = db.registry->rel_table_mut(kKnows);
      for (uint64_t e = 0; e < kPeople; ++e) {
        ASSERT_TRUE((*t)->insert_edge(e, (e + 1) % kPeople, {Value::float64(static_cast<double>(e))}));
        std::vector<Value> row{Value::uint64(e), Value::uint64((e + 1) % kPeople),
                               Value::float64(static_cast<double>(e))};
        encode_wal_record(batch, WalRecord::insert_at(kKnows, e, encode_row(row)));
      }
    }
    db.commit(std::move(batch), true);
  }
};

// A change made on the table in memory and in the log, committed with its
// checkpoint.
struct Change {
  const char* what;
  std::function<void(Db&, std::vector<uint8_t>&)> apply;
  // Pages written back by the checkpoint at most.
  uint64_t max_pages;
  // Whether the files then match a rewrite (not while a value a page could
  // hold is in the overflow file).
  bool packed = true;
};

void rename(Db& db, std::vector<uint8_t>& batch, uint64_t row, const std::string& name) {
  ASSERT_TRUE((*db.registry->node_table_mut(kPerson))->set_value(row, 1, Value::string(name)));
  const Value v = Value::string(name);
  encode_wal_record(batch, WalRecord::update(kPerson, row, 1, encode_row(std::span(&v, 1))));
}

void erase(Db& db, std::vector<uint8_t>& batch, uint64_t row) {
  ASSERT_TRUE((*db.registry->node_table_mut(kPerson))->delete_row(row, false, 0));
  encode_wal_record(batch, WalRecord::erase(kPerson, row));
}

// Every change below is checkpointed on its own; after each the files are
// those a rewrite makes (or read back the same while a value is in the
// overflow file), and small changes cost their pages only.
TEST_F(PagePatch, FilesMatchARewriteAndOnlyChangedPagesAreWritten) {
  const std::string big(9000, 'b');     // to the overflow file
  const std::string wide(6000, 'w');    // no longer fits beside its page's values
  const std::vector<Change> changes{
      {"same-length name", [](Db& db, auto& b) { rename(db, b, 1000, "q1000"); }, 1},
      {"longer name, same page", [](Db& db, auto& b) { rename(db, b, 5, "a rather longer name"); }, 1},
      {"name on the last page", [](Db& db, auto& b) { rename(db, b, kPeople - 1, "zed"); }, 1},
      {"two names on one page", [](Db& db, auto& b) { rename(db, b, 20, "x"); rename(db, b, 21, "y"); }, 1},
      {"names on two pages", [](Db& db, auto& b) { rename(db, b, 300, "x"); rename(db, b, 2000, "y"); }, 2},
      {"deleted row", [](Db& db, auto& b) { erase(db, b, 2500); }, 2},
      {"deleted first row of a page", [](Db& db, auto& b) { erase(db, b, 256); }, 2},
      {"new row in the lowest deleted row", [](Db& db, auto& b) {
         std::vector<Value> row{Value::int64(-256), Value::string("p-256")};
         auto r = (*db.registry->node_table_mut(kPerson))
                      ->insert_row(row, false, 0, std::numeric_limits<uint64_t>::max());
         ASSERT_TRUE(r);
         ASSERT_EQ(*r, 256u);
         encode_wal_record(b, WalRecord::insert_at(kPerson, *r, encode_row(row)));
       }, 2},
      {"name and a new row", [](Db& db, auto& b) {
         rename(db, b, 700, "n700");
         auto r = (*db.registry->node_table_mut(kPerson))->insert_row({Value::int64(kPeople), Value::string("new")},
                                                                      false, 0);
         ASSERT_TRUE(r);
         std::vector<Value> row{Value::int64(kPeople), Value::string("new")};
         encode_wal_record(b, WalRecord::insert_at(kPerson, *r, encode_row(row)));
       }, 4},
      {"edge deleted", [](Db& db, auto& b) {
         ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->delete_edge(1234));
         encode_wal_record(b, WalRecord::erase(kKnows, 1234));
       }, 3},
      // The value goes to the overflow file, its page keeps its rows.
      {"value too wide for its page", [&](Db& db, auto& b) { rename(db, b, 600, wide); }, 1, false},
      {"wide value back to short", [](Db& db, auto& b) { rename(db, b, 600, "s"); }, 1},
      {"value too wide for any page", [&](Db& db, auto& b) { rename(db, b, 1500, big); }, 1, false},
      {"overflow value back to short", [](Db& db, auto& b) { rename(db, b, 1500, "t"); }, 1},
  };
  Db db(dir_);
  base(db);
  for (const Change& change : changes) {
    std::vector<uint8_t> batch;
    change.apply(db, batch);
    const uint64_t written = db.commit_counting_pages(std::move(batch));
    EXPECT_LE(written, change.max_pages) << change.what;
    EXPECT_GE(written, 1u) << change.what;
    if (change.packed) {
      EXPECT_EQ(current(), rewritten(db)) << change.what;
    } else {
      EXPECT_NE(current(), rewritten(db)) << change.what;
      EXPECT_TRUE(fs::exists(dir_ / "col_0.ovf")) << change.what;
      const fs::path copy = dir_.string() + "_copy";
      fs::remove_all(copy);
      fs::copy(dir_, copy, fs::copy_options::recursive);
      {
        Db opened(copy);
        ASSERT_TRUE(opened.storage->recover()) << change.what;
        EXPECT_EQ(opened.people(), db.people()) << change.what;
      }
      fs::remove_all(copy);
    }
    EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages")) << change.what;
  }
  const std::vector<std::string> people = db.people();
  const std::vector<std::string> edges = db.edges();
  auto again = reopen();
  EXPECT_EQ(again->people(), people);
  EXPECT_EQ(again->edges(), edges);
}

// The checkpoint of a one-row change is stopped before each page it
// rewrites in place and after those pages are synced (before the log is
// cut); each time the changed pages are then torn on disk (half of each
// holds other bytes), as a crash in the middle of their writes leaves
// them. The open writes them again from the journal and loses nothing.
TEST_F(PagePatch, CrashWhileChangedPagesAreWrittenLosesNothing) {
  int crashes = 0;
  for (const char* point : {"install.patch", "install.done", "checkpoint.pages_written", "checkpoint.truncated"}) {
    for (int n = 0;; ++n) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      std::vector<std::string> people, edges;
      bool fired = false;
      {
        Db db(dir_);
        base(db);
        std::vector<uint8_t> batch;
        rename(db, batch, 1000, "changed");
        erase(db, batch, 2000);
        ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->delete_edge(77));
        encode_wal_record(batch, WalRecord::erase(kKnows, 77));
        db.commit(std::move(batch), false);
        people = db.people();
        edges = db.edges();
        checkpoint_failing_at(*db.storage, point, n, fired);
      }
      if (!fired) break;
      ++crashes;
      const std::string where = fmt::format("{} #{}", point, n);
      // The node table's and the rel table's journals, both named by the
      // manifest.
      ASSERT_TRUE(fs::exists(dir_ / "checkpoint.pending")) << where;
      for (const char* journal : {"pending_col_0.pages", "pending_col_1.pages"}) {
        ASSERT_TRUE(fs::exists(dir_ / journal)) << where << " " << journal;
      }
      // Tear the rewritten pages: the second half of each gets 0xEE.
      for (const auto& [file, page] : std::vector<std::pair<std::string, uint64_t>>{
               {"col_0_1", 1000 / 256}, {"col_0_0", 2000 / 256}, {"col_0_1", 2000 / 256}, {"col_1_2", 0}}) {
        std::fstream f(dir_ / file, std::ios::binary | std::ios::in | std::ios::out);
        const std::string junk(4096, '\xEE');
        f.seekp(static_cast<std::streamoff>(page * 8192 + 4096));
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
      {
        auto db = reopen();
        EXPECT_EQ(db->people(), people) << where;
        EXPECT_EQ(db->edges(), edges) << where;
        EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages")) << where;
      }
      auto again = reopen();
      EXPECT_EQ(again->people(), people) << where << " (second open)";
    }
  }
  EXPECT_GE(crashes, 7);
}

// A pass stopped after its manifest was named but before the log was cut
// leaves the journal for the open; the same process's next checkpoint
// writes its pages again first, and then the table whole.
TEST_F(PagePatch, CheckpointAfterAFailedPatchInTheSameProcess) {
  std::vector<std::string> people;
  {
    Db db(dir_);
    base(db);
    std::vector<uint8_t> batch;
    rename(db, batch, 10, "first");
    set_fail_point_hook([](std::string_view name) { return name == "checkpoint.pages_written"; });
    db.commit(std::move(batch), false);
    EXPECT_FALSE(db.storage->checkpoint());
    set_fail_point_hook(nullptr);
    ASSERT_TRUE(fs::exists(dir_ / "pending_col_0.pages"));
    std::vector<uint8_t> second;
    rename(db, second, 11, "second");
    db.commit(std::move(second), true);
    EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages"));
    EXPECT_FALSE(fs::exists(dir_ / "checkpoint.pending"));
    people = db.people();
    EXPECT_EQ(current(), rewritten(db));
  }
  auto db = reopen();
  EXPECT_EQ(db->people(), people);
}

// Node groups at the end of a table whose rows are all deleted are given
// back by the checkpoint, and the next insert numbers their rows again.
// When that checkpoint is not installed, the files still hold the deleted
// rows: the open fills the row the new insert took from its log record.
TEST_F(PagePatch, DeletedRowsAtTheEndAreNumberedAgain) {
  for (const bool installed : {true, false}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      Db db(dir_);
      base(db);
      CatalogSource source;
      source.keeps_row_offsets = [](uint64_t) { return false; };
      db.storage->set_catalog_source(std::move(source));
      std::vector<uint8_t> batch;
      for (uint64_t row = 0; row < kPeople; ++row) erase(db, batch, row);
      db.commit(std::move(batch), false);
      if (!installed) set_fail_point_hook([](std::string_view name) { return name == "persist.table_written"; });
      auto done = db.storage->checkpoint();
      EXPECT_EQ(done.has_value(), installed) << (done ? "" : done.error().message);
      set_fail_point_hook(nullptr);
      EXPECT_EQ((*db.registry->node_table(kPerson))->num_rows(), 0u);
      db.insert_people({{7, "again"}}, false);
    }
    auto db = reopen();
    EXPECT_EQ(db->people(), std::vector<std::string>{"0:7:again"}) << installed;
  }
}

// One name changed on each of a few hundred pages, as a transaction of
// scattered updates leaves them, after a fresh open (nothing cached): the
// checkpoint puts the new images in the cache without reading the pages
// they replace, and takes the journal's CRC in parallel parts. The files still match a rewrite, and a crash
// after the pages are written (torn ones among them) still finds a journal
// whose CRC holds.
TEST_F(PagePatch, ScatteredChangesAreWrittenWithoutReadingTheirPages) {
  constexpr int64_t kMany = 400 * 256;  // 400 pages a column, 300 of them changed
  WorkerPool pool(4);
  for (const bool crash : {false, true}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      Db db(dir_);
      ASSERT_TRUE(db.storage->recover());
      std::vector<std::pair<int64_t, std::string>> people;
      for (int64_t i = 0; i < kMany; ++i) people.emplace_back(i, name_of(i % 10000));
      db.insert_people(people, true);
    }
    auto db = reopen();
    std::vector<uint8_t> batch;
    for (uint64_t row = 7; row < 300 * 256; row += 256) rename(*db, batch, row, "moved");
    ASSERT_TRUE(db->storage->wal()->log_commit(std::move(batch), db->next_txn++));
    const BufferStats before = db->storage->buffer_manager()->stats();
    bool fired = false;
    if (crash) fail_at_nth("checkpoint.pages_written", 0, fired);
    auto done = db->storage->checkpoint(nullptr, CheckpointWait::Skip, &pool);
    set_fail_point_hook(nullptr);
    const BufferStats after = db->storage->buffer_manager()->stats();
    EXPECT_EQ(after.load_count, before.load_count) << crash;
    EXPECT_GE(after.flush_count - before.flush_count, 300u) << crash;
    const std::vector<std::string> people = db->people();
    if (!crash) {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(current(), rewritten(*db));
      db.reset();
    } else {
      ASSERT_TRUE(fired);
      ASSERT_TRUE(fs::exists(dir_ / "pending_col_0.pages"));
      db.reset();
      std::fstream f(dir_ / "col_0_1", std::ios::binary | std::ios::in | std::ios::out);
      const std::string junk(4096, '\xEE');
      for (uint64_t page : {0, 150, 299}) {
        f.seekp(static_cast<std::streamoff>(page * 8192 + 4096));
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
    }
    auto again = reopen();
    EXPECT_EQ(again->people(), people) << crash;
    EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages")) << crash;
  }
}

}  // namespace page_patch_test
}  // namespace tolv::persist_test
