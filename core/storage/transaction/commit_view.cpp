/*
 * Decides whether a transaction's rows count for a reader, and keeps the records behind that
 * answer. An ended transaction waits in `ended_`, a commit also entering the delta, until no lower
 * id is open and its commit is old enough for every reader. Then the floor passes it, and only
 * aborted ids stay listed. A view copies the pointers, floor and delta count, so later commits
 * leave its answers unchanged.
 */
#include "core/storage/transaction/commit_view.h"

#include <algorithm>
#include <mutex>

namespace tolv {

using commit_detail::Commit;

namespace commit_detail {

bool AbortedIds::contains(uint64_t txn) const {
  std::shared_lock lock(mutex_);
  return std::binary_search(ids_.begin(), ids_.end(), txn);
}

void AbortedIds::append(uint64_t txn) {
  std::unique_lock lock(mutex_);
  ids_.push_back(txn);
}

}  // namespace commit_detail

bool CommitView::is_visible(uint64_t txn) const {
  // Every id below the floor has ended, so one not aborted has committed early enough for this
  // reader, and no timestamp is compared.
  if (txn < floor_) return !aborted_->contains(txn);
  if (base_) {
    auto it = std::lower_bound(base_->begin(), base_->end(), txn,
                               [](const Commit& c, uint64_t id) { return c.txn < id; });
    if (it != base_->end() && it->txn == txn) return it->commit_ts <= read_ts_;
  }
  for (uint32_t i = 0; i < delta_count_; ++i) {
    const Commit& c = delta_->entries[i];
    if (c.txn == txn) return c.commit_ts <= read_ts_;
  }
  return false;
}

CommitRecords::CommitRecords(uint64_t first_txn_id)
    : floor_(first_txn_id),
      aborted_(std::make_shared<commit_detail::AbortedIds>()),
      base_(std::make_shared<const std::vector<Commit>>()),
      delta_(std::make_shared<commit_detail::DeltaChunk>()) {}

void CommitRecords::record_commit(uint64_t txn, uint64_t commit_ts, uint64_t oldest_read_ts) {
  if (txn < floor_) return;  // ended before: each transaction ends once
  if (!ended_.emplace(txn, commit_ts).second) return;
  append_commit(txn, commit_ts);
  advance_floor(oldest_read_ts);
}

void CommitRecords::record_abort(uint64_t txn, uint64_t oldest_read_ts) {
  if (txn < floor_) return;
  ended_.emplace(txn, std::nullopt);
  advance_floor(oldest_read_ts);
}

void CommitRecords::append_commit(uint64_t txn, uint64_t commit_ts) {
  if (delta_count_ == commit_detail::kDeltaCapacity) {
    // Fold the full delta into a new base, leaving out what the floor
    // already covers. Views taken before keep the old base and delta.
    auto merged = std::make_shared<std::vector<Commit>>();
    merged->reserve(base_->size() + delta_count_);
    for (const Commit& c : *base_) {
      if (c.txn >= floor_) merged->push_back(c);
    }
    for (uint32_t i = 0; i < delta_count_; ++i) {
      if (delta_->entries[i].txn >= floor_) merged->push_back(delta_->entries[i]);
    }
    // The delta holds commits in the order they were recorded, while the binary search in
    // `is_visible` needs them by id.
    std::sort(merged->begin(), merged->end(), [](const Commit& a, const Commit& b) { return a.txn < b.txn; });
    base_ = std::move(merged);
    delta_ = std::make_shared<commit_detail::DeltaChunk>();
    delta_count_ = 0;
  }
  // Earlier views may share this chunk, but they stop at their own count and never read this slot.
  delta_->entries[delta_count_] = Commit{txn, commit_ts};
  ++delta_count_;
}

void CommitRecords::advance_floor(uint64_t oldest_read_ts) {
  // With floor 5, oldest read timestamp 9 and ended 5 (commit 9), 6 (aborted) and 8 (commit 10),
  // the floor passes 5 and 6 and stops at 7, which is still open.
  while (!ended_.empty() && ended_.begin()->first == floor_) {
    const std::optional<uint64_t>& ts = ended_.begin()->second;
    // A commit after the oldest reader's timestamp must stay individually
    // known: that reader must not see it.
    if (ts && *ts > oldest_read_ts) break;
    if (!ts) aborted_->append(floor_);
    ended_.erase(ended_.begin());
    ++floor_;
  }
}

CommitView CommitRecords::view(uint64_t read_ts) const {
  CommitView v;
  v.read_ts_ = read_ts;
  v.floor_ = floor_;
  v.aborted_ = aborted_;
  v.base_ = base_;
  v.delta_ = delta_;
  v.delta_count_ = delta_count_;
  return v;
}

}  // namespace tolv
