#include "core/main/connection/pending_log.h"

#include "core/storage/wal/wal_record_buffer.h"

namespace tolv {

void PendingLogs::open(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  logs_[txn_id].clear();
}

void PendingLogs::append(uint64_t txn_id, std::vector<WalRecord> records) {
  if (records.empty()) return;
  std::lock_guard lock(mutex_);
  auto it = logs_.find(txn_id);
  if (it == logs_.end()) return;
  append_batch_records(it->second, std::move(records));
}

std::optional<std::vector<uint8_t>> PendingLogs::take(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  auto it = logs_.find(txn_id);
  if (it == logs_.end()) return std::nullopt;
  std::vector<uint8_t> bytes = std::move(it->second);
  logs_.erase(it);
  return bytes;
}

bool PendingLogs::contains(uint64_t txn_id) const {
  std::lock_guard lock(mutex_);
  return logs_.contains(txn_id);
}

std::vector<uint64_t> PendingLogs::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> out;
  out.reserve(logs_.size());
  for (const auto& [id, bytes] : logs_) out.push_back(id);
  return out;
}

}  // namespace tolv
