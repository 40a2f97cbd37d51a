/*
 * Checks how transactions begin, conflict, commit, roll back and see each other, and how the undo
 * log of a single transaction grows. A begin hands out an id and a start timestamp. Written rows
 * are then recorded under that id, and a commit runs check_write_conflicts, assign_commit_ts and
 * complete in that order, while rollback runs an undo callback and ends the transaction. The
 * manager shares one clock, the set of open transactions, the written rows and the table locks
 * among its callers. Views compare commit timestamps with a reader's start timestamp, so many
 * expected values follow from the order of the begins and commits.
 */
#include "core/storage/transaction/transaction_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tolv {
namespace txn_manager_test {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A refused begin is reported as a test failure and gives a default state, so the test carries on
// instead of reading a value that is not there.
TransactionState begin_ok(TransactionManager& tm) {
  auto s = tm.begin();
  EXPECT_TRUE(s.has_value());
  return s.value_or(TransactionState{});
}

// The conflict check comes first, so a transaction that fails it gets no commit timestamp. The
// ASSERT leaves only this helper: after a conflict the caller goes on with its transaction still
// open.
void commit_ok(TransactionManager& tm, TransactionState& s) {
  ASSERT_TRUE(tm.check_write_conflicts(s.txn_id).has_value());
  tm.assign_commit_ts(s);
  tm.complete(s);
}

TEST(TransactionManager, FirstTransactionGetsIdOneAndCommitMovesClock) {
  TransactionManager tm;
  TransactionState s = begin_ok(tm);
  EXPECT_EQ(s.txn_id, 1u);
  EXPECT_EQ(s.start_ts, 1u);
  EXPECT_EQ(s.status, TransactionStatus::Active);
  EXPECT_EQ(tm.active_count(), 1u);
  EXPECT_EQ(tm.writer_count(), 1u);
  TransactionState second = begin_ok(tm);
  EXPECT_EQ(second.txn_id, 2u);
  EXPECT_EQ(second.start_ts, 1u) << "a begin never moves the clock";

  // Both transactions started at 1, so the commit has to move the clock to 2. With a commit
  // timestamp of 1, the open second transaction would count it as already committed when it began.
  commit_ok(tm, s);
  EXPECT_EQ(s.status, TransactionStatus::Committed);
  EXPECT_EQ(s.commit_ts, 2u) << "above the start timestamps given out";
  EXPECT_EQ(tm.current_ts(), 2u);
  EXPECT_TRUE(tm.current_view().is_visible(1));
  EXPECT_EQ(tm.active_count(), 1u);
  EXPECT_EQ(tm.writer_count(), 1u);
  tm.rollback(second, [] {});
  EXPECT_EQ(tm.active_count(), 0u);
  EXPECT_EQ(tm.writer_count(), 0u);
}

TEST(TransactionManager, WriteConflictFailsFirstCommitterThenOtherCommits) {
  TransactionManager tm;
  TransactionState a = begin_ok(tm);
  TransactionState b = begin_ok(tm);
  RowRef row{3, 5};
  tm.record_written_rows(a.txn_id, {&row, 1});
  tm.record_written_rows(b.txn_id, {&row, 1});
  EXPECT_EQ(tm.row_writers(3, 5), (std::vector<uint64_t>{1, 2}));

  // The check looks at other transactions that wrote the same row and are still open. Transaction
  // 1 asks first and is refused because of 2, although 2 has not tried to commit.
  auto conflict = tm.check_write_conflicts(a.txn_id);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), TransactionError::write_conflict(3, 5, b.txn_id));
  EXPECT_EQ(conflict.error().to_string(), "write conflict on table 3 row 5: txn#2 also modified this row");

  // Rollback takes transaction 1 out of the row's writers, which is what lets the commit of 2 pass
  // the same check afterwards.
  tm.rollback(a, [] {});
  EXPECT_EQ(a.status, TransactionStatus::Aborted);
  EXPECT_EQ(tm.row_writers(3, 5), (std::vector<uint64_t>{2}));
  commit_ok(tm, b);
  EXPECT_EQ(tm.row_write_set_size(), 0u);
  CommitView view = tm.current_view();
  EXPECT_FALSE(view.is_visible(a.txn_id));
  EXPECT_TRUE(view.is_visible(b.txn_id));
}

