// The record of one vector index as the table registry holds it: the
// layered graph (`HnswIndex`) and its description (`VectorIndexRecord`).
// The storage only creates empty indexes; inserting, clearing and searching
// belong to the vector-search code, which reaches an index through the
// registry's write guard and sets `modified` before every change.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace tolv {

// The distance kind of a vector index, one byte.
enum class VectorMetric : uint8_t { Cosine = 0, Euclidean = 1, Manhattan = 2, SquaredEuclidean = 3, NegativeDot = 4 };

// Asks the cache for the line holding `p`. An asm statement, because GCC
// drops `__builtin_prefetch` from a small function whose only effect it
// is (it takes the function for pure), and the HNSW walks call it through
// such helpers. A prefetch never faults, so any address will do.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

// Storage for the big arrays of an HNSW graph (hnsw_index.cpp): 64-byte
// aligned, so that a vector of 8k doubles stored at a multiple of 8
// doubles spans exactly k cache lines (from the heap's usual 16-byte
// alignment it would touch k + 1); from 2 MiB on, aligned to 2 MiB and
// offered to the kernel for huge pages, since searches read it at random
// places and would otherwise miss the TLB on almost every vector.
void* allocate_graph_storage(std::size_t bytes);
void free_graph_storage(void* p, std::size_t bytes);

template <typename T>
struct GraphStorageAllocator {
  using value_type = T;

