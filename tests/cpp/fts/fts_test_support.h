// A small full-text setup made the way the binder and executor make it: a
// catalog entry first, then the storage table registered under the entry's
// id. The catalog's ids run ahead of the registry's own counter (a sequence
// takes id 0), so a table registered under a counter id would show.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/catalog.h"
#include "core/common/columnar/data_chunk.h"
#include "core/fts/fts_index_build.h"
#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_scoring.h"
#include "core/fts/fts_term_cache.h"
#include "core/storage/catalog_tables.h"
#include "core/storage/table_registry.h"

namespace tolv::fts_test {

inline CatalogColumn column(std::string name, LogicalType type, bool key = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = key;
  return c;
}

// Catalog entries of an index's three tables, as the binder enters them.
inline void enter_index_tables(Catalog& catalog, const std::string& index) {
  const DdlOutcome docs = catalog.create_node_table(
      "fts_" + index + "_docs", {column("doc_id", LogicalType::Int64, true), column("text", LogicalType::String)});
  const DdlOutcome terms = catalog.create_node_table(
      "fts_" + index + "_terms", {column("term_id", LogicalType::Int64, true), column("term", LogicalType::String),
                                  column("doc_freq", LogicalType::Int64)});
  catalog.create_rel_table("fts_" + index + "_appears_in", terms.table_id(), docs.table_id(),
                           {column("term_freq", LogicalType::Int64)});
}

using Strings = std::vector<std::string>;

struct Index {
  std::string name, table, column, docs, terms, posting;
  FtsIndexTables tables() const { return {name, table, column, docs, terms, posting}; }
};

class FtsFixture : public ::testing::Test {
 protected:
  FtsFixture() {
    catalog_->catalog.create_sequence("seq", 1, 1, 1, 100, false);
    // Source table "Doc": id INT64 key, body STRING, n INT64.
    create_node_table("Doc", {column("id", LogicalType::Int64, true), column("body", LogicalType::String),
                              column("n", LogicalType::Int64)});
  }

  uint64_t create_node_table(const std::string& name, std::vector<CatalogColumn> columns) {
    std::lock_guard lock(catalog_->mutex);
    const DdlOutcome made = catalog_->catalog.create_node_table(name, columns);
    EXPECT_EQ(made.kind(), DdlOutcome::Kind::Created);
    registry_->create_node_table(made.table_id(), name, storage_columns(columns));
    return made.table_id();
  }

  // The binder's part of CREATE FTS INDEX: registration and catalog tables.
  Index enter_index(const std::string& name, const std::string& table = "Doc", const std::string& col = "body") {
    std::lock_guard lock(catalog_->mutex);
    EXPECT_TRUE(catalog_->catalog.register_fts_index(name, table, col));
    enter_index_tables(catalog_->catalog, name);
    return Index{name, table, col, "fts_" + name + "_docs", "fts_" + name + "_terms", "fts_" + name + "_appears_in"};
  }

  // Rows of "Doc": (row number as id, text or null).
  void add_docs(const std::vector<std::optional<std::string>>& texts) {
    auto t = registry_->node_table_by_name_mut("Doc");
    for (const auto& text : texts) {
      const auto id = static_cast<int64_t>((*t)->num_rows());
      auto r = (*t)->insert_row({Value::int64(id), text ? Value::string(*text) : Value(), Value::int64(id)}, false, 0);
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }

  Index build(const std::vector<std::optional<std::string>>& texts, const std::string& name = "i") {
    add_docs(texts);
    Index index = enter_index(name);
    auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
    EXPECT_TRUE(built) << built.error().to_string();
    return index;
  }

  // "doc:score" with the score to six decimals, in result order.
  std::vector<std::string> query(const Index& index, std::string_view text) {
    auto result = score_fts_query(index.tables(), text, *registry_, cache_);
    if (!result) return {"error: " + result.error().to_string()};
    EXPECT_EQ(result->size(), 1u);
    const DataChunk& chunk = result->front();
    EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"doc_id", "score"}));
    EXPECT_EQ(chunk.column_types(), (std::vector<PhysicalType>{PhysicalType::Int64, PhysicalType::Double}));
    std::vector<std::string> out;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      out.push_back(fmt::format("{}:{:.6f}", chunk.get_value(0, r)->as_int64(), chunk.get_value(1, r)->as_double()));
    }
    return out;
  }

  // Rows of a node table as "v0|v1|..." (display texts, Null as "null").
  std::vector<std::string> rows(const std::string& table) const {
    std::vector<std::string> out;
    auto t = registry_->node_table_by_name(table);
    if (!t) return {"missing"};
    for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
      std::string line;
      for (size_t c = 0; c < (*t)->columns().size(); ++c) {
        const std::optional<Value> v = (*t)->value_at(r, c);
        if (c) line += '|';
        line += v && !v->is_null() ? v->to_display_string() : "null";
      }
      out.push_back(line);
    }
    return out;
  }

  // Live edges of a rel table as "src->dst:term_freq", in edge order.
  std::vector<std::string> edges(const std::string& table) const {
    std::vector<std::string> out;
    auto t = registry_->rel_table_by_name(table);
    if (!t) return {"missing"};
    for (uint64_t e = 0; e < (*t)->num_edges(); ++e) {
      const auto [src, dst] = (*t)->edges()[e];
      if (src == kDeletedEndpoint) continue;
      out.push_back(fmt::format("{}->{}:{}", src, dst, (*t)->edge_properties(e)[0].to_display_string()));
    }
    return out;
  }

  uint64_t catalog_id(const std::string& name) {
    std::lock_guard lock(catalog_->mutex);
    return catalog_->catalog.get_entry(name)->id();
  }

  std::shared_ptr<SharedCatalog> catalog_ = std::make_shared<SharedCatalog>();
  std::shared_ptr<TableRegistry> registry_ = std::make_shared<TableRegistry>();
  FtsTermCache cache_;
};

}  // namespace tolv::fts_test
