// The log records of a connection's open transactions, kept until commit.
//
// Each transaction the connection begins gets an empty payload here
// (log_payload.h, spilling past the size set with `set_spill`); after each
// of its statements the statement's records are appended in their log
// encoding (wal_record.h, no CRCs), back to back, so that commit writes the
// whole payload as the payload of one Batch record followed by its Commit
// record. Rollback discards the payload unlogged (a spilled one's file
// goes with it).
//
// Thread safety: one mutex guards the map; each call holds it once (an
// append covers all records of one statement, so they lie together). It is
// never held while the log's or the transaction manager's locks are taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "core/storage/wal/log_payload.h"

namespace tolv {

class PendingLogs {
 public:
  // Payloads opened from now on spill into `directory` past `threshold`
  // bytes.
  void set_spill(std::filesystem::path directory, uint64_t threshold);
  // An empty payload for `txn_id` (replacing one of that id).
  void open(uint64_t txn_id);
  // Appends a statement's records to the payload of `txn_id`. Records of a
  // transaction without a payload (not begun here, or already ended) are
  // dropped. No records: nothing is locked.
  void append(uint64_t txn_id, LogPayload records);
  // Removes and returns the payload of `txn_id`; none when it has none.
  std::optional<LogPayload> take(uint64_t txn_id);
  bool contains(uint64_t txn_id) const;
  // Whether `txn_id` has a payload and nothing in it yet.
  bool empty(uint64_t txn_id) const;
  // Ids with a buffer, ascending.
  std::vector<uint64_t> ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, LogPayload> logs_;
  std::filesystem::path spill_directory_;
  uint64_t spill_threshold_ = UINT64_MAX;
};

}  // namespace tolv
