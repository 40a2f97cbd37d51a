// `ShardedMap`: a concurrent hash map split into shards, each a hash map
// behind its own `ShardLock`, so work on keys of different shards never
// waits. Lookups hand out guards (shard_lock.h) that keep the key's shard
// locked until dropped.
//
// Values live in nodes: a guard's pointer stays valid while other keys of
// its shard are inserted (also by the thread holding the guard). Removing
// a key hands the value back, so it is destroyed after the shard is
// unlocked. The shard of a key depends on the key alone, the same in every
// run (`shard_of`).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/node_hash_map.h"
#include "core/storage/shard_lock.h"

namespace tolv {

inline uint64_t shard_hash(uint64_t key) {
  // A 64-bit finaliser: consecutive ids spread over all shards.
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}
inline uint64_t shard_hash(std::string_view key) { return shard_hash(std::hash<std::string_view>{}(key)); }

namespace sharded_map_detail {
// The hash maps look text keys up by absl's own string view type.
inline absl::string_view map_key(std::string_view key) { return absl::string_view(key.data(), key.size()); }
template <typename Q>
const Q& map_key(const Q& key) {
  return key;
}
}  // namespace sharded_map_detail

template <typename K, typename V>
class ShardedMap {
 public:
  static constexpr size_t kShardCount = 16;

  template <typename Q>
  static size_t shard_of(const Q& key) {
    return static_cast<size_t>(shard_hash(key) % kShardCount);
  }

  template <typename Q>
  std::optional<ReadGuard<V>> read(const Q& key) const {
    Shard& s = shards_[shard_of(key)];
    return guard_of<const V>(s, key, s.lock.lock_shared());
  }

  template <typename Q>
  std::optional<WriteGuard<V>> write(const Q& key) {
    Shard& s = shards_[shard_of(key)];
    return guard_of<V>(s, key, s.lock.lock());
  }

  // Stores `value` under `key`; returns the value it replaced, if any.
  std::optional<V> insert_or_assign(K key, V value) {
    Shard& s = shards_[shard_of(key)];
    std::optional<V> old;
    ShardLock::Hold hold = s.lock.lock();
    auto it = s.map.find(sharded_map_detail::map_key(key));
    if (it == s.map.end()) {
      s.map.emplace(std::move(key), std::move(value));
      size_.fetch_add(1, std::memory_order_release);
    } else {
      if (hold == ShardLock::Hold::Owner && held_elsewhere(s)) {
        s.lock.unlock(hold);
        throw std::logic_error("table registry: replacing an entry while this thread holds its shard");
      }
      // Values need not be assignable: the old node goes, a new one comes.
      old.emplace(std::move(it->second));
      s.map.erase(it);
      s.map.emplace(std::move(key), std::move(value));
    }
    s.lock.unlock(hold);
    return old;
  }

  // Removes `key`; returns its value, if any.
  template <typename Q>
  std::optional<V> erase(const Q& key) {
    Shard& s = shards_[shard_of(key)];
    std::optional<V> old;
    ShardLock::Hold hold = s.lock.lock();
    auto it = s.map.find(sharded_map_detail::map_key(key));
    if (it != s.map.end()) {
      if (held_elsewhere(s)) {
        s.lock.unlock(hold);
        throw std::logic_error("table registry: removing an entry while this thread holds its shard");
      }
      old.emplace(std::move(it->second));
      s.map.erase(it);
      size_.fetch_sub(1, std::memory_order_release);
    }
    s.lock.unlock(hold);
    return old;
  }

  // Whether the map holds no entry, without locking a shard: an entry that
  // another thread is adding or removing meanwhile may or may not count.
  bool empty() const { return size_.load(std::memory_order_acquire) == 0; }

  // Every entry under its shard's read lock, sorted by key. The shards stay
  // locked (taken in shard order) until the result is dropped.
  class Entries {
   public:
    using Item = std::pair<const K*, const V*>;
    Entries(Entries&&) = default;
    Entries& operator=(Entries&&) = delete;
    ~Entries() {
      for (auto& [lock, hold] : holds_) {
        if (hold != ShardLock::Hold::None) lock->unlock(hold);
      }
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    size_t size() const { return items_.size(); }

   private:
    friend class ShardedMap;
    Entries() = default;
    std::vector<std::pair<ShardLock*, ShardLock::Hold>> holds_;
    std::vector<Item> items_;
  };

  Entries entries() const {
    Entries out;
    out.holds_.reserve(kShardCount);
    for (Shard& s : shards_) {
      out.holds_.emplace_back(&s.lock, s.lock.lock_shared());
      for (const auto& [k, v] : s.map) out.items_.emplace_back(&k, &v);
    }
    std::sort(out.items_.begin(), out.items_.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return out;
  }

 private:
  struct Shard {
    ShardLock lock;
    absl::node_hash_map<K, V> map;
  };

  // The guard on `key` under the hold just taken, or none (releasing it).
  template <typename P, typename Q>
  static std::optional<ShardGuard<P>> guard_of(Shard& s, const Q& key, ShardLock::Hold hold) {
    auto it = s.map.find(sharded_map_detail::map_key(key));
    if (it == s.map.end()) {
      s.lock.unlock(hold);
      return std::nullopt;
    }
    return ShardGuard<P>(&it->second, &s.lock, hold);
  }

  // Whether this thread held the shard before the exclusive hold just
  // taken (a guard of its own may point into it).
  static bool held_elsewhere(Shard& s) { return s.lock.depth() > 1; }

  mutable std::array<Shard, kShardCount> shards_;
  std::atomic<size_t> size_{0};
};

}  // namespace tolv
