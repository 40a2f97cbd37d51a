/*
 * Turns INSERT and CREATE plans into stored nodes and edges, pairing what it stores with log
 * records and undo entries. INSERT takes literal rows from the plan, while CREATE evaluates its
 * property expressions a chunk at a time into one value list per table column and then writes in
 * slices. The order is store, log, undo entry, because the latter two are keyed by the offset or
 * edge number the table gives. CREATE hands its input rows on, with the new node or named edge
 * appended as extra columns, matched to the rows purely by position.
 */
#include "core/processor/write/insert.h"

#include <array>

#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/processor/value_column.h"
#include "core/processor/write/column_coercion.h"
#include "core/processor/write/property_values.h"
#include "core/processor/write/write_slices.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

std::string debug_of(const Value& v) {
  std::string s;
  v.fmt_debug(s);
  return s;
}

// `chunk` followed by the columns of the edges made for its rows, taken
// from `batch` at `next_edge` on (the edges were numbered from `e0` in batch
// order): "{edge}.{column}" per rel column, then "{edge}._id", so a later
// clause reads the new edge like a matched one.
ExecResult<DataChunk> with_created_edges(DataChunk chunk, const std::string& edge_var,
                                         const std::vector<StorageColumn>& columns,
                                         const std::vector<EdgeInput>& batch, uint64_t e0, uint64_t& next_edge) {
  // `next_edge` is a cursor that lives across calls: chunks have to come in the order `edge_batch`
  // read them, or rows would be joined to other rows' edges. The check below keeps the reads of
  // `batch` within its end.
  const uint64_t rows = chunk.num_rows();
  if (next_edge + rows > batch.size()) return std::unexpected(exec_error("CREATE made fewer edges than rows"));
  ColumnSet cols;
  // The chunk's own columns go first, so their positions stay the same for whoever reads the
  // result.
  cols.arrays = chunk.columns();
  cols.types = chunk.column_types();
  for (size_t c = 0; c < chunk.num_columns(); ++c) cols.names.push_back(output_field_name(chunk, c));
  std::vector<Value> cells(rows);
  for (size_t c = 0; c < columns.size(); ++c) {
    for (uint64_t r = 0; r < rows; ++r) {
      const auto& values = batch[next_edge + r].values;
      // A value list shorter than the table's columns reads as Null for the rest.
      cells[r] = c < values.size() ? values[c] : Value::null();
    }
    cols.add(values_to_column(cells), fmt::format("{}.{}", edge_var, columns[c].name));
  }
  std::vector<int64_t> ids(rows);
  // With `e0` = 40 and `next_edge` = 3, rows 0 and 1 get the ids 43 and 44.
  for (uint64_t r = 0; r < rows; ++r) ids[r] = static_cast<int64_t>(e0 + next_edge + r);
  cols.add(int64_column(ids), PhysicalType::Int64, edge_var + "._id");
  next_edge += rows;
  return std::move(cols).into_chunk(rows);
}

}  // namespace

// False for an empty list as well as for a list whose chunks have no rows.
bool any_rows(const Chunks& input) {
  for (const auto& c : input) {
    if (c.num_rows() > 0) return true;
  }
  return false;
}

