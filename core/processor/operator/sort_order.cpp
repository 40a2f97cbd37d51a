/*
 * Orders single cell values, sorts row numbers stably, and turns the sorted row numbers back into
 * columns. A position is a row's global number, counted across the chunks in their order. The
 * comparison puts Nulls last and knows nothing of direction, so a descending order is up to the
 * caller. Gathering works on Arrow arrays where a column has one type in all chunks, and goes cell
 * by cell where it does not. No state is kept between calls.
 */
#include "core/processor/operator/sort_order.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <arrow/api.h>

#include "core/common/integer_kinds.h"
#include "core/processor/chunk_take.h"

namespace tolv::processor {

namespace {

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN sorts after every number, +infinity included, and equals any other NaN. Plain `<` is false
// both ways for NaN, which would make it tie with every number and break the ordering a sort
// relies on.
int compare_float(double a, double b) {
  const bool an = std::isnan(a);
  const bool bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return three_way(a, b);
}


// The value as binary64 when it is a floating-point or integer kind, and nothing for the rest,
// which tells the caller that the pair has no numeric order.
std::optional<double> float_of(const Value& v) {
  if (v.kind() == ValueKind::Double) return v.as_double();
  if (v.kind() == ValueKind::Float) return static_cast<double>(v.as_float());
  if (auto i = integer_kind_value(v)) return static_cast<double>(*i);
  return std::nullopt;
}

// Column c at global `positions` of `chunks`, rebuilt from its cells.
Column gather_values(const std::vector<DataChunk>& chunks, size_t c, std::span<const uint32_t> positions) {
  std::vector<uint64_t> starts;
  uint64_t total = 0;
  for (const auto& chunk : chunks) {
    starts.push_back(total);
    total += chunk.num_rows();
  }
  Values values;
  values.reserve(positions.size());
  for (uint32_t p : positions) {
    // The last chunk starting at or before `p` holds it. With starts 0, 5, 5 (the middle chunk
    // empty), position 5 gives k = 2, so empty chunks are passed over.
    const auto it = std::upper_bound(starts.begin(), starts.end(), uint64_t{p});
    const size_t k = static_cast<size_t>(it - starts.begin()) - 1;
    const uint64_t row = p - starts[k];
    // A position past the last row yields Null instead of reading outside the array.
    values.push_back(row < chunks[k].num_rows() ? cell_value(*chunks[k].columns()[c], static_cast<int64_t>(row)) : Value());
  }
  return values_to_column(values);
}

}  // namespace

int compare_sort_values(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? 1 : -1);
  if (a.kind() != b.kind()) {
    // Numbers of different kinds by value, as `<` orders them.
    const auto ia = integer_kind_value(a);
    const auto ib = integer_kind_value(b);
    // Integers are compared as integers before binary64 is tried, since 2^53 and 2^53 + 1 would
    // round to the same double and tie.
    if (ia && ib) return three_way(*ia, *ib);
    const auto fa = float_of(a);
    const auto fb = float_of(b);
    if (fa && fb) return compare_float(*fa, *fb);
    // Kinds with no common order, such as a String and a Bool, tie, so a stable sort leaves such a
    // pair to its input order or to the next key.
    return 0;
  }
  switch (a.kind()) {
    case ValueKind::Bool: return three_way(a.as_bool(), b.as_bool());
    case ValueKind::Int64: return three_way(a.as_int64(), b.as_int64());
    case ValueKind::Int32: return three_way(a.as_int32(), b.as_int32());
    case ValueKind::Int16: return three_way(a.as_int16(), b.as_int16());
    case ValueKind::Int8: return three_way(a.as_int8(), b.as_int8());
    case ValueKind::UInt64: return three_way(a.as_uint64(), b.as_uint64());
    case ValueKind::UInt32: return three_way(a.as_uint32(), b.as_uint32());
    case ValueKind::UInt16: return three_way(a.as_uint16(), b.as_uint16());
    case ValueKind::UInt8: return three_way(a.as_uint8(), b.as_uint8());
    case ValueKind::Double: return compare_float(a.as_double(), b.as_double());
    case ValueKind::Float: return compare_float(a.as_float(), b.as_float());
    case ValueKind::String: return a.as_string().compare(b.as_string()) < 0 ? -1 : (a.as_string() == b.as_string() ? 0 : 1);
    case ValueKind::Date: return three_way(a.as_date().days, b.as_date().days);
    case ValueKind::Timestamp: return three_way(a.as_timestamp().value, b.as_timestamp().value);
    default: return 0;
  }
}

// Bottom-up merge sort: runs of 1, 2, 4 and so on are merged pairwise until one run covers
// everything. `less` receives the items, not their indexes, and must be strict, because answering
// true for equal items would swap them. The loop bounds do not depend on its answers, so even an
// inconsistent `less` cannot cause an endless loop or an index out of range.
void stable_merge_sort(std::vector<uint32_t>& items, const std::function<bool(uint32_t, uint32_t)>& less) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<uint32_t> buffer(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped for a short tail: with n = 5 and width 2, the pass at lo = 4 has
      // mid = hi = 5, and the lone item is just copied.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      size_t k = lo;
      // Take from the right run only when it is strictly less: stability.
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    // Each pass fills all of `buffer`, so after the swap `items` holds the longer runs and the old
    // contents serve as scratch space.
    items.swap(buffer);
  }
}

