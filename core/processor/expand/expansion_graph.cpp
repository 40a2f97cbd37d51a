/*
 * Reads edges straight from locked rel tables, numbers nodes as a search meets them, and can turn
 * the whole adjacency into two sorted arrays. `open` pins the tables and sets the step count after
 * which `build_csr` runs; until then steps come from the adjacency lists through `steps_of`. For a
 * side with versions, `visible_steps`, `sees` and `weight` apply the snapshot, so counting,
 * stepping and copying follow one visibility rule. Node numbers index `keys_` and the compact
 * arrays, so both directions must be numbered before either is sorted.
 */
#include "core/processor/expand/expansion_graph.h"

#include <algorithm>
#include <limits>

#include "core/storage/table/rel_table.h"

namespace tolv::processor {

namespace {

// Converts current cells and overwritten ones alike, so both follow the same rule. A null or
// non-numeric value falls to the default and weighs 1.0.
double weight_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.get<ValueKind::Int64>());
    case ValueKind::Int32: return static_cast<double>(v.get<ValueKind::Int32>());
    case ValueKind::Double: return v.get<ValueKind::Double>();
    case ValueKind::Float: return static_cast<double>(v.get<ValueKind::Float>());
    default: return 1.0;
  }
}

void add_keys(const AdjacencyLists& lists, uint64_t table, std::vector<NodeKey>& out) {
  lists.for_each([&](uint64_t offset, AdjacencyLists::List list) {
    if (!list.empty()) out.push_back({table, offset});
  });
}

}  // namespace

ExpansionGraph ExpansionGraph::open(const TableRegistry& tables, std::span<const uint64_t> rel_table_ids,
                                    const std::optional<std::string>& weight_property, const Snapshot* snapshot) {
  ExpansionGraph g;
  // Set before the loop, because `visible_edge_count` and the choice of `versions` below read it.
  if (snapshot != nullptr) g.snapshot_ = *snapshot;
  // Weights are looked up only for a weighted walk; an unweighted one
  // leaves both lists empty (`weight` then answers 1.0).
  if (weight_property) {
    // Sized by the id list, not by the tables found, because `EdgeRef::rel` is a list position.
    // With ids {7, 8, 9} and no table 8, table 9 keeps position 2 and slot 1 stays null.
    g.weights_.assign(rel_table_ids.size(), nullptr);
    g.weight_versions_.assign(rel_table_ids.size(), {0, nullptr});
  }
  for (size_t i = 0; i < rel_table_ids.size(); ++i) {
    auto guard = tables.rel_table(rel_table_ids[i]);
    if (!guard) continue;
    const RelTable& rel = **guard;
    Side side{&rel, static_cast<uint32_t>(i), rel.src_table_id(), rel.dst_table_id()};
    if (g.snapshot_.view != nullptr) side.versions = rel.edge_versions();
    if (weight_property) {
      for (size_t c = 0; c < rel.columns().size(); ++c) {
        if (rel.columns()[c].name == *weight_property) {
          if (c < rel.columns().size()) {
            g.weights_[i] = &rel.property(c);
            g.weight_versions_[i] = {c, side.versions};
            g.weighted_ = true;
          }
          break;
        }
      }
    }
    // `side.versions` must be set by now, since the count depends on it.
    g.live_edges_ += std::min(g.visible_edge_count(side), std::numeric_limits<uint64_t>::max() / 4);
    g.sides_.push_back(side);
    g.guards_.push_back(std::move(*guard));
  }
  // Ten visible edges give a threshold of 20 in-place steps. The clamp keeps the doubling from
  // wrapping and the result below UINT64_MAX, which means "never copy".
  g.csr_threshold_ = std::min(g.live_edges_, std::numeric_limits<uint64_t>::max() / 4) * 2;
  return g;
}

// Edge references mean the same in a view as in this graph, since list positions are copied. Node
// numbers do not: each graph numbers in its own order, so pass nodes between graphs as `NodeKey`.
ExpansionGraph ExpansionGraph::view() const {
  ExpansionGraph g;
  g.sides_ = sides_;
  g.snapshot_ = snapshot_;
  g.weights_ = weights_;
  g.weight_versions_ = weight_versions_;
  g.live_edges_ = live_edges_;
  g.weighted_ = weighted_;
  g.csr_threshold_ = std::numeric_limits<uint64_t>::max();
  return g;
}