// The result is indexed by table column first and chunk row second, so a caller builds row r by
// taking cell r from each list. Expressions are evaluated once for the whole chunk, not once per
// row.
ExecResult<std::vector<std::vector<Value>>> property_columns(const binder::BoundPropertyList& properties,
                                                             const std::vector<StorageColumn>& columns,
                                                             const WriteHandles& handles, const DataChunk& chunk) {
  // The property that fills each column: the last one naming it.
  std::vector<const binder::BoundExpr*> by_column(columns.size(), nullptr);
  for (const binder::BoundProperty& property : properties) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].name == property.key) {
        // A later property with the same key overwrites the pointer, so for {a: 1, a: 2} only the
        // expression 2 is evaluated.
        by_column[c] = property.value.get();
        break;
      }
    }
  }
  // `used` is packed: it has no slots for columns without a property. `next` below walks the
  // results in the same order. With columns a, b, c and properties for a and c, a takes result 0,
  // b is filled with Nulls and c takes result 1.
  std::vector<const binder::BoundExpr*> used;
  for (const auto* e : by_column) {
    if (e != nullptr) used.push_back(e);
  }
  auto values = evaluate_for_rows(handles, used, chunk);
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<std::vector<Value>> out(columns.size());
  size_t next = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (by_column[c] == nullptr) {
      // A column nobody set still needs one cell per row, because callers index each list by row.
      // The Nulls are also what `fill_serial_columns` looks for.
      out[c].assign(chunk.num_rows(), Value::null());
      continue;
    }
    out[c] = std::move((*values)[next++]);
    for (Value& v : out[c]) {
      // The first value that does not fit its column fails the call, before a row of this chunk
      // has been stored.
      auto coerced = coerce_to_column(std::move(v), columns[c]);
      if (!coerced) return std::unexpected(exec_error(std::move(coerced.error())));
      v = std::move(*coerced);
    }
  }
  return out;
}

// Replaces the Nulls of Serial columns in place, so it has to run after `property_columns` and
// before the rows are stored. A property given as Null and one left out look the same here, and
// both take a number; a value that was given is kept.
ExecResult<void> fill_serial_columns(const std::string& table, const std::vector<StorageColumn>& columns,
                                     const WriteHandles& handles, std::vector<std::vector<Value>>& values) {
  // Without a resolver the Nulls stay as they are and go on to storage.
  if (!handles.sequence_resolver) return {};
  for (size_t c = 0; c < columns.size() && c < values.size(); ++c) {
    if (columns[c].logical_type != static_cast<uint8_t>(LogicalType::Serial)) continue;
    // The name has to match the one the sequence is known by: column "id" of table "person" asks
    // for "person_id_serial".
    const std::string sequence = fmt::format("{}_{}_serial", table, columns[c].name);
    for (Value& v : values[c]) {
      if (!v.is_null()) continue;
      auto next = (*handles.sequence_resolver)(sequence, 1);
      if (!next) return std::unexpected(std::move(next.error()));
      v = std::move(*next);
    }
  }
  return {};
}

// An endpoint table the plan does not know passes the check. In the message such an end is shown
// with the rel table's own id, so only the wrong end differs: for a table 3 -> 5 with an unknown
// source and destination table 7, it reads "3 -> 5, but the endpoints are from 3 -> 7".
ExecResult<void> check_endpoint_tables(const RelTable& rel, std::optional<uint64_t> src_table,
                                       std::optional<uint64_t> dst_table) {
  if ((src_table && *src_table != rel.src_table_id()) || (dst_table && *dst_table != rel.dst_table_id())) {
    const auto shown = [](std::optional<uint64_t> id, uint64_t otherwise) { return id.value_or(otherwise); };
    return std::unexpected(exec_error(fmt::format(
        "Relationship '{}' connects node tables {} -> {}, but the endpoints are from {} -> {}", rel.name(),
        rel.src_table_id(), rel.dst_table_id(), shown(src_table, rel.src_table_id()),
        shown(dst_table, rel.dst_table_id()))));
  }
  return {};
}

