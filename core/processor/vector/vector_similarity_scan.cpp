#include "core/processor/vector/vector_similarity_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/visible_rows.h"
#include "core/processor/expression/constant_value.h"
#include "core/storage/table/node_table.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"

namespace tolv::processor {
namespace {

std::unexpected<ExecutionError> failure(std::string text) {
  return std::unexpected(ExecutionError::execution(std::move(text)));
}

std::vector<DataChunk> empty_answer() {
  std::vector<DataChunk> out;
  out.emplace_back();
  return out;
}

// The id of the first index (by id) over `table`, and over `column` when
// given. The entries guard is dropped on return.
std::optional<uint64_t> first_index_of(const TableRegistry& registry, std::string_view table,
                                       std::optional<std::string_view> column) {
  const auto entries = registry.vector_index_entries();
  for (const auto& [id, record] : entries) {
    if (record->table_name == table && (!column || record->column_name == *column)) return *id;
  }
  return std::nullopt;
}

// The nearest live nodes of the index `r`, at most top_k; the caller holds
// the record's read guard. A top_k that covers every live node ranks them
// all exactly: the graph's search may miss a node its links do not reach,
// and the answer is every node then. So does a graph no larger than the
// search's least breadth, which the walk would score whole anyway: a
// moved vector can leave a few nodes that no list names any more (five
// rows on a line, the second moved off it, gave two rows for a top 3).
std::vector<vector::HnswNeighbour> search(const VectorIndexRecord& r, std::span<const double> query, uint64_t top_k) {
  if (top_k == 0) return {};
  const uint64_t removed = r.removed.size();
  const uint64_t live = r.index.nodes.size() - std::min<uint64_t>(removed, r.index.nodes.size());
  const auto rank_all = [&] {
    std::vector<vector::HnswNeighbour> all = vector::hnsw_rank_all(r.index, query);
    if (removed > 0) {
      std::erase_if(all, [&](const vector::HnswNeighbour& n) { return r.removed.contains(n.id); });
    }
    if (all.size() > top_k) all.resize(static_cast<std::size_t>(top_k));
    return all;
  };
  if (r.index.nodes.size() <= vector::kHnswMinBreadth || top_k >= live) return rank_all();
  uint64_t wanted = top_k > std::numeric_limits<uint64_t>::max() - removed ? std::numeric_limits<uint64_t>::max()
                                                                         : top_k + removed;
  // No search returns more than every node; asking for more only widens
  // a breadth that already covers the whole graph.
  wanted = std::min<uint64_t>(wanted, r.index.nodes.size());
  std::vector<vector::HnswNeighbour> answer = vector::hnsw_search(r.index, query, wanted);
  if (removed > 0) {
    std::erase_if(answer, [&](const vector::HnswNeighbour& n) { return r.removed.contains(n.id); });
  }
  // A walk that met removed nodes where it should have met live ones (a
  // crowd of removed copies of one vector, linked among themselves, around
  // the entry node) ranks every node instead: the scan never answers fewer
  // rows than it was asked for while the index holds them.
  if (answer.size() < top_k) return rank_all();
  answer.resize(static_cast<std::size_t>(top_k));
  return answer;
}

// Where a hit's row lies: its group and position, or no group for a row
// the table does not hold or has deleted (its cells read as Null).
struct AnswerRow {
  const NodeGroup* group = nullptr;
  uint32_t pos = 0;
};

// Cells of a hit read from the chunks at most this far: a vector of 512
// doubles; a longer cell's rest streams in once its copy has begun.
constexpr std::size_t kPrefetchedCellBytes = 4096;

// Asks the cache for every cell of the rows before any is read. The rows
// lie apart (the nearest nodes are anywhere in the table), so one miss
// after another would each wait on memory; asked for together, the misses
// overlap: first each cell's validity and value or (start, length) pair,
// then the bytes those pairs point at.
void prefetch_rows(std::span<const AnswerRow> rows) {
  for (const AnswerRow& row : rows) {
    if (row.group == nullptr) continue;
    for (const ColumnChunk& chunk : row.group->chunks()) chunk.prefetch_cell(row.pos);
  }
  for (const AnswerRow& row : rows) {
    if (row.group == nullptr) continue;
    for (const ColumnChunk& chunk : row.group->chunks()) chunk.prefetch_cell_bytes(row.pos, kPrefetchedCellBytes);
  }
}

std::vector<AnswerRow> answer_rows(const NodeTable& table, std::span<const vector::HnswNeighbour> answer) {
  std::vector<AnswerRow> rows(answer.size());
  const auto& groups = table.node_groups();
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const uint64_t row = answer[i].id;
    if (row >= table.num_rows()) continue;
    const uint64_t index = row / kNodeGroupCapacity;
    if (index >= groups.size()) continue;
    const NodeGroup& group = groups[index];
    if (row < group.start_row()) continue;
    const uint64_t pos = row - group.start_row();
    if (group.is_deleted(pos)) continue;
    rows[i] = {&group, static_cast<uint32_t>(pos)};
  }
  return rows;
}

// The stored chunk of `column` holding the row; none where the row has no
// cell there.
const ColumnChunk* answer_chunk(const AnswerRow& row, std::size_t column) {
  if (row.group == nullptr) return nullptr;
  const auto& chunks = row.group->chunks();
  if (column >= chunks.size() || row.pos >= chunks[column].size()) return nullptr;
  return &chunks[column];
}

// The array `values_to_arrow` builds from `cells` when every cell is Null or
// a list of Doubles (a vector column), at least one number in all: list<double>,
// its numbers copied once, in one pass over the lists (they lie apart in
// memory, seldom in cache); none for any other cells.
std::shared_ptr<arrow::Array> double_lists(std::span<const Value* const> cells) {
  std::size_t items = 0;
  std::size_t lists = 0;
  for (const Value* cell : cells) {
    if (const ValueList* list = cell->get_if<ValueKind::List>()) {
      items += list->size();
      ++lists;
    } else if (!cell->is_null()) {
      return nullptr;
    }
  }
  if (items == 0 || items > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> numbers =
      value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(items * sizeof(double))));
  auto* out = reinterpret_cast<double*>(numbers->mutable_data());
  for (const Value* cell : cells) {
    const ValueList* list = cell->get_if<ValueKind::List>();
    if (list == nullptr) continue;
    for (const Value& item : *list) {
      const double* number = item.get_if<ValueKind::Double>();
      if (number == nullptr) return nullptr;
      *out++ = *number;
    }
  }
  std::shared_ptr<arrow::Buffer> offsets =
      value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  std::shared_ptr<arrow::Buffer> validity;
  if (lists < cells.size()) {
    validity = value_or_throw(arrow::AllocateBitmap(n));
    std::memset(validity->mutable_data(), 0, static_cast<std::size_t>(validity->size()));
  }
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  int32_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    offset[i] = at;
    const ValueList* list = cells[static_cast<std::size_t>(i)]->get_if<ValueKind::List>();
    if (list == nullptr) continue;
    if (validity) arrow::bit_util::SetBit(validity->mutable_data(), i);
    at += static_cast<int32_t>(list->size());
  }
  offset[n] = at;
  auto values = std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(items), std::move(numbers));
  auto type = arrow::list(arrow::field("item", arrow::float64(), true));
  return std::make_shared<arrow::ListArray>(std::move(type), n, std::move(offsets), std::move(values),
                                            std::move(validity), n - static_cast<int64_t>(lists));
}

