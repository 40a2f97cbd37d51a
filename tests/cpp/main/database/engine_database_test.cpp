/*
 * Opens databases over real directories and in memory, and checks sharing within a process,
 * exclusion between processes, failed opens, reopening and the state kept while open. The lock is
 * observed from two sides: the open count in the registry, keyed by the lock file's canonical
 * path, and a forked child that tries the same directory. Tests that reopen first drop their
 * handle on the earlier database, since a directory still open in this process is handed back as
 * the same object instead of being read from its files.
 */
#include "core/main/database/engine_database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/main/database/open_database_registry.h"
#include "core/optimizer/optimizer.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace engine_database_test {

// The directory must already exist, because canonical throws on a missing path. Resolving dots and
// symlinks gives the same key however the directory was spelled.
std::filesystem::path lock_path(const TempDir& dir) {
  return std::filesystem::canonical(dir.db()) / "tolv.lock";
}

TEST(EngineDatabaseOpen, NewDirectoryOpensEmptyWithLockFileAndNothingElse) {
  TempDir dir;
  auto db = open_ok(dir.db());
  ASSERT_TRUE(db);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "db" / "tolv.lock"));
  // A fresh open leaves no catalog file, and the missing spill directory goes with the absent
  // spiller checked below.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db" / "catalog.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db" / "spill"));
  EXPECT_EQ(db->settings().checkpoint_threshold, DatabaseSettings::kDefaultCheckpointThreshold);
  EXPECT_TRUE(db->transaction_manager()->concurrent_writes());
  EXPECT_EQ(db->transaction_manager()->next_txn_id(), 1u);
  EXPECT_FALSE(db->storage()->spiller());
  EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 1);
  // This handle is the last owner, so the reset closes the database and the count falls from 1 to
  // 0 at once.
  db.reset();
  EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 0);
}

TEST(EngineDatabaseOpen, InMemoryTakesNoLockAndOnlyTheExactTextIsInMemory) {
  auto a = open_ok(":memory:");
  auto b = open_ok(":memory:");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b) << "every in-memory database is its own";
  EXPECT_FALSE(a->lock_key());
  EXPECT_TRUE(a->in_memory());

  // Only the last path component resembles the in-memory name. Placing it under the temporary
  // directory also keeps the directory this open creates out of the working directory.
  TempDir dir;
  std::string upper = (dir.path() / ":MEMORY:").string();
  auto c = open_ok(upper);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->in_memory());
  EXPECT_TRUE(std::filesystem::is_directory(upper));
}

TEST(EngineDatabaseOpen, SameDirectoryTwiceInOneProcessIsOneDatabase) {
  TempDir dir;
  auto a = open_ok(dir.db());
  // The three opens spell one directory as the plain path, with . and .. steps, and through a
  // symlink; resolved, they are equal.
  std::filesystem::create_directory_symlink(dir.path() / "db", dir.path() / "link");
  auto b = open_ok((dir.path() / "db" / "." / ".." / "db").string());
  auto c = open_ok((dir.path() / "link").string());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get()) << "one set of tables over one set of files";
  a.reset();
  b.reset();
  // The count stays 1 with two of three handles gone, so it follows the life of the shared
  // database, not single handles.
  EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 1) << "c still holds it";
  c.reset();
  EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 0);
}

// Opens `path` in a forked child and returns the child's error text (empty
// when the open succeeded).
std::string open_in_child(const std::string& path) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A second process is needed because a second open in this one would share the database. The
  // child leaves through _exit, so it runs no destructors or exit handlers on state copied from
  // the parent and never returns into the test runner.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto db = EngineDatabase::open(path);
    std::string text = db ? "" : db.error();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reading ends at end of file, which comes only when no write end is open; the parent therefore
  // closes its own copy first. Draining before waitpid keeps a child with a long text from
  // blocking on a full pipe. Texts over 512 bytes arrive in pieces and are appended.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(EngineDatabaseOpen, AnotherProcessIsRefusedWhileOpenAndAdmittedAfter) {
  TempDir dir;
  auto db = open_ok(dir.db());
  EXPECT_EQ(open_in_child(dir.db()), fmt::format("Cannot open Tolv database at {0}: Database '{0}' is already open "
                                                 "by another process",
                                                 dir.db()));
  // The parent must let go before the second child starts; an empty text then means that the
  // child's open succeeded.
  db.reset();
  EXPECT_EQ(open_in_child(dir.db()), "");
}

