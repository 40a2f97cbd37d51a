#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_layer.h"
#include "core/vector/hnsw_screen.h"
#include "core/vector/hnsw_select.h"

namespace tolv::vector {
namespace {

constexpr uint64_t kLevelMultiplier = 0x5851f42d4c957f2dULL;
constexpr uint64_t kLevelIncrement = 0x14057b7ef767814fULL;
constexpr double kLevelFactor = 0.28853900817779266;  // 1 / ln 32

// The level of a node about to be inserted. The first node of an empty
// index takes the cap without advancing the generator.
uint32_t draw_level(HnswIndex& index) {
  if (index.nodes.empty()) return kHnswLevelCap;
  index.rng_state = index.rng_state * kLevelMultiplier + kLevelIncrement;  // wraps: unsigned
  const double u = static_cast<double>(index.rng_state >> 33) * 0x1p-31;   // in [0, 1)
  // ln(0) is -inf, so u == 0 gives +inf and the cap; otherwise x >= 0.
  const double x = std::floor(std::log(u) * -kLevelFactor);
  return x < static_cast<double>(kHnswLevelCap) ? static_cast<uint32_t>(x) : kHnswLevelCap;
}

// Buffers of one insert.
struct InsertScratch {
  std::vector<HnswCandidate> candidates;
  std::vector<HnswCandidate> chosen;
  std::vector<HnswCandidate> pairs;
  std::vector<HnswCandidate> kept;
  std::vector<uint32_t> slots;
  std::vector<double> distances;
  std::vector<double> neighbour_vector;  // a neighbour's vector as doubles
};

// `vector` as doubles: the stored doubles themselves, or the floats
// widened into `buffer`.
std::span<const double> as_doubles(HnswVectorView vector, std::vector<double>& buffer) {
  if (!vector.holds_floats()) return vector.doubles();
  buffer.assign(vector.begin(), vector.end());
  return buffer;
}

// Makes `chosen` (distances from `slot`'s vector), the output of
// select_neighbours, the list of `slot` on `level`: a settled run whole.
void set_list(HnswNodes& nodes, uint32_t slot, uint32_t level, const std::vector<HnswCandidate>& chosen,
              InsertScratch& scratch) {
  scratch.slots.clear();
  scratch.distances.clear();
  for (const HnswCandidate& c : chosen) {
    scratch.slots.push_back(c.slot);
    scratch.distances.push_back(c.distance);
  }
  nodes.set_links(slot, level, scratch.slots, scratch.distances, chosen.size());
}

// Links `neighbour` back to the new node `added` (at `added_distance`) on
// `level`. A list with room takes it at the end; a full one is chosen
// afresh from its entries and the new node, measured from the neighbour,
// so the new node may be left out (a one-way link from it) or push an
// older entry out. The entries' distances are those the list keeps when
// they are known (the same bits: they were measured between the same two
// vectors, and every distance is symmetric bit for bit). With them the
// list's settled run is known too, and the choice compares no two of its
// entries: a list that a choice made and nothing joined since is decided
// by the new node's comparisons alone.
void link_back(HnswIndex& index, uint32_t neighbour, uint32_t level, const HnswCandidate& added,
               std::size_t keep, InsertScratch& scratch, const HnswScreen* screen) {
  HnswNodes& nodes = index.nodes;
  // Every node met on a level has a list there: links on a level join
  // nodes of at least that level, and a node's level never goes down.
  if (level > nodes.level(neighbour)) return;
  const std::span<const uint32_t> list = nodes.links(neighbour, level);
  if (std::find(list.begin(), list.end(), added.slot) != list.end()) return;  // a replaced node, linked already
  const double* known = nodes.link_distances(neighbour, level);
  const std::size_t settled = nodes.settled_links(neighbour, level);
  if (list.size() < keep) {
    scratch.slots.assign(list.begin(), list.end());
    scratch.slots.push_back(added.slot);
    scratch.distances.assign(known, known + list.size());
    scratch.distances.push_back(added.distance);
    nodes.set_links(neighbour, level, scratch.slots, scratch.distances, settled);
    return;
  }
  double measured[HnswNodes::kLevel0Width];
  const double* scored = known;
  if (!nodes.distances_known()) {
    const QueryDistance from_neighbour(index.metric, as_doubles(nodes.vector(neighbour), scratch.neighbour_vector));
    score_slots(nodes, list.data(), list.size(), from_neighbour, measured);
    scored = measured;
  }
  scratch.pairs.clear();
  for (std::size_t i = 0; i < list.size(); ++i) scratch.pairs.push_back({scored[i], list[i]});
  scratch.pairs.push_back(added);
  // Insertion sort: a list is mostly in order already (the rule's choice
  // is, only nodes appended since are not), and the order is total on
  // distinct slots, so any sort gives the same. Each entry carries whether
  // it belongs to the settled run (only with the kept distances: measured
  // afresh, a replaced vector may have moved its entries).
  bool in_run[HnswNodes::kLevel0Width + 1];
  const std::size_t run =
      nodes.distances_known() && hnsw_marks_settled_runs.load(std::memory_order_relaxed) ? settled : 0;
  for (std::size_t i = 0; i < scratch.pairs.size(); ++i) in_run[i] = i < run;
  const CandidateOrder before{&nodes};
  for (std::size_t i = 1; i < scratch.pairs.size(); ++i) {
    const HnswCandidate moving = scratch.pairs[i];
    const bool moving_in_run = in_run[i];
    std::size_t j = i;
    for (; j > 0 && before(moving, scratch.pairs[j - 1]); --j) {
      scratch.pairs[j] = scratch.pairs[j - 1];
      in_run[j] = in_run[j - 1];
    }
    scratch.pairs[j] = moving;
    in_run[j] = moving_in_run;
  }
  uint64_t marks = 0;
  for (std::size_t i = 0; i < scratch.pairs.size(); ++i) marks |= static_cast<uint64_t>(in_run[i]) << i;
  select_neighbours(nodes, index.metric, scratch.pairs, keep, scratch.kept, marks, screen);
  set_list(nodes, neighbour, level, scratch.kept, scratch);
}

// Links the stored node `self` of `level` into the graph while other
// inserts run beside it: lists are rewritten under their locks and read
// as copies.
// The walk is that of hnsw_insert, from `entry` on level `top`, which no
// concurrent insert raises.
void insert_concurrently(HnswIndex& index, const HnswListLocks& locks, uint32_t self, uint32_t level,
                         uint32_t entry, uint32_t top, const HnswScreen* screen) {
  HnswNodes& nodes = index.nodes;
  thread_local InsertScratch scratch;
  thread_local std::vector<double> self_vector;
  const QueryDistance distance(index.metric, as_doubles(nodes.vector(self), self_vector));
  const std::optional<ScreenedQuery> screened =
      screen != nullptr ? std::optional<ScreenedQuery>(std::in_place, *screen, self) : std::nullopt;
  const ScreenedQuery* query_screen = screened && screened->usable() ? &*screened : nullptr;
  HnswCandidate current{distance(nodes.vector(entry)), entry};
  for (uint32_t l = top; l > level; --l) current = greedy_search_shared(nodes, current, distance, l, query_screen);

  SearchScratch& search = thread_search_scratch();
  for (uint32_t l = std::min(level, top);; --l) {
    const HnswCandidate greedy = greedy_search_shared(nodes, current, distance, l, query_screen);
    search_layer_shared(nodes, greedy, distance, l, kHnswInsertEf, search, scratch.candidates, query_screen);
    // Another insert may have linked this node already on this level.
    std::erase_if(scratch.candidates, [self](const HnswCandidate& c) { return c.slot == self; });
    const std::size_t keep = l == 0 ? kHnswLevel0Neighbours : kHnswUpperNeighbours;
    select_neighbours(nodes, index.metric, scratch.candidates, keep, scratch.chosen, 0, screen);
    {
      std::lock_guard guard(locks.of(self));
      set_list(nodes, self, l, scratch.chosen, scratch);
    }
    for (const HnswCandidate& c : scratch.chosen) {
      std::lock_guard guard(locks.of(c.slot));
      link_back(index, c.slot, l, {c.distance, self}, keep, scratch, screen);
    }
    current = greedy;
    if (l == 0) break;
  }
}

// Stores items[1..] (item 0 is in the index already) as put would, item
// after item, with `levels` and into `slots`, but copies the vectors on
// the pool: with a million vectors the copy (and the first touch of its
// pages) is a second of one thread while the others wait. Needs every
// vector as long as the stored one and distinct new ids; false, changing
// nothing, otherwise.
bool store_in_bulk(HnswNodes& nodes, std::vector<HnswItem>& items, const std::vector<uint32_t>& levels,
                   std::vector<uint32_t>& slots, WorkerPool& pool) {
  const std::size_t length = nodes.vector(0).size();
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].vector.size() != length) return false;
  }
  std::atomic<bool> floats = nodes.stores_floats();
  const oneapi::tbb::blocked_range<std::size_t> rest(1, items.size(), 256);
  if (floats) {
    pool.execute([&] {
      oneapi::tbb::parallel_for(rest, [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end() && floats.load(std::memory_order_relaxed); ++i) {
          if (!every_value_is_a_float(items[i].vector)) floats.store(false, std::memory_order_relaxed);
        }
      });
    });
  }
  std::vector<uint64_t> ids(items.size() - 1);
  for (std::size_t i = 1; i < items.size(); ++i) ids[i - 1] = items[i].id;
  const std::optional<uint32_t> first =
      nodes.add_nodes(ids, std::span(levels).subspan(1), length, floats.load(std::memory_order_relaxed));
  if (!first) return false;
  for (std::size_t i = 1; i < items.size(); ++i) slots[i] = *first + static_cast<uint32_t>(i - 1);
  pool.execute([&] {
    oneapi::tbb::parallel_for(rest, [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        nodes.write_vector(slots[i], items[i].vector);
        std::vector<double>().swap(items[i].vector);
      }
    });
  });
  return true;
}

}  // namespace

