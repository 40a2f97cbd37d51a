/*
 * Runs writes through connections that share one database and checks which of them survive a
 * failure, a rollback, a conflict, a commit or a reopen. A write statement's body changes rows in
 * place; run_statement then keeps or undoes that work, inside the explicit transaction if one is
 * open and otherwise in an implicit one that ends with the statement. Conflicts are provoked by
 * interleaving two connections, so the order of begin, write and commit in these tests is what
 * they test. The durability tests use a database on disk and hold an idle transaction open so that
 * the reopen depends on the log.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "core/main/connection/engine_connection.h"
#include "core/processor/visible_rows.h"
#include "core/storage/fail_point.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace connection_transaction_test {

// Each test gets a fresh in-memory database, so transaction ids and timestamps can be compared
// with fixed numbers. Tests that need a second party open more connections on db_.
class ConnectionTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    table_ = create_key_table(*db_, "T");
    conn_ = std::make_unique<EngineConnection>(db_);
  }

  // Commits by itself when the connection has no explicit transaction, and otherwise becomes one
  // statement of it. The caller gets the statement's result, so conflicts and refusals show up
  // here as errors.
  std::expected<EngineResult, std::string> insert(EngineConnection& conn, int64_t id) {
    return conn.run_statement(true, tables(), [&](StatementRun& run) {
      return insert_row(*db_, run, table_, {Value::int64(id), Value::string("v")});
    });
  }
  // Takes a row's position in the table, not its key: the first row inserted is row 0 whatever its
  // id. The body moves v out, so it is good for a single run.
  std::expected<EngineResult, std::string> update(EngineConnection& conn, uint64_t row, std::string v) {
    return conn.run_statement(true, tables(), [&](StatementRun& run) {
      return update_value(*db_, run, table_, row, Value::string(std::move(v)));
    });
  }
  // The span points at the member table_, so it stays valid for as long as the fixture does.
  std::span<const uint64_t> tables() const { return {&table_, 1}; }

  std::shared_ptr<EngineDatabase> db_;
  uint64_t table_ = 0;
  std::unique_ptr<EngineConnection> conn_;
};

// Rows of transactions every reader counts carry no bookkeeping: it is
// folded when a transaction ends with none active, kept while an older
// reader may still need it, and read as plain rows by views whose floor
// passed it even before it is folded.
TEST_F(ConnectionTransactionTest, RowBookkeepingGoesOnceEveryReaderCountsTheRows) {
  // Looks the group up anew on each call instead of holding a pointer across the inserts.
  const auto group = [&] { return &(*db_->storage()->registry()->node_table(table_))->node_groups().at(0); };
  // Counts the insert and delete records of the group's first vector, which is enough for the four
  // rows used here. A group without version info has none.
  const auto recorded = [&] {
    const VersionInfo* info = group()->version_info();
    return info == nullptr ? size_t{0} : info->vector(0).inserted().size() + info->vector(0).deleted().size();
  };
  // The rows a scan gives, checked against the count of the same rows.
  const auto visible = [&](const CommitView& view) {
    // The scan and the count are separate functions, so each check also makes sure they agree on
    // the same snapshot.
    const processor::Snapshot snapshot{&view, std::nullopt};
    std::vector<processor::NodeRowRef> rows, scratch;
    processor::append_visible_rows(*group(), snapshot, rows);
    EXPECT_EQ(processor::count_visible_rows(*group(), snapshot, scratch), rows.size());
    return rows.size();
  };
  TransactionManager& manager = *db_->transaction_manager();
  ASSERT_TRUE(insert(*conn_, 1));
  ASSERT_TRUE(insert(*conn_, 2));
  EXPECT_EQ(recorded(), 0u);

  EngineConnection reader(db_);
  ASSERT_TRUE(reader.begin_explicit());
  // Taken before the third insert, so it must go on giving 2 rows after that insert commits, while
  // a view taken afterwards gives 3.
  const CommitView before = manager.current_view();
  ASSERT_TRUE(insert(*conn_, 3));
  EXPECT_EQ(recorded(), 1u) << "the open reader does not count the insert";
  EXPECT_EQ(visible(before), 2u);
  EXPECT_EQ(visible(manager.current_view()), 3u);
  ASSERT_TRUE(reader.rollback_explicit());

  // With the older reader gone, a new view's floor lies past the third insert, so the group counts
  // as settled for it and all 3 rows are visible.
  const CommitView after = manager.current_view();
  EXPECT_TRUE(group()->version_info()->settled_before(after.floor()));
  EXPECT_EQ(visible(after), 3u);
  // This insert ends with no other transaction active, so the count drops from 1 to 0: the third
  // row's record goes along with its own.
  ASSERT_TRUE(insert(*conn_, 4));
  EXPECT_EQ(recorded(), 0u);
  EXPECT_EQ(visible(manager.current_view()), 4u);
}

TEST_F(ConnectionTransactionTest, RollbackOfExplicitTransactionUndoesItsStatements) {
  // The id is 1 because creating the table in SetUp uses up no transaction id.
  ASSERT_EQ(conn_->begin_explicit()->message, "Transaction started (txn#1)");
  ASSERT_TRUE(insert(*conn_, 1));
  ASSERT_TRUE(insert(*conn_, 2));
  EXPECT_TRUE(key_row(*db_, table_, 1)) << "statements write in place";
  EXPECT_EQ(db_->transaction_manager()->active_count(), 1u) << "no implicit transaction inside BEGIN";
  ASSERT_EQ(conn_->rollback_explicit()->message, "Transaction rolled back");
  EXPECT_FALSE(key_row(*db_, table_, 1));
  EXPECT_FALSE(key_row(*db_, table_, 2));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
  EXPECT_FALSE(conn_->in_explicit_transaction());
  EXPECT_EQ(conn_->rollback_explicit().error(), "No active transaction to rollback");
  EXPECT_EQ(conn_->commit_explicit().error(), "No active transaction to commit");
}

TEST_F(ConnectionTransactionTest, SecondBeginIsRefusedAndTheFirstStaysOpen) {
  ASSERT_TRUE(conn_->begin_explicit());
  // The refusal must leave the first transaction untouched: its id is still 1 and it can still
  // commit.
  EXPECT_EQ(conn_->begin_explicit().error(), "Transaction already active (txn#1): COMMIT or ROLLBACK it first");
  EXPECT_EQ(conn_->explicit_txn_id(), 1u);
  EXPECT_EQ(conn_->commit_explicit()->message, "Transaction committed");
}

TEST_F(ConnectionTransactionTest, FailingStatementIsUndoneAloneAndTheTransactionGoesOn) {
  ASSERT_TRUE(conn_->begin_explicit());
  ASSERT_TRUE(insert(*conn_, 1));
  // A statement that inserts a row and then fails.
  auto failed = conn_->run_statement(true, tables(), [&](StatementRun& run) -> std::expected<EngineResult, std::string> {
    (void)insert_row(*db_, run, table_, {Value::int64(2), Value::string("v")});
    // The row is already in the table when the error is returned, so run_statement has to take
    // back this statement's writes and leave those of the statement before it.
    return std::unexpected(std::string("boom"));
  });
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_TRUE(conn_->in_explicit_transaction());
  EXPECT_TRUE(key_row(*db_, table_, 1));
  EXPECT_FALSE(key_row(*db_, table_, 2));
  ASSERT_TRUE(insert(*conn_, 2)) << "the failed statement's key is free again";
  ASSERT_TRUE(conn_->commit_explicit());
  EXPECT_TRUE(key_row(*db_, table_, 1));
  EXPECT_TRUE(key_row(*db_, table_, 2));
}

TEST_F(ConnectionTransactionTest, RowWrittenByAnotherOpenTransactionFailsTheLaterStatement) {
  ASSERT_TRUE(insert(*conn_, 1));
  EngineConnection other(db_);
  ASSERT_TRUE(conn_->begin_explicit());
  ASSERT_TRUE(other.begin_explicit());
  ASSERT_TRUE(update(*conn_, 0, "first"));
  // Row 0 carries the uncommitted write of conn_, so the second writer gets an error at once
  // instead of waiting for the first to finish.
  auto second = update(other, 0, "second");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), fmt::format("transaction: write conflict on table {} row 0: txn#{} also modified this row",
                                        table_, *conn_->explicit_txn_id()));
  EXPECT_EQ(cell(*db_, table_, 0, 1), Value::string("first")) << "the refused write is undone, the first kept";
  ASSERT_TRUE(conn_->commit_explicit());
  // The conflict failed only the statement. The transaction of the other connection is still open
  // and has to be ended.
  ASSERT_TRUE(other.rollback_explicit());
  EXPECT_EQ(cell(*db_, table_, 0, 1), Value::string("first"));
}

TEST_F(ConnectionTransactionTest, WithConcurrentWritesOffAnotherConnectionCannotWrite) {
  // Set through one connection, yet it binds the other one below too: the setting belongs to the
  // database.
  ASSERT_EQ(conn_->query("SET concurrent_writes = false")->message, "concurrent_writes set to false");
  ASSERT_TRUE(conn_->begin_explicit());
  ASSERT_TRUE(insert(*conn_, 1)) << "statements of the slot holder run in its transaction";
  EngineConnection other(db_);
  EXPECT_EQ(insert(other, 2).error(), "transaction: concurrent write not allowed");
  // A statement run as a read gets no transaction id, so it has no need of the slot that conn_
  // holds.
  EXPECT_TRUE(other.run_statement(false, {}, [](StatementRun& run) {
    EXPECT_FALSE(run.txn_id);
    return EngineResult{};
  })) << "reads need no slot";
  ASSERT_TRUE(conn_->commit_explicit());
  // The same insert that was refused goes through once the commit has released the slot.
  EXPECT_TRUE(insert(other, 2));
}

TEST_F(ConnectionTransactionTest, DropRollsBackTheOpenTransactionWithItsUndoEntries) {
  // With the setting off, the transaction occupies the single writer slot, so the test can see
  // whether dropping the connection gives it back.
  ASSERT_TRUE(conn_->query("SET concurrent_writes = false"));
  ASSERT_TRUE(conn_->begin_explicit());
  ASSERT_TRUE(insert(*conn_, 1));
  conn_.reset();
  EXPECT_FALSE(key_row(*db_, table_, 1));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
  EXPECT_EQ(db_->transaction_manager()->writer_count(), 0u) << "the writer slot is free again";
}

TEST_F(ConnectionTransactionTest, ImplicitTransactionCommitsOrRollsBackWithItsStatement) {
  ASSERT_TRUE(insert(*conn_, 1));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
  // An absolute value, so it holds only while this insert is the first commit in a fresh database.
  EXPECT_EQ(db_->transaction_manager()->current_ts(), 2u) << "one commit";
  auto failed = conn_->run_statement(true, tables(), [&](StatementRun& run) -> std::expected<EngineResult, std::string> {
    (void)update_value(*db_, run, table_, 0, Value::string("changed"));
    // The update was made before this error, so the old value "v" has to be restored by the
    // implicit transaction's rollback.
    return std::unexpected(std::string("boom"));
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(cell(*db_, table_, 0, 1), Value::string("v"));
  EXPECT_EQ(db_->transaction_manager()->active_count(), 0u);
}

TEST_F(ConnectionTransactionTest, CommitThatMeetsAnotherWriterIsRolledBackAndTheOtherCommits) {
  // Rows recorded without the statement-end test (as a writer outside the
  // statement path would) still meet the test at commit.
  ASSERT_TRUE(insert(*conn_, 1));
  EngineConnection other(db_);
  auto first = conn_->begin_transaction();
  auto second = other.begin_transaction();
  ASSERT_TRUE(first && second);
  TransactionManager& manager = *db_->transaction_manager();
  const RowRef row{table_, 0};
  // Only the row references are recorded and no cell changes, which sets up a conflict that no
  // statement has had the chance to report.
  manager.record_written_rows(first->txn_id, {&row, 1});
  manager.record_written_rows(second->txn_id, {&row, 1});
  // The first to commit loses here, because the second transaction is still open and has the same
  // row in its write set. The error names that other transaction.
  EXPECT_EQ(conn_->commit_transaction(*first).error(),
            fmt::format("Transaction commit failed: write conflict on table {} row 0: txn#{} also modified this row",
                        table_, second->txn_id));
  EXPECT_EQ(first->status, TransactionStatus::Aborted);
  // The rollback of the first transaction took its row record away, so the second meets no
  // conflict.
  EXPECT_TRUE(other.commit_transaction(*second));
  EXPECT_EQ(manager.active_count(), 0u);
  EXPECT_EQ(manager.row_write_set_size(), 0u);
}

// A SET or DELETE whose rows another transaction wrote fails with the
// conflict its statement's end reports (the first such row in the order
// written) and changes nothing on the way: more rows than one slice of
// writes, the conflicting ones last, and the statement never gets past
// its first slice. A write whose statement could fail later another way
// (a RETURN after it) is still tested at its end, with the same text.
TEST_F(ConnectionTransactionTest, AWriteThatConflictsFailsBeforeItWritesAnyRow) {
  // Rows are created in id order, so id and row position are equal and the conflict texts can name
  // row 2500 for id 2500.
  ASSERT_TRUE(conn_->query("UNWIND range(0, 2999) AS i CREATE (:T {id: i, v: 'v'})"));
  std::atomic<int> slices{0};
  set_hold_point_hook([&](std::string_view name) {
    if (name == "statement.slice_written") ++slices;
  });
  // Clears the hook even when an ASSERT leaves the test early. It is declared after slices and so
  // destroyed before it, which keeps the hook from referring to a dead counter.
  struct Reset {
    ~Reset() { set_hold_point_hook(nullptr); }
  } reset;
  EngineConnection writer(db_);
  EngineConnection reader(db_);
  // Counts rows whose value is no longer 'v'. The IS NULL part is needed because NULL <> 'v' is
  // not true. Deleted rows do not show up here, which is why the total of 3000 is checked as well.
  const auto changed = [](EngineConnection& conn) {
    return cells(conn.query("MATCH (t:T) WHERE t.v <> 'v' OR t.v IS NULL RETURN count(*)"));
  };
  const auto conflict = [&](uint64_t row, uint64_t txn) {
    return "error: " + fmt::format("transaction: write conflict on table {} row {}: txn#{} also modified this row",
                                   table_, row, txn);
  };
  struct Case {
    const char* statement;
    // True when the conflict must be found before the first slice is written, false when slices
    // are written first and then undone.
    bool tested_first;
  };
  for (const Case& c : {Case{"MATCH (t:T) SET t.v = 'w'", true}, Case{"MATCH (t:T) WHERE t.id >= 1 DELETE t", true},
                        Case{"MATCH (t:T) SET t.v = 'w' RETURN count(*)", false}}) {
    SCOPED_TRACE(c.statement);
    // Another open transaction wrote two rows near the end; one that
    // committed after this one began wrote none of them here.
    ASSERT_TRUE(writer.begin_explicit());
    // The condition names 2999 first, but the conflict reported is on row 2500, the earlier one in
    // writing order.
    ASSERT_TRUE(writer.query("MATCH (t:T) WHERE t.id = 2999 OR t.id = 2500 SET t.v = 'x'"));
    ASSERT_TRUE(conn_->begin_explicit());
    // The writer's own SET passes the same hold point, so the counter starts again just before the
    // statement under test.
    slices = 0;
    EXPECT_EQ(cells(conn_->query(c.statement)), std::vector<std::string>{conflict(2500, *writer.explicit_txn_id())});
    EXPECT_EQ(slices == 0, c.tested_first);
    EXPECT_EQ(changed(*conn_), std::vector<std::string>{"Int64(0)"}) << "its own transaction sees nothing changed";
    EXPECT_EQ(changed(reader), std::vector<std::string>{"Int64(0)"});
    EXPECT_EQ(cells(conn_->query("MATCH (t:T) RETURN count(*)")), std::vector<std::string>{"Int64(3000)"});
    // The transaction goes on: a row nobody else wrote is still its to write.
    ASSERT_TRUE(conn_->query("MATCH (t:T) WHERE t.id = 7 SET t.v = 'y'"));
    ASSERT_TRUE(writer.rollback_explicit());
    ASSERT_TRUE(conn_->rollback_explicit());

    // First committer wins: a commit after this transaction began.
    ASSERT_TRUE(conn_->begin_explicit());
    ASSERT_TRUE(writer.begin_explicit());
    // Read while the transaction is open, since the expected error names it after it has ended.
    const uint64_t committed = *writer.explicit_txn_id();
    ASSERT_TRUE(writer.query("MATCH (t:T) WHERE t.id = 2998 SET t.v = 'z'"));
    ASSERT_TRUE(writer.commit_explicit());
    slices = 0;
    EXPECT_EQ(cells(conn_->query(c.statement)), std::vector<std::string>{conflict(2998, committed)});
    EXPECT_EQ(slices == 0, c.tested_first);
    ASSERT_TRUE(conn_->rollback_explicit());
    // Puts the committed 'z' back to 'v', so the next case starts again from 3000 unchanged rows.
    ASSERT_TRUE(writer.query("MATCH (t:T) WHERE t.id = 2998 SET t.v = 'v'"));
    EXPECT_EQ(changed(reader), std::vector<std::string>{"Int64(0)"});
  }
}

TEST_F(ConnectionTransactionTest, CommitOfUnknownTransactionAndSecondCommitFail) {
  auto state = conn_->begin_transaction();
  ASSERT_TRUE(state);
  ASSERT_TRUE(conn_->commit_transaction(*state));
  // The first commit released what was kept for this transaction, so the second finds nothing
  // under its id and reports that instead of succeeding twice.
  EXPECT_EQ(conn_->commit_transaction(*state).error(), fmt::format("No resources found for txn#{}", state->txn_id));
}

TEST(ConnectionDurability, ExplicitCommitSurvivesAnAbruptExitAndReopen) {
  TempDir dir;
  uint64_t table = 0;
  {
    auto db = open_ok(dir.db());
    table = create_key_table(*db, "T");
  }
  // The parent has already closed its database at the end of the block above, so the child opens
  // the files with no inherited handle in the way.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the database, commits and leaves without any clean-up.
    auto db = EngineDatabase::open(dir.db());
    // Each step that can fail has its own exit code, so the parent's status check tells which one
    // did. _exit also skips destructors, so no orderly close can write the commit out late.
    if (!db) ::_exit(2);
    // An open transaction elsewhere keeps the checkpoint after the commit
    // from running: the commit is in wal.log alone.
    EngineConnection idle(*db);
    if (!idle.begin_explicit()) ::_exit(5);
    EngineConnection conn(*db);
    if (!conn.begin_explicit()) ::_exit(3);
    auto inserted = conn.run_statement(true, {}, [&](StatementRun& run) {
      return insert_row(**db, run, table, {Value::int64(42), Value::string("kept")});
    });
    if (!inserted || !conn.commit_explicit()) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Rules out a child killed by a signal before its exit code is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto db = open_ok(dir.db());
  // Finding the row by its key shows that the key lookup came back along with the row's data.
  auto row = key_row(*db, table, 42);
  ASSERT_TRUE(row);
  EXPECT_EQ(cell(*db, table, *row, 1), Value::string("kept"));
}

TEST(ConnectionDurability, RolledBackAndFailedStatementsNeverReachTheLog) {
  TempDir dir;
  uint64_t table = 0;
  {
    auto db = open_ok(dir.db());
    table = create_key_table(*db, "T");
    // Keeps every checkpoint from running, so the reopen replays the log.
    EngineConnection idle(db);
    // The idle connection is declared before the working one and so destroyed after it, which
    // keeps its transaction open through all of the writes below.
    ASSERT_TRUE(idle.begin_explicit());
    EngineConnection conn(db);
    ASSERT_TRUE(conn.begin_explicit());
    ASSERT_TRUE(conn.run_statement(true, {}, [&](StatementRun& run) {
      return insert_row(*db, run, table, {Value::int64(1), Value::string("a")});
    }));
    (void)conn.run_statement(true, {}, [&](StatementRun& run) -> std::expected<EngineResult, std::string> {
      (void)insert_row(*db, run, table, {Value::int64(2), Value::string("failed")});
      // This failed statement shares a transaction with the insert of id 1, which does commit. The
      // commit therefore has to log row 1 and leave out row 2.
      return std::unexpected(std::string("boom"));
    });
    ASSERT_TRUE(conn.commit_explicit());
    ASSERT_TRUE(conn.begin_explicit());
    ASSERT_TRUE(conn.run_statement(true, {}, [&](StatementRun& run) {
      return insert_row(*db, run, table, {Value::int64(3), Value::string("rolled back")});
    }));
    ASSERT_TRUE(conn.rollback_explicit());
  }
  auto db = open_ok(dir.db());
  // Row 1 shows that committed work did come back; without it, the absence of rows 2 and 3 would
  // prove little.
  EXPECT_TRUE(key_row(*db, table, 1));
  EXPECT_FALSE(key_row(*db, table, 2));
  EXPECT_FALSE(key_row(*db, table, 3));
}

}  // namespace connection_transaction_test
}  // namespace tolv::test
