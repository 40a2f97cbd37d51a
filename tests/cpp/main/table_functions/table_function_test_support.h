// Calling table functions the way a CALL statement does: argument
// expressions as the plan carries them, the registry as the dispatcher, and
// the answer read back as rows of cell texts.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/main/table_functions/table_function_registry.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {

using TextRows = std::vector<std::vector<std::string>>;

inline ast::Expression str(std::string s) { return ast::make_constant(ast::Literal::String{std::move(s)}); }
inline ast::Expression integer(int64_t v) { return ast::make_constant(ast::Literal::Integer{v}); }

// The cells of every chunk as texts (a cell that is not a String reads as
// "<kind debug>", a null entry as "<null>").
inline TextRows chunk_texts(const std::vector<DataChunk>& chunks) {
  TextRows rows;
  for (const DataChunk& chunk : chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::vector<std::string> row;
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        std::optional<Value> v = chunk.get_value(c, r);
        if (!v) row.push_back("<null>");
        else if (v->kind() == ValueKind::String) row.push_back(v->as_string());
        else row.push_back(fmt::format("<{}>", v->to_debug_string()));
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// CALL name(args...) through `registry`: the rows, or the error's text.
inline std::expected<TextRows, std::string> call(const TableFunctionRegistry& registry, std::string_view name,
                                                 std::vector<ast::Expression> args = {}) {
  auto chunks = registry.dispatch_table_function(name, tolv::testing::bound_trees(args));
  if (!chunks) return std::unexpected(chunks.error().to_string());
  return chunk_texts(*chunks);
}

// The message of a failing call ("" when it succeeded).
inline std::string call_error(const TableFunctionRegistry& registry, std::string_view name,
                              std::vector<ast::Expression> args = {}) {
  auto rows = call(registry, name, std::move(args));
  return rows ? std::string() : rows.error();
}

inline CatalogColumn column(std::string name, LogicalType type, bool key = false) {
  return CatalogColumn{std::move(name), type, key, CompressionType::Uncompressed, std::nullopt};
}

}  // namespace tolv::test
