#include <algorithm>
#include <bit>
#include <memory>

#include <fmt/format.h>

#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/scan/node_scan_parts.h"
#include "core/processor/scan/scan_chunks.h"

namespace tolv::processor::node_scan_parts {

namespace {

// The column an item reads of the scanned variable `prefix`: `prefix.k`
// as a property reference or as one column name.
std::optional<std::string> projected_property(const binder::BoundExpr& e, const std::string& prefix) {
  if (const auto* p = e.as<binder::BoundExpr::PropertyRef>()) {
    const auto* v = e.children.front().as<binder::BoundExpr::ColumnRef>();
    if (v != nullptr && v->name == prefix) return p->key;
    return std::nullopt;
  }
  if (const auto* v = e.as<binder::BoundExpr::ColumnRef>()) {
    const size_t dot = v->name.rfind('.');
    if (dot != std::string::npos && dot == prefix.size() && v->name.compare(0, dot, prefix) == 0) {
      return v->name.substr(dot + 1);
    }
  }
  return std::nullopt;
}

// The table columns of a TopK's keys seen through the projection before it:
// each key names (as the TopK resolves it over the projection's output) an
// item that reads one column of the scanned variable. None otherwise, and
// when an item is a variable (a whole node stands for several columns).
std::optional<std::vector<size_t>> top_k_key_columns(const planner::LogicalProjection& projection,
                                                     const planner::LogicalTopK& top_k, const NodeTable& table,
                                                     const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& item : projection.expressions) {
    if (item.bound->is<binder::BoundExpr::ColumnRef>()) return std::nullopt;
    names.push_back(projection_column_name(item));
  }
  std::vector<size_t> out;
  for (const auto& [expression, ascending] : top_k.sort_keys) {
    // A key check mode finds misplaced is left to the TopK's own run.
    const auto found = sort_key_column(*expression, names);
    if (!found || !*found || **found >= names.size()) return std::nullopt;
    const auto property = projected_property(*projection.expressions[**found].bound, prefix);
    if (!property) return std::nullopt;
    const auto& columns = table.columns();
    const auto column = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == *property; });
    if (column == columns.end()) return std::nullopt;
    out.push_back(static_cast<size_t>(column - columns.begin()));
  }
  return out;
}

// Whether every group's chunk of each of `columns` is typed for its
// declared kind and covers the group, so building those columns converts
// nothing and cannot fail on a cell (an interval can: its nanoseconds may
// overflow).
bool typed_for_declared_kinds(const NodeTable& table, std::span<const SelectedRows> groups,
                              std::span<const size_t> columns) {
  for (size_t c : columns) {
    const auto kind = declared_value_kind(table.columns()[c].logical_type);
    if (!kind || typed_chunk_kind(table.columns()[c].logical_type) != kind) return false;
    if (*kind == ValueKind::Interval) return false;
    for (const SelectedRows& g : groups) {
      const auto& chunks = g.group->chunks();
      if (c >= chunks.size() || !chunks[c].typed() || chunks[c].kind() != *kind ||
          chunks[c].size() < g.group->num_rows()) {
        return false;
      }
    }
  }
  return true;
}

// The rows at `positions` of the selection (its set bits, group by group).
std::vector<NodeRowRef> selected_rows_at(std::span<const SelectedRows> groups, std::span<const uint32_t> positions) {
  std::vector<uint64_t> firsts;
  uint64_t total = 0;
  for (const SelectedRows& g : groups) {
    firsts.push_back(total);
    total += g.count;
  }
  std::vector<NodeRowRef> out;
  out.reserve(positions.size());
  for (uint32_t p : positions) {
    const auto k = static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), uint64_t{p}) - firsts.begin()) - 1;
    uint64_t left = p - firsts[k];
    const RowBits& bits = *groups[k].bits;
    for (size_t w = 0; w < bits.size(); ++w) {
      const auto here = static_cast<uint64_t>(std::popcount(bits[w]));
      if (left >= here) {
        left -= here;
        continue;
      }
      uint64_t word = bits[w];
      for (; left > 0; --left) word &= word - 1;
      out.push_back({groups[k].group, static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)))});
      break;
    }
  }
  return out;
}

