// OrderBy: a stable sort of every row by the sort keys (the typed block
// sort and merge, or the radix sort of one Int64 key), then one gather.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <arrow/api.h>

#include "core/processor/operator/sort_keys.h"

namespace tolv::processor {

namespace sorting {
namespace {

bool all_int64(const SortColumn& column) {
  if (column.form == SortColumn::Form::Int64 && column.int64_arrays) return true;
  if (column.form != SortColumn::Form::Values) {
    for (uint8_t n : column.nulls) {
      if (n == 0) return false;
    }
    return true;
  }
  for (const auto& v : column.values) {
    if (!v.is_null() && v.kind() != ValueKind::Int64) return false;
  }
  return true;
}

// Eight stable byte passes over the sign-flipped keys (Null as the largest
// Int64); a descending key reverses the result.
void radix_sort_block(std::vector<uint32_t>& block, const SortColumn& key, bool ascending) {
  std::vector<uint64_t> keys(block.size());
  for (size_t i = 0; i < block.size(); ++i) {
    const uint32_t p = block[i];
    int64_t k = std::numeric_limits<int64_t>::max();
    if (!key.is_null(p)) k = key.form == SortColumn::Form::Int64 ? key.ints[p] : key.values[p].as_int64();
    keys[i] = static_cast<uint64_t>(k) ^ (uint64_t{1} << 63);
  }
  std::vector<uint32_t> order(block.size());
  std::vector<uint64_t> sorted_keys(block.size());
  for (int pass = 0; pass < 8; ++pass) {
    size_t count[257] = {};
    const int shift = pass * 8;
    for (uint64_t k : keys) ++count[((k >> shift) & 0xFF) + 1];
    for (int i = 0; i < 256; ++i) count[i + 1] += count[i];
    for (size_t i = 0; i < block.size(); ++i) {
      const size_t slot = count[(keys[i] >> shift) & 0xFF]++;
      order[slot] = block[i];
      sorted_keys[slot] = keys[i];
    }
    block.swap(order);
    keys.swap(sorted_keys);
  }
  if (!ascending) std::reverse(block.begin(), block.end());
}

// Stable LSD radix sort of `positions` by their words, a byte a pass;
// bytes every row shares are skipped.
void radix_sort_by_words(std::vector<uint32_t>& positions, const std::vector<uint64_t>& words) {
  const size_t n = positions.size();
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = words[positions[i]];
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (uint64_t k : keys) {
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  std::vector<uint64_t> keys_out(n);
  std::vector<uint32_t> positions_out(n);
  for (int d = 0; d < 8; ++d) {
    auto& count = counts[d];
    if (std::any_of(count.begin(), count.end(), [n](size_t c) { return c == n; })) continue;
    size_t sum = 0;
    for (auto& c : count) {
      const size_t here = c;
      c = sum;
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = count[(keys[i] >> (8 * d)) & 0xFF]++;
      keys_out[slot] = keys[i];
      positions_out[slot] = positions[i];
    }
    keys.swap(keys_out);
    positions.swap(positions_out);
  }
}

// The order of the block sort and merge for one typed key, reached by one
// stable sort: the merge leaves equal rows in block order, so the whole is
// a stable sort, except that the radix sort of a descending key (every
// chunk an Int64 array, or every row Null) reverses equal rows within a
// block; listing each block's rows backwards first gives that order too.
// None for other keys, and where the radix sort would take a Null for the
// largest Int64.
std::optional<std::vector<uint32_t>> sorted_by_one_key(const ResolvedKeys& resolved, uint64_t total, WorkerPool* pool) {
  if (resolved.keys.size() != 1) return std::nullopt;
  const SortKey& key = resolved.keys.front();
  bool int64_arrays = false;
  const SortColumn::Form form = key_form(resolved, key, &int64_arrays);
  if (form == SortColumn::Form::Values) return std::nullopt;
  uint64_t nulls = 0;
  for (const auto& chunk : resolved.chunks) {
    if (key.column < chunk.num_columns()) nulls += static_cast<uint64_t>(chunk.columns()[key.column]->null_count());
  }
  const bool backwards = total > kSortBlockRows && !key.ascending && (int64_arrays || nulls == total);
  std::vector<uint32_t> positions(total);
  for (uint64_t i = 0; i < total; ++i) positions[i] = static_cast<uint32_t>(i);
  if (backwards) {
    for (uint64_t start = 0; start < total; start += kSortBlockRows) {
      std::reverse(positions.begin() + static_cast<std::ptrdiff_t>(start),
                   positions.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(total, start + kSortBlockRows)));
    }
  }
  if (form == SortColumn::Form::String) {
    auto strings = string_key_words(resolved, key, total, pool);
    if (!strings) return std::nullopt;
    std::stable_sort(positions.begin(), positions.end(),
                     [&](uint32_t a, uint32_t b) { return strings->compare(a, b) < 0; });
    return positions;
  }
  auto words = key_words(resolved, key, total, pool);
  if (!words) return std::nullopt;
  radix_sort_by_words(positions, *words);
  return positions;
}

std::vector<uint32_t> sorted_positions(const ResolvedKeys& resolved, uint64_t total) {
  std::vector<uint32_t> positions(total);
  for (uint64_t i = 0; i < total; ++i) positions[i] = static_cast<uint32_t>(i);
  if (resolved.keys.empty()) return positions;
  const auto columns = key_columns(resolved, total);
  auto less = [&](uint32_t a, uint32_t b) { return compare_rows(resolved.keys, columns, a, b) < 0; };
  if (total <= kSortBlockRows) {
    stable_merge_sort(positions, less);
    return positions;
  }
  const bool radix = all_int64(columns.front());
  std::vector<std::vector<uint32_t>> blocks;
  for (uint64_t start = 0; start < total; start += kSortBlockRows) {
    std::vector<uint32_t> block(positions.begin() + static_cast<std::ptrdiff_t>(start),
                                positions.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(total, start + kSortBlockRows)));
    if (radix) {
      radix_sort_block(block, columns.front(), resolved.keys.front().ascending);
      if (resolved.keys.size() > 1) stable_merge_sort(block, less);
    } else {
      stable_merge_sort(block, less);
    }
    blocks.push_back(std::move(block));
  }
  // Merge with a heap of one head per block: the head that comes first
  // leaves first, on a tie the lower block. The heap is our own, so a
  // comparison that is no strict weak order (kinds that compare equal) can
  // misorder but never overrun it.
  std::vector<size_t> cursor(blocks.size(), 0);
  auto before = [&](size_t x, size_t y) {
    const int c = compare_rows(resolved.keys, columns, blocks[x][cursor[x]], blocks[y][cursor[y]]);
    return c != 0 ? c < 0 : x < y;
  };
  std::vector<size_t> heap;
  auto sift_down = [&](size_t i) {
    while (true) {
      size_t best = i;
      const size_t l = 2 * i + 1;
      const size_t r = l + 1;
      if (l < heap.size() && before(heap[l], heap[best])) best = l;
      if (r < heap.size() && before(heap[r], heap[best])) best = r;
      if (best == i) return;
      std::swap(heap[i], heap[best]);
      i = best;
    }
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].empty()) continue;
    heap.push_back(b);
    for (size_t i = heap.size() - 1; i > 0 && before(heap[i], heap[(i - 1) / 2]); i = (i - 1) / 2) {
      std::swap(heap[i], heap[(i - 1) / 2]);
    }
  }
  std::vector<uint32_t> out;
  out.reserve(total);
  while (!heap.empty()) {
    const size_t b = heap.front();
    out.push_back(blocks[b][cursor[b]++]);
    if (cursor[b] >= blocks[b].size()) {
      heap.front() = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(0);
  }
  return out;
}

}  // namespace
}  // namespace sorting

ExecResult<Chunks> run_order_by(const planner::LogicalOrderBy& op, Chunks input, OperatorContext& context) {
  using namespace sorting;
  // No row to sort: the keys are not evaluated, since a chunk without rows
  // may lack the columns they read (a write that changed nothing).
  if (!input.empty() && total_rows(input) == 0) return input;
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (resolved->chunks.empty()) return Chunks{};
  const uint64_t total = total_rows(resolved->chunks);
  if (total == 0) {
    drop_trailing_columns(resolved->chunks, resolved->computed);
    return std::move(resolved->chunks);
  }
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  auto by_one_key = sorted_by_one_key(*resolved, total, context.parent.worker_pool.get());
  const auto positions = by_one_key ? std::move(*by_one_key) : sorted_positions(*resolved, total);
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return gather(*resolved, positions);
}

}  // namespace tolv::processor
