/*
 * Keeps a recency list that owns the entries and an index from pattern text to list position, both
 * changed together under `mutex_`. `get` looks the pattern up, compiles it with the lock released,
 * then looks again before inserting. Splicing moves a list node without invalidating its iterator,
 * so a hit leaves the index untouched.
 */
#include "core/function/regex/regex_cache.h"

#include <algorithm>

namespace tolv {

// A capacity of 0 becomes 1, so an insertion cannot evict the entry it has just added.
RegexCache::RegexCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

RegexCache& RegexCache::instance() {
  static RegexCache cache;
  return cache;
}

std::expected<CompiledRegex, std::string> RegexCache::get(std::string_view pattern) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(pattern); it != index_.end()) {
      recency_.splice(recency_.begin(), recency_, it->second);
      return it->second->regex;
    }
  }

  RE2::Options options;  // the defaults, apart from keeping stderr quiet
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(to_piece(pattern), options);
  if (!regex->ok()) return std::unexpected("Regex error: " + regex->error());

  std::lock_guard lock(mutex_);
  ++compilations_;
  if (auto it = index_.find(pattern); it != index_.end()) {
    recency_.splice(recency_.begin(), recency_, it->second);
    return it->second->regex;
  }
  recency_.push_front(Entry{std::string(pattern), regex});
  // The key has to view the list node's own string; the caller's pattern may not outlive the call.
  index_.emplace(recency_.front().pattern, recency_.begin());
  if (recency_.size() > capacity_) {
    // The index entry goes first because its key views text that pop_back destroys.
    index_.erase(recency_.back().pattern);
    recency_.pop_back();
  }
  return regex;
}

size_t RegexCache::size() const {
  std::lock_guard lock(mutex_);
  return recency_.size();
}

bool RegexCache::contains(std::string_view pattern) const {
  std::lock_guard lock(mutex_);
  return index_.contains(pattern);
}

size_t RegexCache::compilations() const {
  std::lock_guard lock(mutex_);
  return compilations_;
}

}  // namespace tolv
