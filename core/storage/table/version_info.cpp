/*
 * Turns a row position in a node group into a vector and an offset, then files that offset under
 * the transaction's id in the vector's insert or delete map. Each vector also keeps atomic bounds
 * on its recorded ids, widened by recording, so asking whether it is settled takes no lock.
 * Folding removes old ids and is the one step that narrows the bounds. Recording and lookups by
 * offset hold one map's mutex, while folding holds both.
 */
#include "core/storage/table/version_info.h"

#include <algorithm>
#include <iterator>

namespace tolv {
namespace {

template <typename Note>
void record(std::mutex& mutex, VectorVersionInfo::Map& map, uint64_t txn, uint32_t offset, Note&& note) {
  std::lock_guard lock(mutex);
  note(txn);
  map[txn].push_back(offset);
}

// Searches the list of every transaction, so the cost grows with all offsets in the map. A
// transaction comes out once even if it recorded the offset twice.
std::vector<uint64_t> holders(std::mutex& mutex, const VectorVersionInfo::Map& map, uint32_t offset) {
  std::vector<uint64_t> out;
  {
    std::lock_guard lock(mutex);
    for (const auto& [txn, offsets] : map) {
      if (std::find(offsets.begin(), offsets.end(), offset) != offsets.end()) out.push_back(txn);
    }
  }
  // Map order is arbitrary; callers get a stable order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

VectorVersionInfo::VectorVersionInfo(const VectorVersionInfo& other) {
  // Maps first, bounds after: an entry recorded in between can only leave the copied bounds wider
  // than the copied maps.
  inserted_ = other.inserted();
  deleted_ = other.deleted();
  newest_.store(other.newest_.load());
  oldest_.store(other.oldest_.load());
}

// Widens the bounds before the entry is visible in a map, so a reader that
// finds the vector settled never misses an entry of a newer transaction.
// Called under the map's mutex, so `fold_below` (holding both) never
// recomputes the bounds between the two.
void VectorVersionInfo::note(uint64_t txn) {
  uint64_t newest = newest_.load(std::memory_order_relaxed);
  // An insert and a delete hold different mutexes and may both be here, hence the exchange loop. A
  // failed exchange reloads `newest`, and the loop ends once the bound covers `txn`.
  while (newest < txn && !newest_.compare_exchange_weak(newest, txn, std::memory_order_acq_rel)) {
  }
  uint64_t oldest = oldest_.load(std::memory_order_relaxed);
  while (oldest > txn && !oldest_.compare_exchange_weak(oldest, txn, std::memory_order_acq_rel)) {
  }
}

void VectorVersionInfo::record_insert(uint64_t txn, uint32_t offset) {
  record(inserted_mutex_, inserted_, txn, offset, [this](uint64_t t) { note(t); });
}
// An empty range would still leave an empty list under `txn`; VersionInfo::record_inserts passes
// only non-empty ones.
void VectorVersionInfo::record_inserts(uint64_t txn, uint32_t first, uint32_t end) {
  std::lock_guard lock(inserted_mutex_);
  note(txn);
  std::vector<uint32_t>& offsets = inserted_[txn];
  for (uint32_t offset = first; offset < end; ++offset) offsets.push_back(offset);
}
void VectorVersionInfo::record_delete(uint64_t txn, uint32_t offset) {
  record(deleted_mutex_, deleted_, txn, offset, [this](uint64_t t) { note(t); });
}

void VectorVersionInfo::forget_delete(uint64_t txn, uint32_t offset) {
  std::lock_guard lock(deleted_mutex_);
  const auto found = deleted_.find(txn);
  if (found == deleted_.end()) return;
  std::vector<uint32_t>& offsets = found->second;
  const auto last = std::find(offsets.rbegin(), offsets.rend(), offset);
  if (last == offsets.rend()) return;
  // A reverse iterator's base() is one element past it, hence the std::next. Taking 5 out of {5,
  // 9, 5} erases index 2 and leaves {5, 9}.
  offsets.erase(std::next(last).base());
  // The bounds of the recorded ids stay: they may only be wider than the ids.
  if (offsets.empty()) deleted_.erase(found);
}

void VectorVersionInfo::fold_below(uint64_t floor) {
  if (oldest_.load(std::memory_order_acquire) >= floor) return;
  std::scoped_lock lock(inserted_mutex_, deleted_mutex_);
  uint64_t newest = 0;
  uint64_t oldest = UINT64_MAX;
  // With ids 3 and 8 inserted, 5 deleted and a floor of 6, ids 3 and 5 go and both bounds become
  // 8. An id equal to the floor stays. If nothing remains, the bounds return to their initial 0
  // and UINT64_MAX.
  for (Map* map : {&inserted_, &deleted_}) {
    absl::erase_if(*map, [floor](const auto& entry) { return entry.first < floor; });
    for (const auto& [txn, offsets] : *map) {
      newest = std::max(newest, txn);
      oldest = std::min(oldest, txn);
    }
  }
  // Recording takes these mutexes too, so no entry arrives meanwhile.
  newest_.store(newest, std::memory_order_release);
  oldest_.store(oldest, std::memory_order_release);
}

std::vector<uint64_t> VectorVersionInfo::inserted_by(uint32_t offset) const {
  return holders(inserted_mutex_, inserted_, offset);
}
std::vector<uint64_t> VectorVersionInfo::deleted_by(uint32_t offset) const {
  return holders(deleted_mutex_, deleted_, offset);
}

VectorVersionInfo::Map VectorVersionInfo::inserted() const {
  std::lock_guard lock(inserted_mutex_);
  return inserted_;
}
VectorVersionInfo::Map VectorVersionInfo::deleted() const {
  std::lock_guard lock(deleted_mutex_);
  return deleted_;
}

void VersionInfo::record_insert(uint64_t txn, uint64_t pos) {
  uint64_t v = pos / kRowsPerVector;
  if (v < kVectorCount) vectors_[v].record_insert(txn, static_cast<uint32_t>(pos % kRowsPerVector));
}

void VersionInfo::record_inserts(uint64_t txn, uint64_t first, uint64_t count) {
  const uint64_t end = first + count;
  for (uint64_t pos = first; pos < end;) {
    const uint64_t v = pos / kRowsPerVector;
    if (v >= kVectorCount) return;
    const uint64_t vector_end = std::min(end, (v + 1) * kRowsPerVector);
    // From position 1000, 100 rows become offsets [1000, 1024) of vector 0 and [0, 76) of vector
    // 1. The end is a difference because 1024 % 1024 would give 0, an empty range.
    vectors_[v].record_inserts(txn, static_cast<uint32_t>(pos % kRowsPerVector),
                               static_cast<uint32_t>(vector_end - v * kRowsPerVector));
    pos = vector_end;
  }
}

void VersionInfo::record_delete(uint64_t txn, uint64_t pos) {
  uint64_t v = pos / kRowsPerVector;
  if (v < kVectorCount) vectors_[v].record_delete(txn, static_cast<uint32_t>(pos % kRowsPerVector));
}

void VersionInfo::forget_delete(uint64_t txn, uint64_t pos) {
  uint64_t v = pos / kRowsPerVector;
  if (v < kVectorCount) vectors_[v].forget_delete(txn, static_cast<uint32_t>(pos % kRowsPerVector));
}

std::vector<uint64_t> VersionInfo::inserted_by(uint64_t pos) const {
  uint64_t v = pos / kRowsPerVector;
  return v < kVectorCount ? vectors_[v].inserted_by(static_cast<uint32_t>(pos % kRowsPerVector)) : std::vector<uint64_t>{};
}

std::vector<uint64_t> VersionInfo::deleted_by(uint64_t pos) const {
  uint64_t v = pos / kRowsPerVector;
  return v < kVectorCount ? vectors_[v].deleted_by(static_cast<uint32_t>(pos % kRowsPerVector)) : std::vector<uint64_t>{};
}

}  // namespace tolv

namespace tolv {

bool VersionInfo::settled_before(uint64_t floor) const {
  for (const VectorVersionInfo& v : vectors_) {
    if (!v.settled_before(floor)) return false;
  }
  return true;
}

bool VersionInfo::holds_below(uint64_t floor) const {
  for (const VectorVersionInfo& v : vectors_) {
    if (v.holds_below(floor)) return true;
  }
  return false;
}

// Vectors are folded one at a time, so a concurrent reader may find some folded and others not
// yet.
void VersionInfo::fold_below(uint64_t floor) {
  for (VectorVersionInfo& v : vectors_) v.fold_below(floor);
}

}  // namespace tolv