// A side with versions: its lists as the snapshot sees them, then the
// deleted edges of nodes the adjacency maps hold no list for.
bool ExpansionGraph::collect_visible_pairs(const Side& s, bool forward, StepPairs& pairs) {
  const AdjacencyLists& lists = forward ? s.rel->forward() : s.rel->backward();
  const uint64_t from_table = forward ? s.src_table : s.dst_table;
  const uint64_t to_table = forward ? s.dst_table : s.src_table;
  const auto add = [&](uint64_t offset) -> bool {
    // The list may lie in `visible_`, which the next `steps_of` call refills, so it is used up
    // before this lambda returns. Interning does not touch it.
    const List list = steps_of(s, forward, offset);
    if (list.empty()) return true;
    const uint32_t from = intern({from_table, offset});
    if (from == kNoNode) return false;
    for (const auto& [other, edge] : list) {
      const uint32_t to = intern({to_table, other});
      if (to == kNoNode) return false;
      pairs.push_back({from, Step{to, s.position, edge}});
    }
    return true;
  };
  bool ok = true;
  lists.for_each([&](uint64_t offset, List) {
    // `for_each` gets no stop signal here; once numbers run out, the flag turns the remaining
    // calls into no-ops.
    if (ok) ok = add(offset);
  });
  s.versions->for_each_deleted(forward, [&](uint64_t node, const EdgeVersions::DeletedList&) {
    // A node that still has a list got its deleted edges from `steps_of` in the first pass;
    // without the `contains` test they would be copied twice.
    if (ok && !lists.contains(node)) ok = add(node);
  });
  return ok;
}

// On false, `pairs` is left partly filled and must be dropped, as `build_csr` does.
bool ExpansionGraph::collect_pairs(bool forward, StepPairs& pairs) {
  for (const Side& s : sides_) {
    if (s.versions != nullptr) {
      if (!collect_visible_pairs(s, forward, pairs)) return false;
      continue;
    }
    const uint64_t from_table = forward ? s.src_table : s.dst_table;
    const uint64_t to_table = forward ? s.dst_table : s.src_table;
    bool ok = true;
    (forward ? s.rel->forward() : s.rel->backward()).for_each([&](uint64_t offset, List list) {
      if (!ok || list.empty()) return;
      const uint32_t from = intern({from_table, offset});
      if (from == kNoNode) {
        ok = false;
        return;
      }
      for (const auto& [other, edge] : list) {
        const uint32_t to = intern({to_table, other});
        if (to == kNoNode) {
          ok = false;
          return;
        }
        pairs.push_back({from, Step{to, s.position, edge}});
      }
    });
    if (!ok) return false;
  }
  return true;
}

// The counting sort is stable, so a node's steps keep table order, then
// list order, as the in-place reading has them.
void ExpansionGraph::sort_pairs(const StepPairs& pairs, std::vector<uint64_t>& start, std::vector<Step>& steps,
                                std::vector<double>& weights) const {
  // Needs `csr_nodes_` to cover every number in `pairs`. Example: three nodes and pairs from 0, 2,
  // 0 count to [0, 2, 0, 1] and sum to [0, 2, 2, 3], so node 0 owns steps 0 and 1, node 1 none and
  // node 2 step 2.
  start.assign(size_t{csr_nodes_} + 1, 0);
  for (const auto& p : pairs) ++start[p.first + 1];
  for (uint32_t i = 0; i < csr_nodes_; ++i) start[i + 1] += start[i];
  // Write cursors are a copy, so `start` keeps the range bounds while they advance.
  std::vector<uint64_t> at(start.begin(), start.end() - 1);
  steps.resize(pairs.size());
  for (const auto& p : pairs) steps[at[p.first]++] = p.second;
  if (weighted_) {
    weights.resize(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) weights[i] = weight(steps[i].edge());
  }
}

void ExpansionGraph::build_csr() {
  StepPairs forward_pairs, backward_pairs;
  // Both directions are collected (numbering every endpoint) before either
  // is sorted, so both arrays cover the same nodes.
  if (!collect_pairs(true, forward_pairs) || !collect_pairs(false, backward_pairs)) {
    // Also stops every later step from trying the copy again. Numbers already given stay valid.
    csr_threshold_ = std::numeric_limits<uint64_t>::max();  // out of numbers: stay in place
    return;
  }
  csr_nodes_ = num_nodes();
  sort_pairs(forward_pairs, out_start_, out_, out_weight_);
  sort_pairs(backward_pairs, in_start_, in_, in_weight_);
  csr_built_ = true;
}

