/*
 * Builds the Arrow-backed chunks that scans hand on, from node row lists, bitmap selections, table
 * offsets or the live edges of a rel table. Selections first try to copy each column straight from
 * the groups' buffers; node_selected_chunk sends the columns that fail to node_rows_chunk and
 * merges both results in the requested order, while held_selected_chunk gives up. Large inputs are
 * built by parallel tasks that write separate slots, and the results are assembled in order
 * afterwards. Where an "_id" column is asked for, it comes last and holds the rows' table offsets.
 */
#include "core/processor/scan/scan_chunks.h"

#include <algorithm>
#include <bit>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/task_system.h"
#include "core/processor/scan/rel_column_gather.h"
#include "core/processor/scan/scan_column.h"

namespace tolv::processor {

namespace {

ArrowColumn offsets_column(std::span<const uint64_t> offsets) {
  // The vector becomes the array's buffer: no builder, no null bitmap (a key lookup builds this
  // column for one row per statement).
  std::vector<int64_t> values(offsets.begin(), offsets.end());
  // The count is read before the vector is moved into the buffer, since the move leaves it without
  // its values.
  const auto n = static_cast<int64_t>(values.size());
  return {std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(values))), PhysicalType::Int64};
}

DataChunk make_chunk(std::vector<ArrowColumn> columns, std::vector<std::string> names, uint64_t rows) {
  // With no columns there is no array to take a length from, so the row count has to be carried
  // explicitly.
  DataChunk chunk = columns.empty() ? DataChunk::without_columns(rows) : DataChunk(std::move(columns));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// "{prefix}.{name}", or the bare name without a prefix.
std::string scan_field_name(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string dotted;
  dotted.reserve(prefix.size() + 1 + name.size());
  dotted.append(prefix).append(1, '.').append(name);
  return dotted;
}

// A row list's columns, kept inline while they are built.
using BuiltColumns = absl::InlinedVector<ArrowColumn, 4>;

// The chunk of `out`, with the rows' "_id" column after them when asked.
DataChunk with_id_column(BuiltColumns out, std::vector<std::string> names, std::span<const NodeRowRef> rows,
                         bool with_id, std::string_view prefix) {
  if (with_id) {
    std::vector<uint64_t> offsets;
    offsets.reserve(rows.size());
    for (const NodeRowRef& r : rows) offsets.push_back(r.offset());
    out.push_back(offsets_column(offsets));
    names.push_back(scan_field_name(prefix, "_id"));
  }
  if (out.empty()) return make_chunk({}, std::move(names), rows.size());
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  arrays.reserve(out.size());
  types.reserve(out.size());
  // Arrays and types are split into two parallel vectors, so entry i of both must describe the
  // same column as name i.
  for (ArrowColumn& column : out) {
    arrays.push_back(std::move(column.array));
    types.push_back(column.type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Declared types whose array type does not depend on the values.
bool splits_by_rows(uint8_t logical_type) {
  const std::optional<ValueKind> kind = declared_value_kind(logical_type);
  // A type without a declared kind, like an interval or any other kind not listed below, is built
  // as one piece. Separate pieces of such a column could come out with different array types,
  // which arrow::Concatenate rejects.
  if (!kind) return false;
  switch (*kind) {
    case ValueKind::Bool: case ValueKind::Int64: case ValueKind::Int32: case ValueKind::Int16: case ValueKind::Int8:
    case ValueKind::UInt64: case ValueKind::UInt32: case ValueKind::UInt16: case ValueKind::UInt8:
    case ValueKind::Double: case ValueKind::Float: case ValueKind::Date: case ValueKind::Timestamp:
    case ValueKind::TimestampNs: case ValueKind::TimestampMs: case ValueKind::TimestampSec: case ValueKind::TimestampTz:
    case ValueKind::String: case ValueKind::Blob:
      return true;
    default: return false;
  }
}

}  // namespace

// The result is one default chunk, not an empty vector, so a caller can still take the first
// element.
std::vector<DataChunk> empty_result() { return std::vector<DataChunk>(1); }

// Renames the fields in place and leaves the columns alone. The dot is added whatever the prefix,
// unlike in scan_field_name, so this must run just once on a chunk: a second run with n would turn
// n.age into n.n.age.
void prefix_field_names(std::vector<DataChunk>& chunks, std::string_view prefix) {
  for (DataChunk& chunk : chunks) {
    std::vector<std::string> names = chunk.field_names();
    for (std::string& n : names) {
      std::string dotted;
      dotted.reserve(prefix.size() + 1 + n.size());
      dotted.append(prefix).append(1, '.').append(n);
      n = std::move(dotted);
    }
    chunk.set_field_names(std::move(names));
  }
}

// Builds the given columns for a row list, keeping the order of both. Small inputs or a missing
// pool take the serial path, which stops at the first column that fails. Otherwise the work is cut
// into pieces, built in parallel, and joined per column. Both paths end in with_id_column.
// Repeated rows are kept, since every entry of the list gives one cell in each column.
ExecResult<DataChunk> node_rows_chunk(const NodeTable& table, std::span<const NodeRowRef> rows,
                                      std::span<const size_t> columns, bool with_id, WorkerPool* pool,
                                      const Snapshot* snapshot, std::string_view prefix,
                                      std::span<const StructFields> fields) {
  // The list of struct fields may be shorter than the column list, or empty; a column beyond its
  // end gets null.
  const auto fields_of = [&](size_t k) { return k < fields.size() ? fields[k] : nullptr; };
  // Pieces of work: a column, or with a pool a range of rows of a column
  // whose array type is fixed by its declared type (so the pieces
  // concatenate to the array a whole build gives). Every task writes only
  // its own slot.
  struct Piece {
    size_t k;
    size_t begin;
    size_t end;
  };
  const bool parallel = pool != nullptr && rows.size() >= kParallelColumnRows;
  BuiltColumns out;
  std::vector<std::string> names;
  out.reserve(columns.size() + (with_id ? 1 : 0));
  names.reserve(columns.size() + (with_id ? 1 : 0));
  if (!parallel) {
    // One piece per column, built in column order (a key lookup's one row
    // comes this way on every statement).
    for (size_t k = 0; k < columns.size(); ++k) {
      const size_t c = columns[k];
      auto built = build_declared_column(table.columns()[c], rows, c, snapshot, fields_of(k));
      if (!built) return std::unexpected(std::move(built.error()));
      out.push_back(std::move(*built));
      names.push_back(scan_field_name(prefix, table.columns()[c].name));
    }
    return with_id_column(std::move(out), std::move(names), rows, with_id, prefix);
  }
  std::vector<Piece> pieces;
  for (size_t k = 0; k < columns.size(); ++k) {
    const bool split = parallel && splits_by_rows(table.columns()[columns[k]].logical_type);
    // A splittable column is cut every kParallelColumnRows rows, and any other column gets a
    // single piece. If K is that constant, 2.5 K rows give the pieces [0, K), [K, 2K) and [2K,
    // 2.5K). The lower bound of 1 keeps the step from being zero.
    const size_t step = split ? kParallelColumnRows : std::max<size_t>(rows.size(), 1);
    for (size_t begin = 0; begin < rows.size() || begin == 0; begin += step) {
      pieces.push_back({k, begin, std::min(rows.size(), begin + step)});
      if (begin + step >= rows.size()) break;
    }
  }
  // The slots are created up front, so tasks never resize the vector they share. Each starts as a
  // placeholder error that build(i) must replace before the assembly below reads it.
  std::vector<ExecResult<ArrowColumn>> built(pieces.size(), std::unexpected(execution_error("")));
  const auto build = [&](size_t i) {
    const Piece& p = pieces[i];
    const size_t c = columns[p.k];
    built[i] = build_declared_column(table.columns()[c], rows.subspan(p.begin, p.end - p.begin), c, snapshot,
                                     fields_of(p.k));
  };
  // A single piece gains nothing from the pool and runs on the calling thread.
  if (pieces.size() > 1) {
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, pieces.size(), build); });
  } else {
    for (size_t i = 0; i < pieces.size(); ++i) build(i);
  }
  // The outer loop has no increment: the inner loop moves i past all pieces of column k, so each
  // round yields one output column.
  for (size_t i = 0; i < pieces.size();) {
    // Pieces of one column are adjacent and in row order: the first error
    // is the one a whole build in column order reports.
    const size_t k = pieces[i].k;
    arrow::ArrayVector parts;
    PhysicalType type = PhysicalType::Any;
    for (; i < pieces.size() && pieces[i].k == k; ++i) {
      if (!built[i]) return std::unexpected(std::move(built[i].error()));
      parts.push_back(std::move(built[i]->array));
      type = built[i]->type;
    }
    // A lone piece is used as it is, which spares the copy that a concatenation makes.
    auto whole = parts.size() == 1 ? parts.front() : value_or_throw(arrow::Concatenate(parts));
    out.push_back({std::move(whole), type});
    names.push_back(scan_field_name(prefix, table.columns()[columns[k]].name));
  }
  return with_id_column(std::move(out), std::move(names), rows, with_id, prefix);
}

