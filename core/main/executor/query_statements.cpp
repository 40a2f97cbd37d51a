#include "core/main/executor/query_statements.h"

#include <fmt/format.h>

#include "core/catalog/catalog_file.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/parquet/parquet_writer.h"
#include "core/processor/constant_eval.h"
#include "core/main/executor/csv_result_writer.h"
#include "core/main/executor/statement_executor.h"
#include "core/main/database/output_path.h"
#include "core/processor/aggregate/group_index.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

std::expected<EngineResult, std::string> run_side(EngineConnection& connection, const binder::BoundQuery& query,
                                                  StatementRun& run, std::string_view side) {
  const BS statement{BS::Query{query}};
  auto result = connection.run_query(statement, run);
  if (result) return std::move(*result);
  const char* stage = result.error().stage == QueryRunError::Stage::Plan ? "Plan" : "Execute";
  return std::unexpected(fmt::format("{} {} UNION: {}", stage, side, result.error().text));
}

// The distinct rows of both sides, in first-seen order. Rows are told apart
// by the grouping rules DISTINCT uses (core/processor/aggregate/
// group_index.h), so UNION and DISTINCT agree: numbers of different kinds
// meet by value, +0.0 and -0.0 are one key.
EngineResult distinct_rows(std::vector<DataChunk> chunks) {
  if (chunks.empty()) return EngineResult::with_chunks({});
  // The width and names of the first chunk with columns: a side that found
  // nothing may hand on a chunk without any.
  const DataChunk* shaped = processor::shape_of(chunks);
  if (shaped == nullptr) shaped = &chunks.front();
  const size_t width = shaped->num_columns();
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();
  if (rows > UINT32_MAX) throw std::length_error("UNION input holds too many rows");
  // Each column is built from the values of both sides: they may hold
  // different kinds in one column (1 and 2.5, 1 and 'x'), and a column typed
  // by the left side alone would turn the right side's values into nulls.
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < width; ++c) {
    std::vector<Value> values;
    values.reserve(rows);
    for (const DataChunk& chunk : chunks) {
      for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
        values.push_back(c < chunk.num_columns() ? chunk.get_value(c, row).value_or(Value::null()) : Value::null());
      }
    }
    processor::Column column = processor::values_to_column(values);
    arrays.push_back(std::move(column.array));
    types.push_back(column.type);
  }
  DataChunk all(std::move(arrays), std::move(types));
  all.set_field_names(shaped->field_names());
  std::vector<DataChunk> result;
  if (width == 0) {
    // Nothing to tell rows apart by, and no column to hold them in.
    result.push_back(std::move(all));
    return EngineResult::with_chunks(std::move(result));
  }
  const std::vector<uint32_t> first_rows =
      processor::group_rows(processor::GroupKeys(all.columns()), static_cast<uint32_t>(rows)).first_row;
  auto kept = processor::take_chunk(all, first_rows);
  if (!kept) throw std::runtime_error(kept.error());
  result.push_back(std::move(*kept));
  return EngineResult::with_chunks(std::move(result));
}

}  // namespace

// The column count of a side's rows: that of its first chunk with columns
// (a side that found nothing may hand on chunks without any), none when it
// has no such chunk.
std::optional<size_t> side_width(const std::vector<DataChunk>& chunks) {
  for (const DataChunk& c : chunks) {
    if (c.num_columns() > 0) return c.num_columns();
  }
  return std::nullopt;
}

ExecutorOutcome execute_union(EngineConnection& connection, const BS::Union& s, StatementRun& run) {
  auto left = run_side(connection, *s.left, run, "left");
  if (!left) return ExecutorOutcome::failed(std::move(left.error()));
  auto right = run_side(connection, *s.right, run, "right");
  if (!right) return ExecutorOutcome::failed(std::move(right.error()));
  // The binder compares the RETURN items; a whole node spreads over its
  // table's columns, so nodes of two tables can still give rows of
  // different widths, which would land shifted under the left side's names.
  const auto left_width = side_width(left->chunks);
  const auto right_width = side_width(right->chunks);
  if (left_width && right_width && *left_width != *right_width) {
    return ExecutorOutcome::failed(fmt::format("UNION sides must return the same number of columns ({} and {})",
                                               *left_width, *right_width));
  }
  std::vector<DataChunk> chunks = std::move(left->chunks);
  for (DataChunk& chunk : right->chunks) chunks.push_back(std::move(chunk));
  if (s.all) return ExecutorOutcome::handled(EngineResult::with_chunks(std::move(chunks)));
  return ExecutorOutcome::handled(distinct_rows(std::move(chunks)));
}

ExecutorOutcome execute_copy_to(EngineConnection& connection, const BS::CopyTo& s, StatementRun& run) {
  if (auto allowed = check_output_path(s.file_path); !allowed) return ExecutorOutcome::failed(std::move(allowed.error()));
  const BS statement{BS::Query{s.query}};
  auto result = connection.run_query(statement, run);
  if (!result) return ExecutorOutcome::failed(result.error().message());
  if (s.format == ast::CopyFormat::Parquet) {
    if (auto written = write_parquet_file(s.file_path, result->chunks, std::nullopt,
                                          result->chunks.empty() ? std::nullopt
                                                                 : std::optional(result->chunks.front().column_types()));
        !written) {
      return ExecutorOutcome::failed(fmt::format("Parquet export error: storage: {}", written.error().to_string()));
    }
  } else {
    CsvResultWriter writer;
    if (s.header) {
      const std::vector<std::string> header = result_header(result->chunks);
      if (!header.empty()) {
        if (auto written = writer.write_record(header); !written) return ExecutorOutcome::failed(written.error());
      }
    }
    if (auto written = writer.write_chunks(result->chunks); !written) return ExecutorOutcome::failed(written.error());
    if (auto saved = writer.save(s.file_path); !saved) return ExecutorOutcome::failed(saved.error());
  }
  return ExecutorOutcome::message(
      fmt::format("COPY TO '{}' completed, {} rows exported", s.file_path, result->row_count));
}

}  // namespace tolv
