#include "core/storage/transaction/transaction_manager.h"

#include <algorithm>

namespace tolv {

TransactionManager::TransactionManager() : completed_(1) {}

uint32_t TransactionManager::writer_count() const {
  std::lock_guard lock(writer_mutex_);
  return writer_count_;
}

std::expected<TransactionState, TransactionError> TransactionManager::begin() {
  // The slot comes first so that a refused begin leaves no gap in the ids.
  // Never wait here: the holder may be this very thread, or one that can
  // only go on once this call returns.
  bool concurrent = concurrent_writes_.load();
  {
    std::lock_guard lock(writer_mutex_);
    if (concurrent) {
      ++writer_count_;
    } else {
      if (writer_count_ != 0) return std::unexpected(TransactionError::concurrent_write_not_allowed());
      writer_count_ = 1;
    }
  }
  TransactionState state;
  state.txn_id = next_txn_id_.fetch_add(1);
  {
    // The start timestamp is taken and registered under the mutex that
    // moves the floor of the commit records, so the floor never passes a
    // commit that this transaction must not see.
    std::lock_guard lock(completed_mutex_);
    state.start_ts = read_ts_locked();
    read_ts_in_use_.insert(*state.start_ts);
  }
  {
    std::lock_guard lock(active_mutex_);
    active_.insert_or_assign(state.txn_id, state);
  }
  active_count_.fetch_add(1);
  return state;
}

std::expected<void, TransactionError> TransactionManager::lock_tables(uint64_t txn_id,
                                                                       std::span<const uint64_t> table_ids) {
  if (concurrent_writes_.load()) return {};
  std::lock_guard lock(table_locks_mutex_);
  // Test every table before taking any, so a refused statement holds none.
  for (uint64_t table : table_ids) {
    auto it = table_locks_.find(table);
    if (it != table_locks_.end() && it->second != txn_id) {
      return std::unexpected(TransactionError::table_locked(table, it->second));
    }
  }
  for (uint64_t table : table_ids) table_locks_.try_emplace(table, txn_id);
  return {};
}

void TransactionManager::record_written_rows(uint64_t txn_id, std::span<const RowRef> rows) {
  if (rows.empty()) return;
  {
    std::lock_guard lock(active_mutex_);
    auto it = active_.find(txn_id);
    if (it == active_.end()) return;
    it->second.written_rows.insert(it->second.written_rows.end(), rows.begin(), rows.end());
  }
  std::lock_guard lock(row_writers_mutex_);
  std::vector<RowKey>& mine = rows_by_txn_[txn_id];
  for (const RowRef& row : rows) {
    TxnSet& set = row_writers_[row];
    if (set.empty() && (row.second & kKeyEntry) != 0) ++open_key_entries_;
    if (std::find(set.begin(), set.end(), txn_id) == set.end()) {
      set.push_back(txn_id);
      mine.push_back(row);
    }
  }
}

std::expected<void, TransactionError> TransactionManager::record_written_rows_checked(uint64_t txn_id,
                                                                                     std::span<const RowRef> rows) {
  if (rows.empty()) return {};
  // Like record_written_rows: a transaction that is not active records
  // nothing (its write-set entries would never be released).
  const std::optional<uint64_t> begun = active_start_ts(txn_id);
  if (!begun) return {};
  const uint64_t start_ts = *begun;
  {
    std::lock_guard lock(row_writers_mutex_);
    for (const RowRef& row : rows) {
      if (auto other = conflicting_writer(row, txn_id, start_ts)) {
        return std::unexpected(TransactionError::write_conflict(row.first, row.second, *other));
      }
    }
    std::vector<RowKey>& mine = rows_by_txn_[txn_id];
    for (const RowRef& row : rows) {
      TxnSet& set = row_writers_[row];
      if (set.empty() && (row.second & kKeyEntry) != 0) ++open_key_entries_;
      if (std::find(set.begin(), set.end(), txn_id) == set.end()) {
        set.push_back(txn_id);
        mine.push_back(row);
      }
    }
  }
  std::lock_guard lock(active_mutex_);
  if (auto it = active_.find(txn_id); it != active_.end()) {
    it->second.written_rows.insert(it->second.written_rows.end(), rows.begin(), rows.end());
  }
  return {};
}

std::optional<uint64_t> TransactionManager::active_start_ts(uint64_t txn_id) const {
  std::lock_guard lock(active_mutex_);
  auto it = active_.find(txn_id);
  if (it == active_.end()) return std::nullopt;
  return it->second.start_ts.value_or(0);
}

std::optional<uint64_t> TransactionManager::conflicting_writer(const RowKey& row, uint64_t txn_id,
                                                               uint64_t start_ts) const {
  if (auto it = row_writers_.find(row); it != row_writers_.end()) {
    // Sets have no order: report the smallest other id, so the text does
    // not depend on insertion order.
    std::optional<uint64_t> other;
    for (uint64_t t : it->second) {
      if (t != txn_id && (!other || t < *other)) other = t;
    }
    if (other) return other;
  }
  if (auto it = committed_writers_.find(row);
      it != committed_writers_.end() && it->second.txn != txn_id && it->second.commit_ts > start_ts) {
    return it->second.txn;
  }
  return std::nullopt;
}

bool TransactionManager::key_entries_matter(uint64_t txn_id) const {
  const std::optional<uint64_t> start_ts = active_start_ts(txn_id);
  if (!start_ts) return false;
  std::lock_guard lock(row_writers_mutex_);
  return open_key_entries_ > 0 || key_commit_ts_ > *start_ts;
}

std::expected<void, TransactionError> TransactionManager::check_taken(uint64_t txn_id,
                                                                      std::span<const RowRef> entries,
                                                                      std::span<const uint64_t> rows) const {
  if (entries.empty()) return {};
  const std::optional<uint64_t> start_ts = active_start_ts(txn_id);
  if (!start_ts) return {};
  std::lock_guard lock(row_writers_mutex_);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto other = conflicting_writer(entries[i], txn_id, *start_ts)) {
      return std::unexpected(
          TransactionError::write_conflict(entries[i].first, i < rows.size() ? rows[i] : 0, *other));
    }
  }
  return {};
}

