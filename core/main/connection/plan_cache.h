// `PlanCache`: a connection's prepared statements, keyed by normalised
// statement text, least recently used evicted first.
//
// An entry holds the bound statement, its plan and the schema version it
// was prepared under (`EngineDatabase::schema_version`). A look-up under
// another version misses and leaves the entry for the re-preparation to
// replace. Both a hit and a re-preparation count as a use.
//
// Two limits bound the cache: a number of entries and a number of bytes.
// Each entry comes with its weight in bytes, an estimate the caller makes
// when it inserts (see `EngineConnection::cache_weight`). An insert evicts
// least recently used entries until both limits hold with the new entry in;
// an entry heavier than the whole byte budget is not kept (its statement
// runs all the same), and it takes out any older entry of its key.
//
// `Statement` and `Plan` are the binder's and the planner's types (`Extra`:
// anything the connection derives from a plan once, kept beside it). An
// entry is shared whole (`std::shared_ptr<const Prepared>`): a hit takes one
// share of it, not one of each part, and a running statement keeps its
// entry alive after it is replaced or evicted. Look-up and insert are O(1)
// per entry they touch or evict (a hash map to positions in a recency list).
// A key is stored once, in its recency-list node, which the map's key views
// (list nodes never move); an insert copies no key and an eviction frees one.
//
// Not thread-safe: the connection guards its cache with a mutex held for one
// look-up or one insert, never while a statement runs nor while an entry
// that left the cache is destroyed.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"

namespace tolv {

inline constexpr size_t kPlanCacheCapacity = 10'000;
// Per connection: room for 10,000 one-hop statements by their estimated
// weight (docs/design/connection.md), thousands of larger ones.
inline constexpr size_t kPlanCacheBytes = size_t{128} << 20;

template <typename Statement, typename Plan, typename Extra = std::monostate>
class PlanCache {
 public:
  struct Prepared {
    std::shared_ptr<const Statement> statement;
    std::shared_ptr<const Plan> plan;
    // What the caller derives from the plan once and reuses on every run.
    Extra extra{};
  };
  using Shared = std::shared_ptr<const Prepared>;
  // What an insert took out of the cache: a replaced entry, then evicted
  // ones, least recently used first (a full cache evicts one per insert:
  // no allocation for that).
  using Dropped = absl::InlinedVector<Shared, 2>;

  explicit PlanCache(size_t capacity = kPlanCacheCapacity, size_t byte_budget = kPlanCacheBytes)
      : capacity_(capacity), byte_budget_(byte_budget) {}
  // `last_` points into `entries_`.
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // The entry of `key` when it was prepared under `version` (null
  // otherwise). Any entry of `key` becomes the most recently used, stale or
  // not.
  Shared lookup(std::string_view key, uint64_t version) {
    // A statement run in a loop asks for the entry it found last: its key
    // is compared, not hashed again.
    Entry* entry = last_;
    if (entry == nullptr || *entry->position != key) {
      auto it = entries_.find(key);
      if (it == entries_.end()) return nullptr;
      entry = &it->second;
    }
    touch(*entry);
    last_ = entry;
    if (entry->version != version) return nullptr;
    return entry->prepared;
  }

  // Stores the entry of `key`, weighing `bytes`, as the most recently used,
  // replacing an entry of that key and evicting least recently used ones
  // until both limits hold. Returns what left the cache (the replaced entry
  // first, then the evicted ones): dropping a statement and its plan tree
  // frees every node of both, which the caller does after letting go of
  // its lock.
  Dropped insert(std::string key, Shared prepared, uint64_t version, size_t bytes = 0) {
    // An insert may move or erase entries.
    last_ = nullptr;
    Dropped dropped;
    if (capacity_ == 0 || bytes > byte_budget_) {
      if (auto it = entries_.find(key); it != entries_.end()) {
        dropped.push_back(std::move(it->second.prepared));
        erase(it);
      }
      return dropped;
    }
    // The key moves into a recency node first, so that one hash of it finds
    // its slot or makes one viewing that node.
    order_.push_back(std::move(key));
    auto node = std::prev(order_.end());
    typename Map::iterator it;
    bool added = false;
    try {
      std::tie(it, added) = entries_.try_emplace(std::string_view(*node));
    } catch (...) {
      order_.pop_back();
      throw;
    }
    if (!added) {
      order_.pop_back();
      dropped.push_back(std::exchange(it->second.prepared, std::move(prepared)));
      it->second.version = version;
      bytes_ = bytes_ - it->second.bytes + bytes;
      it->second.bytes = bytes;
      touch(it->second);
    } else {
      it->second = Entry{std::move(prepared), version, node, bytes};
      bytes_ += bytes;
    }
    // The newest entry is last in `order_` and fits alone, so it stays.
    while (entries_.size() > capacity_ || bytes_ > byte_budget_) {
      auto oldest = entries_.find(order_.front());
      dropped.push_back(std::move(oldest->second.prepared));
      erase(oldest);
    }
    return dropped;
  }
  Dropped insert(std::string key, Prepared prepared, uint64_t version, size_t bytes = 0) {
    return insert(std::move(key), std::make_shared<const Prepared>(std::move(prepared)), version, bytes);
  }

  // The entry of `key` whatever its version, without counting as a use.
  Shared peek(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    return it->second.prepared;
  }
  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }
  size_t byte_budget() const { return byte_budget_; }
  // The summed weights of the entries held.
  size_t bytes() const { return bytes_; }
  bool contains(std::string_view key) const { return entries_.contains(key); }
  // Keys from least to most recently used.
  const std::list<std::string>& recency() const { return order_; }

 private:
  struct Entry {
    Shared prepared;
    uint64_t version = 0;
    std::list<std::string>::iterator position;
    size_t bytes = 0;
  };
  // Keys view the strings of `order_`'s nodes.
  using Map = absl::flat_hash_map<std::string_view, Entry>;

  void erase(typename Map::iterator it) {
    bytes_ -= it->second.bytes;
    const auto position = it->second.position;
    entries_.erase(it);
    order_.erase(position);
  }

  void touch(Entry& entry) { order_.splice(order_.end(), order_, entry.position); }

  size_t capacity_;
  size_t byte_budget_;
  size_t bytes_ = 0;
  std::list<std::string> order_;
  Map entries_;
  // The entry the last look-up found; cleared by every insert.
  Entry* last_ = nullptr;
};

}  // namespace tolv
