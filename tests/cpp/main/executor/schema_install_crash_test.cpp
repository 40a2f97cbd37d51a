// Schema statements cut short at every step of the checkpoint that makes
// them durable: after a crash at any of those moments (the directory as it
// is then) the database opens exactly as it was before the statement or
// exactly as it is after it, never with the catalog of one and the column
// files of the other; after an injected failure the statement's own end
// still leaves the state after it.
#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/storage/fail_point.h"
#include "tests/cpp/main/executor/crash_images.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace schema_install_crash_test {

namespace fs = std::filesystem;

std::string describe(const fs::path& path) { return describe_database(path); }

std::string crash_image(const fs::path& dir, const fs::path& image) {
  copy_database_files(dir, image);
  return describe(image);
}

struct Case {
  const char* name;
  std::vector<std::string> setup;
  std::string statement;
  bool writes_files = true;  // a rename changes the catalog only
  // A later write on what the statement left.
  std::string follow_up = "MATCH (t:T) WHERE t.id = 1 SET t.c = 111";
};

const std::string kLong(9000, 'x');  // past a page: an overflow entry

std::vector<Case> cases() {
  const std::vector<std::string> nodes{
      "CREATE NODE TABLE T(id INT64, a INT64, b STRING, c INT64, PRIMARY KEY(id))",
      "CREATE (:T {id: 1, a: 10, b: 'one', c: 100})",
      fmt::format("CREATE (:T {{id: 2, a: 20, b: '{}', c: 200}})", kLong),
      "CREATE (:T {id: 3, a: 30, b: 'three', c: 300})",
      "MATCH (t:T) WHERE t.id = 3 DELETE t",
  };
  std::vector<std::string> with_fts = nodes;
  with_fts.push_back("CREATE FTS INDEX f ON (T.b)");
  // The index build logs nothing (a search catches up on rows it lacks):
  // its tables reach the files with a checkpoint.
  with_fts.push_back("CHECKPOINT");
  std::vector<std::string> edges = nodes;
  edges.push_back("CREATE REL TABLE R(FROM T TO T, w INT64, x STRING, y INT64)");
  edges.push_back("MATCH (a:T), (b:T) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:R {w: 5, x: 'e', y: 7}]->(b)");
  edges.push_back("MATCH (a:T), (b:T) WHERE a.id = 2 AND b.id = 1 CREATE (a)-[:R {w: 6, x: 'f', y: 8}]->(b)");
  return {
      {"drop a node column", nodes, "ALTER TABLE T DROP a"},
      {"drop the column holding overflow", nodes, "ALTER TABLE T DROP b"},
      {"drop a rel column", edges, "ALTER TABLE R DROP w", true, "MATCH ()-[r:R]->() SET r.y = r.y + 1"},
      {"add a column", nodes, "ALTER TABLE T ADD d INT64"},
      {"rename a column", nodes, "ALTER TABLE T RENAME a TO z", false},
      {"drop a node table", nodes, "DROP TABLE T"},
      {"drop a rel table", edges, "DROP TABLE R"},
      {"drop a node column then write the table", nodes, "ALTER TABLE T DROP a", true,
       "CREATE (:T {id: 4, b: 'four', c: 400})"},
      {"add a column then write it", nodes, "ALTER TABLE T ADD d INT64", true,
       "MATCH (t:T) WHERE t.id = 1 SET t.d = 7"},
      {"drop a column under a full-text index", with_fts, "ALTER TABLE T DROP b"},
  };
}

// Commits either checkpoint at once (the default) or leave the rows to the
// log, so that the statement's own checkpoint writes every file.
const std::optional<int64_t> kThresholds[] = {std::nullopt, int64_t{1} << 20};

void prepare(ExecutorSession& s, const Case& c, std::optional<int64_t> threshold) {
  if (threshold) s.set_checkpoint_threshold(*threshold);
  for (const std::string& text : c.setup) ASSERT_TRUE(s.run(text).has_value()) << text;
}