  GraphStorageAllocator() = default;
  template <typename U>
  GraphStorageAllocator(const GraphStorageAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_graph_storage(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { free_graph_storage(p, n * sizeof(T)); }

  // A resize without a value leaves new elements uninitialised (every
  // caller writes them next): a bulk store does not fill a large block
  // with zeros only to overwrite it.
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
    else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  friend bool operator==(const GraphStorageAllocator&, const GraphStorageAllocator<U>&) {
    return true;
  }
};

// A stored vector of an HNSW graph as its values read: floats or doubles,
// by how the graph stores them (HnswNodes), each read as a double. A float
// widens to a double exactly, so both read the same numbers. Valid while
// the storage does not move (no `put` since).
class HnswVectorView {
 public:
  HnswVectorView(std::span<const double> values) : doubles_(values.data()), size_(values.size()) {}  // NOLINT
  HnswVectorView(std::span<const float> values) : floats_(values.data()), size_(values.size()) {}    // NOLINT

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool holds_floats() const { return floats_ != nullptr; }
  double operator[](std::size_t i) const { return floats_ != nullptr ? floats_[i] : doubles_[i]; }
  // The values as stored; the span of the other kind is empty.
  std::span<const float> floats() const {
    return floats_ != nullptr ? std::span(floats_, size_) : std::span<const float>();
  }
  std::span<const double> doubles() const {
    return doubles_ != nullptr ? std::span(doubles_, size_) : std::span<const double>();
  }
  template <typename T>
  std::span<const T> as() const {
    if constexpr (std::is_same_v<T, float>) return floats();
    else return doubles();
  }
  const void* data() const { return floats_ != nullptr ? static_cast<const void*>(floats_) : doubles_; }
  std::size_t bytes() const { return size_ * (floats_ != nullptr ? sizeof(float) : sizeof(double)); }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double*;
    using reference = double;

    iterator() = default;
    iterator(const float* f, const double* d) : f_(f), d_(d) {}
    double operator*() const { return f_ != nullptr ? static_cast<double>(*f_) : *d_; }
    iterator& operator++() {
      if (f_ != nullptr) ++f_;
      else ++d_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const float* f_ = nullptr;
    const double* d_ = nullptr;
  };
  iterator begin() const { return {floats_, doubles_}; }
  iterator end() const {
    return {floats_ != nullptr ? floats_ + size_ : nullptr, doubles_ != nullptr ? doubles_ + size_ : nullptr};
  }

 private:
  const float* floats_ = nullptr;
  const double* doubles_ = nullptr;
  std::size_t size_ = 0;
};

// True when every value of `v` is a float exactly, bit for bit once
// widened back (so -0.0, infinities and NaNs whose payload a float keeps
// count; a NaN that would lose payload bits does not).
inline bool every_value_is_a_float(std::span<const double> v) {
  for (const double x : v) {
    if (std::bit_cast<uint64_t>(static_cast<double>(static_cast<float>(x))) != std::bit_cast<uint64_t>(x)) return false;
  }
  return true;
}

// The nodes of an HNSW graph in dense storage. Every node id (row offset)
// gets a slot, 0, 1, 2, ... in the order ids first arrive, and keeps it
// until `clear`; neighbour lists name nodes by slot, so a search reaches a
// node's vector and lists by index, with no hash lookup per scored id.
//
// Per slot s:
//   ids_[s], levels_[s]        the node id and the node's level L
//   vector_data_ or float_data_ [vector_offset_[s] ..][vector_length_[s]]
//                              its vector
//   level0_[s * 32]            the level-0 list: 32 places
//   upper_[upper_offset_[s] + (l - 1) * 16]  the list of level l (1 <= l <= L):
//                              16 places
// A list holds at most its width of slots, in the order written; its unused
// places hold kNoSlot (no count is stored: a level-0 list is two whole
// cache lines, which a search fetches for every node it expands).
//
// Beside each list entry the index keeps its distance to the list's node
// (`link_distances`), as the build measured it, so that a full list taking
// a new node need not measure its entries again. These distances are known
// while every list was written with its distances and no node's vector was
// replaced since the last clear (`distances_known`); they are a cache, not
// part of the graph (equality ignores them).
//
// Of each list the index also keeps how many of its first entries are a
// settled run (`settled_links`): the output of a neighbour choice
// (hnsw_select.h) over the distances kept beside them, so that no entry of
// the run lies strictly nearer to an earlier one than to the list's node.
// Entries appended since follow the run. A full list taking a new node
// need not compare two entries of its run again. Like the distances, a
// cache, meaningful while distances_known().
//
// Lists are read and written word by word through relaxed atomic accesses
// (plain moves on the processors this runs on), so a reader may copy a
// list while one writer rewrites it (`copy_links`): it gets valid slots,
// some of the old list and some of the new.
//
// Vectors are stored as floats (`float_data_`) while every value stored
// since the last clear is a float exactly (every_value_is_a_float), and as
// doubles (`vector_data_`) from the first that is not: the floats are
// widened once and the graph goes on unchanged, since they read as the
// same numbers. Searches read half the memory per vector in floats and
// measure the same distances bit for bit (the kernels widen each value
// before the double arithmetic, hnsw_distance.h).
//
// Vectors may differ in length (nothing checks them against the declared
// dimensions); while they do not, a vector's place follows from its slot.
// A replacement of equal length is written in place; any other lands at
// the end of `vector_data_`, and the space it leaves is reclaimed once it
// exceeds the live data. Raising a node's level moves its upper lists to
// the end of `upper_`, without reclaiming (levels above 0 are rare and
// never lowered). Storage moves, so no span from `vector` or `links`
// survives a `put`.
//
// Not thread-safe otherwise: readers share, writers need exclusive access
// (the registry's guards; a parallel build's own locks for set_links and
// the kept distances). `put` throws std::length_error past 2^32 - 1 slots
// (an internal limit no in-memory index reaches).
class HnswNodes {
 public:
  static constexpr uint32_t kLevel0Width = 32;
  static constexpr uint32_t kUpperWidth = 16;
  // Marks the unused places of a list; never a slot (`put` stops short of it).
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }

  std::optional<uint32_t> find(uint64_t id) const {
    const auto it = slot_of_.find(id);
    if (it == slot_of_.end()) return std::nullopt;
    return it->second;
  }
  uint64_t id(uint32_t slot) const { return ids_[slot]; }
  uint32_t level(uint32_t slot) const { return levels_[slot]; }
  // The length of every vector while all share one (vector_of then finds
  // a vector by its slot alone).
  std::optional<std::size_t> uniform_length() const { return uniform_length_; }
  // True while the vectors are stored as floats (all of them, or none).
  bool stores_floats() const { return floats_; }
  HnswVectorView vector(uint32_t slot) const {
    if (floats_) return vector_of<float>(slot);
    return vector_of<double>(slot);
  }
  // The vector in the storage's kind T (float while stores_floats(), else
  // double).
  template <typename T>
  std::span<const T> vector_of(uint32_t slot) const {
    const T* base;
    if constexpr (std::is_same_v<T, float>) base = float_data_.data();
    else base = vector_data_.data();
    // While every vector has one length, slot s's starts at s * length: no
    // lookup (searches score thousands of scattered slots).
    if (uniform_length_) return {base + static_cast<std::size_t>(slot) * *uniform_length_, *uniform_length_};
    return {base + vector_offset_[slot], vector_length_[slot]};
  }
  // True when the node's vector is `v`, bit for bit.
  bool holds_vector(uint32_t slot, std::span<const double> v) const {
    const HnswVectorView stored = vector(slot);
    if (stored.size() != v.size()) return false;
    auto it = stored.begin();
    for (const double x : v) {
      if (std::bit_cast<uint64_t>(*it) != std::bit_cast<uint64_t>(x)) return false;
      ++it;
    }
    return true;
  }
  // The node's list on `level`; empty above the node's level. Needs that
  // no one writes the list meanwhile.
  std::span<const uint32_t> links(uint32_t slot, uint32_t level) const {
    if (level > 0 && level > levels_[slot]) return {};
    const uint32_t* list = list_at(slot, level);
    const std::size_t width = level == 0 ? kLevel0Width : kUpperWidth;
    std::size_t n = 0;
    while (n < width && list[n] != kNoSlot) ++n;
    return {list, n};
  }

  // Copies the node's list on `level` to `out` (room for a level-0 list)
  // and returns it; empty above the node's level. Safe while one writer
  // (holding whatever lock writers share) rewrites the list.
  std::span<const uint32_t> copy_links(uint32_t slot, uint32_t level, uint32_t* out) const {
    if (level > 0 && level > levels_[slot]) return {};
    uint32_t* list = const_cast<uint32_t*>(list_at(slot, level));
    const std::size_t width = level == 0 ? kLevel0Width : kUpperWidth;
    std::size_t n = 0;
    for (; n < width; ++n) {
      const uint32_t s = std::atomic_ref<uint32_t>(list[n]).load(std::memory_order_relaxed);
      if (s == kNoSlot) break;
      out[n] = s;
    }
    return {out, n};
  }

  // Asks the cache for the node's list on `level` (at most its level).
  void prefetch_links(uint32_t slot, uint32_t level) const {
    const uint32_t* list = list_at(slot, level);
    prefetch_line(list);
    if (level == 0) prefetch_line(list + 16);
  }

  // Makes room for `more_nodes` new nodes with `more_values` values of
  // vectors in all, so that a build of known size stores without moving.
  void reserve_more(std::size_t more_nodes, std::size_t more_values) {
    const std::size_t nodes = ids_.size() + more_nodes;
    slot_of_.reserve(nodes);
    ids_.reserve(nodes);
    levels_.reserve(nodes);
    vector_offset_.reserve(nodes);
    vector_length_.reserve(nodes);
    upper_offset_.reserve(nodes);
    level0_.reserve(nodes * kLevel0Width);
    level0_distance_.reserve(nodes * kLevel0Width);
    level0_settled_.reserve(nodes);
    if (floats_) float_data_.reserve(float_data_.size() + more_values);
    else vector_data_.reserve(vector_data_.size() + more_values);
  }

  // Stores the vectors as doubles from now on (until `clear`): the floats
  // are widened, with the room reserved for them.
  void store_doubles() {
    if (!floats_) return;
    std::vector<double, GraphStorageAllocator<double>> wide;
    wide.reserve(float_data_.capacity());
    wide.assign(float_data_.begin(), float_data_.end());
    vector_data_ = std::move(wide);
    decltype(float_data_)().swap(float_data_);
    floats_ = false;
  }

  // Adds the node `id` with `vector` and `level`, all lists empty, or, when
  // the id is present, replaces its vector and raises its level to `level`
  // (lists of levels it already had stay). Returns the node's slot.
  uint32_t put(uint64_t id, std::span<const double> vector, uint32_t level) {
    const auto [it, added] = slot_of_.try_emplace(id, static_cast<uint32_t>(ids_.size()));
    const uint32_t slot = it->second;
    if (added) {
      if (ids_.size() >= UINT32_MAX) {
        slot_of_.erase(it);
        throw std::length_error("HNSW index holds too many nodes");
      }
      ids_.push_back(id);
      levels_.push_back(0);
      vector_offset_.push_back(floats_ ? float_data_.size() : vector_data_.size());
      vector_length_.push_back(0);
      upper_offset_.push_back(upper_.size());
      level0_.resize(level0_.size() + kLevel0Width, kNoSlot);
      level0_distance_.resize(level0_.size(), 0.0);
      level0_settled_.push_back(0);
    } else {
      distances_known_ = false;  // other lists' distances to it are stale
    }
    store_vector(slot, vector);
    if (ids_.size() == 1 && vector_offset_[0] == 0) uniform_length_ = vector.size();
    if (uniform_length_ != vector.size()) uniform_length_.reset();
    if (added || level > levels_[slot]) {
      const std::size_t old_upper = static_cast<std::size_t>(levels_[slot]) * kUpperWidth;
      const std::size_t start = upper_.size();
      upper_.resize(start + static_cast<std::size_t>(level) * kUpperWidth, kNoSlot);
      upper_distance_.resize(upper_.size(), 0.0);
      upper_settled_.resize(upper_.size() / kUpperWidth, 0);
      std::copy_n(upper_.begin() + static_cast<std::ptrdiff_t>(upper_offset_[slot]), old_upper,
                  upper_.begin() + static_cast<std::ptrdiff_t>(start));
      std::copy_n(upper_distance_.begin() + static_cast<std::ptrdiff_t>(upper_offset_[slot]), old_upper,
                  upper_distance_.begin() + static_cast<std::ptrdiff_t>(start));
      std::copy_n(upper_settled_.begin() + static_cast<std::ptrdiff_t>(upper_offset_[slot] / kUpperWidth),
                  levels_[slot], upper_settled_.begin() + static_cast<std::ptrdiff_t>(start / kUpperWidth));
      upper_offset_[slot] = start;
      levels_[slot] = level;
    }
    return slot;
  }

  // Adds one node per id of `ids` (none present, no two alike) with the
  // level of the same place in `levels`, all lists empty, and room for
  // their vectors, `length` values each, which `write_vector` fills; the
  // slots are consecutive from the returned one. Stores doubles from now
  // on unless `floats` (every value of the new vectors is a float
  // exactly). Needs every stored vector to be `length` long. Returns
  // nullopt, changing nothing, when an id is present or repeated. Until
  // every new vector is written, no search may reach the new nodes.
  std::optional<uint32_t> add_nodes(std::span<const uint64_t> ids, std::span<const uint32_t> levels,
                                    std::size_t length, bool floats) {
    const auto first = static_cast<uint32_t>(ids_.size());
    if (ids.size() > UINT32_MAX - ids_.size()) throw std::length_error("HNSW index holds too many nodes");
    if (!ids_.empty() && uniform_length_ != length) return std::nullopt;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!slot_of_.try_emplace(ids[i], first + static_cast<uint32_t>(i)).second) {
        for (std::size_t j = 0; j < i; ++j) slot_of_.erase(ids[j]);
        return std::nullopt;
      }
    }
    if (!floats) store_doubles();
    const std::size_t start = floats_ ? float_data_.size() : vector_data_.size();
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      levels_.push_back(levels[i]);
      vector_offset_.push_back(start + i * length);
      vector_length_.push_back(length);
      upper_offset_.push_back(upper_.size());
      upper_.resize(upper_.size() + static_cast<std::size_t>(levels[i]) * kUpperWidth, kNoSlot);
    }
    upper_distance_.resize(upper_.size(), 0.0);
    upper_settled_.resize(upper_.size() / kUpperWidth, 0);
    level0_.resize(ids_.size() * kLevel0Width, kNoSlot);
    level0_distance_.resize(level0_.size(), 0.0);
    level0_settled_.resize(ids_.size(), 0);
    if (floats_) float_data_.resize(start + ids.size() * length);
    else vector_data_.resize(start + ids.size() * length);
    uniform_length_ = length;
    return first;
  }

  // Writes the vector of a node made by `add_nodes`: `vector` holds its
  // `length` values. Writes of different slots may run at once.
  void write_vector(uint32_t slot, std::span<const double> vector) {
    if (floats_) {
      float* out = float_data_.data() + vector_offset_[slot];
      for (std::size_t i = 0; i < vector.size(); ++i) out[i] = static_cast<float>(vector[i]);
    } else {
      std::copy(vector.begin(), vector.end(), vector_data_.data() + vector_offset_[slot]);
    }
  }

  // Replaces the node's list on `level` (at most the node's level) by
  // `links`, cut to the level's width. Without `distances` (one per link,
  // each the distance between this node's vector and the link's) the
  // distances of every list become unknown. `settled`: how many of the
  // first links are a settled run (see above).
  void set_links(uint32_t slot, uint32_t level, std::span<const uint32_t> links) {
    write_list(slot, level, links);
    *settled_at(slot, level) = 0;
    distances_known_ = false;
  }
  void set_links(uint32_t slot, uint32_t level, std::span<const uint32_t> links, std::span<const double> distances,
                 std::size_t settled = 0) {
    const std::size_t n = write_list(slot, level, links);
    std::copy_n(distances.begin(), std::min(n, distances.size()), distance_at(slot, level));
    *settled_at(slot, level) = static_cast<uint8_t>(std::min({settled, n, distances.size()}));
  }

  bool distances_known() const { return distances_known_; }
  // The distances of the node's list on `level`, entry by entry (as many
  // as `links` gives); meaningful while distances_known().
  const double* link_distances(uint32_t slot, uint32_t level) const {
    return const_cast<HnswNodes*>(this)->distance_at(slot, level);
  }
  // How many of the first entries of the node's list on `level` are a
  // settled run; meaningful while distances_known().
  std::size_t settled_links(uint32_t slot, uint32_t level) const {
    return *const_cast<HnswNodes*>(this)->settled_at(slot, level);
  }

  // Removes every node; the storage's capacity stays for a refill.
  void clear() {
    slot_of_.clear();
    ids_.clear();
    levels_.clear();
    vector_offset_.clear();
    vector_length_.clear();
    vector_data_.clear();
    float_data_.clear();
    floats_ = true;
    level0_.clear();
    upper_offset_.clear();
    upper_.clear();
    level0_distance_.clear();
    upper_distance_.clear();
    level0_settled_.clear();
    upper_settled_.clear();
    distances_known_ = true;
    dead_values_ = 0;
    uniform_length_.reset();
  }

  // The graph and the vectors, not the cached distances.
  friend bool operator==(const HnswNodes& a, const HnswNodes& b) {
    return a.slot_of_ == b.slot_of_ && a.ids_ == b.ids_ && a.levels_ == b.levels_ &&
           a.vector_offset_ == b.vector_offset_ && a.vector_length_ == b.vector_length_ &&
           a.floats_ == b.floats_ && a.vector_data_ == b.vector_data_ && a.float_data_ == b.float_data_ &&
           a.level0_ == b.level0_ && a.upper_offset_ == b.upper_offset_ &&
           a.upper_ == b.upper_ && a.dead_values_ == b.dead_values_ && a.uniform_length_ == b.uniform_length_;
  }

 private:
  // Writes `links` cut to the level's width and marks the rest unused;
  // returns how many were written.
  std::size_t write_list(uint32_t slot, uint32_t level, std::span<const uint32_t> links) {
    uint32_t* list = list_at(slot, level);
    const std::size_t width = level == 0 ? kLevel0Width : kUpperWidth;
    const std::size_t n = std::min(links.size(), width);
    for (std::size_t i = 0; i < width; ++i) {
      std::atomic_ref<uint32_t>(list[i]).store(i < n ? links[i] : kNoSlot, std::memory_order_relaxed);
    }
    return n;
  }

  double* distance_at(uint32_t slot, uint32_t level) {
    if (level == 0) return level0_distance_.data() + static_cast<std::size_t>(slot) * kLevel0Width;
    return upper_distance_.data() + upper_offset_[slot] + static_cast<std::size_t>(level - 1) * kUpperWidth;
  }

  uint8_t* settled_at(uint32_t slot, uint32_t level) {
    if (level == 0) return level0_settled_.data() + slot;
    return upper_settled_.data() + (upper_offset_[slot] / kUpperWidth + (level - 1));
  }

  uint32_t* list_at(uint32_t slot, uint32_t level) {
    return const_cast<uint32_t*>(std::as_const(*this).list_at(slot, level));
  }
  const uint32_t* list_at(uint32_t slot, uint32_t level) const {
    if (level == 0) return level0_.data() + static_cast<std::size_t>(slot) * kLevel0Width;
    return upper_.data() + upper_offset_[slot] + static_cast<std::size_t>(level - 1) * kUpperWidth;
  }

  void store_vector(uint32_t slot, std::span<const double> vector) {
    if (floats_ && !every_value_is_a_float(vector)) store_doubles();
    if (floats_) store_in(float_data_, slot, vector);
    else store_in(vector_data_, slot, vector);
  }

  template <typename Data>
  void store_in(Data& data, uint32_t slot, std::span<const double> vector) {
    if (vector.size() != vector_length_[slot]) {
      dead_values_ += vector_length_[slot];
      if (dead_values_ > data.size() - dead_values_) compact_vectors(data, slot);
      vector_offset_[slot] = data.size();
      vector_length_[slot] = vector.size();
      data.resize(data.size() + vector.size());
    }
    // Into floats only values that are floats exactly: the narrowing
    // loses nothing.
    using T = typename Data::value_type;
    T* out = data.data() + vector_offset_[slot];
    for (std::size_t i = 0; i < vector.size(); ++i) out[i] = static_cast<T>(vector[i]);
  }

  // Moves every live vector but `skip`'s (about to be replaced) to the front.
  template <typename Data>
  void compact_vectors(Data& data, uint32_t skip) {
    Data packed;
    packed.reserve(data.size() - dead_values_);
    for (uint32_t s = 0; s < ids_.size(); ++s) {
      if (s == skip) continue;
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(vector_offset_[s]);
      vector_offset_[s] = packed.size();
      packed.insert(packed.end(), from, from + static_cast<std::ptrdiff_t>(vector_length_[s]));
    }
    data = std::move(packed);
    vector_offset_[skip] = data.size();
    vector_length_[skip] = 0;
    dead_values_ = 0;
  }

  absl::flat_hash_map<uint64_t, uint32_t> slot_of_;
  std::vector<uint64_t> ids_;
  std::vector<uint32_t> levels_;
  std::vector<std::size_t> vector_offset_;
  std::vector<std::size_t> vector_length_;
  std::vector<double, GraphStorageAllocator<double>> vector_data_;
  std::vector<float, GraphStorageAllocator<float>> float_data_;
  bool floats_ = true;  // vectors in float_data_, not vector_data_
  std::vector<uint32_t, GraphStorageAllocator<uint32_t>> level0_;
  std::vector<std::size_t> upper_offset_;
  std::vector<uint32_t> upper_;
  // Parallel to level0_ and upper_: each entry's distance to its list's node.
  std::vector<double, GraphStorageAllocator<double>> level0_distance_;
  std::vector<double> upper_distance_;
  // Per list, the length of its settled run: level0_settled_[s] for level
  // 0, upper_settled_[upper_offset_[s] / 16 + l - 1] for level l.
  std::vector<uint8_t> level0_settled_;
  std::vector<uint8_t> upper_settled_;
  bool distances_known_ = true;
  std::size_t dead_values_ = 0;  // values of the vector storage no slot uses
  // The length of every vector while all share one and none was ever
  // replaced by one of another length since the last clear (so slot s's
  // offset is s * length, with no dead space before it).
  std::optional<std::size_t> uniform_length_;
};

