// `TransactionManager`: the transaction bookkeeping of one open database,
// shared by all its connections.
//
// It hands out transaction ids (1, 2, 3, ... never reused while the
// database is open) and timestamps (`current_ts`, starting at 1: a
// transaction's start timestamp is its value at begin; a commit takes its
// value and moves it on by one), keeps a copy of the state of every active
// transaction, the writer slot, the table write locks (only while
// concurrent writes are off), the row write sets from which commit detects
// write conflicts, and the record of ended transactions from which
// statements take their `CommitView`. A checkpoint can wait until no
// transaction is active.
//
// The connection drives a transaction through it in this order:
//   begin -> per statement: lock_tables, view_for, (statement runs),
//   record_written_rows -> commit: check_write_conflicts, assign_commit_ts,
//   (log and flush), complete -> or rollback.
// Every begun transaction ends exactly once, through `complete` or
// `rollback`; a second end of the same transaction changes nothing.
//
// Waiting: statements run on the caller's thread, and the holder of the
// writer slot may be that very thread (an explicit transaction of the same
// connection) or a thread that cannot run until the caller returns. A begin
// that would need to wait for the writer slot therefore fails at once
// instead of waiting.
//
// Read timestamps: a commit takes its timestamp before its log is written
// and counts for new views only once `complete` recorded it. A view or a
// begin meanwhile reads at the timestamp before the oldest such commit
// (`read_ts`), so what it counts stays the same for its whole life, and
// every read timestamp in use (each active transaction's start, each
// registered read statement's) holds the floor of the commit records back
// under the same mutex that takes it.
//
// Thread safety: any thread may call any method. Each map or list has its
// own mutex and no method holds two of them at once; ids, timestamps and
// the active count are atomics.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "absl/functional/function_ref.h"
#include "core/common/errors.h"
#include "core/storage/transaction/commit_view.h"
#include "core/storage/transaction/transaction_state.h"

namespace tolv {

class TransactionManager {
 public:
  TransactionManager();
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  // ---- settings and counters ---------------------------------------------
  // True when opened. While false, one transaction at a time holds the
  // writer slot and statements take table write locks. A change affects
  // transactions begun afterwards.
  bool concurrent_writes() const { return concurrent_writes_.load(); }
  void set_concurrent_writes(bool on) { concurrent_writes_.store(on); }

  uint64_t current_ts() const { return current_ts_.load(); }
  // The id the next transaction will receive.
  uint64_t next_txn_id() const { return next_txn_id_.load(); }
  // Transactions begun and not yet ended.
  uint32_t active_count() const { return active_count_.load(); }
  // Read statements outside a transaction that hold a registered view
  // (`begin_read`).
  uint32_t reader_count() const { return reader_count_.load(); }
  // No transaction active and no registered reader: every view taken from
  // now on counts every ended transaction.
  bool quiet() const { return active_count() == 0 && reader_count() == 0; }
  // Every transaction id below it has ended and counts (or, aborted, has
  // nothing left) for every present and future view (commit_view.h).
  uint64_t visibility_floor() const {
    std::lock_guard lock(completed_mutex_);
    return completed_.floor();
  }
  // Transactions holding a share of the writer slot.
  uint32_t writer_count() const;

  // ---- begin ---------------------------------------------------------------
  // Takes the writer slot (with concurrent writes on, a share of it, at
  // once; with them off, the whole slot, or TransactionError
  // ConcurrentWriteNotAllowed "concurrent write not allowed" at once when
  // any transaction holds it), then the next id and the start timestamp,
  // and registers the transaction as active. A failed begin registers
  // nothing and uses no id.
  std::expected<TransactionState, TransactionError> begin();