TEST(SchemaInstallCrash, CrashAtEveryStepOpensBeforeOrAfter) {
  for (const Case& c : cases()) {
    for (std::optional<int64_t> threshold : kThresholds) {
      const std::string where = fmt::format("{} (threshold {})", c.name, threshold.value_or(-1));
      ExecutorSession s;
      prepare(s, c, threshold);
      const fs::path dir = s.dir().db();
      const fs::path image = s.dir().path() / "image";
      const std::string before = crash_image(dir, image);
      std::vector<std::string> points;  // the image of crash i is "crash{i}"
      set_fail_point_hook([&](std::string_view point) {
        copy_database_files(dir, s.dir().path() / fmt::format("crash{}", points.size()));
        points.emplace_back(point);
        return false;
      });
      const auto ran = s.run(c.statement);
      set_fail_point_hook(nullptr);
      ASSERT_TRUE(ran.has_value()) << where << ": " << ran.error();
      const std::string after = crash_image(dir, image);
      ASSERT_NE(before, after) << where;
      // With a checkpoint per commit every statement here installs files:
      // the manifest, a rename and the truncation at least.
      if (!threshold && c.writes_files) {
        EXPECT_GE(points.size(), 3u) << where;
      }
      for (size_t i = 0; i < points.size(); ++i) {
        const fs::path crashed = s.dir().path() / fmt::format("crash{}", i);
        const std::string state = describe(crashed);
        EXPECT_TRUE(state == before || state == after)
            << where << ", crash #" << i << " at " << points[i] << ":\n"
            << state << "before:\n"
            << before << "after:\n"
            << after;
        // What the open recovered opens again unchanged.
        EXPECT_EQ(describe(crashed), state) << where << ", crash #" << i << " (second open)";
      }
    }
  }
}

TEST(SchemaInstallCrash, FailureAtEveryStepStillEndsAfterTheStatement) {
  int failures = 0;
  for (const Case& c : cases()) {
    for (std::optional<int64_t> threshold : kThresholds) {
      for (int n = 0;; ++n) {
        const std::string where = fmt::format("{} (threshold {}), failure #{}", c.name, threshold.value_or(-1), n);
        ExecutorSession s;
        prepare(s, c, threshold);
        int hits = 0;
        std::string failed;
        set_fail_point_hook([&](std::string_view point) {
          if (hits++ != n) return false;
          failed = point;
          return true;
        });
        const auto ran = s.run(c.statement);
        set_fail_point_hook(nullptr);
        if (hits <= n) break;
        ++failures;
        const fs::path image = s.dir().path() / "image";
        const std::string state = crash_image(s.dir().db(), image);
        // The same statement without a failure; or, where it failed, none.
        ExecutorSession clean;
        prepare(clean, c, threshold);
        // With commits that leave the tables to a later checkpoint, a
        // dropped column's own checkpoint is its only one: failing it before
        // its manifest leaves the layout unwritten, and the statement fails
        // with everything as before. With a checkpoint per commit the one
        // after the statement installs both.
        if (threshold && failed == "persist.table_written" && c.statement.find(" DROP ") != std::string::npos) {
          ASSERT_FALSE(ran.has_value()) << where;
          EXPECT_EQ(ran.error().rfind("ALTER DROP: Checkpoint failed: ", 0), 0u) << where << ": " << ran.error();
        } else {
          ASSERT_TRUE(ran.has_value()) << where << ": " << ran.error();
          ASSERT_TRUE(clean.run(c.statement).has_value()) << where;
        }
        EXPECT_EQ(state, crash_image(clean.dir().db(), clean.dir().path() / "image")) << where;
        // Reopened, the database holds the same; a second open agrees.
        s.reopen();
        EXPECT_EQ(crash_image(s.dir().db(), image), state) << where << " (reopened)";
      }
    }
  }
  EXPECT_GE(failures, 30);
}

