/*
 * Checks how a catalog is saved to and loaded from catalog.json in a database directory. A save
 * writes catalog.json.tmp and renames it over the final name, and a load reads the final name
 * only. Failures come back as strings that carry the chain of causes, compared in full or by
 * prefix. Tests stage faults by putting a directory, a FIFO, a device link or broken text where a
 * good file is expected.
 */
#include "core/catalog/catalog_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace tolv {
namespace catalog_file_test {

namespace fs = std::filesystem;

// Gives each test its own temporary directory, removed afterwards with all it holds, so files
// staged by one test cannot reach another.
class CatalogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tolv-catalog-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and templ holds the
    // real path only after the call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(std::string_view name) const { return (fs::path(dir_) / name).string(); }
  // Binary mode keeps the bytes as they are on disk, for an exact comparison with the serialized
  // text.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
};

// Adds the Person table to the caller's catalog and returns the same object, so a test can later
// compare the loaded catalog with its own shared.catalog.
SharedCatalog& with_table(SharedCatalog& shared) {
  CatalogColumn id;
  id.name = "id";
  id.logical_type = LogicalType::Int64;
  id.is_primary_key = true;
  shared.catalog.create_node_table("Person", {id});
  return shared;
}

TEST_F(CatalogFile, PersistThenLoadRoundTrips) {
  SharedCatalog shared;
  ASSERT_TRUE(persist_catalog(dir_, with_table(shared)).has_value());
  std::string expected;
  shared.catalog.serialize(expected);
  EXPECT_EQ(read(file("catalog.json")), expected);
  EXPECT_FALSE(fs::exists(file("catalog.json.tmp")));
  auto loaded = load_catalog(dir_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, shared.catalog);
}

TEST_F(CatalogFile, MissingFileIsTheEmptyCatalog) {
  auto loaded = load_catalog(dir_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, Catalog());
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(file("catalog.json")));
}

TEST_F(CatalogFile, InMemoryDatabaseNeverTouchesAFile) {
  SharedCatalog shared;
  EXPECT_TRUE(persist_catalog(":memory:", with_table(shared)).has_value());
  // As a relative path the name would land in the working directory, so that is where a stray file
  // would appear.
  EXPECT_FALSE(fs::exists(":memory:"));
  auto loaded = load_catalog(":memory:");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, Catalog());
}

TEST_F(CatalogFile, LeftoverTempFileIsIgnoredAndReplaced) {
  write(file("catalog.json.tmp"), "garbage that is not JSON");
  auto loaded = load_catalog(dir_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, Catalog());
  SharedCatalog shared;
  ASSERT_TRUE(persist_catalog(dir_, with_table(shared)).has_value());
  EXPECT_FALSE(fs::exists(file("catalog.json.tmp")));
  EXPECT_EQ(*load_catalog(dir_), shared.catalog);
}

TEST_F(CatalogFile, EmptyOrBrokenFileFailsTheLoad) {
  write(file("catalog.json"), "");
  auto empty = load_catalog(dir_);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(),
            "Failed to load persisted catalog: invalid operation: catalog deserialization failed: unexpected end of "
            "input at line 1 column 1");
  // This is valid JSON, so parsing gets further and fails on the required field instead.
  write(file("catalog.json"), "{}");
  EXPECT_EQ(load_catalog(dir_).error(),
            "Failed to load persisted catalog: invalid operation: catalog deserialization failed: missing field "
            "`entries` at line 1 column 3");
}

TEST_F(CatalogFile, UnreadableFileFailsTheLoad) {
  // A directory in place of the file fails the read even for root, whom permission bits would not
  // stop.
  fs::create_directory(file("catalog.json"));
  auto loaded = load_catalog(dir_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to load persisted catalog: invalid operation: failed to read catalog from " +
                                file("catalog.json") + ": Is a directory (os error 21)");
}

TEST_F(CatalogFile, OnlyABoundedRegularFileIsRead) {
  // A FIFO would block the open forever and /dev/zero would be read until
  // memory runs out; both fail at once. A file past the limit is refused
  // before it is read (the sparse file costs no disk).
  const std::string path = file("catalog.json");
  const std::string prefix = "Failed to load persisted catalog: invalid operation: failed to read catalog from " + path + ": ";
  struct Case {
    const char* name;
    // ASSERT_EQ returns from the enclosing function, which must return void; inside a lambda it
    // ends only the lambda.
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
      {"oversized",
       [&] {
         write(path, "");
         // The limit is 256 * 1024 * 1024 = 268435456 bytes, so one more byte is the smallest size
         // that is refused.
         fs::resize_file(path, kMaxCatalogBytes + 1);
       },
       "file of 268435457 bytes is larger than the limit of 268435456 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo and create_symlink both fail on an existing path. Removing the link leaves its target
    // alone.
    fs::remove(path);
    c.make();
    auto loaded = load_catalog(dir_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), prefix + c.reason);
  }
  // A symbolic link to a regular file is read through.
  fs::remove(path);
  SharedCatalog shared;
  ASSERT_TRUE(persist_catalog(dir_, with_table(shared)).has_value());
  fs::rename(path, file("real.json"));
  fs::create_symlink(file("real.json"), path);
  auto loaded = load_catalog(dir_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, shared.catalog);
}

TEST_F(CatalogFile, RenameFailureKeepsMemoryAndRetriesLater) {
  // A file cannot be renamed over a directory, so the save gets as far as its last step and fails
  // there.
  fs::create_directory(file("catalog.json"));
  fs::create_directory(file("catalog.json") + "/inside");
  SharedCatalog shared;
  auto failed = persist_catalog(dir_, with_table(shared));
  ASSERT_FALSE(failed.has_value());
  // Searching backwards from position 0 tests for a prefix; the system's reason after it is left
  // open.
  EXPECT_EQ(failed.error().rfind("Failed to persist catalog: invalid operation: failed to rename catalog to " +
                                     file("catalog.json") + ": ",
                                 0),
            0u)
      << failed.error();
  // The table stays in memory after the failed save, which is what lets a later save write it.
  EXPECT_NE(shared.catalog.get_entry("Person"), nullptr);
  // The lock was released: the catalog can be locked again.
  EXPECT_TRUE(shared.mutex.try_lock());
  // Saving takes this lock itself, so it must be free again before the retry below.
  shared.mutex.unlock();

  fs::remove_all(file("catalog.json"));
  // The table is already in the catalog, so with_table is not called again.
  ASSERT_TRUE(persist_catalog(dir_, shared).has_value());
  EXPECT_EQ(*load_catalog(dir_), shared.catalog);
}

TEST_F(CatalogFile, WriteFailureNamesTheTempFile) {
  // With a directory at the temp path the write itself fails, before any rename, so catalog.json
  // never appears.
  fs::create_directory(file("catalog.json.tmp"));
  SharedCatalog shared;
  auto failed = persist_catalog(dir_, with_table(shared));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to persist catalog: invalid operation: failed to write catalog to " +
                                file("catalog.json.tmp") + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(file("catalog.json")));
}

}  // namespace catalog_file_test
}  // namespace tolv