namespace {

// The columns of `columns` (indices into `table_columns`) the selected rows'
// buffers give (build_selected_column), none where they do not. With a pool
// and enough rows, the columns are built by parallel tasks, and each copies
// ranges of groups in parallel in turn.
std::vector<std::optional<ArrowColumn>> copy_selected_columns(std::span<const StorageColumn> table_columns,
                                                              std::span<const SelectedRows> groups,
                                                              std::span<const size_t> columns, uint64_t rows,
                                                              WorkerPool* pool, std::span<const StructFields> fields) {
  const auto fields_of = [&](size_t k) { return k < fields.size() ? fields[k] : nullptr; };
  std::vector<std::optional<ArrowColumn>> copied(columns.size());
  // Below the threshold the pool is withheld from build_selected_column too, so a small selection
  // is copied without parallel tasks at either level.
  WorkerPool* split = pool != nullptr && rows >= kParallelColumnRows ? pool : nullptr;
  const auto copy = [&](size_t k) {
    copied[k] = build_selected_column(table_columns[columns[k]], groups, columns[k], split, fields_of(k));
  };
  // A single column is copied from the calling thread but still receives the pool, so its ranges
  // of groups can be split.
  if (split != nullptr && columns.size() > 1) {
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, columns.size(), copy); });
  } else {
    for (size_t k = 0; k < columns.size(); ++k) copy(k);
  }
  return copied;
}

