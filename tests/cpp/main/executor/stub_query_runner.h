// A stand-in for the query processor in executor tests: it answers
// RETURN of constant expressions (one row) and MATCH (n:T) RETURN n.a, ...
// / MATCH (a)-[r:R]->(b) RETURN a.k, b.k, r.p, ... straight from storage,
// which is all the executor's own statements ask of it, and COPY FROM of a
// CSV or Parquet file (a rel table's file with its endpoint keys first), as
// IMPORT DATABASE needs, and CALL vector_similarity_scan(...) (the scan). Everything else is a planning error.
#pragma once

#include <string>
#include <vector>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/vector.h"
#include "core/main/connection/engine_connection.h"
#include "core/formats/csv/csv_reader.h"
#include "core/formats/parquet/parquet_reader.h"
#include "core/processor/constant_eval.h"
#include "core/processor/vector/vector_similarity_scan.h"

namespace tolv::test {

// Answers a handful of bound statement shapes directly from the table registry, without planning
// anything. The runner lambda tries COPY FROM first, then the vector scan call, then a query that
// ends in RETURN. Query rows are collected as plain Values, and chunk_of_rows turns them column by
// column into a single DataChunk with field names. COPY FROM takes the other direction: it reads
// the whole file into rows, inserts them into storage and checkpoints so that they survive a
// reopen.
inline DataChunk chunk_of_rows(const std::vector<std::vector<Value>>& rows, std::vector<std::string> names) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < names.size(); ++c) {
    std::vector<Value> column;
    // The column type follows the last non-null value seen. A column of nulls, or a result without
    // rows, stays at Null here and is typed String below.
    ValueKind kind = ValueKind::Null;
    for (const auto& row : rows) {
      // The index is unchecked, so each row must hold at least as many values as there are names.
      column.push_back(row[c]);
      if (!row[c].is_null()) kind = row[c].kind();
    }
    columns.push_back(values_to_arrow(column));
    types.push_back(physical_type_of_kind(kind == ValueKind::Null ? ValueKind::String : kind));
  }
  DataChunk chunk(std::move(columns), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Builds the list of expected file columns, reads the file with it, then inserts row by row. For a
// rel table the list is from, to and then the properties, so a row {1, 2, 'x'} becomes an edge
// between the nodes keyed 1 and 2 with the property 'x'. The first row that fails ends the copy
// before the checkpoint.
inline std::expected<EngineResult, QueryRunError> stub_copy_from(EngineDatabase& db,
                                                                 const binder::BoundStatement::CopyFrom& copy) {
  auto fail = [](std::string text) { return std::unexpected(QueryRunError{QueryRunError::Stage::Execute, text}); };
  TableRegistry& registry = *db.storage()->registry();
  auto rel = registry.rel_table_by_name(copy.table_name);
  std::vector<std::pair<std::string, LogicalType>> columns;
  // An endpoint field is read with the type of that node table's primary key. The node table must
  // exist and have a primary key, because both results are dereferenced directly.
  auto key_type = [&](uint64_t table_id) {
    auto t = registry.node_table(table_id);
    return static_cast<LogicalType>((*t)->columns()[*(*t)->primary_key_column()].logical_type);
  };
  if (rel) {
    columns.emplace_back("from", key_type((*rel)->src_table_id()));
    columns.emplace_back("to", key_type((*rel)->dst_table_id()));
    // The read handle is given up here, before the same table is requested for writing further
    // down.
    rel.reset();
  }
  for (const CatalogColumn& c : copy.columns) {
    // A Serial column is read as Int64, so the numbers in the file are taken as they stand.
    columns.emplace_back(c.name, c.logical_type == LogicalType::Serial ? LogicalType::Int64 : c.logical_type);
  }
  std::vector<std::vector<Value>> rows;
  if (copy.file_path.ends_with(".parquet")) {
    std::vector<ParquetColumn> wanted;
    for (const auto& [name, type] : columns) wanted.push_back({name, type});
    auto read = read_parquet_file(copy.file_path, *db.file_system(), wanted);
    if (!read) return fail("stub: parquet read failed");
    rows = std::move(*read);
  } else {
    std::vector<CsvColumn> wanted;
    for (const auto& [name, type] : columns) wanted.push_back({name, type});
    auto read = read_csv_file(copy.file_path, *db.file_system(), wanted, CsvReadOptions{});
    if (!read) return fail("stub: csv read failed");
    rows = std::move(*read);
  }
  if (auto r = registry.rel_table_by_name_mut(copy.table_name)) {
    const uint64_t src_table = (*r)->src_table_id(), dst_table = (*r)->dst_table_id();
    for (std::vector<Value>& row : rows) {
      // Edges are stored by row number, so the two keys are looked up in their node tables first.
      // Both node tables therefore have to be filled before the rel table is copied.
      std::optional<uint64_t> src = (*registry.node_table(src_table))->lookup_primary_key(row[0]);
      std::optional<uint64_t> dst = (*registry.node_table(dst_table))->lookup_primary_key(row[1]);
      if (!src || !dst) return fail("stub: endpoint not found");
      (void)(*r)->insert_edge(*src, *dst, std::vector<Value>(row.begin() + 2, row.end()));
    }
  } else if (auto t = registry.node_table_by_name_mut(copy.table_name)) {
    for (std::vector<Value>& row : rows) {
      // The arguments false and 0 are the ones an insert without a transaction id passes.
      if (auto inserted = (*t)->insert_row(std::move(row), false, 0); !inserted) return fail(inserted.error().to_string());
    }
  }
  // The rows above bypass the log, so only the table files can keep them
  // across a reopen.
  (void)db.storage()->checkpoint(nullptr, CheckpointWait::Skip);
  return EngineResult::with_message("copied");
}

// The lambda captures nothing and takes the database from the connection it is given, so a fresh
// runner can be installed on each new connection after a reopen.
inline QueryRunner stub_query_runner() {
  using BS = binder::BoundStatement;
  using C = binder::BoundClause;
  return [](EngineConnection& connection, const BS& statement,
            StatementRun&) -> std::expected<EngineResult, QueryRunError> {
    EngineDatabase& db = *connection.database();
    if (const auto* copy = statement.as<BS::CopyFrom>()) return stub_copy_from(db, *copy);
    // A call to another function falls through to the query check below and ends as a planning
    // error.
    if (const auto* call = statement.as<BS::StandaloneCall>(); call && call->function_name == "vector_similarity_scan") {
      auto chunks = processor::vector_similarity_scan_call(db.storage()->registry().get(), call->args);
      if (!chunks) return std::unexpected(QueryRunError{QueryRunError::Stage::Execute, chunks.error().text()});
      EngineResult result;
      result.chunks = std::move(*chunks);
      return result;
    }
    const auto* query = statement.as<BS::Query>();
    // Statement shapes the stub does not know fail at the Plan stage, while errors from a copy or
    // a scan are reported at Execute. Tests that compare error texts depend on this, since they
    // expect the "Execute error: " prefix from a scan.
    auto unsupported = [] { return std::unexpected(QueryRunError{QueryRunError::Stage::Plan, "stub: unsupported"}); };
    if (query == nullptr || query->clauses.empty()) return unsupported();
    // RETURN has to be the last clause. On its own it is evaluated as constants into one row; with
    // other clauses before it, the first of them must be a MATCH.
    const auto* ret = query->clauses.back().as<C::Return>();
    if (ret == nullptr) return unsupported();
    std::vector<std::string> names;
    for (const binder::BoundExpression& item : ret->projection.items) {
      names.push_back(item.alias.value_or(item.expression.debug_string()));
    }
    std::vector<std::vector<Value>> rows;
    if (query->clauses.size() == 1) {
      std::vector<Value> row;
      for (const auto& item : ret->projection.items) row.push_back(eval_constant(*item.bound, db.function_registry()));
      rows.push_back(std::move(row));
    } else {
      const auto* match = query->clauses.front().as<C::Match>();
      if (match == nullptr || match->match.patterns.empty()) return unsupported();
      const binder::BoundPatternElement& first = match->match.patterns.front();
      TableRegistry& registry = *db.storage()->registry();
      // Finds the column by name for each cell. An unknown name or an absent value gives Null, so
      // each requested item still fills its place in the row.
      auto key_of = [](const std::string& key, const NodeTable& t, uint64_t row) {
        for (size_t c = 0; c < t.columns().size(); ++c) {
          if (t.columns()[c].name == key && t.value_at(row, c)) return *t.value_at(row, c);
        }
        return Value::null();
      };
      // Items of a MATCH query must be property accesses such as n.id, because the cast result is
      // dereferenced without a test.
      auto key_name = [](const binder::BoundExpression& item) {
        return item.expression.as<ast::Expression::PropertyAccess>()->key;
      };
      if (first.edge && first.edge->rel_table_name) {
        auto rel = registry.rel_table_by_name(*first.edge->rel_table_name);
        if (!rel) return unsupported();
        auto src = registry.node_table((*rel)->src_table_id());
        auto dst = registry.node_table((*rel)->dst_table_id());
        for (uint64_t e = 0; e < (*rel)->num_edges(); ++e) {
          const auto [s, d] = (*rel)->edges()[e];
          // A deleted edge keeps its slot and is marked by its source endpoint, so the loop visits
          // all slots and passes over the marked ones.
          if (s == kDeletedEndpoint) continue;
          const std::vector<Value> props = (*rel)->edge_properties(e);
          std::vector<Value> row;
          const auto& items = ret->projection.items;
          // The first two items are taken by position, not by variable: item 0 is read from the
          // source node and item 1 from the destination. A query must therefore return a source
          // property, a destination property and then the rel properties.
          row.push_back(key_of(key_name(items[0]), **src, s));
          row.push_back(key_of(key_name(items[1]), **dst, d));
          for (size_t i = 2; i < items.size(); ++i) {
            // The property values are in the order of the rel table's columns, so the index found
            // by name also selects the value.
            for (size_t c = 0; c < (*rel)->columns().size(); ++c) {
              if ((*rel)->columns()[c].name == key_name(items[i])) row.push_back(props[c]);
            }
          }
          rows.push_back(std::move(row));
        }
      } else {
        auto table = registry.node_table_by_name(first.node_table_name.value_or(""));
        if (!table) return unsupported();
        for (uint64_t r = 0; r < (*table)->num_rows(); ++r) {
          std::vector<Value> row;
          for (const auto& item : ret->projection.items) row.push_back(key_of(key_name(item), **table, r));
          rows.push_back(std::move(row));
        }
      }
    }
    // One chunk is returned even when no row matched, so the caller still gets the columns and
    // their names.
    std::vector<DataChunk> chunks;
    chunks.push_back(chunk_of_rows(rows, std::move(names)));
    return EngineResult::with_chunks(std::move(chunks));
  };
}

}  // namespace tolv::test
