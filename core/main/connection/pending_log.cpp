/*
 * Moves each transaction's records from `open` through `append` to `take`, which ends the entry;
 * the spill settings are copied in at `open`, so a later `set_spill` leaves payloads already open
 * unchanged.
 */
#include "core/main/connection/pending_log.h"

namespace tolv {

void PendingLogs::set_spill(std::filesystem::path directory, uint64_t threshold) {
  std::lock_guard lock(mutex_);
  spill_directory_ = std::move(directory);
  spill_threshold_ = threshold;
}

void PendingLogs::open(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  LogPayload& payload = logs_[txn_id];
  payload = LogPayload();
  // Must follow the assignment above, which would overwrite the spill settings.
  payload.set_spill(spill_directory_, spill_threshold_);
}

void PendingLogs::append(uint64_t txn_id, LogPayload records) {
  // An empty payload that carries a failure still goes through, so the failure is not dropped
  // here.
  if (records.empty() && !records.failure()) return;
  std::lock_guard lock(mutex_);
  auto it = logs_.find(txn_id);
  if (it == logs_.end()) return;
  it->second.append(std::move(records));
}

std::optional<LogPayload> PendingLogs::take(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  auto it = logs_.find(txn_id);
  if (it == logs_.end()) return std::nullopt;
  LogPayload payload = std::move(it->second);
  logs_.erase(it);
  return payload;
}

bool PendingLogs::contains(uint64_t txn_id) const {
  std::lock_guard lock(mutex_);
  return logs_.contains(txn_id);
}

bool PendingLogs::empty(uint64_t txn_id) const {
  std::lock_guard lock(mutex_);
  auto it = logs_.find(txn_id);
  // False for an unknown id, and for a payload without records whose failure is set.
  return it != logs_.end() && it->second.empty() && !it->second.failure();
}

std::vector<uint64_t> PendingLogs::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> out;
  out.reserve(logs_.size());
  for (const auto& [id, bytes] : logs_) out.push_back(id);
  return out;
}

}  // namespace tolv
