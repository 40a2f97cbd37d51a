// The output columns of a walk: the rows its searches found, as a chunk
// with the input and destination columns read after it.
#include <algorithm>
#include <cstring>
#include <limits>

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/recursive_extend_parts.h"
#include "core/processor/scan/scan_column.h"

namespace tolv::processor::walk_parts {

namespace {

std::shared_ptr<arrow::Buffer> buffer_of(const void* data, size_t bytes) {
  auto [buffer, at] = output_buffer(bytes);
  if (bytes != 0) std::memcpy(at, data, bytes);
  return std::move(buffer);
}

// A list<int64> column; list columns address items with 32-bit offsets.
ExecResult<std::shared_ptr<arrow::Array>> int64_list_column(const std::vector<int64_t>& offsets,
                                                            const std::vector<int64_t>& values) {
  if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(execution_error("RecursiveExtend result holds too many path entries for one chunk"));
  }
  // One type for every run (a type is immutable); the offsets narrowed
  // straight into their buffer. The items go in as array data (no array
  // object of their own: the list makes its values array from the data).
  static const std::shared_ptr<arrow::DataType> type = arrow::list(arrow::int64());
  auto [narrow, bytes] = output_buffer(offsets.size() * sizeof(int32_t));
  auto* at = reinterpret_cast<int32_t*>(bytes);
  for (size_t i = 0; i < offsets.size(); ++i) at[i] = static_cast<int32_t>(offsets[i]);
  auto items = arrow::ArrayData::Make(arrow::int64(), static_cast<int64_t>(values.size()),
                                      {nullptr, buffer_of(values.data(), values.size() * sizeof(int64_t))},
                                      /*null_count=*/0);
  auto list = arrow::ArrayData::Make(type, static_cast<int64_t>(offsets.size() - 1), {nullptr, std::move(narrow)},
                                     {std::move(items)}, /*null_count=*/0);
  return std::make_shared<arrow::ListArray>(std::move(list));
}

}  // namespace

// Writes the output names into `names` (over what it held, keeping room).
void output_names(const planner::LogicalRecursiveExtend& s, Names& names) {
  const std::string& p = s.edge_var && !s.edge_var->empty() ? *s.edge_var : s.target_var;
  const auto put = [](std::string& into, const std::string& var, std::string_view suffix) {
    into.assign(var);
    into.append(suffix);
  };
  put(names.source, s.source_var, "._id");
  put(names.target, s.target_var, "._id");
  put(names.hops, p, "._hops");
  put(names.nodes, p, "._nodes");
  put(names.edges, p, "._rels");
  if (s.cost_output_name) {
    names.cost.assign(*s.cost_output_name);
  } else {
    put(names.cost, p, "._cost");
  }
}

ExecResult<DataChunk> build_chunk(const Names& names, bool weighted, Rows& rows, const DataChunk* input,
                                  const TargetColumns* target, const ColumnDemand* demand) {
  ColumnSet cols;
  const size_t count = 6 + (input != nullptr ? input->num_columns() : 0) +
                       (target != nullptr ? target->columns.size() + 1 : 0);
  cols.arrays.reserve(count);
  cols.types.reserve(count);
  cols.names.reserve(count);
  cols.add(int64_column(rows.source), PhysicalType::Int64, names.source);
  // The destination's offsets, also its "_id" column below.
  const std::shared_ptr<arrow::Array> targets = int64_column(rows.target);
  cols.add(targets, PhysicalType::Int64, names.target);
  cols.add(int64_column(rows.hops), PhysicalType::Int64, names.hops);
  if (names.paths) {
    auto nodes = int64_list_column(rows.node_offsets, rows.path_nodes);
    if (!nodes) return std::unexpected(nodes.error());
    auto edges = int64_list_column(rows.edge_offsets, rows.path_edges);
    if (!edges) return std::unexpected(edges.error());
    cols.add(std::move(*nodes), PhysicalType::List, names.nodes);
    cols.add(std::move(*edges), PhysicalType::List, names.edges);
  }
  if (weighted) {
    cols.add(std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(rows.cost.size()),
                                                  buffer_of(rows.cost.data(), rows.cost.size() * sizeof(double))),
             PhysicalType::Double, names.cost);
  }
  if (input != nullptr) {
    // Only the input columns read after the expansion are carried.
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    std::vector<std::string> kept;
    for (size_t i = 0; i < input->num_columns(); ++i) {
      std::string name = output_field_name(*input, i);
      if (!reads_field(demand, name)) continue;
      if (std::find(cols.names.begin(), cols.names.end(), name) != cols.names.end()) continue;
      arrays.push_back(input->column(i));
      types.push_back(input->column_type(i));
      kept.push_back(std::move(name));
    }
    if (!arrays.empty()) {
      DataChunk part(std::move(arrays), std::move(types));
      part.set_field_names(std::move(kept));
      ColumnSet carried;
      if (auto ok = gather_input(part, rows.input_rows, carried); !ok) return std::unexpected(ok.error());
      for (size_t i = 0; i < carried.arrays.size(); ++i) {
        cols.add(std::move(carried.arrays[i]), carried.types[i], std::move(carried.names[i]));
      }
    }
  }
  if (target != nullptr) {
    // Emitted targets are rows the table holds: their cells are read in
    // place, column by column.
    std::vector<NodeRowRef>& refs = rows.target_refs;
    refs.resize(rows.target.size());
    for (size_t i = 0; i < refs.size(); ++i) refs[i] = row_ref(*target->table, static_cast<uint64_t>(rows.target[i]));
    // The rows are scattered over the table: a few hundred cells (a point
    // query's) are asked for at once, so their misses overlap.
    constexpr size_t kAskedCells = 512;
    if (refs.size() * target->columns.size() <= kAskedCells) {
      for (size_t c : target->columns) {
        for (const NodeRowRef& ref : refs) {
          if (ref.group != nullptr && c < ref.group->chunks().size()) ref.group->chunks()[c].prefetch_cell(ref.pos);
        }
      }
    }
    for (size_t c : target->columns) {
      auto column = build_declared_column(target->table->columns()[c], refs, c, target->snapshot);
      if (!column) return std::unexpected(std::move(column.error()));
      const std::string& property = target->table->columns()[c].name;
      std::string name;
      name.reserve(target->node_var.size() + 1 + property.size());
      name.append(target->node_var).append(1, '.').append(property);
      cols.add(std::move(column->array), column->type, std::move(name));
    }
    if (target->with_id) cols.add(targets, PhysicalType::Int64, target->node_var + "._id");
  }
  const uint64_t n = rows.source.size();
  return std::move(cols).into_chunk(n);
}

// Appends `part`'s rows after those of `rows`.
void append_rows(Rows& rows, Rows&& part) {
  const auto add = [](auto& into, const auto& from) { into.insert(into.end(), from.begin(), from.end()); };
  add(rows.source, part.source);
  add(rows.target, part.target);
  add(rows.hops, part.hops);
  add(rows.cost, part.cost);
  add(rows.input_rows, part.input_rows);
  const int64_t nodes = static_cast<int64_t>(rows.path_nodes.size());
  const int64_t edges = static_cast<int64_t>(rows.path_edges.size());
  for (size_t i = 1; i < part.node_offsets.size(); ++i) rows.node_offsets.push_back(part.node_offsets[i] + nodes);
  for (size_t i = 1; i < part.edge_offsets.size(); ++i) rows.edge_offsets.push_back(part.edge_offsets[i] + edges);
  add(rows.path_nodes, part.path_nodes);
  add(rows.path_edges, part.path_edges);
}

}  // namespace tolv::processor::walk_parts
