// A statement is bound and planned before it takes the database's statement
// lock; a schema statement that runs in between must not leave it running
// with the column positions of the layout it was bound against.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/binder/bind_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/executor/table_ddl.h"
#include "core/parser/parse_query.h"
#include "core/storage/fail_point.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace schema_change_race_test {

using namespace std::chrono_literals;

// Runs `text` on `conn` so that it is prepared while the statement lock is
// held (as a running schema statement holds it), and `ddl` changes the
// schema, as the executor does, before the lock is let go.
std::expected<EngineResult, std::string> run_across(EngineDatabase& db, EngineConnection& conn, const std::string& text,
                                                    const std::vector<std::string>& ddls) {
  std::expected<EngineResult, std::string> result = std::unexpected(std::string("not run"));
  std::unique_lock hold(db.statement_lock());
  // The schema changes once the statement is prepared and about to wait for
  // the lock (or has ended without getting there).
  std::mutex mutex;
  std::condition_variable changed;
  bool prepared = false;
  set_hold_point_hook([&](std::string_view name) {
    if (name != "statement.prepared") return;
    std::lock_guard lock(mutex);
    prepared = true;
    changed.notify_all();
  });
  std::thread runner([&] {
    result = conn.query(text);
    std::lock_guard lock(mutex);
    prepared = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return prepared; });
  }
  for (const std::string& ddl : ddls) {
    auto parsed = parser::parse_query(ddl);
    EXPECT_TRUE(parsed);
    if (!parsed) break;
    auto bound = binder::bind_statement(binder::BinderContext{db.catalog()}, std::move(*parsed));
    EXPECT_TRUE(bound);
    if (!bound) break;
    const ExecutorOutcome changed = execute_alter_table(db, *bound->as<binder::BoundStatement::AlterTable>());
    EXPECT_FALSE(changed.is_failed()) << changed.error;
    db.bump_schema_version();
  }
  hold.unlock();
  runner.join();
  set_hold_point_hook(nullptr);
  return result;
}

TEST(SchemaChangeRace, StatementPreparedBeforeAColumnDropRunsAgainstTheNewLayout) {
  struct Case {
    std::string statement;
    bool cached;  // run once before, so its plan comes from the cache
    std::vector<std::string> ddls;
    std::vector<std::string> reply;  // cells, or "error: ..."
    std::vector<std::string> after;  // y and z of the row afterwards
  };
  const std::vector<std::string> drop_x = {"ALTER TABLE P DROP x"};
  // z at position 3 when prepared; y there afterwards.
  const std::vector<std::string> move_y = {"ALTER TABLE P DROP y", "ALTER TABLE P ADD y STRING"};
  const std::vector<Case> cases = {
      {"MATCH (p:P) SET p.y = 'new'", false, drop_x, {}, {"String(\"new\")", "String(\"z\")"}},
      {"MATCH (p:P) SET p.y = 'new'", true, drop_x, {}, {"String(\"new\")", "String(\"z\")"}},
      {"MATCH (p:P) SET p.z = 'new'", false, move_y, {}, {"Null", "String(\"new\")"}},
      {"MATCH (p:P) RETURN p.y, p.z", true, drop_x, {"String(\"y\")", "String(\"z\")"}, {}},
      {"MATCH (p:P) RETURN p.x", false, drop_x, {"error: Bind error: Property 'x' not found on table 'P'"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement + (c.cached ? " (cached)" : ""));
    auto db = open_ok(":memory:");
    EngineConnection setup(db);
    EngineConnection conn(db);
    ASSERT_TRUE(setup.query("CREATE NODE TABLE P(id INT64, x STRING, y STRING, z STRING, PRIMARY KEY(id))").has_value());
    ASSERT_TRUE(setup.query("CREATE (:P {id: 1, x: 'x', y: 'y', z: 'z'})").has_value());
    if (c.cached) {
      ASSERT_TRUE(conn.query(c.statement).has_value());
      ASSERT_TRUE(setup.query("MATCH (p:P) SET p.y = 'y'").has_value());
    }
    const auto reply = run_across(*db, conn, c.statement, c.ddls);
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.has_value()) << reply.error();
    } else {
      EXPECT_EQ(cells(reply), c.reply);
    }
    if (!c.after.empty()) {
      EXPECT_EQ(cells(setup.query("MATCH (p:P) RETURN p.y, p.z")), c.after);
    }
  }
}

}  // namespace schema_change_race_test
}  // namespace tolv::test