namespace {

// hnsw_insert, with the screen of a build whose item `item` this is: used
// when the node takes slot `item`, as each item of a build into an empty
// index with distinct ids does.
void insert_one(HnswIndex& index, std::vector<double> vector, uint64_t id, const HnswScreen* screen,
                uint32_t item) {
  HnswNodes& nodes = index.nodes;
  uint32_t level = draw_level(index);
  // A replaced node keeps at least its level: other nodes' upper lists may
  // name it, and the entry point must keep the top level.
  if (const auto present = nodes.find(id)) level = std::max(level, nodes.level(*present));
  const std::optional<uint32_t> entry = index.entry_point ? nodes.find(*index.entry_point) : std::nullopt;
  // The node's vector is stored now; its lists stay empty (a new node) or
  // as they were (a replaced one) until each level is linked, and no list
  // of a lower level names a new node before that level's search, so the
  // searches of this insert never reach it through its own links.
  const uint32_t self = nodes.put(id, vector, level);
  if (!entry) {
    index.entry_point = id;
    index.max_level = level;
    return;
  }
  if (self != item) screen = nullptr;

  const QueryDistance distance(index.metric, vector);
  const std::optional<ScreenedQuery> screened =
      screen != nullptr ? std::optional<ScreenedQuery>(std::in_place, *screen, self) : std::nullopt;
  const ScreenedQuery* query_screen = screened && screened->usable() ? &*screened : nullptr;
  HnswCandidate current{distance(nodes.vector(*entry)), *entry};
  for (uint32_t l = index.max_level; l > level; --l) {
    current = greedy_search_slot(nodes, current, distance, l, query_screen);
  }

  SearchScratch& search = thread_search_scratch();
  thread_local InsertScratch scratch;
  for (uint32_t l = std::min(level, index.max_level);; --l) {
    const HnswCandidate greedy = greedy_search_slot(nodes, current, distance, l, query_screen);
    search_layer_slots(nodes, greedy, distance, l, kHnswInsertEf, search, scratch.candidates, query_screen);
    // A replaced node meets itself: never its own neighbour.
    std::erase_if(scratch.candidates, [self](const HnswCandidate& c) { return c.slot == self; });
    const std::size_t keep = l == 0 ? kHnswLevel0Neighbours : kHnswUpperNeighbours;
    select_neighbours(nodes, index.metric, scratch.candidates, keep, scratch.chosen, 0, screen);
    set_list(nodes, self, l, scratch.chosen, scratch);
    // c.distance is the distance between the new vector and the
    // neighbour's (the formulas are symmetric bit for bit).
    for (const HnswCandidate& c : scratch.chosen) {
      link_back(index, c.slot, l, {c.distance, self}, keep, scratch, screen);
    }
    current = greedy;
    if (l == 0) break;
  }
  // Levels above the old top have no other node to link to: their lists
  // stay empty (a present node never stands above the old top).
  if (level > index.max_level) {
    index.max_level = level;
    index.entry_point = id;
  }
}

}  // namespace