// The table id is tried as a rel table first and as a node table after that. Edge rows are all
// checked and gathered before the one insert, so a bad node id fails with nothing stored. Node
// rows are stored one by one, so when row 5 fails, rows 0 to 4 are already in, each with its undo
// entry.
ExecResult<Chunks> execute_insert(const planner::LogicalInsert& record, const WriteHandles& handles) {
  if (!handles.registry) return std::unexpected(exec_error("No table catalog available for INSERT"));
  TableRegistry& registry = *handles.registry;
  if (auto rel = registry.rel_table_mut(record.table_id)) {
    std::vector<EdgeInput> batch;
    for (size_t i = 0; i < record.values.size(); ++i) {
      const auto& row = record.values[i];
      if (row.size() < 2) continue;
      for (size_t end = 0; end < 2; ++end) {
        // A negative id has to be refused before the cast to unsigned, which would turn -1 into
        // 18446744073709551615.
        if (row[end].kind() != ValueKind::Int64 || row[end].as_int64() < 0) {
          return std::unexpected(exec_error(fmt::format("INSERT REL row {} failed in '{}': {} node id is not an Int64 offset ({})",
                                                        i, record.table_name, end == 0 ? "source" : "destination",
                                                        debug_of(row[end]))));
        }
      }
      // The first two values are the ends and the rest the properties: a row (4, 9, "x") becomes
      // the edge 4 -> 9 with the one property "x".
      batch.push_back({static_cast<uint64_t>(row[0].as_int64()), static_cast<uint64_t>(row[1].as_int64()),
                       std::vector<Value>(row.begin() + 2, row.end())});
    }
    if (batch.empty()) return Chunks{count_chunk(0)};
    // Has to be read before the insert: the new edges are numbered from the count the table had,
    // and the log records, the edge records and the undo entry all start from it.
    const uint64_t e0 = (*rel)->num_edges();
    auto n = (*rel)->insert_edges(batch);
    if (!n) return std::unexpected(exec_error(fmt::format("BatchInsert rel error: {}", n.error().to_string())));
    for (uint64_t i = 0; i < *n; ++i) {
      WalRecordBuffer::log_rel_insert_at(handles.log(), record.table_id, e0 + i, batch[i].src, batch[i].dst,
                                         batch[i].values);
    }
    handles.record_edge_inserts(**rel, e0, *n);
    // One undo entry covers the whole run of edges, from `e0` for `*n`, whereas nodes get one
    // entry per row.
    handles.push_insert_undo(record.table_id, e0, *n);
    return Chunks{count_chunk(static_cast<int64_t>(*n))};
  }
  // Read once, so that every row of the statement is inserted under the same floor.
  const std::optional<uint64_t> reuse_floor = handles.reuse_floor(record.table_id);
  auto table = registry.node_table_mut(record.table_id);
  if (!table) return std::unexpected(exec_error(fmt::format("Table '{}' not found for INSERT", record.table_name)));
  int64_t count = 0;
  for (size_t i = 0; i < record.values.size(); ++i) {
    const auto& row = record.values[i];
    auto offset = (*table)->insert_row(row, handles.transactional(), handles.txn(), reuse_floor);
    if (!offset) {
      return std::unexpected(exec_error(
          fmt::format("INSERT NODE row {} failed in '{}': {}", i, record.table_name, offset.error().to_string())));
    }
    WalRecordBuffer::log_insert_at(handles.log(), record.table_id, *offset, row);
    handles.push_insert_undo(record.table_id, *offset, 1);
    ++count;
  }
  return Chunks{count_chunk(count)};
}

