// An index whose tables were filled (by the build and by a catch-up) is
// written by a checkpoint and comes back at the next open with the tables
// registered from the catalog: the same query gives the same rows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/storage/storage_manager.h"
#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::fts_test {
namespace fts_persist_test {

namespace fs = std::filesystem;

class FtsPersist : public FtsFixture {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: the checkpoint syncs.
    std::error_code ec;
    const fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::path(::testing::TempDir());
    dir_ = root / fmt::format("fts_{}_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh open: every catalogued table registered empty, then recovery.
  std::unique_ptr<StorageManager> open() {
    registry_ = std::make_shared<TableRegistry>();
    {
      std::lock_guard lock(catalog_->mutex);
      register_catalog_tables(catalog_->catalog, *registry_);
    }
    auto storage = std::make_unique<StorageManager>(dir_, std::make_shared<Wal>(dir_ / "wal.log"), registry_);
    auto recovered = storage->recover();
    EXPECT_TRUE(recovered) << recovered.error().message;
    return storage;
  }

  fs::path dir_;
};

TEST_F(FtsPersist, QueryGivesTheSameRowsAfterCheckpointAndReopen) {
  Strings before_cat, before_bird, terms, postings;
  const Index index = enter_index("p");
  {
    auto storage = open();
    add_docs({"cat sat", "dog", std::nullopt});
    ASSERT_TRUE(build_fts_index(index.tables(), *registry_, *catalog_, cache_));
    add_docs({"cat and a bird", "birds sing"});
    before_cat = query(index, "cat");  // the catch-up adds rows 3 and 4
    before_bird = query(index, "bird");
    terms = rows(index.terms);
    postings = edges(index.posting);
    auto done = storage->checkpoint();
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_EQ(*done, CheckpointOutcome::Done);
  }
  ASSERT_EQ(before_cat.size(), 2u);
  ASSERT_EQ(before_bird.size(), 2u);

  FtsTermCache fresh;
  auto storage = open();
  EXPECT_EQ(rows(index.terms), terms);
  EXPECT_EQ(edges(index.posting), postings);
  auto same = [&](std::string_view text) {
    auto result = score_fts_query(index.tables(), text, *registry_, fresh);
    EXPECT_TRUE(result);
    Strings out;
    for (uint64_t r = 0; r < result->front().num_rows(); ++r) {
      out.push_back(fmt::format("{}:{:.6f}", result->front().get_value(0, r)->as_int64(),
                                result->front().get_value(1, r)->as_double()));
    }
    return out;
  };
  EXPECT_EQ(same("cat"), before_cat);
  EXPECT_EQ(same("bird"), before_bird);
  // The reloaded tables take further catch-ups.
  add_docs({"bird"});
  EXPECT_EQ(same("bird").size(), 3u);
  EXPECT_EQ(rows(index.docs).size(), 6u);
}

}  // namespace fts_persist_test
}  // namespace tolv::fts_test
