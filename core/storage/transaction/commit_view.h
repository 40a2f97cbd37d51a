// Which transactions a statement counts as committed.
//
// A row written by transaction T counts for a reader exactly when T had
// committed before the reader's view was taken, with a commit timestamp not
// after the view's read timestamp. `CommitView` answers that question for
// one statement; `CommitRecords` is the transaction manager's side that
// views are taken from.
//
// Why not a list of every (transaction, commit timestamp) pair: it would
// grow with every commit for the life of the database and be copied for
// every statement. Instead:
//   - the floor: every transaction id below it has ended, and each that
//     committed did so at or before the oldest read timestamp any present or
//     future reader can have, so it counts for every reader;
//   - the aborted ids below the floor (append-only, shared by all views);
//   - commits at or above the floor, in an immutable sorted base plus a
//     small append-only delta; the base is rebuilt when the delta fills.
// Taking a view copies three shared pointers and two numbers. Memory holds
// the aborted ids plus the commits not yet below the floor (those after the
// oldest open transaction began).
//
// Thread safety: a `CommitView` is immutable and may be read from any
// thread. `CommitRecords` is not thread-safe: the transaction manager
// guards it with one mutex; views may outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tolv {

namespace commit_detail {

struct Commit {
  uint64_t txn;
  uint64_t commit_ts;
};

// Aborted ids below the floor, appended in increasing order. Ids below a
// view's floor never change membership after the view is taken, so views
// may read the live set.
class AbortedIds {
 public:
  bool contains(uint64_t txn) const;
  void append(uint64_t txn);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<uint64_t> ids_;
};

inline constexpr uint32_t kDeltaCapacity = 64;

// Entries [0, count) are written once before a view that counts them is
// taken, and never again.
struct DeltaChunk {
  std::array<Commit, kDeltaCapacity> entries{};
};

}  // namespace commit_detail

class CommitView {
 public:
  // A view in which nothing has committed (read timestamp 0).
  CommitView() = default;

  uint64_t read_ts() const { return read_ts_; }
  // Every transaction id below it has ended and is decided alike for this
  // view and every view taken later: committed ones count, aborted ones
  // do not.
  uint64_t floor() const { return floor_; }
  // True when `txn` committed before this view was taken with a commit
  // timestamp not after `read_ts()`.
  bool is_visible(uint64_t txn) const;

 private:
  friend class CommitRecords;

  uint64_t read_ts_ = 0;
  uint64_t floor_ = 0;
  std::shared_ptr<const commit_detail::AbortedIds> aborted_;
  std::shared_ptr<const std::vector<commit_detail::Commit>> base_;
  std::shared_ptr<const commit_detail::DeltaChunk> delta_;
  uint32_t delta_count_ = 0;
};

class CommitRecords {
 public:
  // Transaction ids start at `first_txn_id`.
  explicit CommitRecords(uint64_t first_txn_id);

  // Records the end of a transaction. `oldest_read_ts` must not exceed the
  // read timestamp of any reader that is active now or takes a view later
  // (the manager passes the smaller of the current timestamp and the start
  // timestamps of the active transactions).
  void record_commit(uint64_t txn, uint64_t commit_ts, uint64_t oldest_read_ts);
  void record_abort(uint64_t txn, uint64_t oldest_read_ts);

  CommitView view(uint64_t read_ts) const;

  // Ended transactions not yet below the floor (for tests of the bound).
  size_t pending_count() const { return ended_.size(); }
  uint64_t floor() const { return floor_; }

 private:
  void advance_floor(uint64_t oldest_read_ts);
  void append_commit(uint64_t txn, uint64_t commit_ts);

  uint64_t floor_;
  // Ended transactions at or above the floor: their commit timestamp, or
  // none when aborted. Ordered, so the floor moves over a prefix.
  std::map<uint64_t, std::optional<uint64_t>> ended_;
  std::shared_ptr<commit_detail::AbortedIds> aborted_;
  std::shared_ptr<const std::vector<commit_detail::Commit>> base_;
  std::shared_ptr<commit_detail::DeltaChunk> delta_;
  uint32_t delta_count_ = 0;
};

}  // namespace tolv
