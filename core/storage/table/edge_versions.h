// `EdgeVersions`: what a rel table's in-place writes by transactions hide
// from readers whose snapshot does not count the writer yet: the edges a
// transaction inserted (in the adjacency lists at once), the edges it
// deleted (out of the lists, endpoints and properties gone) with their
// endpoints, and the property values before its updates and deletes
// (`CellVersions`, keyed by edge and column).
//
// A reader sees an edge of the lists unless its inserter is one it does
// not count, and an edge deleted by a writer it does not count as long as
// it counts the inserter (or the edge has none recorded). Entries are added
// by each write as it is made, the deletes and before-images taken back by
// the undo of that write, and pruned once every reader counts their
// writer, as for node cells.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/storage/table/cell_versions.h"

namespace tolv {

class EdgeVersions {
 public:
  struct Deleted {
    uint64_t other = 0;  // the edge's other endpoint
    uint64_t edge = 0;
    uint64_t txn = 0;
  };
  using DeletedList = std::vector<Deleted>;

  // An edge is recorded as inserted once (edge numbers are not reused).
  // The inserts of one writer that follow each other in edge order (a COPY,
  // a transaction's CREATEs) share one range.
  void record_insert(uint64_t edge, uint64_t txn) { record_inserts(edge, 1, txn); }
  // record_insert of the edges [first, first + count), as one range.
  void record_inserts(uint64_t first, uint64_t count, uint64_t txn) {
    if (count == 0) return;
    if (!inserted_.empty() && inserted_.back().txn == txn && inserted_.back().end == first) {
      inserted_.back().end += count;
      return;
    }
    const auto at = std::upper_bound(inserted_.begin(), inserted_.end(), first,
                                     [](uint64_t e, const Inserted& range) { return e < range.first; });
    inserted_.insert(at, Inserted{first, first + count, txn});
    ++count_;
  }
  void record_delete(uint64_t edge, uint64_t txn, uint64_t src, uint64_t dst) {
    forward_[src].push_back(Deleted{dst, edge, txn});
    backward_[dst].push_back(Deleted{src, edge, txn});
    ++count_;
  }
  // Drops the record of a delete of `edge` (its undo put the edge back in
  // the lists).
  void forget_delete(uint64_t edge, uint64_t src, uint64_t dst) {
    size_t gone = 0;
    for (auto [map, node] : {std::pair{&forward_, src}, std::pair{&backward_, dst}}) {
      auto it = map->find(node);
      if (it == map->end()) continue;
      const size_t before = it->second.size();
      std::erase_if(it->second, [edge](const Deleted& d) { return d.edge == edge; });
      if (map == &forward_) gone = before - it->second.size();
      if (it->second.empty()) map->erase(it);
    }
    count_ -= std::min(count_, gone);
  }
  // The undo of `txn`'s write of the property: its before-image goes.
  void pop_before(uint64_t edge, size_t column, uint64_t txn) {
    if (cells_.pop_last(edge, column, txn)) --count_;
  }
  void record_before(uint64_t edge, size_t column, uint64_t txn, Value before) {
    cells_.record(edge, column, txn, std::move(before));
    ++count_;
  }

  std::optional<uint64_t> inserted_by(uint64_t edge) const {
    auto it = std::upper_bound(inserted_.begin(), inserted_.end(), edge,
                               [](uint64_t e, const Inserted& range) { return e < range.first; });
    if (it == inserted_.begin() || edge >= std::prev(it)->end) return std::nullopt;
    return std::prev(it)->txn;
  }
  // Deleted edges leaving (`forward`) or entering `node`; nullptr for none.
  const DeletedList* deleted(bool forward, uint64_t node) const {
    const auto& map = forward ? forward_ : backward_;
    auto it = map.find(node);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
  }
  const CellVersions& cells() const { return cells_; }
  // Calls f(edge, txn) for each recorded insert, edges ascending.
  template <typename F>
  void for_each_insert(F&& f) const {
    for (const Inserted& range : inserted_) {
      for (uint64_t edge = range.first; edge < range.end; ++edge) f(edge, range.txn);
    }
  }
  // Calls f(node, list) for each node with deleted edges leaving it
  // (`forward`) or entering it, in no defined order.
  template <typename F>
  void for_each_deleted(bool forward, F&& f) const {
    for (const auto& [node, list] : forward ? forward_ : backward_) {
      if (!list.empty()) f(node, list);
    }
  }

  template <typename Drop>
  void prune(const Drop& drop) {
    std::erase_if(inserted_, [&](const Inserted& range) { return drop(range.txn); });
    if (inserted_.capacity() > 64 && inserted_.size() < inserted_.capacity() / 8) inserted_.shrink_to_fit();
    for (auto* map : {&forward_, &backward_}) {
      absl::erase_if(*map, [&](auto& entry) {
        std::erase_if(entry.second, [&](const Deleted& d) { return drop(d.txn); });
        return entry.second.empty();
      });
    }
    cells_.prune(drop);
    // A map keeps the room of its largest size, and every prune walks all
    // of it: after a large statement's entries went, a commit of one edge
    // would pay for them. Room well beyond the entries left is given back.
    shrink_to_entries(forward_);
    shrink_to_entries(backward_);
    size_t deleted = 0;
    for (const auto& [node, list] : forward_) deleted += list.size();
    count_ = inserted_.size() + deleted + cells_.count();
  }
  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }

 private:
  template <typename Map>
  static void shrink_to_entries(Map& map) {
    if (map.capacity() > 64 && map.size() < map.capacity() / 8) map.rehash(0);
  }

  // Edges [first, end) inserted by `txn`, ordered by `first`, disjoint.
  struct Inserted {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t txn = 0;
  };

  std::vector<Inserted> inserted_;
  absl::flat_hash_map<uint64_t, DeletedList> forward_;
  absl::flat_hash_map<uint64_t, DeletedList> backward_;
  CellVersions cells_;
  size_t count_ = 0;
};

}  // namespace tolv