struct HnswIndex {
  std::optional<uint64_t> entry_point;
  HnswNodes nodes;
  uint32_t max_level = 0;
  uint64_t rng_state = 42;
  VectorMetric metric = VectorMetric::Cosine;

  friend bool operator==(const HnswIndex&, const HnswIndex&) = default;
};

struct VectorIndexRecord {
  HnswIndex index;
  std::string name;
  std::string table_name;
  std::string column_name;
  // "vi_{}" with the index id; names the index file "{}.idx".
  std::string internal_name;
  uint64_t index_id = 0;
  uint32_t dimensions = 0;
  bool modified = false;
  // Upkeep state (core/vector/vector_index_upkeep.h). `removed`: ids of
  // nodes whose rows no longer hold a vector (deleted, emptied by a
  // rollback, set to a non-vector). They stay in the graph, which searches
  // still walk through, but a scan never returns them. `synced_rows`: the
  // table's rows below it have been looked at; rows from it on are new.
  // `replaced`: nodes given a different vector in place since the graph
  // was last built from the rows (each change counts). `settled_stamp`:
  // the table's change stamp (`NodeTable::change_stamp`) whose rows the
  // graph answers for, read by the build or the upkeep before it read the
  // rows and set once it is done; while the table shows another stamp, a
  // change is in flight or not yet followed, and a scan ranks the rows
  // themselves. 0 (never a table's stamp) until then.
  absl::flat_hash_set<uint64_t> removed;
  uint64_t synced_rows = 0;
  uint64_t replaced = 0;
  uint64_t settled_stamp = 0;

  friend bool operator==(const VectorIndexRecord&, const VectorIndexRecord&) = default;
};

}  // namespace tolv