  // ---- per statement ---------------------------------------------------------
  // With concurrent writes off: makes the transaction the holder of every
  // listed table, or fails with TransactionError TableLocked "table {}
  // already locked by txn#{}" (the first listed table another transaction
  // holds) and takes none of them. With concurrent writes on: nothing.
  // Locks are held until the transaction ends.
  std::expected<void, TransactionError> lock_tables(uint64_t txn_id, std::span<const uint64_t> table_ids);

  // After a statement succeeded: every (table, row) it wrote joins the row
  // write sets and the active copy's `written_rows`, in order. A
  // transaction that is not active records nothing.
  void record_written_rows(uint64_t txn_id, std::span<const RowRef> rows);
  // The same, at a statement's end, after the write-conflict test on the
  // statement's rows alone: when another transaction still open already
  // wrote one of them, or one that committed after this transaction began
  // (first committer wins: a write based on a snapshot older than the
  // row's last committed change would lose that change), TransactionError
  // WriteConflict (the first such row; the smallest open id, else the last
  // committer) and nothing is recorded. Test
  // and entry happen under one hold of the write-set mutex, so of two
  // statements writing one row the later always sees the earlier.
  std::expected<void, TransactionError> record_written_rows_checked(uint64_t txn_id, std::span<const RowRef> rows);

  // Primary keys. A delete or key change frees its row's key in place, so
  // another transaction could take the key while the first one may still
  // roll back (and then could not put its row back) or, committed after the
  // taker began, was never seen by it. The connection therefore enters each
  // key a statement gives up into the write sets as a key entry (row field
  // `kKeyEntry` | the key's hash, beside the rows, recorded and released
  // with them), and tests each key a statement takes against them with
  // `check_taken_keys`. Two keys of one hash only make a spurious,
  // retryable conflict.
  static constexpr uint64_t kKeyEntry = uint64_t{1} << 63;
  static RowRef key_entry(uint64_t table_id, uint64_t key_hash) { return {table_id, kKeyEntry | key_hash}; }
  // Whether some key entry can conflict with a key taken by `txn_id`: one
  // entered by a transaction still open, or committed after `txn_id`
  // began. When not, the keys a statement takes need no test.
  bool key_entries_matter(uint64_t txn_id) const;
  // The write-conflict test of entries a statement of `txn_id` depends on
  // without writing them (the key entries of the keys it takes, or the
  // rows of the nodes its new edges join; `rows[i]` is the row named for
  // `entries[i]`): the first that another open transaction wrote, or one
  // that committed after `txn_id` began, gives TransactionError
  // WriteConflict naming the entry's table and `rows[i]`. Records nothing.
  std::expected<void, TransactionError> check_taken(uint64_t txn_id, std::span<const RowRef> entries,
                                                    std::span<const uint64_t> rows) const;

  // The view of a statement in `state`'s transaction: read timestamp
  // `start_ts`, commits recorded so far. Take it while the transaction is
  // active.
  CommitView view_for(const TransactionState& state) const;
  // The view of a statement outside any transaction: the read timestamp
  // before any commit not yet recorded, taken together with the commits
  // recorded so far.
  CommitView current_view() const;
  // `current_view`, registered as in use until `end_read` with the view's
  // read timestamp: until then the floor does not pass a commit it does not
  // count, so the bookkeeping that commit left (before-images, inserted and
  // deleted rows) stays for it.
  CommitView begin_read();
  void end_read(uint64_t read_ts);

  // ---- commit ------------------------------------------------------------------
  // The write-conflict test: for the transaction's written rows in order,
  // the first that another active transaction also wrote, or that a
  // transaction committed after this one began, gives
  // TransactionError WriteConflict "write conflict on table {} row {}:
  // txn#{} also modified this row" (naming the smallest such other id).
  // Changes nothing; on a conflict the caller rolls the transaction back.
  std::expected<void, TransactionError> check_write_conflicts(uint64_t txn_id) const;

  // Status Committed and the commit timestamp: `current_ts` moved on by
  // one, and the new value taken, so it is above the start timestamp of
  // every transaction begun before. The transaction stays active, holding its locks and writer
  // share, until `complete` (or, when logging it fails, `rollback`).
  void assign_commit_ts(TransactionState& state);