// The selected rows' offsets in the table, group by group.
ArrowColumn selected_ids(std::span<const SelectedRows> groups, uint64_t rows) {
  arrow::Int64Builder builder;
  // UnsafeAppend below does no capacity check, so `rows` must be at least the number of set bits
  // in all the groups. It is the sum of their counts, which therefore have to match their bitmaps.
  throw_if_error(builder.Reserve(static_cast<int64_t>(rows)));
  for (const SelectedRows& g : groups) {
    const auto start = static_cast<int64_t>(g.start_row());
    for (size_t w = 0; w < g.bits->size(); ++w) {
      for (uint64_t word = (*g.bits)[w]; word != 0; word &= word - 1) {
        // The lowest set bit gives the row, and word &= word - 1 then clears it, so the ids ascend
        // within a group. In a group starting at 2048, bit 3 of word 1 gives 2048 + 64 + 3 = 2115.
        builder.UnsafeAppend(start + static_cast<int64_t>(w * 64) + std::countr_zero(word));
      }
    }
  }
  return {value_or_throw(builder.Finish()), PhysicalType::Int64};
}

// Adds up the stored counts without looking at the bitmaps, so a selection's count has to be
// updated whenever its bits change.
uint64_t selected_count(std::span<const SelectedRows> groups) {
  uint64_t rows = 0;
  for (const SelectedRows& g : groups) rows += g.count;
  return rows;
}

}  // namespace

// Builds one chunk of the selected rows in two stages: buffer copies for the columns that allow
// them, then a row list for the rest. The row list is made only if some column needs it. Rows
// follow group order and ascending bit order in both stages and in the ids, which is what keeps
// the cells of one row aligned across columns.
ExecResult<DataChunk> node_selected_chunk(const NodeTable& table, std::span<const SelectedRows> groups,
                                          std::span<const size_t> columns, bool with_id, WorkerPool* pool,
                                          const Snapshot* snapshot, std::span<const StructFields> fields) {
  const auto fields_of = [&](size_t k) { return k < fields.size() ? fields[k] : nullptr; };
  const uint64_t rows = selected_count(groups);
  std::vector<std::optional<ArrowColumn>> copied =
      copy_selected_columns(table.columns(), groups, columns, rows, pool, fields);
  // Columns without a buffer copy are built from the rows.
  std::vector<size_t> rest;
  std::vector<StructFields> rest_fields;
  for (size_t k = 0; k < columns.size(); ++k) {
    if (!copied[k]) {
      rest.push_back(columns[k]);
      // Struct fields are looked up by the position in the full request and stored by the position
      // in `rest`, because node_rows_chunk pairs fields and columns by index.
      rest_fields.push_back(fields_of(k));
    }
  }
  std::optional<DataChunk> built;
  if (!rest.empty()) {
    std::vector<NodeRowRef> list;
    list.reserve(rows);
    for (const SelectedRows& g : groups) {
      for (size_t w = 0; w < g.bits->size(); ++w) {
        for (uint64_t word = (*g.bits)[w]; word != 0; word &= word - 1) {
          list.push_back({g.group, static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)))});
        }
      }
    }
    // Neither ids nor a prefix are asked for here: the ids are added once at the end, and the
    // names are taken from the table below. Only these row-built columns are given the snapshot.
    auto chunk = node_rows_chunk(table, list, rest, false, pool, snapshot, {}, rest_fields);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    built = std::move(*chunk);
  }
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  // Counts the row-built columns used so far. If columns 0 and 2 of a request for three were
  // copied, column 1 of the request is column 0 of `built`.
  size_t next_built = 0;
  for (size_t k = 0; k < columns.size(); ++k) {
    if (copied[k]) {
      out.push_back(std::move(*copied[k]));
    } else {
      out.push_back({built->columns()[next_built], built->column_types()[next_built]});
      ++next_built;
    }
    names.push_back(table.columns()[columns[k]].name);
  }
  if (with_id) {
    out.push_back(selected_ids(groups, rows));
    names.emplace_back("_id");
  }
  return make_chunk(std::move(out), std::move(names), rows);
}

