#include "core/processor/join/optional_match.h"

#include <set>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/chunk_gather.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

std::vector<ChunkRow> all_rows(const Chunks& chunks, size_t width) {
  std::vector<ChunkRow> out;
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (chunks[c].num_columns() < width) continue;  // narrower than its side: not readable
    for (uint64_t r = 0; r < chunks[c].num_rows(); ++r) {
      out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r)});
    }
  }
  return out;
}

// Left columns at `left_at` then right columns at `right_at` (nulls where
// `present` is 0); with `drop_shared`, a right column named like a left
// one is left out (the same node's columns, carried by both sides).
ExecResult<DataChunk> combine(const Chunks& left, size_t left_width, std::span<const ChunkRow> left_at,
                              const Chunks& right, size_t right_width, std::span<const ChunkRow> right_at,
                              std::span<const uint8_t> present, bool drop_shared) {
  ColumnSet cols;
  std::set<std::string> left_names;
  for (size_t i = 0; i < left_width; ++i) {
    auto column = gather_column(left, i, left_at);
    if (!column) return std::unexpected(column.error());
    std::string name = output_field_name(left.front(), i);
    if (drop_shared) left_names.insert(name);
    cols.add(std::move(*column), std::move(name));
  }
  for (size_t i = 0; i < right_width; ++i) {
    if (drop_shared && left_names.contains(output_field_name(right.front(), i))) continue;
    auto column = gather_column(right, i, right_at, present);
    if (!column) return std::unexpected(column.error());
    cols.add(std::move(*column), output_field_name(right.front(), i));
  }
  return std::move(cols).into_chunk(left_at.size());
}

}  // namespace

ExecResult<Chunks> merge_optional_match(Chunks left, Chunks right, const std::optional<ast::Expression>& condition,
                                        const ExpressionEvaluator& evaluator) {
  // Each side as its rows, or its columns when it has no rows: a right side
  // that found nothing still names the columns the left rows are padded
  // with, and a left side without rows still gives both sides' columns.
  left = rows_or_shape(std::move(left));
  right = rows_or_shape(std::move(right));
  if (left.empty() || right.empty()) return left;
  const size_t left_width = left.front().num_columns();
  const size_t right_width = right.front().num_columns();
  if (right_width == 0) return left;
  const std::vector<ChunkRow> left_rows = all_rows(left, left_width);
  if (left_rows.empty()) {
    auto chunk = combine(left, left_width, {}, right, right_width, {}, {}, true);
    if (!chunk) return std::unexpected(chunk.error());
    Chunks out;
    out.push_back(std::move(*chunk));
    return out;
  }
  const std::vector<ChunkRow> right_rows = all_rows(right, right_width);

  // The key: the first node identity ("{v}._id") both sides carry, else
  // the first left name the right side also has. A node's identity is
  // unique where a property need not be (equal or null property values
  // must not pair or drop rows).
  const auto& left_names = left.front().field_names();
  const auto& right_names = right.front().field_names();
  const auto find_key = [&](bool ids_only) -> std::optional<std::pair<size_t, size_t>> {
    for (size_t li = 0; li < left_width && li < left_names.size(); ++li) {
      if (ids_only && !left_names[li].ends_with("._id")) continue;
      for (size_t ri = 0; ri < right_width && ri < right_names.size(); ++ri) {
        if (right_names[ri] == left_names[li]) return std::pair{li, ri};
      }
    }
    return std::nullopt;
  };
  std::optional<std::pair<size_t, size_t>> key = find_key(true);
  if (!key) key = find_key(false);
  const auto cell = [](const Chunks& chunks, ChunkRow at, size_t column) {
    return chunks[at.chunk].get_value(column, at.row).value_or(Value());
  };
  // Right rows by key hash, in row order.
  absl::flat_hash_map<size_t, std::vector<uint32_t>> table;
  if (key) {
    for (size_t i = 0; i < right_rows.size(); ++i) {
      Value v = cell(right, right_rows[i], key->second);
      if (!v.is_null()) table[v.hash()].push_back(static_cast<uint32_t>(i));
    }
  }
  // Candidate pairs in output order.
  std::vector<uint32_t> pair_left, pair_right;
  for (size_t l = 0; l < left_rows.size(); ++l) {
    if (!key) {
      for (size_t r = 0; r < right_rows.size(); ++r) {
        pair_left.push_back(static_cast<uint32_t>(l));
        pair_right.push_back(static_cast<uint32_t>(r));
      }
      continue;
    }
    Value v = cell(left, left_rows[l], key->first);
    if (v.is_null()) continue;
    auto it = table.find(v.hash());
    if (it == table.end()) continue;
    for (uint32_t r : it->second) {
      if (values_eq(cell(right, right_rows[r], key->second), v)) {
        pair_left.push_back(static_cast<uint32_t>(l));
        pair_right.push_back(r);
      }
    }
  }
  std::vector<uint8_t> keep(pair_left.size(), 1);
  if (condition && !pair_left.empty()) {
    std::vector<ChunkRow> la, ra;
    for (size_t i = 0; i < pair_left.size(); ++i) {
      la.push_back(left_rows[pair_left[i]]);
      ra.push_back(right_rows[pair_right[i]]);
    }
    auto candidates = combine(left, left_width, la, right, right_width, ra, {}, false);
    if (!candidates) return std::unexpected(candidates.error());
    auto flags = evaluate_predicate(*condition, *candidates, evaluator);
    if (!flags) return std::unexpected(flags.error());
    keep = std::move(*flags);
  }
  // Output rows: each left row's kept pairs, or one padded row.
  std::vector<ChunkRow> out_left, out_right;
  std::vector<uint8_t> present;
  size_t p = 0;
  for (size_t l = 0; l < left_rows.size(); ++l) {
    bool any = false;
    for (; p < pair_left.size() && pair_left[p] == l; ++p) {
      if (keep[p] == 0) continue;
      any = true;
      out_left.push_back(left_rows[l]);
      out_right.push_back(right_rows[pair_right[p]]);
      present.push_back(1);
    }
    if (!any) {
      out_left.push_back(left_rows[l]);
      out_right.push_back({});
      present.push_back(0);
    }
  }
  auto chunk = combine(left, left_width, out_left, right, right_width, out_right, present, true);
  if (!chunk) return std::unexpected(chunk.error());
  Chunks out;
  out.push_back(std::move(*chunk));
  return out;
}

}  // namespace tolv::processor