  // The end of a commit, after the log is durable: the transaction stops
  // being active, its commit becomes visible to views taken from now on,
  // its table locks, row write-set entries and writer share are released,
  // and idle waiters are woken. Ends nothing a second time.
  void complete(const TransactionState& state);

  // ---- rollback ------------------------------------------------------------------
  // Status Aborted; then `undo` runs, while the transaction still counts as
  // active (so a checkpoint waiting for idleness never sees half-undone
  // data): the caller logs the rollback and applies `state.undo_log` from
  // the last entry to the first. Then the transaction stops being active,
  // is recorded as aborted, releases its table locks, row write-set entries
  // and writer share, and idle waiters are woken. For a transaction that
  // has already ended, `undo` still runs and nothing else happens.
  void rollback(TransactionState& state, absl::FunctionRef<void()> undo);

  // ---- inspection ------------------------------------------------------------------
  // A deep copy of the active transactions' states (the manager's copies:
  // they carry the written rows, not the undo entries), by id.
  std::map<uint64_t, TransactionState> active_transactions() const;

  // The holder of a table write lock, if any.
  std::optional<uint64_t> table_lock_holder(uint64_t table_id) const;
  // The transactions in the write set of a row, ascending.
  std::vector<uint64_t> row_writers(uint64_t table_id, uint64_t row) const;
  // Number of rows with a non-empty write set.
  size_t row_write_set_size() const;

  // A checkpoint asked for while transactions were active: the end of a
  // transaction that leaves none active takes the request and runs it.
  void request_checkpoint() { checkpoint_requested_.store(true); }
  // True (and the request gone) when one was pending.
  bool take_checkpoint_request() { return checkpoint_requested_.exchange(false); }
  bool checkpoint_requested() const { return checkpoint_requested_.load(); }

  // True once no transaction is active, false when `timeout` passes first.
  // Checks at least every 100 ms, so it also notices transactions that end
  // without waking it.
  bool wait_until_idle(std::chrono::nanoseconds timeout);

 private:
  using RowKey = std::pair<uint64_t, uint64_t>;
  using TxnSet = absl::InlinedVector<uint64_t, 2>;

  // Removes the active entry and lowers the count; false when the
  // transaction was not active (then nothing changes).
  bool end_transaction(uint64_t txn_id);
  // The read timestamp no present or future reader goes below.
  uint64_t oldest_read_ts() const;
  // Under `completed_mutex_`: the timestamp new views and begins read at
  // (below every commit not yet recorded), and the smallest read timestamp
  // registered (UINT64_MAX: none).
  uint64_t read_ts_locked() const;
  uint64_t oldest_in_use_locked() const;
  void release_read_ts_locked(uint64_t ts);
  void release_table_locks(uint64_t txn_id);
  void release_row_locks(uint64_t txn_id);
  void release_writer_slot();
  void notify_idle();

  std::atomic<uint64_t> next_txn_id_{1};
  std::atomic<uint64_t> current_ts_{1};
  std::atomic<bool> concurrent_writes_{true};
  std::atomic<uint32_t> active_count_{0};
  std::atomic<bool> checkpoint_requested_{false};

  mutable std::mutex active_mutex_;
  std::map<uint64_t, TransactionState> active_;

  std::mutex idle_mutex_;
  std::condition_variable idle_;