ExecResult<DataChunk> take_rows(const std::vector<DataChunk>& chunks, std::span<const uint32_t> positions,
                                std::vector<std::string> field_names) {
  if (chunks.empty() || chunks.front().num_columns() == 0) {
    DataChunk out;
    out.set_field_names(std::move(field_names));
    return out;
  }
  const DataChunk& first = chunks.front();
  // Only the chunks some position falls in are laid end to end, with the
  // positions renumbered to match (a few rows of many chunks concatenate
  // a few chunks).
  std::vector<uint32_t> local(positions.begin(), positions.end());
  std::vector<size_t> touched;
  if (chunks.size() > 1) {
    std::vector<uint64_t> starts;
    uint64_t total = 0;
    for (const auto& chunk : chunks) {
      starts.push_back(total);
      total += chunk.num_rows();
    }
    // Marks the chunks that hold at least one position and remembers each position's chunk for the
    // renumbering below.
    std::vector<uint8_t> used(chunks.size(), 0);
    std::vector<size_t> chunk_of(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      const auto it = std::upper_bound(starts.begin(), starts.end(), uint64_t{positions[i]});
      chunk_of[i] = std::min(chunks.size(), static_cast<size_t>(it - starts.begin())) - 1;
      used[chunk_of[i]] = 1;
    }
    std::vector<uint64_t> shift(chunks.size(), 0);
    uint64_t laid = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      if (used[k] == 0) continue;
      touched.push_back(k);
      // How far the chunk's rows move down once the unused chunks before it are left out. For
      // chunks of 100, 50 and 30 rows and positions 160 and 10, the middle chunk is skipped, the
      // third gets shift 150 - 100 = 50, and position 160 becomes 110.
      shift[k] = starts[k] - laid;
      laid += chunks[k].num_rows();
    }
    for (size_t i = 0; i < positions.size(); ++i) local[i] = static_cast<uint32_t>(positions[i] - shift[chunk_of[i]]);
  }
  auto indices = positions_array(local);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types = first.column_types();
  for (size_t c = 0; c < first.num_columns(); ++c) {
    std::shared_ptr<arrow::Array> source = first.columns()[c];
    if (chunks.size() > 1) {
      arrow::ArrayVector parts;
      bool same_type = true;
      // Every chunk is checked, not just the touched ones, so a missing column is an error
      // whichever rows are asked for.
      for (const auto& chunk : chunks) {
        if (c >= chunk.num_columns()) return std::unexpected(execution_error("chunk without column to gather"));
        same_type = same_type && chunk.columns()[c]->type()->Equals(*first.columns()[c]->type());
      }
      for (size_t k : touched) parts.push_back(chunks[k].columns()[c]);
      if (!same_type) {
        // Chunks computed apart may type one column differently (an Int64
        // column in one, a mixed one in the next): gather by value.
        // The gathered column carries its own type: the first chunk's
        // would misread the other chunks' cells as Null.
        Column gathered = gather_values(chunks, c, positions);
        types[c] = gathered.type;
        columns.push_back(std::move(gathered.array));
        continue;
      }
      if (parts.size() == 1) {
        source = parts.front();
      } else if (parts.empty()) {
        // Without positions no chunk is touched, and Concatenate rejects an empty list; an empty
        // slice still gives the column its type.
        source = first.columns()[c]->Slice(0, 0);
      } else {
        auto joined = arrow::Concatenate(parts);
        if (!joined.ok()) return std::unexpected(execution_error(joined.status().ToString()));
        source = std::move(*joined);
      }
    }
    auto taken = take_array(source, indices);
    if (!taken) return std::unexpected(execution_error(std::move(taken.error())));
    columns.push_back(std::move(*taken));
  }
  DataChunk out(std::move(columns), std::move(types));
  out.set_field_names(std::move(field_names));
  return out;
}

// Removes the last `k` columns of each chunk in place, along with their types and names, and keeps
// the row count.
void drop_trailing_columns(std::vector<DataChunk>& chunks, size_t k) {
  if (k == 0) return;
  for (auto& chunk : chunks) {
    const size_t keep = chunk.num_columns() > k ? chunk.num_columns() - k : 0;
    std::vector<std::shared_ptr<arrow::Array>> columns(chunk.columns().begin(), chunk.columns().begin() + keep);
    // Types and names are clamped to their own lengths, as either list may be shorter than the
    // columns.
    std::vector<PhysicalType> types(chunk.column_types().begin(),
                                    chunk.column_types().begin() + std::min(keep, chunk.column_types().size()));
    std::vector<std::string> names(chunk.field_names().begin(),
                                   chunk.field_names().begin() + std::min(keep, chunk.field_names().size()));
    const uint64_t rows = chunk.num_rows();
    // With no column left there is no array to take the row count from, so it is passed on
    // explicitly.
    DataChunk out = columns.empty() ? DataChunk::without_columns(rows) : DataChunk(std::move(columns), std::move(types));
    out.set_field_names(std::move(names));
    chunk = std::move(out);
  }
}

}  // namespace tolv::processor