// Does the same as node_selected_chunk for columns that can all be copied from buffers. It needs
// only the column declarations, not the table, and so has no way to build the others from rows.
std::optional<DataChunk> held_selected_chunk(std::span<const StorageColumn> table_columns,
                                             std::span<const SelectedRows> groups, std::span<const size_t> columns,
                                             bool with_id, WorkerPool* pool) {
  const uint64_t rows = selected_count(groups);
  std::vector<std::optional<ArrowColumn>> copied = copy_selected_columns(table_columns, groups, columns, rows, pool, {});
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  for (size_t k = 0; k < columns.size(); ++k) {
    // One column without a copy voids the whole chunk; no partial result is returned.
    if (!copied[k]) return std::nullopt;
    out.push_back(std::move(*copied[k]));
    names.push_back(table_columns[columns[k]].name);
  }
  if (with_id) {
    out.push_back(selected_ids(groups, rows));
    names.emplace_back("_id");
  }
  return make_chunk(std::move(out), std::move(names), rows);
}

ExecResult<DataChunk> node_offsets_chunk(const NodeTable& table, std::span<const uint64_t> offsets, bool with_id) {
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  // One buffer of cells serves all columns. Every entry is overwritten for each column, so no
  // value carries over from the one before.
  std::vector<Value> cells(offsets.size());
  for (size_t c = 0; c < table.columns().size(); ++c) {
    // An offset for which the table gives no value becomes a Null cell, so the chunk keeps one row
    // per requested offset.
    for (size_t i = 0; i < offsets.size(); ++i) cells[i] = table.value_at(offsets[i], c).value_or(Value());
    auto column = build_declared_column(table.columns()[c], cells);
    if (!column) return std::unexpected(column.error());
    out.push_back(std::move(*column));
    names.push_back(table.columns()[c].name);
  }
  if (with_id) {
    out.push_back(offsets_column(offsets));
    names.emplace_back("_id");
  }
  return make_chunk(std::move(out), std::move(names), offsets.size());
}

// Gives the properties of all live edges as a single chunk, in edge order. Rows are numbered by
// position among the live edges, not by edge number: with edge 1 of 0 to 3 deleted, row 1 holds
// edge 2. A table without property columns gives the default chunk, which does not carry the
// number of edges.
ExecResult<std::vector<DataChunk>> rel_properties_chunks(const RelTable& table) {
  std::vector<uint64_t> live;
  const auto& edges = table.edges();
  for (uint64_t e = 0; e < edges.size(); ++e) {
    if (edges[e].first != kDeletedEndpoint) live.push_back(e);
  }
  // A table without live edges still gives its columns, without rows.
  if (table.columns().empty()) return empty_result();
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  // Columns whose chunks are typed for the declared kind are copied from
  // them; the others are built from their cells' values.
  const std::vector<int64_t> edge_numbers(live.begin(), live.end());
  std::vector<Value> cells;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const RelColumn* values = c < table.columns().size() ? &table.property(c) : nullptr;
    const std::optional<ValueKind> kind = declared_value_kind(table.columns()[c].logical_type);
    // The copy is tried only when the column holds the kind its declaration asks for and there is
    // at least one edge to read.
    if (values != nullptr && kind && values->declared_kind() == kind && !live.empty()) {
      // The empty last argument marks every edge as present. When the gather returns none, for
      // example because a chunk is not typed, control falls through to the build from values
      // below.
      if (auto gathered = gather_rel_cells(*values, *kind, edge_numbers, {})) {
        const auto physical = physical_type_of_logical_code(table.columns()[c].logical_type);
        out.push_back(ArrowColumn{std::move(gathered->array), physical.value_or(PhysicalType::Any)});
        names.push_back(table.columns()[c].name);
        continue;
      }
    }
    cells.resize(live.size());
    for (size_t i = 0; i < live.size(); ++i) cells[i] = values != nullptr ? values->value(live[i]) : Value();
    auto column = build_declared_column(table.columns()[c], cells);
    if (!column) return std::unexpected(column.error());
    out.push_back(std::move(*column));
    names.push_back(table.columns()[c].name);
  }
  std::vector<DataChunk> result;
  // The row count is the number of live edges, which is also the length of every column built
  // above.
  result.push_back(make_chunk(std::move(out), std::move(names), live.size()));
  return result;
}

}  // namespace tolv::processor