// The TopK's positions over one STRING key whose cells are read from the
// chunks in place, when every selected group takes all its rows (the key
// columns are typed for their declared kinds: `typed_for_declared_kinds`);
// none otherwise (the key column is built then).
std::optional<std::vector<uint32_t>> text_key_top_k(const planner::LogicalTopK& top_k, const NodeTable& table,
                                                    std::span<const size_t> keys, std::span<const SelectedRows> groups,
                                                    WorkerPool* pool) {
  if (keys.size() != 1 || typed_chunk_kind(table.columns()[keys[0]].logical_type) != ValueKind::String) {
    return std::nullopt;
  }
  std::vector<TextKeyChunk> chunks;
  chunks.reserve(groups.size());
  for (const SelectedRows& g : groups) {
    const ColumnChunk& chunk = g.group->chunks()[keys[0]];
    if (g.count != g.group->num_rows() || chunk.size() != g.count) return std::nullopt;
    chunks.push_back({&chunk, g.count});
  }
  return top_k_text_positions(top_k.limit, top_k.offset, top_k.sort_keys[0].second, chunks, pool);
}

}  // namespace

ExecResult<std::optional<Chunks>> scan_top_k_rows(const ExecutionContext::ScanTopK& hint, const NodeTable& table,
                                                  const std::string& prefix, std::span<const SelectedRows> selected,
                                                  std::span<const size_t> wanted, bool with_id, const Snapshot& snapshot,
                                                  OperatorContext& context) {
  const auto keys = top_k_key_columns(*hint.projection, *hint.top_k, table, prefix);
  if (!keys || !typed_for_declared_kinds(table, selected, wanted)) return std::nullopt;
  for (size_t c : *keys) {
    if (std::find(wanted.begin(), wanted.end(), c) == wanted.end()) return std::nullopt;
  }
  WorkerPool* pool = context.parent.worker_pool.get();
  std::optional<std::vector<uint32_t>> positions = text_key_top_k(*hint.top_k, table, *keys, selected, pool);
  if (!positions) {
    auto key_chunk = node_selected_chunk(table, selected, *keys, false, pool, &snapshot);
    if (!key_chunk) return std::nullopt;
    planner::LogicalTopK on_keys{{}, hint.top_k->limit, hint.top_k->offset, {}, 0};
    std::vector<std::string> names;
    for (size_t k = 0; k < keys->size(); ++k) {
      names.push_back(fmt::format("key{}", k));
      on_keys.sort_keys.push_back(
          {std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{names.back()}),
           hint.top_k->sort_keys[k].second});
    }
    key_chunk->set_field_names(std::move(names));
    Chunks input;
    input.push_back(std::move(*key_chunk));
    auto found = top_k_positions(on_keys, std::move(input), context);
    if (!found) return std::unexpected(std::move(found.error()));
    positions = std::move(*found);
  }
  if (positions->empty()) return std::nullopt;
  const std::vector<NodeRowRef> kept = selected_rows_at(selected, *positions);
  auto chunk = node_rows_chunk(table, kept, wanted, with_id, pool, &snapshot);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  const auto rows = static_cast<int64_t>(chunk->num_rows());
  for (int64_t from = 0; from < rows; from += static_cast<int64_t>(kSortOutputRows)) {
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(kSortOutputRows), rows - from);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& c : chunk->columns()) columns.push_back(c->Slice(from, length));
    DataChunk part = columns.empty() ? DataChunk::without_columns(static_cast<uint64_t>(length))
                                     : DataChunk(std::move(columns), chunk->column_types());
    part.set_field_names(chunk->field_names());
    out.push_back(std::move(part));
  }
  prefix_field_names(out, prefix);
  return std::optional<Chunks>(std::move(out));
}

}  // namespace tolv::processor::node_scan_parts
