// `FtsTermCache`: the term map of each full-text terms table, kept in
// memory between queries so that a query does not scan the whole terms
// table. One cache per database; it is keyed by the terms table's id and
// valid only while the table's change stamp (`NodeTable::change_stamp`)
// is the one the map was built from, so a change made by any other means
// (a statement writing the table, a reload) makes the next look-up scan
// the table again.
//
// A term map holds, per term text, the term's id, its document frequency
// and its row in the terms table, built from the rows whose term_id is an
// Int64 and whose term is a String (doc_freq: the Int64 value, else 0);
// when two rows carry the same term, the later row wins.
//
// The cache also serialises the writers of the database's indexes (index
// builds and catch-ups, `lock_catch_up`), and keeps each index's lock
// between a catch-up's writes and the scorings (`index_lock`).
//
// Thread safety: every method may be called from any thread. Callers hold
// the terms table's registry guard (read or write) while they call `get` or
// `store`; the cache's own mutex is taken inside that guard and never the
// other way round. Maps are handed out as shared, immutable snapshots; a
// snapshot stays valid after the cache moved on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/storage/table/node_table.h"

namespace tolv {

struct FtsTermInfo {
  int64_t term_id = 0;
  int64_t doc_freq = 0;
  uint64_t row = 0;
};

struct FtsTermMap {
  absl::flat_hash_map<std::string, FtsTermInfo> terms;
  // The largest term_id of the rows read (later rows of a repeated term
  // included) and of the terms entered since; none for an empty table.
  std::optional<int64_t> max_term_id;

  // One more than the largest term_id (wrapping, as ids past INT64_MAX
  // cannot come from this system), or 0.
  int64_t next_term_id() const {
    return max_term_id ? static_cast<int64_t>(static_cast<uint64_t>(*max_term_id) + 1) : 0;
  }
  // Enters (or replaces) a term and raises `max_term_id`.
  void put(std::string term, FtsTermInfo info);
};

// The term map of a terms table (columns term_id, term, doc_freq) read from
// its rows; columns the table lacks count as Null.
FtsTermMap read_term_map(const NodeTable& terms);

class FtsTermCache {
 public:
  // The map of `terms`: the cached one when its stamp matches, else read
  // from the table (and cached).
  std::shared_ptr<const FtsTermMap> get(const NodeTable& terms);

  // Caches `map` as the map of `terms` in its current state. The caller
  // made the map agree with the table (e.g. right after writing the rows
  // it describes).
  void store(const NodeTable& terms, FtsTermMap map);

  // Brings the cached map of `terms` in line with rows the caller has just
  // written: each (term, info) of `changes` is entered, replacing an entry
  // of that term, and the table's current stamp is recorded. `snapshot` is
  // the map the changes were computed from and `stamp_before` the table's
  // stamp when the caller's write guard was taken; when the cache holds
  // another map or stamp (the table changed in between), the entry is
  // dropped instead, so the next `get` reads the table. The map is changed
  // in place when no other snapshot of it is out, else a copy is.
  void update(const NodeTable& terms, uint64_t stamp_before, std::shared_ptr<const FtsTermMap> snapshot,
              std::span<std::pair<std::string, FtsTermInfo>> changes);

  // Drops the cached map of a terms table, for DROP of its index; the
  // cache keeps no other trace of the table. Snapshots already handed out
  // stay valid and are freed with their last holder. Call it after the
  // terms table has left the registry: a `get` or `store` still running
  // holds the table's guard, so the drop waited for it, and none can start
  // afterwards to put the map back. An id without an entry is ignored.
  void forget(uint64_t terms_table_id);

  // Held by a catch-up from the moment it knows there are rows to add until
  // its last write, and by an index build while it writes, so two writers
  // of an index never hand out the same doc_id or term_id (the loser would
  // fail on the duplicate key after writing its documents rows, leaving
  // them without postings for good). Taken before any registry guard.
  std::unique_lock<std::mutex> lock_catch_up() { return std::unique_lock(catch_up_mutex_); }

  // The lock of one index (keyed by its terms table's id): a catch-up
  // holds it exclusively from its first write to its last, a scoring
  // shared from its look at the term map until its scores are gathered,
  // so a scoring never reads documents, terms and postings of different
  // catch-ups. Taken before any registry guard and inside
  // `lock_catch_up`. The lock outlives `forget` for its holders.
  std::shared_ptr<std::shared_mutex> index_lock(uint64_t terms_table_id);

  // The change stamp of an index's source table when its documents were
  // last compared with the source texts (keyed by the terms table's id,
  // dropped by `forget`); none before the first comparison.
  std::optional<uint64_t> compared_source_stamp(uint64_t terms_table_id);
  void set_compared_source_stamp(uint64_t terms_table_id, uint64_t stamp);

  // The documents of an index indexed as empty because their row's insert
  // was not committed yet (fts_catch_up.h), ascending (keyed by the terms
  // table's id, dropped by `forget`); empty when there are none.
  std::vector<uint64_t> uncommitted_documents(uint64_t terms_table_id);
  void set_uncommitted_documents(uint64_t terms_table_id, std::vector<uint64_t> documents);

 private:
  struct Entry {
    uint64_t stamp = 0;
    // Never changed while a snapshot other than the cache's own is out.
    std::shared_ptr<FtsTermMap> map;
  };
  std::mutex mutex_;
  std::mutex catch_up_mutex_;
  absl::flat_hash_map<uint64_t, Entry> entries_;
  absl::flat_hash_map<uint64_t, uint64_t> compared_stamps_;
  absl::flat_hash_map<uint64_t, std::vector<uint64_t>> uncommitted_;
  absl::flat_hash_map<uint64_t, std::shared_ptr<std::shared_mutex>> index_locks_;
};

}  // namespace tolv