// Every checkpoint the statement runs fails at one point (each hit of it),
// then a write follows on the table (its checkpoint failing the same way),
// and the process "crashes" after each: the directory as it is then opens
// exactly as the process saw the database, never with the catalog of one
// layout and the column files of another. A statement whose layout could
// not be installed fails and leaves everything as before; a later attempt
// without failures succeeds.
TEST(SchemaInstallCrash, EveryCheckpointFailingThenCrashOpensAsSeen) {
  const char* const points[] = {"persist.table_written", "checkpoint.manifest_named", "install.manifest",
                                "install.rename",        "install.done",              "checkpoint.truncated"};
  for (const Case& c : cases()) {
    for (std::optional<int64_t> threshold : kThresholds) {
      for (const char* point : points) {
        const std::string where = fmt::format("{} (threshold {}), failing {}", c.name, threshold.value_or(-1), point);
        ExecutorSession s;
        prepare(s, c, threshold);
        const fs::path dir = s.dir().db();
        const fs::path image = s.dir().path() / "image";
        const std::string before = describe(dir);
        set_fail_point_hook([&](std::string_view name) { return name == point; });
        const auto ran = s.run(c.statement);
        set_fail_point_hook(nullptr);
        const std::string seen = describe(dir);
        if (!ran) {
          EXPECT_EQ(seen, before) << where << ": " << ran.error();
          EXPECT_EQ(ran.error().rfind("ALTER DROP: Checkpoint failed: ", 0), 0u) << where << ": " << ran.error();
        }
        EXPECT_EQ(crash_image(dir, image), seen) << where << " (crash after the statement)";
        set_fail_point_hook([&](std::string_view name) { return name == point; });
        (void)s.run(c.follow_up);
        set_fail_point_hook(nullptr);
        const std::string later = describe(dir);
        EXPECT_EQ(crash_image(dir, image), later) << where << " (crash after a later write)";
        if (!ran) {
          // Nothing stands in the way of the statement now.
          const auto again = s.run(c.statement);
          EXPECT_TRUE(again.has_value()) << where << ": " << (again ? "" : again.error());
          EXPECT_EQ(crash_image(dir, image), describe(dir)) << where << " (crash after the statement's retry)";
        }
        s.reopen();
        EXPECT_EQ(describe(dir), describe(image)) << where << " (reopened)";
      }
    }
  }
}