TEST(TransactionManager, RowsWrittenByNoOtherTransactionDoNotConflict) {
  TransactionManager tm;
  TransactionState a = begin_ok(tm);
  TransactionState b = begin_ok(tm);
  // Row 1 is listed twice on purpose. The transaction's own list keeps both entries, and releasing
  // the same row twice at commit must do no harm.
  std::vector<RowRef> rows_a{{3, 1}, {3, 2}, {3, 1}};
  std::vector<RowRef> rows_b{{3, 7}, {4, 1}};
  tm.record_written_rows(a.txn_id, rows_a);
  tm.record_written_rows(b.txn_id, rows_b);
  EXPECT_EQ(tm.active_transactions().at(a.txn_id).written_rows, rows_a) << "duplicates kept in order";
  commit_ok(tm, a);
  // What remains are the two rows of b, (3, 7) and (4, 1).
  EXPECT_EQ(tm.row_write_set_size(), 2u) << "only the committed transaction's rows are released";
  commit_ok(tm, b);
  EXPECT_EQ(tm.row_write_set_size(), 0u);
}

// A key given up (its entry in the write sets) may not be taken by another
// transaction while its giver is open, nor by one begun before the giver
// committed; the test records nothing and the entries stop mattering once
// no transaction can meet them.
TEST(TransactionManager, TakenKeysMeetTheKeysOthersGaveUp) {
  TransactionManager tm;
  const RowRef key = TransactionManager::key_entry(3, 42);
  const RowRef other_key = TransactionManager::key_entry(3, 43);
  // A key entry has the same type as a written row and goes through the same calls. The kKeyEntry
  // bit in its second half marks it as a key.
  EXPECT_NE(key.second & TransactionManager::kKeyEntry, 0u);
  TransactionState giver = begin_ok(tm);
  TransactionState early = begin_ok(tm);
  // Nobody has given up a key yet, so there is nothing to meet. The answer turns true as soon as
  // the giver records one, even before it commits.
  EXPECT_FALSE(tm.key_entries_matter(early.txn_id));
  ASSERT_TRUE(tm.record_written_rows_checked(giver.txn_id, {&key, 1}).has_value());
  EXPECT_TRUE(tm.key_entries_matter(early.txn_id));

  const std::vector<uint64_t> rows{7};
  // The key and the row that wants to take it are passed side by side. The error reports row 7,
  // because the encoded key would mean nothing as a row number.
  auto refused = tm.check_taken(early.txn_id, {&key, 1}, rows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TransactionError::write_conflict(3, 7, giver.txn_id)) << "names the taking row";
  EXPECT_TRUE(tm.check_taken(early.txn_id, {&other_key, 1}, rows).has_value());
  EXPECT_TRUE(tm.check_taken(giver.txn_id, {&key, 1}, rows).has_value()) << "its own key";
  EXPECT_EQ(tm.row_writers(3, key.second), (std::vector<uint64_t>{giver.txn_id})) << "the test recorded nothing";

  commit_ok(tm, giver);
  TransactionState late = begin_ok(tm);
  // The giver began at 1 and committed at 2. The early transaction also began at 1, before that
  // commit, and stays refused, while the late one began at 2 and may take the key. A key entry
  // therefore has to outlast its giver's commit.
  EXPECT_FALSE(tm.check_taken(early.txn_id, {&key, 1}, rows).has_value()) << "committed after it began";
  EXPECT_TRUE(tm.check_taken(late.txn_id, {&key, 1}, rows).has_value());
  EXPECT_TRUE(tm.key_entries_matter(early.txn_id));
  EXPECT_FALSE(tm.key_entries_matter(late.txn_id));

  // A rolled-back giver leaves nothing to meet.
  TransactionState undone = begin_ok(tm);
  ASSERT_TRUE(tm.record_written_rows_checked(undone.txn_id, {&other_key, 1}).has_value());
  // The late transaction had nothing to meet until another open transaction gave up a key. Rolling
  // that one back removes the entry at once, unlike a commit, which leaves it for transactions
  // that began earlier.
  EXPECT_TRUE(tm.key_entries_matter(late.txn_id));
  tm.rollback(undone, [] {});
  EXPECT_FALSE(tm.key_entries_matter(late.txn_id));
  EXPECT_TRUE(tm.check_taken(late.txn_id, {&other_key, 1}, rows).has_value());
  tm.rollback(early, [] {});
  tm.rollback(late, [] {});
}

