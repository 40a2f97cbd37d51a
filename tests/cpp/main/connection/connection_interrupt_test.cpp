// A stop request on the connection: no statement starts once it is made, a
// write whose body ran when it came is undone instead of committed, and the
// COPY reader stops between blocks.
#include <gtest/gtest.h>

#include <fstream>

#include "core/common/interrupt.h"
#include "core/main/connection/engine_connection.h"
#include "core/processor/copy/copy_batches.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace connection_interrupt_test {

// A request outlives the statement it stops: the interrupt stays set until it is detached, so each
// later statement on the connection is refused in turn.
TEST(ConnectionInterrupt, NoStatementStartsOnceRequested) {
  TempDir dir;
  auto db = open_ok(dir.db());
  const uint64_t table = create_key_table(*db, "T");
  EngineConnection conn(db);
  Interrupt interrupt;
  conn.set_interrupt(&interrupt);
  ASSERT_TRUE(conn.query("CREATE (:T {id: 1, v: 'a'})"));
  interrupt.request();
  // A write, a read of the table and a query that touches no table get the same bare text, with no
  // stage prefix such as "Execute error: ".
  for (const char* text : {"CREATE (:T {id: 2, v: 'b'})", "MATCH (t:T) RETURN t.id", "RETURN 1"}) {
    auto result = conn.query(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "Interrupted");
  }
  // Detaching the interrupt is enough to make the connection usable again. The count of 1 then
  // shows that the refused CREATE of id 2 left no row.
  conn.set_interrupt(nullptr);
  auto rows = conn.query("MATCH (t:T) RETURN count(*)");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->chunks.at(0).get_value(0, 0)->to_debug_string(), "Int64(1)");
  EXPECT_TRUE(key_row(*db, table, 1));
}

TEST(ConnectionInterrupt, WriteWhoseBodyRanIsUndoneNotCommitted) {
  TempDir dir;
  auto db = open_ok(dir.db());
  const uint64_t table = create_key_table(*db, "T");
  EngineConnection conn(db);
  Interrupt interrupt;
  conn.set_interrupt(&interrupt);
  const uint64_t tables[] = {table};
  // The body returns the result of its insert, not an error of its own, so the "Interrupted" below
  // has to come from run_statement looking at the interrupt again after the body and before the
  // commit.
  auto result = conn.run_statement(true, tables, [&](StatementRun& run) {
    auto inserted = insert_row(*db, run, table, {Value::int64(7), Value::string("x")});
    interrupt.request();  // arrives after the last poll inside the body
    return inserted;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Interrupted");
  EXPECT_FALSE(key_row(*db, table, 7));
  // The implicit transaction has to be ended as well as undone.
  EXPECT_EQ(db->transaction_manager()->active_count(), 0u);
  conn.set_interrupt(nullptr);
  db.reset();
  // Nothing reached the log: reopened, the table is empty.
  auto reopened = open_ok(dir.db());
  EngineConnection again(reopened);
  auto rows = again.query("MATCH (t:T) RETURN count(*)");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->chunks.at(0).get_value(0, 0)->to_debug_string(), "Int64(0)");
}

TEST(ConnectionInterrupt, CopyReaderStopsWhenRequested) {
  TempDir dir;
  const std::string path = (dir.path() / "rows.csv").string();
  {
    std::ofstream out(path);
    out << "id,v\n";
    for (int i = 0; i < 100; ++i) out << i << ",v" << i << "\n";
  }
  planner::LogicalCopyFrom record;
  record.file_path = path;
  record.table_name = std::string(1, 'T');
  const std::vector<processor::write::CopyTarget> targets = {{"id", LogicalType::Int64}, {"v", LogicalType::String}};
  VirtualFileSystem files;
  // The same read without an interrupt succeeds first, so the failure below can come only from the
  // request and not from the file or the targets.
  auto read = processor::write::read_copy_batches(record, files, targets, nullptr);
  ASSERT_TRUE(read);
  Interrupt interrupt;
  interrupt.request();
  auto stopped = processor::write::read_copy_batches(record, files, targets, nullptr, &interrupt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "Interrupted");
}

}  // namespace connection_interrupt_test
}  // namespace tolv::test
