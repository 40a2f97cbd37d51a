// The log records of a connection's open transactions, kept until commit.
//
// Each transaction the connection begins gets an empty byte buffer here;
// after each of its statements the statement's records are appended in
// their log encoding (wal_record.h, no CRCs), back to back, so that commit
// writes the whole buffer as the payload of one Batch record followed by
// its Commit record. Rollback discards the buffer unlogged.
//
// Thread safety: one mutex guards the map; each call holds it once (an
// append covers all records of one statement, so they lie together). It is
// never held while the log's or the transaction manager's locks are taken.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/storage/wal/wal_record.h"

namespace tolv {

class PendingLogs {
 public:
  // An empty buffer for `txn_id` (replacing one of that id).
  void open(uint64_t txn_id);
  // Appends the records' encodings to the buffer of `txn_id`. Records of a
  // transaction without a buffer (not begun here, or already ended) are
  // dropped. No records: nothing is locked.
  void append(uint64_t txn_id, std::vector<WalRecord> records);
  // Removes and returns the buffer of `txn_id`; none when it has none.
  std::optional<std::vector<uint8_t>> take(uint64_t txn_id);
  bool contains(uint64_t txn_id) const;
  // Ids with a buffer, ascending.
  std::vector<uint64_t> ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, std::vector<uint8_t>> logs_;
};

}  // namespace tolv
