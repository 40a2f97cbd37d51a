// The graph a variable-length expansion searches: the edges of a list of
// rel tables, read in place from the tables' adjacency maps under their
// read guards, which the graph holds for its whole life. Nothing is copied
// up front, so a search pays only for the part of the graph it reaches
// (a point query from one source never touches the rest). A run that
// steps over about twice the edges the tables hold (many sources, or
// searches that cover the graph) then gets a compact copy (CSR) built
// once, which later steps read sequentially; the step order is the same
// either way.
//
// Nodes are keyed by (node table id, row offset) and numbered densely in
// the order a search first meets them (`intern`), so per-search records
// can live in plain arrays indexed by that number; numbering is stable for
// the graph's life, so arrays sized by it are reused across sources. Edges
// are (rel table position in the list, edge index), so equal offsets of
// different tables never merge. A node's forward steps are its forward
// lists of every listed table whose source table is the node's table, in
// table order and then adjacency order; backward steps likewise.
//
// Edge weights come from the property `weight_property` when given: Int64,
// Int32, Double and Float values are read as numbers, any other value and
// a table without that column weigh 1.0. Weights are read when a search
// steps over the edge.
//
// With a snapshot, the graph is the one that snapshot sees (edge_versions.h):
// edges of transactions it does not count are left out, edges they deleted
// are walked (after the node's stored edges of that table) and weigh what
// they weighed, values they overwrote weigh as before. A table without
// version information is read exactly as without a snapshot.
//
// Errors: none; a rel table id that does not exist contributes nothing.
// `intern` answers kNoNode once a run has met 2^32 - 1 nodes.
//
// Thread safety: the building thread holds the read guards and must be the
// one that uses and drops the graph (guards are thread-bound). Writers of
// the listed tables wait until the graph is dropped. A graph is used by one
// thread at a time; `view` gives other threads graphs of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

struct NodeKey {
  uint64_t table = 0;
  uint64_t offset = 0;
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
  friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const NodeKey& k) {
    return H::combine(std::move(h), k.table, k.offset);
  }
};

// An edge of the graph: the position of its rel table in the list read
// and its index within that table.
struct EdgeRef {
  uint64_t index = 0;
  uint32_t rel = 0;
  friend bool operator==(const EdgeRef&, const EdgeRef&) = default;
};

class ExpansionGraph {
 public:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  // Numbers the first use of a node table makes room for at once (a point
  // query numbers a few hundred nodes; the map then never regrows).
  static constexpr size_t kFirstNumbers = 256;

  // Takes a read guard on every listed table that exists (in list order;
  // a repeated id lists that table's edges again).
  static ExpansionGraph open(const TableRegistry& tables, std::span<const uint64_t> rel_table_ids,
                             const std::optional<std::string>& weight_property,
                             const Snapshot* snapshot = nullptr);

  ExpansionGraph(ExpansionGraph&&) noexcept = default;
  ExpansionGraph& operator=(ExpansionGraph&&) noexcept = default;

  // A graph over the same tables and snapshot with a numbering of its own,
  // for a search on another thread: it takes no guards (this graph's keep
  // the tables valid, so it must not outlive this one), reads adjacency in
  // place and never makes the compact copy. Nothing is shared that a search
  // writes, so views serve concurrent searches.
  ExpansionGraph view() const;

  // The number of `key`, numbering it when first seen; kNoNode once the
  // numbers are used up. Inline: a search calls it for every neighbour it
  // meets, and the first node table numbered answers most calls.
  uint32_t intern(NodeKey key) {
    NodeNumbers* numbers =
        !numbers_.empty() && numbers_.front().first == key.table ? &numbers_.front().second : numbers_of(key.table);
    uint32_t& slot = numbers->slot(key.offset);
    if (slot == kNoNode && keys_.size() < kNoNode) {
      slot = static_cast<uint32_t>(keys_.size());
      keys_.push_back(key);
    }
    return slot;
  }

  // Row offset -> number, open addressing with linear probing; a slot is
  // taken only when its stamp is the current epoch, so emptying the table
  // is one step and keeps its room.
  class OffsetTable {
   public:
    size_t size() const { return size_; }
    // The number kept for `offset`, added as kNoNode when absent; valid
    // until the next call.
    uint32_t& find_or_add(uint64_t offset) {
      if ((size_ + 1) * 2 > slots_.size()) grow();
      const size_t mask = slots_.size() - 1;
      // Offsets of a point query are scattered, those of a scan consecutive:
      // a multiplicative hash spreads both.
      for (size_t i = (offset * 0x9E3779B97F4A7C15ULL) >> 32 & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.stamp != epoch_) {
          slot = Slot{offset, kNoNode, epoch_};
          ++size_;
          return slot.number;
        }
        if (slot.offset == offset) return slot.number;
      }
    }
    // Empties the table (its room stays).
    void clear();
    template <typename F>
    void for_each(F&& f) const {
      for (const Slot& slot : slots_) {
        if (slot.stamp == epoch_) f(slot.offset, slot.number);
      }
    }

