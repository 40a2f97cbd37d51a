// hnsw_move: a present node takes a new vector, and the lists round the
// place it leaves are mended (hnsw.h).
#include <algorithm>
#include <optional>
#include <utility>

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace {

// A node that lost the moved node from its list on `level`.
struct Unlinked {
  uint32_t slot;
  uint32_t level;
};

// A possible new link: `from`'s list may take `to`, at `distance` apart.
struct OfferedLink {
  double distance;
  uint32_t from;
  uint32_t to;
};

// Buffers of one move, reused: a moved row is no reason to allocate.
struct MoveScratch {
  std::vector<uint32_t> old_links;  // the moved node's lists before the move, level after level
  std::vector<std::size_t> starts;  // where each level's list starts in old_links, and the end
  std::vector<Unlinked> unlinked;
  std::vector<uint32_t> list;  // a list being rewritten
  std::vector<double> distances;
  std::vector<double> base;  // a node's vector as doubles
  std::vector<OfferedLink> offers;
  std::vector<uint32_t> given;  // nodes whose free place is taken, and nodes given a link
  std::vector<uint32_t> taken;
};

bool names(std::span<const uint32_t> list, uint32_t slot) {
  return std::find(list.begin(), list.end(), slot) != list.end();
}

// Copies the lists of `self` on every level into the scratch, then takes
// `self` out of each listed neighbour's list on that level, remembering
// which lost it.
void unlink_from_old_neighbours(HnswNodes& nodes, uint32_t self, MoveScratch& s) {
  s.old_links.clear();
  s.starts.clear();
  s.unlinked.clear();
  for (uint32_t l = 0; l <= nodes.level(self); ++l) {
    s.starts.push_back(s.old_links.size());
    const auto list = nodes.links(self, l);
    s.old_links.insert(s.old_links.end(), list.begin(), list.end());
  }
  s.starts.push_back(s.old_links.size());
  for (uint32_t l = 0; l + 1 < s.starts.size(); ++l) {
    for (std::size_t i = s.starts[l]; i < s.starts[l + 1]; ++i) {
      const uint32_t n = s.old_links[i];
      const auto list = nodes.links(n, l);
      if (!names(list, self)) continue;
      s.list.clear();
      for (const uint32_t entry : list) {
        if (entry != self) s.list.push_back(entry);
      }
      nodes.set_links(n, l, s.list);
      s.unlinked.push_back({n, l});
    }
  }
}

// Adds to the offers every link from `n` (which has a free place on
// `level`) to a former neighbour of the moved node that `n` does not list.
void offer_links(const HnswIndex& index, const HnswNodes& nodes, uint32_t n, uint32_t level, MoveScratch& s) {
  const auto list = nodes.links(n, level);
  s.list.clear();
  for (std::size_t i = s.starts[level]; i < s.starts[level + 1]; ++i) {
    const uint32_t c = s.old_links[i];
    if (c != n && !names(list, c)) s.list.push_back(c);
  }
  if (s.list.empty()) return;
  const HnswVectorView base = nodes.vector(n);
  std::span<const double> from = base.doubles();
  if (base.holds_floats()) {
    s.base.assign(base.begin(), base.end());
    from = s.base;
  }
  const QueryDistance distance(index.metric, from);
  s.distances.resize(s.list.size());
  score_slots(nodes, s.list.data(), s.list.size(), distance, s.distances.data());
  for (std::size_t i = 0; i < s.list.size(); ++i) s.offers.push_back({s.distances[i], n, s.list[i]});
}

// The moved node's former neighbours on `level` each lost the link it
// held to them, and the nodes that lost the moved node each have a free
// place (unless it linked back to them from its new place). The free
// places go to former neighbours, nearest pairs first, one per node on
// either side: as many of them as can be get a link from near the place
// the moved node left. Handing each free place to its own nearest
// candidate instead gives the same few well-linked nodes every link, and
// after many moves more nodes are left that no list names.
void fill_free_places(const HnswIndex& index, HnswNodes& nodes, uint32_t self, uint32_t level, MoveScratch& s) {
  const std::size_t keep = level == 0 ? kHnswLevel0Neighbours : kHnswUpperNeighbours;
  s.offers.clear();
  for (const Unlinked& at : s.unlinked) {
    if (at.level != level) continue;
    const auto list = nodes.links(at.slot, level);
    if (list.size() < keep && !names(list, self)) offer_links(index, nodes, at.slot, level, s);
  }
  std::sort(s.offers.begin(), s.offers.end(), [&nodes](const OfferedLink& a, const OfferedLink& b) {
    if (nearer(a.distance, b.distance)) return true;
    if (nearer(b.distance, a.distance)) return false;
    if (a.from != b.from) return nodes.id(a.from) < nodes.id(b.from);
    return nodes.id(a.to) < nodes.id(b.to);
  });
  s.given.clear();
  s.taken.clear();
  for (const OfferedLink& offer : s.offers) {
    if (names(s.given, offer.from) || names(s.taken, offer.to)) continue;
    s.given.push_back(offer.from);
    s.taken.push_back(offer.to);
    const auto list = nodes.links(offer.from, level);
    s.list.assign(list.begin(), list.end());
    s.list.push_back(offer.to);
    nodes.set_links(offer.from, level, s.list);
  }
}

// A moved node whose new neighbours all turned it away (their lists were
// full of nearer nodes) and that its old neighbours let go of would be
// named by no list on level 0, and no search could find it again. It is
// then kept by its nearest new neighbour, in the place of that list's
// farthest entry when the list is full.
void keep_reachable(const HnswIndex& index, HnswNodes& nodes, uint32_t self, MoveScratch& s) {
  const auto own = nodes.links(self, 0);
  if (own.empty()) return;
  for (const uint32_t n : own) {
    if (names(nodes.links(n, 0), self)) return;
  }
  const uint32_t nearest = own.front();  // the choice lists nearest first
  const auto list = nodes.links(nearest, 0);
  s.list.assign(list.begin(), list.end());
  if (s.list.size() < kHnswLevel0Neighbours) {
    s.list.push_back(self);
  } else {
    const HnswVectorView base = nodes.vector(nearest);
    s.base.assign(base.begin(), base.end());
    const QueryDistance distance(index.metric, s.base);
    s.distances.resize(s.list.size());
    score_slots(nodes, s.list.data(), s.list.size(), distance, s.distances.data());
    const CandidateOrder before{&nodes};
    std::size_t farthest = 0;
    for (std::size_t i = 1; i < s.list.size(); ++i) {
      if (before({s.distances[farthest], s.list[farthest]}, {s.distances[i], s.list[i]})) farthest = i;
    }
    s.list[farthest] = self;
  }
  nodes.set_links(nearest, 0, s.list);
}

}  // namespace

void hnsw_move(HnswIndex& index, std::vector<double> vector, uint64_t id) {
  HnswNodes& nodes = index.nodes;
  const std::optional<uint32_t> found = nodes.find(id);
  if (!found || nodes.holds_vector(*found, vector)) {
    hnsw_insert(index, std::move(vector), id);
    return;
  }
  thread_local MoveScratch scratch;
  unlink_from_old_neighbours(nodes, *found, scratch);
  hnsw_insert(index, std::move(vector), id);
  keep_reachable(index, nodes, *found, scratch);
  for (uint32_t level = 0; level + 1 < scratch.starts.size(); ++level) {
    fill_free_places(index, nodes, *found, level, scratch);
  }
}

}  // namespace tolv::vector
