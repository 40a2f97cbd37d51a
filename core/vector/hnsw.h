// Operations on the in-memory HNSW graph of a vector index (`HnswIndex`,
// core/storage/index/hnsw_index.h): insert, clear and the two searches the
// similarity scan is made of.
//
// Node ids are row offsets of the indexed node table. A node keeps one
// neighbour list per level from 0 to its own level; list order matters,
// since searches scan lists in order and ties keep the earlier node.
//
// The graph's shape is fixed by the insertion order alone: levels come from
// a generator kept in the index (`rng_state`, seeded 42 at creation and
// never reset, not even by clear), the first node of an empty index takes
// level 32 without a draw, and neighbours are chosen from the candidates of
// a layer search by the rule of hnsw_select.h, which also shrinks a
// neighbour's list when the new node overfills it. Equal distances order
// by id. Distances: hnsw_distance.h.
//
// NaN distances (from vectors holding NaN) never win a comparison and sort
// after every number; nothing fails on them.
//
// Thread safety: no lock of its own. `hnsw_insert` and `hnsw_clear` need
// exclusive access to the index (the registry's write guard, with the
// record's `modified` flag set by the caller); the searches only read and
// may run together under shared guards (each thread has its own buffers).
//
// A start or entry id that names no node gives an empty answer
// (search_layer) or itself with a NaN distance (greedy_search).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/storage/index/hnsw_index.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::vector {

inline constexpr uint32_t kHnswLevelCap = 32;
inline constexpr std::size_t kHnswLevel0Neighbours = 32;
inline constexpr std::size_t kHnswUpperNeighbours = 16;
inline constexpr std::size_t kHnswInsertEf = 200;
inline constexpr std::size_t kHnswMinBreadth = 50;

struct HnswNeighbour {
  double distance;
  uint64_t id;

  friend bool operator==(const HnswNeighbour&, const HnswNeighbour&) = default;
};

// Adds the node `id` with `vector`, or replaces the node of that id (its
// vector and lists; other nodes' lists that name the id keep it, and it
// keeps at least its old level). Draws the node's level, links it on every
// level up to it, shrinks the lists of its new neighbours that it
// overfills, and makes it the entry point when its level exceeds
// `max_level`. The vector's length is not checked. Throws only what
// allocation throws (std::bad_alloc, std::length_error).
void hnsw_insert(HnswIndex& index, std::vector<double> vector, uint64_t id);

// Gives the present node `id` the new `vector` as hnsw_insert replaces it,
// and mends the lists round the place it leaves: the nodes its lists named
// drop it (it links back from its new place where it is chosen there), and
// their free places go to its former neighbours, which lost the links it
// held to them (nearest pairs first, one link per node on either side).
// Without this, lists go on naming a moved node as if it stood where it
// was, and after many moves searches meet far nodes where near ones should
// be. The work is bounded by the node's lists, not by the graph; the graph
// depends only on the calls made, as for hnsw_insert. An absent id, or the
// vector the node holds, is hnsw_insert. Throws only what allocation
// throws.
void hnsw_move(HnswIndex& index, std::vector<double> vector, uint64_t id);

// A node to insert: its id (row offset) and vector.
struct HnswItem {
  uint64_t id;
  std::vector<double> vector;
};

// Below this many items a build inserts one node after another.
inline constexpr std::size_t kHnswParallelBuildMin = 1024;

// Inserts `items` (distinct ids). Into an empty index, with a pool of two
// or more threads and at least kHnswParallelBuildMin items, the inserts run
// on the pool: levels are drawn in item order as hnsw_insert draws them and
// each node is linked by the same walk and choice rule, but the order in
// which links are made depends on scheduling, so the graph may differ from
// run to run (its recall does not, in kind). Otherwise it is hnsw_insert
// item after item, and the graph is the same on every run. Needs exclusive
// access to the index, as hnsw_insert does. Throws only what allocation
// throws.
void hnsw_insert_all(HnswIndex& index, std::vector<HnswItem> items, WorkerPool* pool);

// Removes every node, the entry point and sets `max_level` to 0; the
// generator state and the metric stay, so levels drawn after a clear go on
// with the sequence.
void hnsw_clear(HnswIndex& index);

// The local minimum reached from `start` on `level`: repeatedly scans the
// current node's list and moves to any neighbour strictly nearer than the
// best so far. Returns the node reached and its distance to `query`.
HnswNeighbour greedy_search(const HnswIndex& index, uint64_t start, std::span<const double> query,
                            uint32_t level);

// Best-first search of one level from `entry` with a working breadth of
// max(ef, 50); returns at most `ef` (distance, id) pairs, ascending by
// distance (numerically, NaN last; equal distances by id).
std::vector<HnswNeighbour> search_layer(const HnswIndex& index, uint64_t entry, std::span<const double> query,
                                        uint32_t level, std::size_t ef);

// The k nearest nodes as the similarity scan asks for them: empty when the
// index has no nodes or no entry point or `top_k` is 0; otherwise a greedy
// descent from the entry point through levels `max_level`..1 and a layer
// search of level 0 with ef = top_k.
std::vector<HnswNeighbour> hnsw_search(const HnswIndex& index, std::span<const double> query, uint64_t top_k);

// Every node with its distance to `query`, ranked exactly in the order of
// the searches' answers (distance, NaN last, then id); the distances are
// the bits a search gives. For a caller that wants as many nodes as the
// graph holds: scoring each node once costs no more than the answer, and
// no node is missed where the graph's links fall short of it.
std::vector<HnswNeighbour> hnsw_rank_all(const HnswIndex& index, std::span<const double> query);

}  // namespace tolv::vector