TEST(TransactionManager, WithoutConcurrentWritesASecondBeginFailsAtOnce) {
  TransactionManager tm;
  tm.set_concurrent_writes(false);
  TransactionState a = begin_ok(tm);

  // Same thread (a write statement under the connection's own open
  // transaction) and another thread: neither may wait.
  auto refused = tm.begin();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(transaction_error_text(refused.error()), "transaction: concurrent write not allowed");
  auto other = std::async(std::launch::async, [&] { return tm.begin(); });
  // The limit is generous for a slow machine. A begin that waits for the open transaction would
  // show up here as a timeout.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(other.get().has_value());
  // Two begins were refused, one on each thread, and the next id is still 2, which b gets further
  // down.
  EXPECT_EQ(tm.next_txn_id(), 2u) << "a refused begin uses no id";
  EXPECT_EQ(tm.active_count(), 1u);

  commit_ok(tm, a);
  TransactionState b = begin_ok(tm);
  EXPECT_EQ(b.txn_id, 2u);
  EXPECT_EQ(tm.writer_count(), 1u);
  tm.rollback(b, [] {});
  EXPECT_EQ(tm.writer_count(), 0u);
}

TEST(TransactionManager, WithConcurrentWritesBeginsProceedTogether) {
  TransactionManager tm;
  TransactionState a = begin_ok(tm);
  TransactionState b = begin_ok(tm);
  EXPECT_EQ(tm.writer_count(), 2u);
  // Switching the setting off while both are open: new begins are refused
  // until both have ended.
  tm.set_concurrent_writes(false);
  EXPECT_FALSE(tm.begin().has_value());
  commit_ok(tm, a);
  // One of the two earlier transactions is still open. The manager has to count those begun before
  // the switch, or it would let a second writer in here.
  EXPECT_FALSE(tm.begin().has_value());
  commit_ok(tm, b);
  EXPECT_TRUE(tm.begin().has_value());
}

TEST(TransactionManager, TableLocksRefuseAnotherHolderAndTakeNothingOnRefusal) {
  TransactionManager tm;
  TransactionState a = begin_ok(tm);
  TransactionState b = begin_ok(tm);
  std::vector<uint64_t> t4{4};
  // The call succeeds but records no holder, so callers can ask for locks without looking at the
  // setting first.
  EXPECT_TRUE(tm.lock_tables(a.txn_id, t4).has_value()) << "no table locks while concurrent writes are on";
  EXPECT_EQ(tm.table_lock_holder(4), std::nullopt);

  // The setting is switched off only after both begins, because with it off the second begin would
  // have been refused and there would be no rival for the lock.
  tm.set_concurrent_writes(false);
  ASSERT_TRUE(tm.lock_tables(a.txn_id, t4).has_value());
  ASSERT_TRUE(tm.lock_tables(a.txn_id, t4).has_value()) << "a lock already held changes nothing";
  // Table 5 is free and listed before the locked table 4. Taking locks one by one would leave 5
  // held after the refusal, which the check for no holder below rules out.
  std::vector<uint64_t> t54{5, 4};
  auto refused = tm.lock_tables(b.txn_id, t54);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "table 4 already locked by txn#1");
  EXPECT_EQ(tm.table_lock_holder(5), std::nullopt);

  // Ending the holder releases its locks, by commit here and by rollback at the end of the test.
  commit_ok(tm, a);
  EXPECT_EQ(tm.table_lock_holder(4), std::nullopt);
  EXPECT_TRUE(tm.lock_tables(b.txn_id, t54).has_value());
  EXPECT_EQ(tm.table_lock_holder(5), b.txn_id);
  tm.rollback(b, [] {});
  EXPECT_EQ(tm.table_lock_holder(4), std::nullopt);
}