   private:
    struct Slot {
      uint64_t offset = 0;
      uint32_t number = 0;
      uint32_t stamp = 0;
    };
    void grow();

    std::vector<Slot> slots_;
    size_t size_ = 0;
    uint32_t epoch_ = 1;
  };

  // A numbering's storage handed from one graph to the next: the offset
  // table of the first node table numbered and the key list, both empty.
  struct NumberingRoom {
    OffsetTable hashed;
    std::vector<NodeKey> keys;
  };
  // Numbers into `room`'s storage; a graph that numbered a node already
  // keeps its own.
  void adopt_numbering(NumberingRoom&& room);
  // The numbering's storage, emptied; the graph must number nothing after.
  NumberingRoom release_numbering();
  // Makes the compact copy once `steps` in-place steps have been taken
  // (0: at the next step; UINT64_MAX: never). `open` sets twice the live
  // edge count.
  void copy_after(uint64_t steps) { csr_threshold_ = steps; }
  uint32_t num_nodes() const { return static_cast<uint32_t>(keys_.size()); }
  const NodeKey& key(uint32_t node) const { return keys_[node]; }
  // Live edges of all tables read, as the snapshot sees them (a bound on
  // any trail's length).
  uint64_t num_edges() const { return live_edges_; }
  // The weight of an edge (1.0 without a weight property or column).
  double weight(EdgeRef edge) const;
  // Node tables at the source and destination ends of the tables read, in
  // table order (repeats kept).
  std::vector<uint64_t> src_tables() const;
  std::vector<uint64_t> dst_tables() const;
  // Every node with an incident edge the snapshot sees, ascending by
  // (table, offset).
  std::vector<NodeKey> nodes_with_edges();

  // Cache hints for `for_each_step(node, forward, backward, ...)` soon,
  // with no other effect: `list` false asks for where the node's lists lie,
  // true for the lists' first entries (reading where they lie, so best a
  // few nodes after the first hint). A search asks for the nodes it is
  // about to step from, so their misses overlap.
  void ask_steps(uint32_t node, bool forward, bool backward, bool list) const {
    if (csr_built_) {
      if (node >= csr_nodes_) return;
      if (forward) list ? ask_line(out_.data() + out_start_[node]) : ask_line(out_start_.data() + node + 1);
      if (backward) list ? ask_line(in_.data() + in_start_[node]) : ask_line(in_start_.data() + node + 1);
      return;
    }
    const NodeKey& key = keys_[node];
    for (const Side& s : sides_) {
      if (forward && s.src_table == key.table) {
        list ? s.rel->forward().ask_list(key.offset) : s.rel->forward().ask_place(key.offset);
      }
      if (backward && s.dst_table == key.table) {
        list ? s.rel->backward().ask_list(key.offset) : s.rel->backward().ask_place(key.offset);
      }
    }
  }

  // Calls f(neighbour number, edge, weight) for each forward step of
  // `node` when `forward`, then each backward step when `backward`, numbering
  // neighbours as met; false (after the steps that could be numbered) once
  // the numbers are used up.
  template <typename F>
  bool for_each_step(uint32_t node, bool forward, bool backward, F&& f) {
    if (!csr_built_ && stepped_ >= csr_threshold_) build_csr();
    if (csr_built_) {
      if (node >= csr_nodes_) return true;  // numbered after the build: no edges
      if (forward) {
        for (uint64_t i = out_start_[node]; i < out_start_[node + 1]; ++i) {
          f(out_[i].node, out_[i].edge(), out_weight_.empty() ? 1.0 : out_weight_[i]);
        }
      }
      if (backward) {
        for (uint64_t i = in_start_[node]; i < in_start_[node + 1]; ++i) {
          f(in_[i].node, in_[i].edge(), in_weight_.empty() ? 1.0 : in_weight_[i]);
        }
      }
      return true;
    }
    const NodeKey key = keys_[node];
    bool numbered = true;
    const auto step = [&](uint64_t other_table, uint32_t position, List list) {
      stepped_ += list.size();
      for (const auto& [other, edge] : list) {
        const uint32_t n = intern({other_table, other});
        if (n == kNoNode) {
          numbered = false;
          continue;
        }
        const EdgeRef ref{edge, position};
        f(n, ref, weighted_ ? weight(ref) : 1.0);
      }
    };
    if (forward) {
      for (const Side& s : sides_) {
        if (s.src_table != key.table) continue;
        step(s.dst_table, s.position, steps_of(s, true, key.offset));
      }
    }
    if (backward) {
      for (const Side& s : sides_) {
        if (s.dst_table != key.table) continue;
        step(s.src_table, s.position, steps_of(s, false, key.offset));
      }
    }
    return numbered;
  }

 private:
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  using List = AdjacencyLists::List;

  // One listed table as read: the guard keeps `rel` valid. `versions` is
  // set only when the snapshot has to be applied to the table.
  struct Side {
    const RelTable* rel = nullptr;
    uint32_t position = 0;
    uint64_t src_table = 0;
    uint64_t dst_table = 0;
    const EdgeVersions* versions = nullptr;
  };

  // The (other endpoint, edge) pairs of `offset` on side `s` in one
  // direction: the stored list in place, or, on a side with versions, the
  // list as the snapshot sees it (built in `visible_`); empty for none.
  List steps_of(const Side& s, bool forward, uint64_t offset) {
    const List list = (forward ? s.rel->forward() : s.rel->backward()).find(offset);
    return s.versions == nullptr ? list : visible_steps(s, forward, offset, list);
  }
  List visible_steps(const Side& s, bool forward, uint64_t offset, List list);
  // Whether the snapshot sees an edge of a side with versions.
  bool sees(const Side& s, uint64_t edge) const;
  // The edges of side `s` the snapshot sees.
  uint64_t visible_edge_count(const Side& s) const;

  // Node numbers of one node table: a hash map for the first
  // `kHashedNumbers` offsets (a point query numbers a few hundred scattered
  // nodes, each of which would otherwise fill a page of its own), then a
  // paged direct array for offsets below kDirectLimit, so numbering stays
  // proportional to the offsets touched rather than the table's size;
  // larger offsets stay in the hash map.
  class NodeNumbers {
   public:
    static constexpr uint64_t kPageBits = 8;
    static constexpr uint64_t kDirectLimit = uint64_t{1} << 32;
    static constexpr size_t kHashedNumbers = 4096;
    // The slot of `offset`, kNoNode when not numbered yet; valid until the
    // next call.
    uint32_t& slot(uint64_t offset) {
      if (!paged_) {
        if (hashed_.size() < kHashedNumbers) return hashed_.find_or_add(offset);
        move_to_pages();
      }
      if (offset >= kDirectLimit) return hashed_.find_or_add(offset);
      const uint64_t page = offset >> kPageBits;
      if (page < pages_.size() && pages_[page]) return pages_[page][offset & ((uint64_t{1} << kPageBits) - 1)];
      return page_slot(offset);
    }
    // The hash map, for a numbering that has not moved to pages.
    OffsetTable* hashed() { return paged_ ? nullptr : &hashed_; }

   private:
    void move_to_pages();
    // The slot of `offset` on a page not made yet (made now).
    uint32_t& page_slot(uint64_t offset);

    std::vector<std::unique_ptr<uint32_t[]>> pages_;
    OffsetTable hashed_;
    bool paged_ = false;
  };

  // A step of the compact form: the neighbour's number and the edge.
  struct Step {
    uint32_t node;
    uint32_t rel;
    uint64_t index;
    EdgeRef edge() const { return EdgeRef{index, rel}; }
  };

  // Numbers every endpoint and copies the adjacency into compact (CSR)
  // arrays in the same step order as the in-place reading. Called once a
  // run has stepped over about twice the edges the tables hold: from then
  // on a sequential scan beats a hash probe per node, and the copy costs
  // no more than the in-place work already done (a point query never
  // reaches it). Without numbers left, it is skipped.
  void build_csr();
  // The steps of `build_csr`: (from, step) pairs of one direction, side by
  // side, each table's lists whole (false when numbers ran out), and their
  // counting sort into one direction's arrays.
  using StepPairs = std::vector<std::pair<uint32_t, Step>>;
  bool collect_visible_pairs(const Side& s, bool forward, StepPairs& pairs);
  bool collect_pairs(bool forward, StepPairs& pairs);
  void sort_pairs(const StepPairs& pairs, std::vector<uint64_t>& start, std::vector<Step>& steps,
                  std::vector<double>& weights) const;

  ExpansionGraph() = default;

  // The numbering of node table `table`, made when first met.
  NodeNumbers* numbers_of(uint64_t table);

  std::vector<ReadGuard<RelTable>> guards_;
  std::vector<Side> sides_;
  Snapshot snapshot_;
  Pairs visible_;
  // The weight column of each list position, when found, and (for a table
  // with versions) its number and the table's versions.
  std::vector<const RelColumn*> weights_;
  std::vector<std::pair<size_t, const EdgeVersions*>> weight_versions_;
  uint64_t live_edges_ = 0;
  // Node numbering: per node table (few), and the key of each number.
  std::vector<std::pair<uint64_t, NodeNumbers>> numbers_;
  std::vector<NodeKey> keys_;
  // A hash map lent by `adopt_numbering`, for the first node table numbered.
  OffsetTable spare_hashed_;
  // In-place steps taken so far, and the count that triggers the copy.
  uint64_t stepped_ = 0;
  uint64_t csr_threshold_ = 0;
  bool csr_built_ = false;
  uint32_t csr_nodes_ = 0;  // nodes numbered when the copy was made
  std::vector<uint64_t> out_start_, in_start_;
  std::vector<Step> out_, in_;
  // Each step's weight, beside the steps (only when a weight column exists).
  std::vector<double> out_weight_, in_weight_;
  bool weighted_ = false;  // some table has the weight column
};

}  // namespace tolv::processor