CommitView TransactionManager::view_for(const TransactionState& state) const {
  std::lock_guard lock(completed_mutex_);
  return completed_.view(state.start_ts.value_or(0));
}

CommitView TransactionManager::current_view() const {
  // Under the same mutex as the commit records, so every commit the view
  // counts has a timestamp below the one it reads, and every commit with
  // such a timestamp is among them.
  std::lock_guard lock(completed_mutex_);
  return completed_.view(read_ts_locked());
}

CommitView TransactionManager::begin_read() {
  std::lock_guard lock(completed_mutex_);
  const uint64_t ts = read_ts_locked();
  read_ts_in_use_.insert(ts);
  reader_count_.fetch_add(1);
  return completed_.view(ts);
}

void TransactionManager::end_read(uint64_t read_ts) {
  std::lock_guard lock(completed_mutex_);
  release_read_ts_locked(read_ts);
  reader_count_.fetch_sub(1);
}

uint64_t TransactionManager::read_ts_locked() const {
  return unrecorded_commits_.empty() ? current_ts_.load() : *unrecorded_commits_.begin() - 1;
}

uint64_t TransactionManager::oldest_in_use_locked() const {
  return read_ts_in_use_.empty() ? UINT64_MAX : read_ts_in_use_.oldest();
}

void TransactionManager::release_read_ts_locked(uint64_t ts) {
  read_ts_in_use_.release(ts);
}

std::expected<void, TransactionError> TransactionManager::check_write_conflicts(uint64_t txn_id) const {
  std::vector<RowRef> rows;
  uint64_t start_ts = 0;
  {
    std::lock_guard lock(active_mutex_);
    auto it = active_.find(txn_id);
    if (it == active_.end() || it->second.written_rows.empty()) return {};
    rows = it->second.written_rows;
    start_ts = it->second.start_ts.value_or(0);
  }
  std::lock_guard lock(row_writers_mutex_);
  for (const RowRef& row : rows) {
    if (auto other = conflicting_writer(row, txn_id, start_ts)) {
      return std::unexpected(TransactionError::write_conflict(row.first, row.second, *other));
    }
  }
  return {};
}

void TransactionManager::assign_commit_ts(TransactionState& state) {
  state.status = TransactionStatus::Committed;
  // Above every start timestamp given out so far (a begin takes
  // `current_ts` without moving it): a reader that began before this commit
  // has a smaller read timestamp and never counts it, also not through the
  // commit records' floor. Until `complete` records it, new views and
  // begins read below it.
  std::lock_guard lock(completed_mutex_);
  state.commit_ts = current_ts_.fetch_add(1) + 1;
  unrecorded_commits_.insert(*state.commit_ts);
}

void TransactionManager::complete(const TransactionState& state) {
  if (!end_transaction(state.txn_id)) return;
  uint64_t oldest = oldest_read_ts();
  {
    std::lock_guard lock(completed_mutex_);
    if (state.start_ts) release_read_ts_locked(*state.start_ts);
    if (state.commit_ts) {
      if (auto it = unrecorded_commits_.find(*state.commit_ts); it != unrecorded_commits_.end()) {
        unrecorded_commits_.erase(it);
      }
    }
    completed_.record_commit(state.txn_id, state.commit_ts.value_or(0), std::min(oldest, oldest_in_use_locked()));
  }
  release_table_locks(state.txn_id);
  {
    // The rows pass from the open writers to the committed ones under one
    // hold: a writer testing the row meanwhile sees one or the other.
    std::lock_guard lock(row_writers_mutex_);
    release_rows_locked(state.txn_id, state.commit_ts.value_or(0), oldest);
  }
  release_writer_slot();
  notify_idle();
}