void hnsw_insert(HnswIndex& index, std::vector<double> vector, uint64_t id) {
  insert_one(index, std::move(vector), id, nullptr, 0);
}

void hnsw_clear(HnswIndex& index) {
  index.nodes.clear();
  index.entry_point.reset();
  index.max_level = 0;
}

void hnsw_insert_all(HnswIndex& index, std::vector<HnswItem> items, WorkerPool* pool) {
  const bool parallel = pool != nullptr && pool->num_threads() > 1 && index.nodes.empty() &&
                        items.size() >= kHnswParallelBuildMin;
  if (index.nodes.empty()) {
    // A build from scratch: its storage is allocated once (an index that
    // grows by a few rows at a time grows its storage geometrically).
    std::size_t doubles = 0;
    for (const HnswItem& item : items) doubles += item.vector.size();
    index.nodes.reserve_more(items.size(), doubles);
  }
  // A build into an empty index screens its comparisons (hnsw_screen.h):
  // item i takes slot i there.
  const std::unique_ptr<HnswScreen> screen =
      index.nodes.empty() && hnsw_screens_builds.load(std::memory_order_relaxed)
          ? HnswScreen::of_items(index.metric, items, kHnswParallelBuildMin, pool)
          : nullptr;
  if (!parallel) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      insert_one(index, std::move(items[i].vector), items[i].id, screen.get(), static_cast<uint32_t>(i));
    }
    return;
  }
  // The first node of an empty index takes the top level and becomes the
  // entry point for good: no later level exceeds it.
  hnsw_insert(index, std::move(items[0].vector), items[0].id);
  HnswNodes& nodes = index.nodes;
  const uint32_t entry = *nodes.find(*index.entry_point);
  const uint32_t top = index.max_level;
  // Levels are drawn in row order, as one insert after another draws them,
  // and every vector is stored before any link is made: a stored node is
  // out of reach until some list names it.
  std::vector<uint32_t> slots(items.size());
  std::vector<uint32_t> levels(items.size());
  for (std::size_t i = 1; i < items.size(); ++i) levels[i] = draw_level(index);
  if (!store_in_bulk(nodes, items, levels, slots, *pool)) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      slots[i] = nodes.put(items[i].id, items[i].vector, levels[i]);
      std::vector<double>().swap(items[i].vector);
    }
  }
  bool slots_are_items = true;
  for (std::size_t i = 1; i < slots.size(); ++i) slots_are_items = slots_are_items && slots[i] == i;
  const HnswScreen* build_screen = slots_are_items ? screen.get() : nullptr;
  const HnswListLocks locks(nodes.size());
  pool->execute([&] {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(1, items.size(), 16),
                              [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  insert_concurrently(index, locks, slots[i], levels[i], entry, top, build_screen);
                                }
                              });
  });
}

}  // namespace tolv::vector