TEST(EngineDatabaseOpen, BadCatalogFailsAndGivesTheLockBack) {
  TempDir dir;
  std::filesystem::create_directories(dir.db());
  // An empty file, blanks only, and text after a complete object all fail to load: a catalog file
  // that exists but is empty is not taken for a new database.
  for (const char* content : {"", "   \n", "{} x"}) {
    {
      // The stream is a temporary that closes at the end of this statement, so the content is in
      // the file before the open reads it.
      std::ofstream(dir.path() / "db" / "catalog.json") << content;
    }
    auto db = EngineDatabase::open(dir.db());
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().starts_with(fmt::format(
        "Cannot open Tolv database at {}: Failed to load persisted catalog: invalid operation: catalog "
        "deserialization failed: ",
        dir.db())))
        << db.error();
    EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 0);
  }
  // The last bad content is still there, so the child fails too. What counts is the reason: it
  // must not be the lock.
  EXPECT_EQ(open_in_child(dir.db()).find("already open"), std::string::npos);
}

TEST(EngineDatabaseOptimizer, BuiltOncePerSchemaVersion) {
  auto db = open_ok(":memory:");
  ASSERT_TRUE(db);
  const auto first = db->optimizer();
  ASSERT_TRUE(first);
  EXPECT_EQ(db->optimizer(), first) << "the same schema reuses the optimizer";
  db->bump_schema_version();
  const auto second = db->optimizer();
  EXPECT_NE(second, first) << "a schema change builds it again";
  EXPECT_EQ(db->optimizer(), second);
  // Only the schema version moved, so the rebuilt optimizer is a different object with the same
  // rule names.
  EXPECT_EQ(second->rule_names(), first->rule_names());
}

// The check after each statement answers "unchanged" without a lock once
// it found the catalog written; a change made since is still written,
// whether a member changed it or a whole catalog was put back in place
// (an ALTER taken back keeps the revision of the copy it restores).
TEST(EngineDatabaseCatalogFile, ChangeAfterAnUnchangedCheckIsStillWritten) {
  TempDir dir;
  auto db = open_ok(dir.db());
  ASSERT_TRUE(db);
  SharedCatalog& shared = *db->catalog();
  // Brings the file level with the catalog. The first call may or may not write, so only its
  // success is checked; the second must answer false, which puts the next change after an
  // unchanged check. A failed ASSERT here leaves the lambda, not the test.
  const auto settle = [&] {
    ASSERT_TRUE(db->persist_catalog_if_changed().has_value());
    auto again = db->persist_catalog_if_changed();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
  };
  settle();
  Catalog before;
  {
    std::lock_guard lock(shared.mutex);
    // Copied before S is added, so assigning it back later removes S again.
    before = shared.catalog;
    shared.catalog.create_sequence("S", 1, 1, 1, 100, false);
  }
  auto written = db->persist_catalog_if_changed();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written) << "a member's change";
  settle();
  {
    std::lock_guard lock(shared.mutex);
    shared.catalog = before;
  }
  written = db->persist_catalog_if_changed();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written) << "a catalog put back";
  settle();
  // The reopen reads the catalog from disk. Had the put-back catalog not been written, the file
  // would still hold S from the earlier write.
  db.reset();
  auto reopened = open_ok(dir.db());
  ASSERT_TRUE(reopened);
  std::lock_guard lock(reopened->catalog()->mutex);
  EXPECT_EQ(reopened->catalog()->catalog.get_entry("S"), nullptr);
}

TEST(EngineDatabaseOpen, DirectoryThatCannotBeCreatedIsReported) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so creation fails with ENOTDIR, the
  // error 20 in the expected text.
  std::ofstream(dir.path() / "file") << "x";
  std::string path = (dir.path() / "file" / "db").string();
  auto db = EngineDatabase::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), fmt::format("Cannot open Tolv database at {0}: Failed to create database directory '{0}': "
                                    "Not a directory (os error 20)",
                                    path));
}

