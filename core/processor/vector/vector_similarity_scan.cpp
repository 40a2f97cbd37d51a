#include "core/processor/vector/vector_similarity_scan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/expression/constant_value.h"
#include "core/vector/hnsw.h"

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

// The nearest live nodes, at most top_k, under the record's read guard.
std::expected<std::vector<vector::HnswNeighbour>, ExecutionError> search(const TableRegistry& registry,
                                                                         std::string_view name,
                                                                         std::span<const double> query,
                                                                         uint64_t top_k) {
  const auto not_found = [&] { return failure(fmt::format("Vector index '{}' not found", name)); };
  const auto id = registry.vector_index_id(name);
  if (!id) return not_found();
  const auto record = registry.vector_index(*id);
  if (!record) return not_found();
  const VectorIndexRecord& r = **record;
  if (top_k == 0) return {};
  const uint64_t removed = r.removed.size();
  uint64_t wanted = top_k > std::numeric_limits<uint64_t>::max() - removed ? std::numeric_limits<uint64_t>::max()
                                                                         : top_k + removed;
  // No search returns more than every node; asking for more only widens
  // a breadth that already covers the whole graph.
  wanted = std::min<uint64_t>(wanted, r.index.nodes.size());
  std::vector<vector::HnswNeighbour> answer = vector::hnsw_search(r.index, query, wanted);
  if (removed > 0) {
    std::erase_if(answer, [&](const vector::HnswNeighbour& n) { return r.removed.contains(n.id); });
  }
  if (answer.size() > top_k) answer.resize(static_cast<std::size_t>(top_k));
  return answer;
}

}  // namespace

std::optional<Value> call_argument_to_value(const ast::Expression& expression, const CallParameters* parameters) {
  if (const auto* parameter = expression.as<ast::Expression::Parameter>(); parameter != nullptr && parameters) {
    const auto it = parameters->find(parameter->name);
    if (it != parameters->end()) {
      if (it->second.is_null()) return std::nullopt;
      return it->second;
    }
  }
  Value value = evaluate_constant(expression, nullptr);
  if (value.is_null()) return std::nullopt;
  return value;
}

std::expected<std::vector<DataChunk>, ExecutionError> run_vector_similarity_scan(const VectorScanRequest& request) {
  if (request.registry == nullptr) return failure("No table catalog available for VectorSimilarityScan");
  TableRegistry& registry = *request.registry;

  std::string found_name;
  std::string_view name = request.index_name;
  if (name.empty()) {
    const auto id = first_index_of(registry, request.table_name, std::nullopt);
    if (!id) return failure(fmt::format("No vector index found on table '{}'", request.table_name));
    const auto record = registry.vector_index(*id);
    if (!record) return failure(fmt::format("No vector index found on table '{}'", request.table_name));
    found_name = (*record)->name;
    name = found_name;
  }

  auto answer = search(registry, name, request.query, request.top_k);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->empty()) return empty_answer();

  const auto table_id = registry.node_table_id(request.table_name);
  auto table = table_id ? registry.node_table(*table_id) : std::nullopt;
  if (!table) return failure(fmt::format("Node table '{}' not found", request.table_name));
  const NodeTable& t = **table;

  const std::size_t rows = answer->size();
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  columns.reserve(t.columns().size() + 1);
  types.reserve(t.columns().size() + 1);
  std::vector<Value> cells(rows);
  for (std::size_t c = 0; c < t.columns().size(); ++c) {
    for (std::size_t i = 0; i < rows; ++i) {
      std::optional<Value> cell = t.value_at((*answer)[i].id, c);
      cells[i] = cell ? std::move(*cell) : Value::null();
    }
    // Built from the values themselves, so a text of any length stays whole.
    columns.push_back(values_to_arrow(cells));
    types.push_back(physical_type_of_logical_code(t.columns()[c].logical_type).value_or(PhysicalType::Any));
  }
  table.reset();
  for (std::size_t i = 0; i < rows; ++i) cells[i] = Value::float64((*answer)[i].distance);
  columns.push_back(values_to_arrow(cells));
  types.push_back(PhysicalType::Double);

  std::vector<DataChunk> out;
  out.emplace_back(std::move(columns), std::move(types));
  return out;
}

std::expected<std::vector<DataChunk>, ExecutionError> vector_similarity_scan_call(
    TableRegistry* registry, std::span<const ast::Expression> args, const CallParameters* parameters) {
  if (args.size() < 4) {
    return failure("vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, top_k");
  }
  const auto table = call_argument_to_value(args[0], parameters);
  if (!table || table->kind() != ValueKind::String) {
    return failure("First argument to vector_similarity_scan must be a table name string");
  }
  const auto column = call_argument_to_value(args[1], parameters);
  if (!column || column->kind() != ValueKind::String) {
    return failure("Second argument to vector_similarity_scan must be a column name string");
  }
  const auto list = call_argument_to_value(args[2], parameters);
  if (!list || list->kind() != ValueKind::List) {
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
  const auto top_k = call_argument_to_value(args[3], parameters);
  if (!top_k || top_k->kind() != ValueKind::Int64 || top_k->as_int64() <= 0) {
    return failure("Fourth argument to vector_similarity_scan must be a positive integer");
  }
  if (registry == nullptr) return failure("No table catalog available for vector_similarity_scan");

  // The index over the named table and column: with two indexes on one
  // table, the column decides which one ranks the rows.
  const std::string& table_name = table->as_string();
  const auto id = first_index_of(*registry, table_name, column->as_string());
  std::optional<std::string> index_name;
  if (id) {
    if (auto record = registry->vector_index(*id)) index_name = (*record)->name;
  }
  if (!index_name) return failure(fmt::format("No vector index found on table '{}'", table_name));

  return run_vector_similarity_scan(VectorScanRequest{*index_name, query, table_name,
                                                      static_cast<uint64_t>(top_k->as_int64()), registry});
}

std::expected<std::vector<DataChunk>, ExecutionError> run_vector_scan_operator(
    const planner::LogicalVectorSimilarityScan& op, TableRegistry* registry) {
  return run_vector_similarity_scan(
      VectorScanRequest{op.index_name, op.query_vector, op.table_name, op.top_k, registry});
}

}  // namespace tolv::processor