// Each chunk is evaluated, stored and joined with its new nodes before the next one is looked at.
// An error in a later chunk therefore finds the rows of earlier chunks already stored, and their
// undo entries are what takes them back. `handles.registry` has to be set.
ExecResult<Chunks> execute_create_node(const planner::LogicalCreateNode& record, const WriteHandles& handles,
                                       Chunks input) {
  // No input row creates nothing. An empty list is no row either: a plan
  // starts from one row without columns, so only an earlier operator that
  // found nothing leaves no chunk.
  if (!any_rows(input)) return Chunks{empty_chunk()};
  const auto missing = [&]() -> ExecResult<void> {
    return std::unexpected(exec_error(fmt::format("Node table '{}' not found for INSERT", record.table_name)));
  };
  // The columns stay as they are while the statement runs (schema
  // statements run alone); the rows go in under the table's write guard a
  // slice at a time (write_slices.h).
  const std::optional<uint64_t> reuse_floor = handles.reuse_floor(record.table_id);
  // The columns are copied out so that the read handle ends with the `if` and is not held when the
  // slices ask for the same table to write.
  std::vector<StorageColumn> columns;
  if (auto table = handles.registry->node_table(record.table_id)) {
    columns = (*table)->columns();
  } else {
    return std::unexpected(std::move(missing().error()));
  }
  // A node without a variable still needs a column prefix: its id column is then "#created._id".
  const std::string prefix = record.out_var_name.empty() ? std::string("#created") : record.out_var_name;
  Chunks out;
  std::vector<uint64_t> created;
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    auto values = property_columns(record.properties, columns, handles, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    if (auto filled = fill_serial_columns(record.table_name, columns, handles, *values); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
    // Between two chunks the table's guard is not held either.
    if (!created.empty()) hold_point("statement.slice_written");
    // Cleared only after the test above, which uses the previous chunk's offsets to tell that
    // something was written. From here on `created` holds one offset per row of this chunk, in row
    // order, and the joins below depend on that.
    created.clear();
    auto inserted = in_write_slices<ExecResult<void>>(
        chunk.num_rows(), [&] { return handles.registry->node_table_mut(record.table_id); },
        [&](NodeTable& table, size_t r) -> ExecResult<void> {
          std::vector<Value> row;
          row.reserve(columns.size());
          // Moves the cells out of the column lists, so each row can be built only once and
          // `values` is of no use after the slices.
          for (auto& column : *values) row.push_back(std::move(column[r]));
          // The log takes the row as stored; insert_row consumes its own copy.
          auto offset = table.insert_row(row, handles.transactional(), handles.txn(), reuse_floor);
          if (!offset) {
            return std::unexpected(exec_error(
                fmt::format("INSERT NODE row {} failed in '{}': {}", r, record.table_name, offset.error().to_string())));
          }
          WalRecordBuffer::log_insert_at(handles.log(), record.table_id, *offset, row);
          handles.push_insert_undo(record.table_id, *offset, 1);
          created.push_back(*offset);
          return {};
        },
        missing);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // When only the ids are wanted, the stored rows are not read back; the chunk gains the single
    // "._id" column.
    if (record.ids_only) {
      ColumnSet cols;
      cols.arrays = chunk.columns();
      cols.types = chunk.column_types();
      for (size_t c = 0; c < chunk.num_columns(); ++c) cols.names.push_back(output_field_name(chunk, c));
      const std::vector<int64_t> ids(created.begin(), created.end());
      cols.add(int64_column(ids), PhysicalType::Int64, prefix + "._id");
      out.push_back(std::move(cols).into_chunk(chunk.num_rows()));
      continue;
    }
    // Each input row carries on with the node made for it, as stored.
    auto table = handles.registry->node_table(record.table_id);
    // The table is looked up afresh because the handle used for writing belonged to the slices.
    if (!table) return std::unexpected(std::move(missing().error()));
    // Reading the rows back from storage, rather than reusing the evaluated values, is what makes
    // the output show them as stored. The join needs one row per entry of `created`, in that
    // order.
    auto made = node_offsets_chunk(**table, created, true);
    if (!made) return std::unexpected(std::move(made.error()));
    std::vector<std::shared_ptr<arrow::Array>> arrays = chunk.columns();
    std::vector<PhysicalType> types = chunk.column_types();
    std::vector<std::string> names = chunk.field_names();
    // A chunk may carry fewer names than columns. Padding with empty names keeps the appended
    // names on their own arrays: with two columns and no names, the first new name would otherwise
    // land on column 0.
    names.resize(chunk.num_columns());
    for (size_t c = 0; c < made->num_columns(); ++c) {
      arrays.push_back(made->columns()[c]);
      types.push_back(made->column_types()[c]);
      names.push_back(fmt::format("{}.{}", prefix, made->field_names()[c]));
    }
    DataChunk joined(std::move(arrays), std::move(types));
    joined.set_field_names(std::move(names));
    out.push_back(std::move(joined));
  }
  return out;
}

namespace {

// The source and destination node ids of row `r` (columns `src` and `dst`).
ExecResult<std::array<uint64_t, 2>> edge_row_ends(const planner::LogicalCreateRel& record, const DataChunk& chunk,
                                                  size_t src, size_t dst, uint64_t r) {
  // Index 0 is the source and index 1 the destination; the source is checked first, so a row with
  // two bad ends is reported by its source.
  std::array<uint64_t, 2> ends{};
  for (int end = 0; end < 2; ++end) {
    const size_t column = end == 0 ? src : dst;
    auto id = int64_cell(chunk, column, r);
    if (!id || *id < 0) {
      // The cell is fetched as a general value only to show it in the message; one that cannot be
      // read is shown as Null.
      const Value cell = chunk.get_value(column, r).value_or(Value::null());
      return std::unexpected(exec_error(fmt::format("INSERT REL row {} failed in '{}': {} node id is not an Int64 offset ({})",
                                                    r, record.table_name, end == 0 ? "source" : "destination",
                                                    debug_of(cell))));
    }
    ends[end] = static_cast<uint64_t>(*id);
  }
  return ends;
}

// The edges the input rows make, in row order: their ends and their
// property values in the table's columns.
ExecResult<std::vector<EdgeInput>> edge_batch(const planner::LogicalCreateRel& record,
                                              const std::vector<StorageColumn>& columns, const WriteHandles& handles,
                                              const Chunks& input) {
  // One entry is added per input row, across all chunks. `with_created_edges` later pairs rows and
  // edges by this order alone, so a row must not be skipped or moved.
  std::vector<EdgeInput> batch;
  VariableIdColumn src_column(record.src_node_name, record.src_id_position);
  VariableIdColumn dst_column(record.dst_node_name, record.dst_id_position);
  for (const DataChunk& chunk : input) {
    const auto src_found = src_column.in(chunk);
    // There are two ways to fail: an error from the lookup itself is passed on as it is, while an
    // empty result means that the chunk has no such column and gets the message below.
    if (!src_found) return std::unexpected(src_found.error());
    const std::optional<size_t> src = *src_found;
    if (!src) {
      return std::unexpected(exec_error(fmt::format("Source node variable {} not found (fields: {})",
                                                    record.src_node_name, quoted_names(chunk.field_names()))));
    }
    const auto dst_found = dst_column.in(chunk);
    if (!dst_found) return std::unexpected(dst_found.error());
    const std::optional<size_t> dst = *dst_found;
    if (!dst) {
      return std::unexpected(exec_error(fmt::format("Destination node variable {} not found (fields: {})",
                                                    record.dst_node_name, quoted_names(chunk.field_names()))));
    }
    // The position can stem from the plan rather than from this chunk, so it is held against the
    // chunk's width before a cell is read.
    if (*src >= chunk.num_columns() || *dst >= chunk.num_columns()) {
      return std::unexpected(exec_error("Src/Dst node column index out of bounds in INSERT REL"));
    }
    // Comes after the column checks, so even a chunk without rows has to carry both endpoint
    // columns.
    if (chunk.num_rows() == 0) continue;
    auto values = property_columns(record.properties, columns, handles, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto ends = edge_row_ends(record, chunk, *src, *dst, r);
      if (!ends) return std::unexpected(std::move(ends.error()));
      std::vector<Value> properties;
      properties.reserve(columns.size());
      // Gives one value per table column, in the table's order, with Null where the plan sets
      // nothing.
      for (auto& column : *values) properties.push_back(std::move(column[r]));
      batch.push_back({(*ends)[0], (*ends)[1], std::move(properties)});
    }
  }
  return batch;
}

// Inserts the batch a slice at a time, each slice logged and given its undo
// entry; the number of the first edge made. The edges of one statement are
// numbered in a row: no other write runs between the slices.
template <typename Missing>
ExecResult<uint64_t> insert_edge_batch(const planner::LogicalCreateRel& record, const WriteHandles& handles,
                                       const std::vector<EdgeInput>& batch, const Missing& missing) {
  // Set by the first slice only; later slices continue the numbering from there.
  std::optional<uint64_t> e0;
  // The helper counts slices here, not edges, and the division rounds up. If a slice were 1000
  // rows, 2500 edges would give (2500 + 999) / 1000 = 3 steps, of 1000, 1000 and 500 edges.
  auto inserted = in_write_slices<ExecResult<void>>(
      (batch.size() + kWriteSliceRows - 1) / kWriteSliceRows,
      [&] { return handles.registry->rel_table_mut(record.table_id); },
      [&](RelTable& rel, size_t slice) -> ExecResult<void> {
        const size_t begin = slice * kWriteSliceRows;
        const size_t count = std::min(kWriteSliceRows, batch.size() - begin);
        // Taken anew in each slice before its insert, since the table has grown by the slices
        // before it.
        const uint64_t first = rel.num_edges();
        if (!e0) e0 = first;
        auto n = rel.insert_edges(std::span<const EdgeInput>(batch).subspan(begin, count));
        if (!n) return std::unexpected(exec_error(fmt::format("BatchInsert rel error: {}", n.error().to_string())));
        for (uint64_t i = 0; i < *n; ++i) {
          const EdgeInput& edge = batch[begin + i];
          WalRecordBuffer::log_rel_insert_at(handles.log(), record.table_id, first + i, edge.src, edge.dst,
                                             edge.values);
        }
        handles.record_edge_inserts(rel, first, *n);
        // Each slice has its own undo entry as soon as it is stored, so a failure in a later slice
        // leaves none of the earlier edges without one.
        handles.push_insert_undo(record.table_id, first, *n);
        return {};
      },
      missing, 1);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Needs a batch with at least one edge, as otherwise no slice would have set `e0`; the caller
  // returns before this when the batch is empty.
  return *e0;
}

}  // namespace

// Unlike node creation, this reads the endpoints and evaluates the properties of the whole input
// before the first edge is stored, so a bad id in the last chunk fails the statement with no edge
// written. `handles.registry` has to be set.
ExecResult<Chunks> execute_create_rel(const planner::LogicalCreateRel& record, const WriteHandles& handles,
                                      Chunks input) {
  const auto missing = [&]() -> ExecResult<void> {
    return std::unexpected(exec_error(fmt::format("Rel table '{}' not found for INSERT", record.table_name)));
  };
  // Read until the edges go in, a slice at a time (write_slices.h).
  auto table = handles.registry->rel_table(record.table_id);
  if (!table) return std::unexpected(std::move(missing().error()));
  if (input.empty()) return Chunks{count_chunk(0)};
  if (!any_rows(input)) return Chunks{empty_chunk()};
  if (auto ends = check_endpoint_tables(**table, record.src_table_id, record.dst_table_id); !ends) {
    return std::unexpected(std::move(ends.error()));
  }
  // A copy, because the names are still needed for the output columns after the table handle is
  // given back.
  const std::vector<StorageColumn> columns = (*table)->columns();
  auto batch = edge_batch(record, columns, handles, input);
  if (!batch) return std::unexpected(std::move(batch.error()));
  // The read handle has to go before `insert_edge_batch` asks for the same table to write.
  table.reset();
  if (batch->empty()) return Chunks{count_chunk(0)};
  auto e0 = insert_edge_batch(record, handles, *batch, missing);
  if (!e0) return std::unexpected(std::move(e0.error()));
  // The rows carry on (a later RETURN or CREATE reads their variables),
  // each with the edge made for it when the edge has a variable.
  Chunks out;
  uint64_t next_edge = 0;
  for (DataChunk& chunk : input) {
    // A chunk without rows added nothing to the batch, so passing over it keeps `next_edge` in
    // step.
    if (chunk.num_rows() == 0) continue;
    // Without a variable nothing can refer to the edge, so the chunk is handed on unchanged and
    // the cursor is not needed.
    if (record.edge_var.empty()) {
      out.push_back(std::move(chunk));
      continue;
    }
    auto joined = with_created_edges(std::move(chunk), record.edge_var, columns, *batch, *e0, next_edge);
    if (!joined) return std::unexpected(std::move(joined.error()));
    out.push_back(std::move(*joined));
  }
  return out;
}

}  // namespace tolv::processor::write