TEST(TransactionManager, RollbackUndoesWhileStillActiveAndEndsOnce) {
  TransactionManager tm;
  TransactionState s = begin_ok(tm);
  s.record_insert_undo(7, 0);
  int undo_runs = 0;
  // The callback calls back into the manager, so rollback must not hold a lock that these calls
  // need. The transaction still counts as active, so nobody waiting for idle can go ahead while
  // its changes are only half undone.
  tm.rollback(s, [&] {
    ++undo_runs;
    EXPECT_EQ(tm.active_count(), 1u);
    EXPECT_FALSE(tm.wait_until_idle(std::chrono::nanoseconds(0)));
  });
  EXPECT_EQ(undo_runs, 1);
  EXPECT_EQ(tm.active_count(), 0u);

  // A second end (rollback after rollback, or after a commit completed)
  // still runs the undo but releases nothing twice.
  TransactionState other = begin_ok(tm);
  // The other transaction is open now, so a second release for s would wrongly bring the counts
  // down to 0. They have to stay at 1.
  tm.rollback(s, [&] { ++undo_runs; });
  EXPECT_EQ(undo_runs, 2);
  EXPECT_EQ(tm.active_count(), 1u);
  EXPECT_EQ(tm.writer_count(), 1u);
  tm.complete(other);  // without a commit timestamp: still ends it
  tm.complete(other);
  EXPECT_EQ(tm.active_count(), 0u);
  EXPECT_EQ(tm.writer_count(), 0u);
}

TEST(TransactionManager, ViewsSeeOnlyCommitsUpToTheirReadTimestamp) {
  TransactionManager tm;
  TransactionState reader = begin_ok(tm);  // start_ts 1
  TransactionState w1 = begin_ok(tm);
  TransactionState w2 = begin_ok(tm);
  CommitView before = tm.current_view();
  commit_ok(tm, w1);  // commit_ts 2
  TransactionState late = begin_ok(tm);  // start_ts 2
  commit_ok(tm, w2);  // commit_ts 3
  EXPECT_FALSE(before.is_visible(w1.txn_id)) << "a view keeps what it saw";
  // The reader's view is fixed at its start timestamp 1, so commits at 2 and 3 stay hidden however
  // late the view is asked for. The late transaction began at 2 and sees the first commit, not the
  // second.
  CommitView in_reader = tm.view_for(reader);
  EXPECT_FALSE(in_reader.is_visible(w1.txn_id)) << "committed after the reader began";
  EXPECT_FALSE(in_reader.is_visible(w2.txn_id));
  CommitView in_late = tm.view_for(late);
  EXPECT_TRUE(in_late.is_visible(w1.txn_id));
  EXPECT_FALSE(in_late.is_visible(w2.txn_id));
  tm.rollback(late, [] {});
  EXPECT_TRUE(tm.current_view().is_visible(w2.txn_id));
  // The reader is still open here and has been rolled back by the second check. Its id is older
  // than both commits, but age alone must not make it visible.
  EXPECT_FALSE(tm.current_view().is_visible(reader.txn_id));
  tm.rollback(reader, [] {});
  EXPECT_FALSE(tm.current_view().is_visible(reader.txn_id));
  EXPECT_TRUE(tm.current_view().is_visible(w2.txn_id));
}

TEST(TransactionManager, IdleWaitAnswersAtOnceWhenIdleAndTimesOutWhileBusy) {
  TransactionManager tm;
  // Upper bounds only catch a wait that runs to its timeout: they are far
  // beyond what a busy machine takes.
  auto t0 = Clock::now();
  EXPECT_TRUE(tm.wait_until_idle(std::chrono::seconds(600)));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(300));

  TransactionState s = begin_ok(tm);
  t0 = Clock::now();
  // With a transaction open, the wait has to use its full 300 ms and then answer false. An early
  // return would tell the caller nothing about whether work is still running.
  EXPECT_FALSE(tm.wait_until_idle(milliseconds(300)));
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(300));

  // Ended from another thread: the waiter wakes long before its timeout.
  std::thread ender([&] {
    std::this_thread::sleep_for(milliseconds(200));
    tm.rollback(s, [] {});
  });
  t0 = Clock::now();
  EXPECT_TRUE(tm.wait_until_idle(std::chrono::seconds(600)));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(300));
  // The thread uses tm and s by reference and may still be inside rollback when the wait returns,
  // so it must be joined before they go away. The checks above are EXPECT, not ASSERT, so a
  // failure cannot skip this join.
  ender.join();
}