TEST(EngineDatabaseOpen, FailedRecoveryIsReportedAndGivesTheLockBack) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "db" / "wal.log");  // unreadable as a log
  auto db = EngineDatabase::open(dir.db());
  ASSERT_FALSE(db);
  const std::string prefix =
      fmt::format("Cannot open Tolv database at {}: WAL recovery failed (database may need manual repair): ", dir.db());
  EXPECT_TRUE(db.error().starts_with(prefix)) << db.error();
  EXPECT_TRUE(db.error().ends_with(". Refusing to start with an empty database — check the WAL.")) << db.error();
  EXPECT_EQ(OpenDatabaseRegistry::instance().open_count(lock_path(dir)), 0);
  // The failed open leaves no catalog behind, in keeping with its refusal to start empty.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db" / "catalog.json"));
}

TEST(EngineDatabaseOpen, KeyIndexesAndRecordedIndexesComeBackAtReopen) {
  TempDir dir;
  uint64_t person = 0;
  uint64_t city = 0;
  {
    // This block ends the connection and the handle before the reopen, so the indexes checked
    // afterwards come from the files.
    auto db = open_ok(dir.db());
    person = create_key_table(*db, "Person");
    city = create_key_table(*db, "City");
    {
      // City's index is the one CREATE INDEX records under its own name.
      std::lock_guard lock(db->catalog()->mutex);
      ASSERT_TRUE(db->catalog()->catalog.create_index("City", "city_idx", IndexType::Art, "id"));
    }
    // The index was added to the catalog object directly, not by a statement, so the catalog is
    // written out explicitly.
    ASSERT_TRUE(persist_catalog(db->path(), *db->catalog()));
    EngineConnection conn(db);
    for (uint64_t table : {person, city}) {
      ASSERT_TRUE(conn.run_statement(true, {}, [&](StatementRun& run) {
        return insert_row(*db, run, table, {Value::int64(7), Value::string("x")});
      }));
    }
  }
  auto db = open_ok(dir.db());
  auto expect_index = [&](uint64_t table, const std::string& name) {
    auto t = db->storage()->registry()->node_table(table);
    ASSERT_TRUE((*t)->art_index()) << name;
    EXPECT_EQ((*t)->art_index()->index_name(), name);
    // Both bounds are 7 and inclusive, which makes the range a point lookup. Each table received
    // one row with key 7, at offset 0, so {0} is the whole answer.
    EXPECT_EQ((*t)->art_range_scan(Value::int64(7), true, Value::int64(7), true), std::vector<uint64_t>{0});
    EXPECT_TRUE(db->storage()->buffer_manager()->registered_page_count(name)) << name << ".art registered";
  };
  // Person had no index recorded by this test and gets a name built from the table; City keeps the
  // recorded name.
  expect_index(person, "Person_pk_idx");
  expect_index(city, "city_idx");
}

TEST(EngineDatabaseOpen, SequenceFunctionsAndVectorExtensionAreRegistered) {
  auto db = open_ok(":memory:");
  {
    std::lock_guard lock(db->catalog()->mutex);
    ASSERT_EQ(db->catalog()->catalog.create_sequence("s", 1, 1, 1, 3, true).kind(), DdlOutcome::Kind::Created);
  }
  std::lock_guard lock(db->function_registry()->mutex);
  const FunctionRegistry& registry = db->function_registry()->registry;
  // The upper-case lookup finds the function registered as nextval, and is_custom shows that the
  // database's own entry has replaced the built-in one.
  auto nextval = registry.get_scalar("NEXTVAL");
  ASSERT_TRUE(nextval && nextval->is_custom());
  std::vector<Value> args{Value::string("s")};
  std::vector<int64_t> got;
  // The range is 1 to 3 with cycling on, so four calls are the fewest that show the wrap.
  for (int i = 0; i < 4; ++i) got.push_back((*nextval->implementation)(args)->as_int64());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 1})) << "cycles back to the minimum";
  EXPECT_TRUE(registry.get_scalar("cosine_similarity"));
  EXPECT_TRUE(registry.get_table_function("vector_similarity_scan"));
  EXPECT_TRUE(registry.get_scalar("json_extract"));
  EXPECT_TRUE(registry.get_scalar("stem"));
  std::lock_guard ext(db->extensions_mutex());
  for (const char* name : {"JSON", "FTS", "VECTOR"}) EXPECT_TRUE(db->extensions().loaded().at(name)) << name;
}

}  // namespace engine_database_test
}  // namespace tolv::test
