/*
 * Checks what a storage manager does around its tables: measuring the database directory, handing
 * a spiller to node tables, and building an ART index while registering its file name. Each test
 * gets a fresh directory and an empty registry shared with the manager, so a change made through
 * one is observed through the other. Sizes are checked against files of known length written
 * straight into the directory, without any checkpoint.
 */
#include "core/storage/storage_manager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

namespace tolv {
namespace storage_manager_test {

namespace fs = std::filesystem;

class StorageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep tests and concurrent runs out of each other's directories.
    dir_ = fs::path(::testing::TempDir()) /
           fmt::format("storage_manager_{}_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    registry_ = std::make_shared<TableRegistry>();
    storage_ = std::make_unique<StorageManager>(dir_, std::make_shared<Wal>(dir_ / "wal.log"), registry_);
  }
  void TearDown() override {
    // The manager goes first, so it is gone before the directory it was given is deleted.
    storage_.reset();
    fs::remove_all(dir_);
  }

  void write_file(const std::string& name, size_t bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
  }

  // The lookup is dereferenced unchecked, so the id must belong to an existing node table.
  std::shared_ptr<Spiller> table_spiller(uint64_t id) {
    auto t = registry_->node_table(id);
    return (*t)->spiller();
  }

  fs::path dir_;
  std::shared_ptr<TableRegistry> registry_;
  std::unique_ptr<StorageManager> storage_;
};

TEST_F(StorageManagerTest, DiskSizeCountsDataFilesAndTheLog) {
  EXPECT_EQ(storage_->disk_size(), (DiskSize{0, 0, 0})) << "no wal.log, no data files";

  write_file("wal.log", 100);
  write_file("catalog.json", 5000);
  write_file("tolv.lock", 10);
  EXPECT_EQ(storage_->disk_size(), (DiskSize{100, 0, 100}));

  write_file("col_0_0", 16384);
  write_file("col_0_0.meta", 40);
  write_file("col_0.ovf", 8192);
  fs::create_directories(dir_ / "spill");
  write_file("spill/spill_00001.jsonl", 99999);
  fs::create_symlink(dir_ / "col_0_0", dir_ / "link");
  // Only the three col_ files count as data: 24616 bytes, which integer division by 8192 turns
  // into 3 pages, the 40-byte remainder being dropped. The catalog, the lock file, the spill
  // subdirectory and the symlink add nothing.
  uint64_t data = 16384 + 40 + 8192;
  EXPECT_EQ(storage_->disk_size(), (DiskSize{data + 100, data / 8192, 100}));
}

TEST_F(StorageManagerTest, DiskSizeOfAMissingDirectoryIsZero) {
  StorageManager gone(dir_ / "missing", storage_->wal(), registry_);
  EXPECT_EQ(gone.disk_size(), (DiskSize{0, 0, 0}));
}

TEST_F(StorageManagerTest, SpillerReachesEveryNodeTableAndNoneRemovesIt) {
  uint64_t a = registry_->create_node_table("A", {});
  uint64_t b = registry_->create_node_table("B", {});
  storage_->attach_spiller(a);
  EXPECT_EQ(table_spiller(a), nullptr) << "nothing to attach";

  auto spiller = Spiller::create(dir_ / "spill", 1000);
  storage_->set_spiller(spiller);
  EXPECT_EQ(table_spiller(a), spiller);
  EXPECT_EQ(table_spiller(b), spiller);
  // A table created after set_spiller starts without one, so attach_spiller must be called for it.
  uint64_t c = registry_->create_node_table("C", {});
  EXPECT_EQ(table_spiller(c), nullptr);
  storage_->attach_spiller(c);
  EXPECT_EQ(table_spiller(c), spiller);
  storage_->attach_spiller(999);  // no such table: nothing happens

  storage_->set_spiller(nullptr);
  EXPECT_EQ(storage_->spiller(), nullptr);
  for (uint64_t id : {a, b, c}) EXPECT_EQ(table_spiller(id), nullptr);
}

TEST_F(StorageManagerTest, ArtIndexIsBuiltThenItsFileRegistered) {
  registry_->create_node_table("Person", {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)}});
  auto missing = storage_->create_art_index("Nobody", "nobody_pk");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "table not found: Node table 'Nobody' not found");
  // nullopt means the name is not registered, whereas 0 below means registered with no pages. A
  // failed build must leave no registration behind.
  EXPECT_EQ(storage_->buffer_manager()->registered_page_count("nobody_pk"), std::nullopt);

  ASSERT_TRUE(storage_->create_art_index("Person", "person_pk"));
  EXPECT_EQ(storage_->buffer_manager()->registered_page_count("person_pk"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "person_pk.art")) << "the index file is never written";
  EXPECT_TRUE((*registry_->node_table_by_name("Person"))->art_index());

  // The table allows one ART index at a time, so even a different index name is refused until the
  // first is dropped.
  auto again = storage_->create_art_index("Person", "other_pk");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "index: Table 'Person' already has an ART index");
  EXPECT_EQ(storage_->buffer_manager()->registered_page_count("other_pk"), std::nullopt);

  // Dropping the index leaves the file registered; building again keeps
  // the registration.
  ASSERT_TRUE(registry_->drop_art_index("Person"));
  ASSERT_TRUE(storage_->create_art_index("Person", "person_pk"));
  EXPECT_EQ(storage_->buffer_manager()->registered_page_count("person_pk"), 0u);
}

}  // namespace storage_manager_test
}  // namespace tolv