TEST(TransactionState, UndoRecordingKeepsEachTableOnce) {
  TransactionState s;
  s.record_update_undo(3, 1, 2, {0x01, 0x02});
  s.record_update_undo(3, 4, 0, {0x03});
  s.record_insert_undo(9, 8);
  s.record_delete_undo(3, 5, {0x07});
  ASSERT_EQ(s.undo_log.size(), 4u);
  EXPECT_EQ(s.touched_tables, (std::vector<uint64_t>{3, 9}));
  // The saved bytes come first in an UndoEntry but last in the record call; table 3, row 1 and
  // column 2 keep their order.
  EXPECT_EQ(s.undo_log[0], (UndoEntry{{0x01, 0x02}, 3, 1, 2, UndoKind::Update}));
  // An insert has no earlier value to restore, so its bytes are empty and its column is 0.
  EXPECT_EQ(s.undo_log[2], (UndoEntry{{}, 9, 8, 0, UndoKind::Insert}));
  EXPECT_EQ(s.undo_log[3].kind, UndoKind::Delete);
}

TEST(TransactionState, AppendedStatementsKeepOrderAndEachTableOnce) {
  // The first statement's entries are taken as they are, later ones
  // appended: the log and the table list read the same either way.
  TransactionState s;
  s.append_undo({UndoEntry{{}, 5, 0, 0, UndoKind::Insert}, UndoEntry{{}, 2, 7, 0, UndoKind::Insert},
                 UndoEntry{{}, 5, 1, 0, UndoKind::Insert}});
  s.append_undo({UndoEntry{{0x01}, 2, 7, 1, UndoKind::Update}, UndoEntry{{}, 4, 3, 0, UndoKind::Insert}});
  ASSERT_EQ(s.undo_log.size(), 5u);
  // Tables are listed in the order they were first touched, not sorted. Table 5 repeats within one
  // statement and table 2 across two, and each is still listed once.
  EXPECT_EQ(s.touched_tables, (std::vector<uint64_t>{5, 2, 4}));
  EXPECT_EQ(s.undo_log[1], (UndoEntry{{}, 2, 7, 0, UndoKind::Insert}));
  EXPECT_EQ(s.undo_log[3], (UndoEntry{{0x01}, 2, 7, 1, UndoKind::Update}));
}

// A transaction appends one statement's entries after another: the list
// must grow geometrically, not be copied whole for every statement.
TEST(TransactionState, AppendingStatementsOneByOneMovesTheListRarely) {
  TransactionState s;
  int moves = 0;
  const UndoEntry* data = nullptr;
  for (uint64_t row = 0; row < 4096; ++row) {
    // The rows alternate between tables 0 and 1, so the table list must stay at two entries
    // through 4096 statements.
    s.append_undo({UndoEntry{{}, row % 2, row, 0, UndoKind::Insert}});
    // A changed data pointer means the log was moved to a new buffer. The pointer starts as null,
    // so the first append counts as a move too.
    if (s.undo_log.data() != data) ++moves;
    data = s.undo_log.data();
  }
  ASSERT_EQ(s.undo_log.size(), 4096u);
  EXPECT_EQ(s.undo_log[4095], (UndoEntry{{}, 1, 4095, 0, UndoKind::Insert}));
  EXPECT_EQ(s.touched_tables, (std::vector<uint64_t>{0, 1}));
  // Doubling from 1 entry to 4096 needs 12 moves, 13 with the first append. Growing to the exact
  // size for each statement would need thousands.
  EXPECT_LE(moves, 20);
}

}  // namespace txn_manager_test
}  // namespace tolv
