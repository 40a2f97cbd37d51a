// `CellVersions`: the before-images of the cells of one node group that
// transactions wrote in place (SET, DELETE), kept so that a reader whose
// snapshot does not count a writer yet reads the cell as it was.
//
// Per cell (position, column) a chain of (writer, value before its write),
// oldest first. Writers of one cell follow each other in commit order (a
// second writer conflicts while the first is open, and after it only when
// it began before that commit), so a reader walks the chain from its newest
// entry and takes the value before each write it does not count, stopping
// at the first it counts.
//
// Entries are added by each write as it changes the cell (readers run beside
// write statements), taken back by the undo of that write (a statement that
// failed, a conflict, a rollback), and pruned once every reader counts their
// writer. While a writer's transaction is open no other transaction's write
// of the cell stays (it conflicts and is undone at once), so the entries a
// write's undo takes back are the newest of their chains.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <cstdint>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "core/common/value.h"

namespace tolv {

struct CellVersion {
  uint64_t txn = 0;
  Value before;
};

class CellVersions {
 public:
  using Chain = absl::InlinedVector<CellVersion, 1>;

  void record(uint64_t pos, size_t column, uint64_t txn, Value before) {
    cells_[key(pos, column)].push_back(CellVersion{txn, std::move(before)});
    ++count_;
  }
  // Drops the newest entry of the cell's chain when `txn` wrote it (the
  // undo of that write); true when one went.
  bool pop_last(uint64_t pos, size_t column, uint64_t txn) {
    auto it = cells_.find(key(pos, column));
    if (it == cells_.end() || it->second.empty() || it->second.back().txn != txn) return false;
    it->second.pop_back();
    --count_;
    if (it->second.empty()) cells_.erase(it);
    return true;
  }
  // Drops the chains of the cells of position `pos` in columns [0,
  // `columns`) and answers how many entries went.
  size_t forget_position(uint64_t pos, size_t columns) {
    size_t gone = 0;
    for (size_t c = 0; c < columns && !cells_.empty(); ++c) {
      auto it = cells_.find(key(pos, c));
      if (it == cells_.end()) continue;
      gone += it->second.size();
      cells_.erase(it);
    }
    count_ -= gone;
    return gone;
  }
  // The chain of a cell, or nullptr.
  const Chain* find(uint64_t pos, size_t column) const {
    auto it = cells_.find(key(pos, column));
    return it == cells_.end() ? nullptr : &it->second;
  }
  // Drops every entry whose writer satisfies `drop`.
  template <typename Drop>
  void prune(const Drop& drop) {
    for (auto it = cells_.begin(); it != cells_.end();) {
      Chain& chain = it->second;
      const size_t before = chain.size();
      chain.erase(std::remove_if(chain.begin(), chain.end(), [&](const CellVersion& v) { return drop(v.txn); }),
                  chain.end());
      count_ -= before - chain.size();
      if (chain.empty()) {
        cells_.erase(it++);
      } else {
        ++it;
      }
    }
    // Every prune walks the map's whole room: room well beyond the entries
    // left (after a large statement's entries went) is given back.
    if (cells_.capacity() > 64 && cells_.size() < cells_.capacity() / 8) cells_.rehash(0);
  }
  // Calls `visit(pos, column, chain)` for every cell with a chain, in no
  // particular order.
  template <typename Visit>
  void for_each(const Visit& visit) const {
    for (const auto& [key, chain] : cells_) visit(key.first, static_cast<size_t>(key.second), chain);
  }
  bool empty() const { return cells_.empty(); }
  size_t count() const { return count_; }

 private:
  static std::pair<uint64_t, uint64_t> key(uint64_t pos, size_t column) { return {pos, column}; }
  absl::flat_hash_map<std::pair<uint64_t, uint64_t>, Chain> cells_;
  size_t count_ = 0;
};

}  // namespace tolv
