/*
 * Builds term maps by scanning the terms table's rows and hands them out as shared pointers, one
 * entry per table id. A look-up compares the stored stamp with the table's current one and rescans
 * on a mismatch; a writer instead replaces the map outright or patches it with the terms it
 * changed. The stamps, document lists and index locks sit beside the maps under the same ids and
 * the same mutex, which is not held during a table scan.
 */
#include "core/fts/fts_term_cache.h"

#include <algorithm>

namespace tolv {
void FtsTermMap::put(std::string term, FtsTermInfo info) {
  // The maximum never falls, even when a term is replaced: rows with ids 7 and then 3 for one term
  // leave 3 in the map but a maximum of 7, so the next id is 8 and not one already used.
  if (!max_term_id || info.term_id > *max_term_id) max_term_id = info.term_id;
  terms.insert_or_assign(std::move(term), info);
}

FtsTermMap read_term_map(const NodeTable& terms) {
  FtsTermMap map;
  map.terms.reserve(terms.num_rows());
  // Rows are read in place, group by group: no copy of the table.
  for (const NodeGroup* group : terms.groups_for_scan(std::nullopt)) {
    const auto& chunks = group->chunks();
    // Without both the id and the text column there is nothing to enter, and chunks[1] would be
    // out of range.
    if (chunks.size() < 2) continue;
    const ColumnChunk& ids = chunks[0];
    const ColumnChunk& texts = chunks[1];
    const ColumnChunk* freqs = chunks.size() > 2 ? &chunks[2] : nullptr;
    const uint64_t n = std::min<uint64_t>({group->num_rows(), ids.size(), texts.size()});
    for (uint64_t pos = 0; pos < n; ++pos) {
      const Value id = ids.value(pos);
      const Value text = texts.value(pos);
      if (id.kind() != ValueKind::Int64 || text.kind() != ValueKind::String) continue;
      int64_t df = 0;
      if (freqs && pos < freqs->size()) {
        const Value freq = freqs->value(pos);
        if (freq.kind() == ValueKind::Int64) df = freq.as_int64();
      }
      // The row is counted over the whole table: position 5 of a group starting at row 2000 gives
      // 2005.
      map.put(text.as_string(), FtsTermInfo{id.as_int64(), df, group->start_row() + pos});
    }
  }
  return map;
}

std::shared_ptr<const FtsTermMap> FtsTermCache::get(const NodeTable& terms) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(terms.table_id());
    if (it != entries_.end() && it->second.stamp == terms.change_stamp()) return it->second.map;
  }
  // Read outside the cache's mutex: only the caller's guard is needed.
  auto map = std::make_shared<FtsTermMap>(read_term_map(terms));
  std::lock_guard lock(mutex_);
  // The caller's guard still holds here, so this stamp belongs to the rows just read. Two callers
  // that both miss each scan, and the later one's map stays.
  entries_.insert_or_assign(terms.table_id(), Entry{terms.change_stamp(), map});
  return map;
}

void FtsTermCache::store(const NodeTable& terms, FtsTermMap map) {
  auto shared = std::make_shared<FtsTermMap>(std::move(map));
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(terms.table_id(), Entry{terms.change_stamp(), std::move(shared)});
}

void FtsTermCache::update(const NodeTable& terms, uint64_t stamp_before, std::shared_ptr<const FtsTermMap> snapshot,
                          std::span<std::pair<std::string, FtsTermInfo>> changes) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(terms.table_id());
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  // Compares the map's identity, not its contents: an equal map from another scan also drops the
  // entry.
  if (entry.map.get() != snapshot.get() || entry.stamp != stamp_before) {
    entries_.erase(it);
    return;
  }
  // This parameter's own reference would otherwise count as a reader and force a copy each time.
  snapshot.reset();
  // Snapshots are handed out only under the mutex, so a count of one (the
  // cache's own) cannot grow while it is held: nobody else can be reading.
  if (entry.map.use_count() > 1) entry.map = std::make_shared<FtsTermMap>(*entry.map);
  for (auto& [term, info] : changes) entry.map->put(std::move(term), info);
  // Taken after the caller's writes; with the old stamp the next look-up would rescan.
  entry.stamp = terms.change_stamp();
}

void FtsTermCache::forget(uint64_t terms_table_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(terms_table_id);
  compared_stamps_.erase(terms_table_id);
  uncommitted_.erase(terms_table_id);
  index_locks_.erase(terms_table_id);
}

std::shared_ptr<std::shared_mutex> FtsTermCache::index_lock(uint64_t terms_table_id) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<std::shared_mutex>& slot = index_locks_[terms_table_id];
  if (!slot) slot = std::make_shared<std::shared_mutex>();
  // The caller locks it after the cache's mutex is released, so waiting for one index does not
  // block look-ups for others.
  return slot;
}

std::optional<uint64_t> FtsTermCache::compared_source_stamp(uint64_t terms_table_id) {
  std::lock_guard lock(mutex_);
  auto it = compared_stamps_.find(terms_table_id);
  if (it == compared_stamps_.end()) return std::nullopt;
  return it->second;
}

void FtsTermCache::set_compared_source_stamp(uint64_t terms_table_id, uint64_t stamp) {
  std::lock_guard lock(mutex_);
  compared_stamps_.insert_or_assign(terms_table_id, stamp);
}

std::vector<uint64_t> FtsTermCache::uncommitted_documents(uint64_t terms_table_id) {
  std::lock_guard lock(mutex_);
  auto it = uncommitted_.find(terms_table_id);
  return it == uncommitted_.end() ? std::vector<uint64_t>() : it->second;
}

void FtsTermCache::set_uncommitted_documents(uint64_t terms_table_id, std::vector<uint64_t> documents) {
  std::lock_guard lock(mutex_);
  // An empty list is stored as no entry, which reads back as empty.
  if (documents.empty()) {
    uncommitted_.erase(terms_table_id);
  } else {
    uncommitted_.insert_or_assign(terms_table_id, std::move(documents));
  }
}

}  // namespace tolv