  mutable std::mutex completed_mutex_;
  CommitRecords completed_;
  // Under `completed_mutex_`: commit timestamps taken and not yet recorded
  // (or given up), and the read timestamps in use, both with repeats.
  std::multiset<uint64_t> unrecorded_commits_;
  // Read timestamps in use with their counts, in timestamp order: few
  // distinct ones are in use at a time (each reader takes the newest), and
  // a read statement's begin and end touch no allocator once it has room.
  class ReadTimestamps {
   public:
    void insert(uint64_t ts) {
      auto it = std::lower_bound(in_use_.begin(), in_use_.end(), ts,
                                 [](const auto& entry, uint64_t t) { return entry.first < t; });
      if (it != in_use_.end() && it->first == ts) {
        ++it->second;
      } else {
        in_use_.insert(it, {ts, 1});
      }
    }
    // Takes one use of `ts` back; nothing when it is not in use.
    void release(uint64_t ts) {
      auto it = std::lower_bound(in_use_.begin(), in_use_.end(), ts,
                                 [](const auto& entry, uint64_t t) { return entry.first < t; });
      if (it == in_use_.end() || it->first != ts) return;
      if (--it->second == 0) in_use_.erase(it);
    }
    bool empty() const { return in_use_.empty(); }
    uint64_t oldest() const { return in_use_.front().first; }

   private:
    std::vector<std::pair<uint64_t, uint64_t>> in_use_;
  };
  ReadTimestamps read_ts_in_use_;
  std::atomic<uint32_t> reader_count_{0};

  mutable std::mutex table_locks_mutex_;
  absl::flat_hash_map<uint64_t, uint64_t> table_locks_;

  mutable std::mutex row_writers_mutex_;
  absl::flat_hash_map<RowKey, TxnSet> row_writers_;
  // Per transaction, the rows it entered into `row_writers_`, so releasing
  // costs what the transaction wrote, not the size of the map.
  absl::flat_hash_map<uint64_t, std::vector<RowKey>> rows_by_txn_;
  // The last committed writer of each row (transaction, commit timestamp),
  // for rows committed after the oldest read timestamp still in use: an
  // entry at or below every active start timestamp can conflict with no
  // present or future transaction, and is dropped when the map grows.
  struct LastCommit {
    uint64_t txn = 0;
    uint64_t commit_ts = 0;
  };
  absl::flat_hash_map<RowKey, LastCommit> committed_writers_;
  size_t committed_writers_limit_ = 1024;
  // Key entries in `row_writers_`, and the newest commit timestamp of a
  // transaction that released any (`key_entries_matter`).
  size_t open_key_entries_ = 0;
  uint64_t key_commit_ts_ = 0;

  // The start timestamp of the active transaction `txn_id` (0 when it has
  // none yet); none when it is not active. Takes `active_mutex_`.
  std::optional<uint64_t> active_start_ts(uint64_t txn_id) const;
  // Under `row_writers_mutex_`: the transaction that makes a write of `row`
  // by `txn_id` (begun at `start_ts`) a conflict, if any.
  std::optional<uint64_t> conflicting_writer(const RowKey& row, uint64_t txn_id, uint64_t start_ts) const;
  // Under `row_writers_mutex_`: release_row_locks' work, entering the rows
  // into `committed_writers_` when `commit_ts` is given.
  void release_rows_locked(uint64_t txn_id, std::optional<uint64_t> commit_ts, uint64_t oldest_read_ts);

  mutable std::mutex writer_mutex_;
  uint32_t writer_count_ = 0;
};

// A view taken with `begin_read` and registered until this guard goes out
// of scope: a read statement outside a transaction holds one for as long as
// it runs, and reads through the view it takes from it.
class RegisteredRead {
 public:
  explicit RegisteredRead(TransactionManager& manager)
      : manager_(manager), view_(manager.begin_read()), read_ts_(view_.read_ts()) {}
  RegisteredRead(const RegisteredRead&) = delete;
  RegisteredRead& operator=(const RegisteredRead&) = delete;
  ~RegisteredRead() { manager_.end_read(read_ts_); }

  // The registered view, handed over once.
  CommitView take_view() { return std::move(view_); }

 private:
  TransactionManager& manager_;
  CommitView view_;
  uint64_t read_ts_;
};

}  // namespace tolv