// With 8 page bits, offset 1000 lands on page 3 at slot 232. Pages skipped by the resize stay null
// and cost one pointer each.
uint32_t& ExpansionGraph::NodeNumbers::page_slot(uint64_t offset) {
  const uint64_t page = offset >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  auto& p = pages_[page];
  if (!p) {
    constexpr size_t kPageSize = size_t{1} << kPageBits;
    p = std::make_unique_for_overwrite<uint32_t[]>(kPageSize);
    // `intern` recognises an unnumbered node by `kNoNode`, so a new page must be filled with it.
    std::fill_n(p.get(), kPageSize, kNoNode);
  }
  return p[offset & ((uint64_t{1} << kPageBits) - 1)];
}

void ExpansionGraph::NodeNumbers::move_to_pages() {
  OffsetTable hashed;
  std::swap(hashed, hashed_);
  // Set before the entries are moved, or `slot` would put them back into the hash map. The map is
  // swapped out first because offsets at or above `kDirectLimit` are inserted into `hashed_`
  // during the walk.
  paged_ = true;
  hashed.for_each([&](uint64_t offset, uint32_t number) { slot(offset) = number; });
}

void ExpansionGraph::OffsetTable::clear() {
  size_ = 0;
  // Stamp 0 marks a slot never used, so epoch 0 would make blank slots look taken; stale stamps
  // could also match again after a wrap.
  if (++epoch_ == 0) {  // wrapped: clear the stamps once
    for (Slot& slot : slots_) slot.stamp = 0;
    epoch_ = 1;
  }
}

void ExpansionGraph::OffsetTable::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // The size stays a power of two, which the probe mask requires. The first allocation has 512
  // slots and holds 256 entries at half load; the 257th doubles it.
  slots_.assign(std::max<size_t>(old.size() * 2, kFirstNumbers * 2), Slot{});
  // The old epoch tells live entries from those emptied by `clear`, so it is saved before the
  // reset.
  const uint32_t epoch = epoch_;
  epoch_ = 1;
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.stamp == epoch) find_or_add(slot.offset) = slot.number;
  }
}

ExpansionGraph::NodeNumbers* ExpansionGraph::numbers_of(uint64_t table) {
  for (auto& [t, n] : numbers_) {
    if (t == table) return &n;
  }
  if (keys_.capacity() == 0) keys_.reserve(kFirstNumbers);
  NodeNumbers* numbers = &numbers_.emplace_back(table, NodeNumbers{}).second;
  // Only the first node table takes the lent map; if none was lent, this swaps in an empty one.
  // The returned pointer holds until another table is added to `numbers_`.
  if (numbers_.size() == 1) std::swap(*numbers->hashed(), spare_hashed_);
  return numbers;
}

void ExpansionGraph::adopt_numbering(NumberingRoom&& room) {
  if (!keys_.empty() || !numbers_.empty()) return;
  keys_ = std::move(room.keys);
  keys_.clear();
  spare_hashed_ = std::move(room.hashed);
  spare_hashed_.clear();
}

ExpansionGraph::NumberingRoom ExpansionGraph::release_numbering() {
  NumberingRoom room;
  if (!numbers_.empty()) {
    // A numbering that moved to pages has no map to lend, so the room then carries an empty one.
    if (auto* hashed = numbers_.front().second.hashed()) {
      hashed->clear();
      std::swap(room.hashed, *hashed);
    }
  }
  keys_.clear();
  room.keys = std::move(keys_);
  numbers_.clear();
  return room;
}

double ExpansionGraph::weight(EdgeRef edge) const {
  const RelColumn* w = edge.rel < weights_.size() ? weights_[edge.rel] : nullptr;
  if (w == nullptr) return 1.0;
  if (const auto& [column, versions] = weight_versions_[edge.rel]; versions != nullptr) {
    const Value* before = nullptr;
    if (const CellVersions::Chain* chain = versions->cells().find(edge.index, column)) {
      // Walks from the back past writes the snapshot does not count, keeping the last `before`
      // seen. If a counted write set 7 and uncounted ones then set 8 and 9, the walk meets 8, then
      // 7, and stops with 7. With no such write, the stored value is used.
      for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (snapshot_counts(snapshot_, it->txn)) break;
        before = &it->before;
      }
    }
    if (before != nullptr) return weight_of(*before);
  }
  return weight_of(w->value(edge.index));
}

