/*
 * Keeps the right rows that have a partner on the left (semi) or that have none (otherwise),
 * adding no left column. The left keys are hashed into chains, each right row probes them once,
 * and the passing positions are then gathered into a single chunk in right order.
 */
#include "core/processor/join/semi_join.h"

#include <absl/container/flat_hash_map.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/chunk_gather.h"
#include "core/processor/expand/expand_columns.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> filter_by_keys(SemiJoinKind kind, const std::vector<DataChunk>& left,
                                                  const KeyRows& left_keys, const std::vector<DataChunk>& right,
                                                  const KeyRows& right_keys, bool has_keys) {
  const bool semi = kind == SemiJoinKind::Semi;
  if (right.empty()) return std::vector<DataChunk>{};
  if (semi && left.empty()) return std::vector<DataChunk>{empty_like(right.front())};
  if (left.empty()) return right;

  // Left rows by key hash, chained in row order.
  absl::flat_hash_map<uint64_t, int64_t> heads;
  std::vector<int64_t> next;
  int64_t left_rows = 0;
  if (has_keys) {
    next.assign(static_cast<size_t>(left_keys.length()), -1);
    // Walking backwards and pushing at the head leaves each chain ascending: with rows 0 and 2 on
    // one hash, 2 is the head first, then 0 with next[0] = 2.
    for (int64_t r = left_keys.length() - 1; r >= 0; --r) {
      if (left_keys.absent(r)) continue;
      auto [it, inserted] = heads.try_emplace(left_keys.hash(r), r);
      if (!inserted) {
        next[static_cast<size_t>(r)] = it->second;
        it->second = r;
      }
      ++left_rows;
    }
  } else {
    for (const auto& c : left) left_rows += static_cast<int64_t>(c.num_rows());
  }

  const size_t width = right.front().num_columns();
  std::vector<ChunkRow> passing;
  int64_t global = 0;
  for (size_t c = 0; c < right.size(); ++c) {
    const DataChunk& chunk = right[c];
    const bool readable = chunk.num_columns() >= width;
    // `global` numbers right rows across chunks to index `right_keys`, so it must advance through
    // unreadable chunks too.
    for (uint64_t r = 0; r < chunk.num_rows(); ++r, ++global) {
      if (!readable) continue;
      bool matched = left_rows > 0;
      if (has_keys) {
        // A right row with an absent key is dropped by both kinds.
        if (right_keys.absent(global)) continue;
        matched = false;
        auto it = heads.find(right_keys.hash(global));
        // A shared hash is only a candidate, so equality decides; stopping at the first match
        // keeps left duplicates from repeating a right row.
        for (int64_t l = it == heads.end() ? -1 : it->second; l >= 0 && !matched; l = next[static_cast<size_t>(l)]) {
          matched = left_keys.equal(l, right_keys, global);
        }
      }
      if (matched == semi) passing.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r)});
    }
  }
  // No passing row still gives the right side's columns, without rows.
  ColumnSet cols;
  for (size_t i = 0; i < width; ++i) {
    auto column = gather_column(right, i, passing);
    if (!column) return std::unexpected(column.error());
    cols.add(std::move(*column), output_field_name(right.front(), i));
  }
  std::vector<DataChunk> out;
  out.push_back(std::move(cols).into_chunk(passing.size()));
  return out;
}

}  // namespace tolv::processor
