#include "core/storage/transaction/commit_view.h"

#include <gtest/gtest.h>

namespace tolv {
namespace txn_commit_view_test {

constexpr uint64_t kNoReader = UINT64_MAX;

TEST(CommitRecords, EndedTransactionsFoldIntoTheFloor) {
  CommitRecords records(1);
  // 1000 transactions, every third aborted, no reader older than the
  // latest commit: nothing stays individually recorded.
  for (uint64_t t = 1; t <= 1000; ++t) {
    if (t % 3 == 0) {
      records.record_abort(t, kNoReader);
    } else {
      records.record_commit(t, t, kNoReader);
    }
  }
  EXPECT_EQ(records.floor(), 1001u);
  EXPECT_EQ(records.pending_count(), 0u);
  CommitView v = records.view(1000);
  EXPECT_TRUE(v.is_visible(1));
  EXPECT_FALSE(v.is_visible(3));
  EXPECT_TRUE(v.is_visible(1000));
  EXPECT_FALSE(v.is_visible(999));
  EXPECT_FALSE(v.is_visible(1001)) << "not ended";
}

TEST(CommitRecords, OutOfOrderEndsWaitForTheirPredecessors) {
  CommitRecords records(1);
  records.record_commit(2, 1, kNoReader);
  EXPECT_EQ(records.floor(), 1u);
  CommitView v = records.view(5);
  EXPECT_TRUE(v.is_visible(2));
  EXPECT_FALSE(v.is_visible(1));
  records.record_abort(1, kNoReader);
  EXPECT_EQ(records.floor(), 3u);
  EXPECT_FALSE(records.view(5).is_visible(1));
  EXPECT_TRUE(records.view(5).is_visible(2));
  // Ending twice changes nothing.
  records.record_commit(1, 9, kNoReader);
  EXPECT_FALSE(records.view(50).is_visible(1));
}

TEST(CommitRecords, AnOldReaderKeepsLaterCommitsApartAcrossRebuilds) {
  CommitRecords records(1);
  // Transaction 1 is an open reader with read timestamp 1; 300 commits
  // follow (several rebuilds of the sorted base), committing at 1..300.
  for (uint64_t t = 2; t <= 301; ++t) records.record_commit(t, t - 1, 1);
  CommitView old_reader = records.view(1);
  CommitView mid = records.view(150);
  EXPECT_TRUE(old_reader.is_visible(2));
  EXPECT_FALSE(old_reader.is_visible(3));
  EXPECT_TRUE(mid.is_visible(151));
  EXPECT_FALSE(mid.is_visible(152));
  EXPECT_FALSE(mid.is_visible(1));
  // The reader ends: everything folds into the floor, and views taken
  // before keep their answers.
  records.record_abort(1, kNoReader);
  records.record_commit(302, 301, kNoReader);
  EXPECT_EQ(records.floor(), 303u);
  EXPECT_EQ(records.pending_count(), 0u);
  EXPECT_FALSE(old_reader.is_visible(3));
  EXPECT_FALSE(records.view(400).is_visible(1));
  EXPECT_TRUE(records.view(400).is_visible(300));
}

TEST(CommitRecords, EmptyViewSeesNothing) {
  CommitView v;
  EXPECT_FALSE(v.is_visible(0));
  EXPECT_FALSE(v.is_visible(1));
}

}  // namespace txn_commit_view_test
}  // namespace tolv
