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
// after a statement passed the conflict test, dropped for a transaction
// that rolled back and pruned once every reader counts their writer, as
// for node cells.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <cstdint>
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

  void record_insert(uint64_t edge, uint64_t txn) {
    inserted_.insert_or_assign(edge, txn);
    ++count_;
  }
  void record_delete(uint64_t edge, uint64_t txn, uint64_t src, uint64_t dst) {
    forward_[src].push_back(Deleted{dst, edge, txn});
    backward_[dst].push_back(Deleted{src, edge, txn});
    ++count_;
  }
  void record_before(uint64_t edge, size_t column, uint64_t txn, Value before) {
    cells_.record(edge, column, txn, std::move(before));
    ++count_;
  }

  std::optional<uint64_t> inserted_by(uint64_t edge) const {
    auto it = inserted_.find(edge);
    if (it == inserted_.end()) return std::nullopt;
    return it->second;
  }
  // Deleted edges leaving (`forward`) or entering `node`; nullptr for none.
  const DeletedList* deleted(bool forward, uint64_t node) const {
    const auto& map = forward ? forward_ : backward_;
    auto it = map.find(node);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
  }
  const CellVersions& cells() const { return cells_; }
  // Calls f(edge, txn) for each recorded insert, in no defined order.
  template <typename F>
  void for_each_insert(F&& f) const {
    for (const auto& [edge, txn] : inserted_) f(edge, txn);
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
    absl::erase_if(inserted_, [&](const auto& entry) { return drop(entry.second); });
    for (auto* map : {&forward_, &backward_}) {
      absl::erase_if(*map, [&](auto& entry) {
        std::erase_if(entry.second, [&](const Deleted& d) { return drop(d.txn); });
        return entry.second.empty();
      });
    }
    cells_.prune(drop);
    size_t deleted = 0;
    for (const auto& [node, list] : forward_) deleted += list.size();
    count_ = inserted_.size() + deleted + cells_.count();
  }
  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }

 private:
  absl::flat_hash_map<uint64_t, uint64_t> inserted_;
  absl::flat_hash_map<uint64_t, DeletedList> forward_;
  absl::flat_hash_map<uint64_t, DeletedList> backward_;
  CellVersions cells_;
  size_t count_ = 0;
};

}  // namespace tolv