// Column `column` of the answer's rows, one entry per row: cells of chunks
// typed for the declared kind copied buffer to buffer, any other cell read
// in place (a boxed vector is never copied as a value). The array is the
// one the cells' values would build (`values_to_arrow`).
std::shared_ptr<arrow::Array> answer_column(const StorageColumn& column, std::size_t index,
                                            std::span<const AnswerRow> rows) {
  if (typed_chunk_kind(column.logical_type) == ValueKind::List) {
    // The hits' lists copied from the chunks' element buffers.
    std::vector<ListCellRef> cells;
    cells.reserve(rows.size());
    for (const AnswerRow& row : rows) cells.push_back({answer_chunk(row, index), row.pos});
    if (auto built = build_typed_list_column(cells)) return std::move(built->array);
  }
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  bool typed = kind.has_value() && typed_chunk_kind(column.logical_type) == kind;
  for (const AnswerRow& row : rows) {
    const ColumnChunk* chunk = answer_chunk(row, index);
    typed = typed && chunk != nullptr && chunk->typed() && chunk->kind() == *kind;
  }
  if (typed) {
    std::vector<NodeRowRef> refs;
    refs.reserve(rows.size());
    for (const AnswerRow& row : rows) refs.push_back({row.group, row.pos});
    // A column of nulls only builds as the values would: untyped.
    bool any_value = false;
    for (const NodeRowRef& ref : refs) any_value = any_value || !ref.group->chunks()[index].is_null(ref.pos);
    if (any_value) {
      if (auto built = build_declared_column(column, refs, index)) return std::move(built->array);
    }
  }
  static const Value null_cell;
  std::vector<Value> scratch;
  scratch.reserve(rows.size());
  std::vector<const Value*> cells;
  cells.reserve(rows.size());
  for (const AnswerRow& row : rows) {
    const ColumnChunk* chunk = answer_chunk(row, index);
    if (chunk == nullptr) {
      cells.push_back(&null_cell);
    } else if (!chunk->typed()) {
      cells.push_back(&chunk->boxed_values()[row.pos]);
    } else {
      scratch.push_back(chunk->value(row.pos));
      cells.push_back(&scratch.back());
    }
  }
  if (auto vectors = double_lists(cells)) return vectors;
  return values_to_arrow(std::span<const Value* const>(cells));
}