void TransactionManager::rollback(TransactionState& state, absl::FunctionRef<void()> undo) {
  state.status = TransactionStatus::Aborted;
  undo();
  if (!end_transaction(state.txn_id)) return;
  uint64_t oldest = oldest_read_ts();
  {
    std::lock_guard lock(completed_mutex_);
    if (state.start_ts) release_read_ts_locked(*state.start_ts);
    // A commit whose log failed took a timestamp it gives up here.
    if (state.commit_ts) {
      if (auto it = unrecorded_commits_.find(*state.commit_ts); it != unrecorded_commits_.end()) {
        unrecorded_commits_.erase(it);
      }
    }
    completed_.record_abort(state.txn_id, std::min(oldest, oldest_in_use_locked()));
  }
  release_table_locks(state.txn_id);
  release_row_locks(state.txn_id);
  release_writer_slot();
  notify_idle();
}

std::map<uint64_t, TransactionState> TransactionManager::active_transactions() const {
  std::lock_guard lock(active_mutex_);
  return active_;
}

std::optional<uint64_t> TransactionManager::table_lock_holder(uint64_t table_id) const {
  std::lock_guard lock(table_locks_mutex_);
  auto it = table_locks_.find(table_id);
  if (it == table_locks_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint64_t> TransactionManager::row_writers(uint64_t table_id, uint64_t row) const {
  std::vector<uint64_t> out;
  {
    std::lock_guard lock(row_writers_mutex_);
    auto it = row_writers_.find(RowKey{table_id, row});
    if (it != row_writers_.end()) out.assign(it->second.begin(), it->second.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

size_t TransactionManager::row_write_set_size() const {
  std::lock_guard lock(row_writers_mutex_);
  return row_writers_.size();
}

bool TransactionManager::wait_until_idle(std::chrono::nanoseconds timeout) {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(idle_mutex_);
  for (;;) {
    if (active_count_.load() == 0) return true;
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= timeout) return false;
    // Short steps: an end that is not followed by a notification is still
    // noticed within 100 ms.
    auto step = std::min<std::chrono::nanoseconds>(timeout - elapsed, std::chrono::milliseconds(100));
    idle_.wait_for(lock, step);
  }
}

bool TransactionManager::end_transaction(uint64_t txn_id) {
  {
    std::lock_guard lock(active_mutex_);
    if (active_.erase(txn_id) == 0) return false;
  }
  // Lowered only for an entry actually removed, so the count matches the
  // active map and never goes below zero.
  active_count_.fetch_sub(1);
  return true;
}

uint64_t TransactionManager::oldest_read_ts() const {
  uint64_t oldest = 0;
  {
    std::lock_guard lock(completed_mutex_);
    oldest = read_ts_locked();
  }
  std::lock_guard lock(active_mutex_);
  for (const auto& [id, state] : active_) oldest = std::min(oldest, state.start_ts.value_or(0));
  return oldest;
}

void TransactionManager::release_table_locks(uint64_t txn_id) {
  std::lock_guard lock(table_locks_mutex_);
  absl::erase_if(table_locks_, [txn_id](const auto& entry) { return entry.second == txn_id; });
}

void TransactionManager::release_row_locks(uint64_t txn_id) {
  std::lock_guard lock(row_writers_mutex_);
  release_rows_locked(txn_id, std::nullopt, 0);
}

void TransactionManager::release_rows_locked(uint64_t txn_id, std::optional<uint64_t> commit_ts,
                                             uint64_t oldest_read_ts) {
  auto mine = rows_by_txn_.find(txn_id);
  if (mine == rows_by_txn_.end()) return;
  for (const RowKey& row : mine->second) {
    const bool key = (row.second & kKeyEntry) != 0;
    if (commit_ts) {
      committed_writers_.insert_or_assign(row, LastCommit{txn_id, *commit_ts});
      if (key) key_commit_ts_ = std::max(key_commit_ts_, *commit_ts);
    }
    auto it = row_writers_.find(row);
    if (it == row_writers_.end()) continue;
    TxnSet& set = it->second;
    set.erase(std::remove(set.begin(), set.end(), txn_id), set.end());
    if (set.empty()) {
      row_writers_.erase(it);
      if (key) --open_key_entries_;
    }
  }
  rows_by_txn_.erase(mine);
  if (commit_ts && committed_writers_.size() > committed_writers_limit_) {
    // Entries no transaction can conflict with any more go; the limit
    // doubles past what stays, so the sweeps cost amortised constant time.
    absl::erase_if(committed_writers_, [&](const auto& entry) { return entry.second.commit_ts <= oldest_read_ts; });
    committed_writers_limit_ = std::max<size_t>(1024, 2 * committed_writers_.size());
  }
}

void TransactionManager::release_writer_slot() {
  std::lock_guard lock(writer_mutex_);
  if (writer_count_ != 0) --writer_count_;
}

void TransactionManager::notify_idle() {
  // Taking the mutex orders the notification after a waiter's test of the
  // count, so a waiter cannot miss it between test and wait.
  { std::lock_guard lock(idle_mutex_); }
  idle_.notify_all();
}

}  // namespace tolv
