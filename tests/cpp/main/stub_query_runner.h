// A stand-in for the query processor in executor tests: it answers
// RETURN of constant expressions (one row) and MATCH (n:T) RETURN n.a, ...
// / MATCH (a)-[r:R]->(b) RETURN a.k, b.k, r.p, ... straight from storage,
// which is all the executor's own statements ask of it. Everything else is
// a planning error.
#pragma once

#include <string>
#include <vector>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/vector.h"
#include "core/main/engine_connection.h"
#include "core/main/executor/constant_eval.h"

namespace tolv::test {

// Turns row-wise cells into a chunk with one Arrow column for each name. The number of names sets
// the width, so every row must hold at least that many cells; cells beyond it are dropped. With no
// rows at all the chunk still carries its names, over empty columns.
inline DataChunk chunk_of_rows(const std::vector<std::vector<Value>>& rows, std::vector<std::string> names) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < names.size(); ++c) {
    std::vector<Value> column;
    ValueKind kind = ValueKind::Null;
    for (const auto& row : rows) {
      column.push_back(row[c]);
      // Nulls never set the kind, and the last non-null cell decides it: the cells 1, null, 2 give
      // an integer column.
      if (!row[c].is_null()) kind = row[c].kind();
    }
    columns.push_back(values_to_arrow(column));
    // A column without a single non-null cell has no kind of its own and is typed as String, so
    // that the chunk always has a concrete type for it.
    types.push_back(physical_type_of_kind(kind == ValueKind::Null ? ValueKind::String : kind));
  }
  DataChunk chunk(std::move(columns), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// The returned function captures nothing and takes the database from the connection it is given,
// so one runner can serve several connections. A single RETURN clause is evaluated as constants;
// with more clauses the first must be a MATCH, whose table is scanned in full.
inline QueryRunner stub_query_runner() {
  using BS = binder::BoundStatement;
  using C = binder::BoundClause;
  return [](EngineConnection& connection, const BS& statement,
            StatementRun&) -> std::expected<EngineResult, QueryRunError> {
    EngineDatabase& db = *connection.database();
    const auto* query = statement.as<BS::Query>();
    auto unsupported = [] { return std::unexpected(QueryRunError{QueryRunError::Stage::Plan, "stub: unsupported"}); };
    // Emptiness is tested first because back() on an empty clause list is undefined.
    if (query == nullptr || query->clauses.empty()) return unsupported();
    const auto* ret = query->clauses.back().as<C::Return>();
    if (ret == nullptr) return unsupported();
    std::vector<std::string> names;
    for (const binder::BoundExpression& item : ret->projection.items) {
      // An item without an alias is named by the debug text of its expression.
      names.push_back(item.alias.value_or(item.expression.debug_string()));
    }
    std::vector<std::vector<Value>> rows;
    if (query->clauses.size() == 1) {
      std::vector<Value> row;
      for (const auto& item : ret->projection.items) row.push_back(eval_constant(item.expression, db.function_registry()));
      rows.push_back(std::move(row));
    } else {
      const auto* match = query->clauses.front().as<C::Match>();
      if (match == nullptr || match->match.patterns.empty()) return unsupported();
      const binder::BoundPatternElement& first = match->match.patterns.front();
      TableRegistry& registry = *db.storage()->registry();
      // Reads a node property by column name. An unknown name and an empty cell both give Null, so
      // a projection of node properties always gets one cell per item.
      auto key_of = [](const std::string& key, const NodeTable& t, uint64_t row) {
        for (size_t c = 0; c < t.columns().size(); ++c) {
          if (t.columns()[c].name == key && t.value_at(row, c)) return *t.value_at(row, c);
        }
        return Value::null();
      };
      // The cast result is used unchecked, so in the MATCH forms each projected item must be a
      // property access.
      auto key_name = [](const binder::BoundExpression& item) {
        return item.expression.as<ast::Expression::PropertyAccess>()->key;
      };
      // An edge with a table name selects the relationship form; otherwise the node table is
      // scanned.
      if (first.edge && first.edge->rel_table_name) {
        auto rel = registry.rel_table_by_name(*first.edge->rel_table_name);
        if (!rel) return unsupported();
        auto src = registry.node_table((*rel)->src_table_id());
        auto dst = registry.node_table((*rel)->dst_table_id());
        for (uint64_t e = 0; e < (*rel)->num_edges(); ++e) {
          const auto [s, d] = (*rel)->edges()[e];
          // A deleted edge keeps its slot in the edge list, so it is skipped here while e goes on
          // counting; e must stay the slot number to fetch the matching properties.
          if (s == kDeletedEndpoint) continue;
          const std::vector<Value> props = (*rel)->edge_properties(e);
          std::vector<Value> row;
          const auto& items = ret->projection.items;
          // The first two items are bound by position, not by variable name: item 0 reads the
          // source node and item 1 the destination.
          row.push_back(key_of(key_name(items[0]), **src, s));
          row.push_back(key_of(key_name(items[1]), **dst, d));
          for (size_t i = 2; i < items.size(); ++i) {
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
    std::vector<DataChunk> chunks;
    chunks.push_back(chunk_of_rows(rows, std::move(names)));
    return EngineResult::with_chunks(std::move(chunks));
  };
}

}  // namespace tolv::test
