// A small graph in a table registry, built through the storage tables
// directly, and helpers that read expansion results back by column name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/processor/chunk_take.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/table_registry.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::processor::testing {

inline StorageColumn storage_column(std::string name, LogicalType type) {
  StorageColumn c;
  c.name = std::move(name);
  c.logical_type = static_cast<uint8_t>(type);
  return c;
}

class GraphTest : public ::testing::Test {
 protected:
  std::shared_ptr<TableRegistry> tables_ = std::make_shared<TableRegistry>();

  uint64_t node_table(const std::string& name, const std::vector<std::vector<Value>>& rows,
                      std::vector<StorageColumn> columns = {storage_column("name", LogicalType::String)}) {
    const uint64_t id = tables_->create_node_table(name, std::move(columns));
    auto t = tables_->node_table_mut(id);
    for (const auto& row : rows) EXPECT_TRUE((*t)->insert_row(row, false, 0).has_value());
    return id;
  }
  // Edges (src, dst) with one property list per edge.
  uint64_t rel_table(const std::string& name, uint64_t from, uint64_t to, std::vector<StorageColumn> columns,
                     const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                     const std::vector<std::vector<Value>>& props = {}) {
    const uint64_t id = tables_->create_rel_table(name, from, to, std::move(columns));
    auto t = tables_->rel_table_mut(id);
    for (size_t i = 0; i < edges.size(); ++i) {
      EXPECT_TRUE((*t)->insert_edge(edges[i].first, edges[i].second, i < props.size() ? props[i] : std::vector<Value>{})
                      .has_value());
    }
    return id;
  }
};

inline std::vector<Value> named_column(const std::vector<DataChunk>& chunks, const std::string& name) {
  std::vector<Value> out;
  for (const auto& chunk : chunks) {
    auto at = chunk.find_field(name);
    if (!at) {
      ADD_FAILURE() << "no column " << name;
      return out;
    }
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) out.push_back(chunk.get_value(*at, r).value_or(Value()));
  }
  return out;
}

inline std::string texts(const std::vector<Value>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    v.fmt_debug(out);
  }
  return out;
}

// `chunk` cut at random places (seeded) into slices of 1 to 5 rows, as a
// pipeline's producer may hand it on.
inline std::vector<DataChunk> random_pieces(const DataChunk& chunk, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<DataChunk> out;
  for (uint64_t at = 0; at < chunk.num_rows();) {
    const uint64_t n = std::min<uint64_t>(1 + rng() % 5, chunk.num_rows() - at);
    out.push_back(slice_chunk(chunk, at, n));
    at += n;
  }
  return out;
}

// Every column of `chunks` (named as in the first) as text, rows in order;
// a chunk missing a name fails the test.
inline std::vector<std::string> columns_text(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> out;
  if (chunks.empty()) return out;
  for (const std::string& name : chunks.front().field_names()) out.push_back(name + ": " + texts(named_column(chunks, name)));
  return out;
}

}  // namespace tolv::processor::testing
