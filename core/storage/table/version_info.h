// Per node group, the rows each transaction inserted and deleted: four
// vectors of 1024 row positions, each with an `inserted` and a `deleted` map
// from transaction id to row offsets within the vector, in the order they
// were recorded. Nothing is written to disk. Scans decide visibility from
// what these maps expose.
//
// Old commits cost nothing: once every reader counts a transaction (its id
// is below the visibility floor of the commit records, commit_view.h), its
// rows read exactly as rows without bookkeeping would: committed inserts
// are plain rows, committed deletes are the deleted marks, and an aborted
// transaction's undo has already put marks and values back. So a vector
// whose newest transaction is below a reader's floor is read as plain rows
// (`settled_before`), and `fold_below` drops such entries for good.
//
// Thread safety: each of the eight maps has its own mutex; recording and
// reading may happen from several threads. A reader holds one map's mutex
// at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tolv {

class VectorVersionInfo {
 public:
  using Map = absl::flat_hash_map<uint64_t, std::vector<uint32_t>>;

  VectorVersionInfo() = default;
  VectorVersionInfo(const VectorVersionInfo& other);
  VectorVersionInfo& operator=(const VectorVersionInfo&) = delete;

  void record_insert(uint64_t txn, uint32_t offset);
  void record_delete(uint64_t txn, uint32_t offset);
  // Takes back the last record_delete of `offset` by `txn`, if any.
  void forget_delete(uint64_t txn, uint32_t offset);
  // record_insert of offsets [first, end) in order, under one hold.
  void record_inserts(uint64_t txn, uint32_t first, uint32_t end);

  // The transactions whose lists hold `offset`, ascending.
  std::vector<uint64_t> inserted_by(uint32_t offset) const;
  std::vector<uint64_t> deleted_by(uint32_t offset) const;

  // Copies of the maps (taken under their mutexes).
  Map inserted() const;
  Map deleted() const;

  // True when every transaction recorded here has an id below `floor`
  // (also when nothing is recorded).
  bool settled_before(uint64_t floor) const { return newest_.load(std::memory_order_acquire) < floor; }
  // Drops the entries of transactions with ids below `floor`.
  void fold_below(uint64_t floor);
  // Whether `fold_below(floor)` would drop anything.
  bool holds_below(uint64_t floor) const { return oldest_.load(std::memory_order_acquire) < floor; }

 private:
  void note(uint64_t txn);

  mutable std::mutex inserted_mutex_;
  Map inserted_;
  mutable std::mutex deleted_mutex_;
  Map deleted_;
  // Bounds of the recorded ids: no id is above `newest_` (0: none
  // recorded) and none below `oldest_` (UINT64_MAX: none recorded).
  std::atomic<uint64_t> newest_{0};
  std::atomic<uint64_t> oldest_{UINT64_MAX};
};

class VersionInfo {
 public:
  static constexpr uint32_t kRowsPerVector = 1024;
  static constexpr size_t kVectorCount = 4;

  VersionInfo() = default;
  VersionInfo(const VersionInfo&) = default;

  uint32_t rows_per_vector() const { return kRowsPerVector; }
  const VectorVersionInfo& vector(size_t i) const { return vectors_[i]; }

  // Record a row at position `pos` of the group; positions of 4096 and
  // beyond are not recorded.
  void record_insert(uint64_t txn, uint64_t pos);
  void record_delete(uint64_t txn, uint64_t pos);
  // The undo of a delete that `txn` goes on from (its statement failed):
  // the row no longer counts as deleted by it. VectorVersionInfo::
  // forget_delete.
  void forget_delete(uint64_t txn, uint64_t pos);
  // record_insert of the positions [first, first + count), in order.
  void record_inserts(uint64_t txn, uint64_t first, uint64_t count);

  // The transactions that inserted / deleted the row at `pos` (readers'
  // side: the `deleted` map is read first, then `inserted`).
  std::vector<uint64_t> inserted_by(uint64_t pos) const;
  std::vector<uint64_t> deleted_by(uint64_t pos) const;

  // VectorVersionInfo::settled_before / fold_below of every vector.
  bool settled_before(uint64_t floor) const;
  void fold_below(uint64_t floor);
  bool holds_below(uint64_t floor) const;

 private:
  std::array<VectorVersionInfo, kVectorCount> vectors_;
};

}  // namespace tolv