bool ExpansionGraph::sees(const Side& s, uint64_t edge) const {
  // An edge with no recorded inserter is visible. Callers must pass a side whose `versions` is
  // set.
  const auto inserter = s.versions->inserted_by(edge);
  return !inserter || snapshot_counts(snapshot_, *inserter);
}

// The result is built in the single buffer `visible_`, so a second call, even for another side or
// direction, replaces it.
ExpansionGraph::List ExpansionGraph::visible_steps(const Side& s, bool forward, uint64_t offset, List list) {
  // Stored edges less those of writers the snapshot does not count, then
  // the edges such writers deleted (the rule of the single-step expansion).
  visible_.clear();
  for (const auto& pair : list) {
    if (sees(s, pair.second)) visible_.push_back(pair);
  }
  if (const EdgeVersions::DeletedList* deleted = s.versions->deleted(forward, offset)) {
    for (const EdgeVersions::Deleted& d : *deleted) {
      // Both tests are needed: an edge inserted and deleted by uncounted transactions was never
      // visible to this snapshot.
      if (!snapshot_counts(snapshot_, d.txn) && sees(s, d.edge)) visible_.emplace_back(d.other, d.edge);
    }
  }
  return visible_;
}

// Corrects the live count instead of scanning all edges: 10 live edges, less 2 from uncounted
// inserters, plus 1 that an uncounted transaction deleted, give 9.
uint64_t ExpansionGraph::visible_edge_count(const Side& s) const {
  uint64_t count = s.rel->live_edge_count();
  if (s.versions == nullptr) return count;
  const auto& edges = s.rel->edges();
  s.versions->for_each_insert([&](uint64_t edge, uint64_t txn) {
    // An inserted edge deleted since is not in the live count, so subtracting it would count it
    // out twice.
    const bool stored = edge < edges.size() && edges[edge].first != kDeletedEndpoint;
    if (stored && !snapshot_counts(snapshot_, txn) && count > 0) --count;
  });
  // One direction is enough here; reading both would add a deleted edge twice.
  s.versions->for_each_deleted(true, [&](uint64_t, const EdgeVersions::DeletedList& list) {
    for (const EdgeVersions::Deleted& d : list) {
      if (!snapshot_counts(snapshot_, d.txn) && sees(s, d.edge)) ++count;
    }
  });
  return count;
}

// Ids that `open` skipped have no entry, so indexes here can differ from `EdgeRef::rel`.
std::vector<uint64_t> ExpansionGraph::src_tables() const {
  std::vector<uint64_t> out;
  for (const Side& s : sides_) out.push_back(s.src_table);
  return out;
}

std::vector<uint64_t> ExpansionGraph::dst_tables() const {
  std::vector<uint64_t> out;
  for (const Side& s : sides_) out.push_back(s.dst_table);
  return out;
}

std::vector<NodeKey> ExpansionGraph::nodes_with_edges() {
  std::vector<NodeKey> out;
  for (const Side& s : sides_) {
    if (s.versions != nullptr) {
      // Nodes with an edge the snapshot sees, stored or deleted since.
      for (const bool forward : {true, false}) {
        const uint64_t table = forward ? s.src_table : s.dst_table;
        (forward ? s.rel->forward() : s.rel->backward()).for_each([&](uint64_t offset, List) {
          if (!steps_of(s, forward, offset).empty()) out.push_back({table, offset});
        });
        // May repeat nodes found just above, which is harmless because duplicates are removed at
        // the end.
        s.versions->for_each_deleted(forward, [&](uint64_t node, const EdgeVersions::DeletedList&) {
          if (!steps_of(s, forward, node).empty()) out.push_back({table, node});
        });
      }
      continue;
    }
    add_keys(s.rel->forward(), s.src_table, out);
    add_keys(s.rel->backward(), s.dst_table, out);
  }
  // `unique` drops only neighbouring repeats, so a node reached through several tables or both
  // directions needs the sort first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolv::processor