// Whether `snapshot` reads every row of `table` as stored: no row's
// insert or delete bookkeeping and no cell's before-image matters to it.
// Only then, and while the index is settled to the table's stamp, do its
// answers and the stored cells give what the snapshot sees.
bool reads_as_stored(const NodeTable& table, const Snapshot* snapshot) {
  if (snapshot == nullptr || snapshot->view == nullptr) return true;
  for (const NodeGroup& group : table.node_groups()) {
    const VersionInfo* info = group.version_info();
    if (info != nullptr && !info->settled_before(snapshot->view->floor())) return false;
    if (group.cell_versions() != nullptr) return false;
  }
  return true;
}

// Orders answers as the index search does: ascending by distance, NaN
// last, equal distances by id.
bool nearer(const vector::HnswNeighbour& a, const vector::HnswNeighbour& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.id < b.id;
}

// The exact top_k over the rows `snapshot` sees, their vectors as it sees
// them (cells that do not convert are passed over, as the index passes
// them over), and the hits' rows. Taken while another transaction's
// writes to the table are not yet settled for the snapshot (the index
// already holds them), and while the index has not followed the table's
// last change (a write, a commit or a rollback before its upkeep).
std::vector<vector::HnswNeighbour> snapshot_answer(const NodeTable& table, std::size_t column, VectorMetric metric,
                                                   std::span<const double> query, uint64_t top_k,
                                                   const Snapshot& snapshot, std::vector<NodeRowRef>& hits) {
  std::vector<vector::HnswNeighbour> answer;
  std::vector<NodeRowRef> rows;
  std::vector<NodeRowRef> refs;
  for (const NodeGroup& group : table.node_groups()) {
    rows.clear();
    append_visible_rows(group, snapshot, rows);
    for (const NodeRowRef& row : rows) {
      const Value cell = snapshot_value(group, row.pos, column, &snapshot);
      if (cell.is_null()) continue;
      const auto vector = value_to_f64_vector(cell);
      if (!vector) continue;
      answer.push_back({vector::vector_distance(metric, *vector, query), row.offset()});
      refs.push_back(row);
    }
  }
  std::vector<std::size_t> order(answer.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(top_k, order.size()));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::size_t a, std::size_t b) { return nearer(answer[a], answer[b]); });
  std::vector<vector::HnswNeighbour> best;
  best.reserve(kept);
  hits.clear();
  for (std::size_t i = 0; i < kept; ++i) {
    best.push_back(answer[order[i]]);
    hits.push_back(refs[order[i]]);
  }
  return best;
}