// A failure at any step of the statement's checkpoints, then a crash at
// any moment of the rest of the statement or of the next commit (whose
// checkpoint finishes what the failure left): the directory opens before
// or after the statement, or after the next commit.
//
// Every case takes minutes: the suite runs a column drop, an added column
// and a dropped table, and TOLV_LONG_CRASH_TESTS=1 runs them all.
TEST(SchemaInstallCrash, CrashAfterAFailureOpensBeforeOrAfter) {
  int checked = 0;
  const bool every_case = std::getenv("TOLV_LONG_CRASH_TESTS") != nullptr;
  std::vector<Case> chosen = cases();
  if (!every_case) chosen = {cases()[0], cases()[3], cases()[5]};
  for (const Case& c : chosen) {
    for (int n = 0;; ++n) {
      const std::string where = fmt::format("{}, failure #{}", c.name, n);
      ExecutorSession s;
      prepare(s, c, std::nullopt);
      ASSERT_TRUE(s.run("CREATE NODE TABLE U(id INT64, PRIMARY KEY(id))").has_value());
      const fs::path dir = s.dir().db();
      const std::string before = crash_image(dir, s.dir().path() / "image");
      int hits = 0;
      std::string failed;
      size_t first_image = 0;
      CrashImages images(dir, s.dir().path() / "images");
      set_fail_point_hook([&](std::string_view point) {
        if (hits++ != n) return false;
        failed = point;
        first_image = images.points().size();
        return true;
      });
      const auto ran = s.run(c.statement);
      set_fail_point_hook(nullptr);
      if (hits <= n) break;
      ASSERT_TRUE(ran.has_value()) << where << ": " << ran.error();
      const size_t statement_end = images.points().size();
      ASSERT_TRUE(s.run("CREATE (:U {id: 1})").has_value()) << where;
      images.stop();
      const std::string after = crash_image(dir, s.dir().path() / "image");
      ASSERT_TRUE(s.run("MATCH (u:U) DELETE u").has_value()) << where;
      // The state after the statement alone: the next commit only adds U's row.
      const std::string after_statement = crash_image(dir, s.dir().path() / "image");
      for (size_t i = first_image; i < images.points().size(); ++i) {
        const std::string state = describe(images.image(i));
        const bool fits = state == after_statement || state == after || (i < statement_end && state == before);
        EXPECT_TRUE(fits) << where << " at " << failed << ", crash #" << i << " before " << images.points()[i]
                          << ":\n"
                          << state << "before:\n"
                          << before << "after:\n"
                          << after;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 100);
}

// After a failed install the next pass finishes it and its manifest goes
// (the log's records before the manifest's length blanked first) before
// that pass names any pending file: a crash at any moment of the next
// commit opens before or after it, never with some columns of a table from
// the new pass and the others as the failed install left them.
TEST(SchemaInstallCrash, CrashAfterAFailedInstallKeepsLaterRows) {
  const Case c = cases()[3];  // ALTER TABLE T ADD d INT64
  ExecutorSession s;
  prepare(s, c, std::nullopt);
  const fs::path dir = s.dir().db();
  int hits = 0;
  set_fail_point_hook([&](std::string_view point) { return point == "checkpoint.manifest_named" && hits++ == 0; });
  ASSERT_TRUE(s.run(c.statement).has_value());
  set_fail_point_hook(nullptr);
  const std::string before = crash_image(dir, s.dir().path() / "image");
  CrashImages images(dir, s.dir().path() / "images");
  ASSERT_TRUE(s.run("CREATE (:T {id: 7, a: 70, b: 'x', c: 700, d: 7000})").has_value());
  images.stop();
  const std::string after = crash_image(dir, s.dir().path() / "image");
  for (size_t i = 0; i < images.points().size(); ++i) {
    const std::string state = describe(images.image(i));
    EXPECT_TRUE(state == before || state == after) << "crash #" << i << " before " << images.points()[i] << ":\n"
                                                    << state << "after:\n"
                                                    << after;
  }
}

// The manifest of a failed install goes only once the log keeps no record
// before its length: here the log (commits left to it) holds an update of
// column c logged while column a was still there, and a crash between the
// manifest's removal and the next pass's own manifest replays the log from
// its start over files that number c one lower.
TEST(SchemaInstallCrash, CrashAfterAFailedDropInstallReplaysNoOlderRecord) {
  const Case c = cases()[0];  // ALTER TABLE T DROP a
  ExecutorSession s;
  prepare(s, c, int64_t{1} << 20);
  ASSERT_TRUE(s.run("MATCH (t:T) WHERE t.id = 1 SET t.c = 101").has_value());
  const fs::path dir = s.dir().db();
  int hits = 0;
  set_fail_point_hook([&](std::string_view point) { return point == "install.rename" && hits++ == 0; });
  ASSERT_TRUE(s.run(c.statement).has_value());
  set_fail_point_hook(nullptr);
  ASSERT_TRUE(fs::exists(dir / "checkpoint.pending")) << "the failed install left its manifest";
  const std::string before = crash_image(dir, s.dir().path() / "image");
  CrashImages images(dir, s.dir().path() / "images");
  ASSERT_TRUE(s.run("CHECKPOINT").has_value());
  images.stop();
  const std::string after = crash_image(dir, s.dir().path() / "image");
  EXPECT_EQ(before, after);
  EXPECT_NE(after.find("Int64(101)"), std::string::npos) << after;
  for (size_t i = 0; i < images.points().size(); ++i) {
    EXPECT_EQ(describe(images.image(i)), after) << "crash #" << i << " before " << images.points()[i];
  }
}

}  // namespace schema_install_crash_test
}  // namespace tolv::test