// Column `column` of the hits as `snapshot` sees their cells: the array the
// cells' values build, as `answer_column` builds it.
std::shared_ptr<arrow::Array> snapshot_answer_column(std::size_t column, std::span<const NodeRowRef> hits,
                                                     const Snapshot& snapshot) {
  std::vector<Value> values;
  values.reserve(hits.size());
  for (const NodeRowRef& hit : hits) values.push_back(snapshot_value(*hit.group, hit.pos, column, &snapshot));
  std::vector<const Value*> cells;
  cells.reserve(values.size());
  for (const Value& value : values) cells.push_back(&value);
  if (auto vectors = double_lists(cells)) return vectors;
  return values_to_arrow(std::span<const Value* const>(cells));
}

std::shared_ptr<arrow::Array> distance_column(std::span<const vector::HnswNeighbour> answer) {
  std::vector<double> distances;
  distances.reserve(answer.size());
  for (const vector::HnswNeighbour& n : answer) distances.push_back(n.distance);
  const auto n = static_cast<int64_t>(distances.size());
  return std::make_shared<arrow::DoubleArray>(n, arrow::Buffer::FromVector(std::move(distances)));
}


// The scan over the index `record` (its read guard, dropped once the
// search is done and before the table is read). The index's answer stands
// when, under the table's read guard, the table still shows the stamp the
// index was settled to when it was searched (no change since, none in
// flight: a writer stamps the table with its first change, and the upkeep
// that follows settles the index only once it is done) and the snapshot
// reads the table as stored. Otherwise the answer is the exact one over
// what the snapshot sees (`snapshot_answer`).
std::expected<std::vector<DataChunk>, ExecutionError> scan_index(TableRegistry& registry,
                                                                 std::optional<ReadGuard<VectorIndexRecord>> record,
                                                                 std::span<const double> query, uint64_t top_k,
                                                                 std::string_view table_name, const Snapshot* snapshot) {
  std::vector<vector::HnswNeighbour> answer = search(**record, query, top_k);
  const VectorMetric metric = (*record)->index.metric;
  const std::string column_name = (*record)->column_name;
  const uint64_t settled_stamp = (*record)->settled_stamp;
  record.reset();

  const auto table_id = registry.node_table_id(table_name);
  auto table = table_id ? registry.node_table(*table_id) : std::nullopt;
  if (!table) {
    if (answer.empty()) return empty_answer();
    return failure(fmt::format("Node table '{}' not found", table_name));
  }
  const NodeTable& t = **table;

  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  columns.reserve(t.columns().size() + 1);
  types.reserve(t.columns().size() + 1);
  if (t.change_stamp() != settled_stamp || !reads_as_stored(t, snapshot)) {
    static const Snapshot stored;
    const Snapshot& seen = snapshot != nullptr ? *snapshot : stored;
    std::optional<std::size_t> vector_column;
    for (std::size_t c = 0; c < t.columns().size(); ++c) {
      if (t.columns()[c].name == column_name) vector_column = c;
    }
    std::vector<NodeRowRef> hits;
    if (vector_column) answer = snapshot_answer(t, *vector_column, metric, query, top_k, seen, hits);
    if (!vector_column || answer.empty()) return empty_answer();
    for (std::size_t c = 0; c < t.columns().size(); ++c) {
      columns.push_back(snapshot_answer_column(c, hits, seen));
      types.push_back(physical_type_of_logical_code(t.columns()[c].logical_type).value_or(PhysicalType::Any));
    }
  } else {
    if (answer.empty()) return empty_answer();
    const std::vector<AnswerRow> rows = answer_rows(t, answer);
    prefetch_rows(rows);
    for (std::size_t c = 0; c < t.columns().size(); ++c) {
      columns.push_back(answer_column(t.columns()[c], c, rows));
      types.push_back(physical_type_of_logical_code(t.columns()[c].logical_type).value_or(PhysicalType::Any));
    }
  }
  table.reset();
  columns.push_back(distance_column(answer));
  types.push_back(PhysicalType::Double);

  std::vector<DataChunk> out;
  out.emplace_back(std::move(columns), std::move(types));
  return out;
}

// The record of the first index (by id) over `table`, and over `column`
// when given; none when there is no such index.
std::optional<ReadGuard<VectorIndexRecord>> first_index_record(const TableRegistry& registry, std::string_view table,
                                                              std::optional<std::string_view> column) {
  const auto id = first_index_of(registry, table, column);
  if (!id) return std::nullopt;
  return registry.vector_index(*id);
}

}  // namespace

std::optional<Value> call_argument_to_value(const binder::BoundExpr& expression, const CallParameters* parameters) {
  Value value = evaluate_constant(expression, nullptr, parameters);
  if (value.is_null()) return std::nullopt;
  return value;
}

std::expected<std::vector<DataChunk>, ExecutionError> run_vector_similarity_scan(const VectorScanRequest& request) {
  if (request.registry == nullptr) return failure("No table catalog available for VectorSimilarityScan");
  TableRegistry& registry = *request.registry;

  std::optional<ReadGuard<VectorIndexRecord>> record;
  if (request.index_name.empty()) {
    record = first_index_record(registry, request.table_name, std::nullopt);
    if (!record) return failure(fmt::format("No vector index found on table '{}'", request.table_name));
  } else {
    const auto id = registry.vector_index_id(request.index_name);
    if (id) record = registry.vector_index(*id);
    if (!record) return failure(fmt::format("Vector index '{}' not found", request.index_name));
  }
  return scan_index(registry, std::move(record), request.query, request.top_k, request.table_name, request.snapshot);
}

std::expected<std::vector<DataChunk>, ExecutionError> vector_similarity_scan_call(
    TableRegistry* registry, std::span<const binder::BoundExprHandle> args, const CallParameters* parameters,
    const Snapshot* snapshot) {
  if (args.size() < 4) {
    return failure("vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, top_k");
  }
  const auto table = call_argument_to_value(*args[0], parameters);
  if (!table || table->kind() != ValueKind::String) {
    return failure("First argument to vector_similarity_scan must be a table name string");
  }
  const auto column = call_argument_to_value(*args[1], parameters);
  if (!column || column->kind() != ValueKind::String) {
    return failure("Second argument to vector_similarity_scan must be a column name string");
  }
  // A vector handed over as a parameter is read where it lies.
  std::optional<Value> computed;
  const Value* list = nullptr;
  if (const auto* parameter = args[2]->as<binder::BoundExpr::Parameter>(); parameter != nullptr && parameters) {
    if (const auto it = parameters->find(parameter->name); it != parameters->end()) list = &it->second;
  }
  if (list == nullptr) {
    computed = call_argument_to_value(*args[2], parameters);
    if (computed) list = &*computed;
  }
  if (list == nullptr || list->kind() != ValueKind::List) {
    return failure("Third argument to vector_similarity_scan must be a list of numbers");
  }
  std::vector<double> query;
  query.reserve(list->as_list().size());
  for (const Value& item : list->as_list()) {
    switch (item.kind()) {
      case ValueKind::Int64: query.push_back(static_cast<double>(item.as_int64())); break;
      case ValueKind::Int32: query.push_back(static_cast<double>(item.as_int32())); break;
      case ValueKind::Double: query.push_back(item.as_double()); break;
      case ValueKind::Float: query.push_back(static_cast<double>(item.as_float())); break;
      default: return failure("query_vector must be a list of numbers");
    }
  }
  const auto top_k = call_argument_to_value(*args[3], parameters);
  if (!top_k || top_k->kind() != ValueKind::Int64 || top_k->as_int64() <= 0) {
    return failure("Fourth argument to vector_similarity_scan must be a positive integer");
  }
  if (registry == nullptr) return failure("No table catalog available for vector_similarity_scan");

  // The index over the named table and column: with two indexes on one
  // table, the column decides which one ranks the rows.
  const std::string& table_name = table->as_string();
  auto record = first_index_record(*registry, table_name, column->as_string());
  if (!record) return failure(fmt::format("No vector index found on table '{}'", table_name));
  return scan_index(*registry, std::move(record), query, static_cast<uint64_t>(top_k->as_int64()), table_name,
                    snapshot);
}

std::expected<std::vector<DataChunk>, ExecutionError> run_vector_scan_operator(
    const planner::LogicalVectorSimilarityScan& op, TableRegistry* registry, const Snapshot* snapshot) {
  return run_vector_similarity_scan(
      VectorScanRequest{op.index_name, op.query_vector, op.table_name, op.top_k, registry, snapshot});
}

}  // namespace tolv::processor
