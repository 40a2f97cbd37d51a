/*
 * Runs the statements that wrap other queries: UNION joins the rows of two, COPY TO writes the
 * rows of one to a file. Both wrap the bound query in a Query statement and pass it to the
 * connection's run_query with the caller's StatementRun, so the inner queries share that run.
 */
#include "core/main/executor/query_statements.h"

#include <fmt/format.h>

#include "core/catalog/catalog_file.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/parquet/parquet_writer.h"
#include "core/processor/constant_eval.h"
#include "core/main/executor/csv_result_writer.h"
#include "core/main/executor/statement_executor.h"
#include "core/main/database/output_path.h"
#include "core/processor/aggregate/union_rows.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

// Puts the failing stage and the side before the error text, in the form "{stage} left UNION:
// {text}", so the reader can tell which query failed.
std::expected<EngineResult, std::string> run_side(EngineConnection& connection, const binder::BoundQuery& query,
                                                  StatementRun& run, std::string_view side, SharedPlan plan) {
  const BS statement{BS::Query{query}};
  auto result = connection.run_query(statement, run, std::move(plan));
  if (result) return std::move(*result);
  const char* stage = QueryRunError::stage_name(result.error().stage);
  return std::unexpected(fmt::format("{} {} UNION: {}", stage, side, result.error().text));
}

}  // namespace

ExecutorOutcome execute_union(EngineConnection& connection, const BS::Union& s, StatementRun& run) {
  // A cached UNION comes with its sides planned; otherwise each is planned
  // as it runs.
  auto left = run_side(connection, *s.left, run, "left", connection.prepared_union_side(s, false));
  if (!left) return ExecutorOutcome::failed(std::move(left.error()));
  // Reached only when the left side succeeded; a failure there means the right query is not run.
  auto right = run_side(connection, *s.right, run, "right", connection.prepared_union_side(s, true));
  if (!right) return ExecutorOutcome::failed(std::move(right.error()));
  auto rows = processor::union_rows(std::move(left->chunks), std::move(right->chunks), s.all);
  if (!rows) return ExecutorOutcome::failed(std::move(rows.error()));
  return ExecutorOutcome::handled(EngineResult::with_chunks(std::move(*rows)));
}

ExecutorOutcome execute_copy_to(EngineConnection& connection, const BS::CopyTo& s, StatementRun& run) {
  // Checked first, so a refused path fails before the query runs.
  if (auto allowed = check_output_path(s.file_path); !allowed) return ExecutorOutcome::failed(std::move(allowed.error()));
  const BS statement{BS::Query{s.query}};
  auto result = connection.run_query(statement, run);
  if (!result) return ExecutorOutcome::failed(result.error().message());
  if (s.format == ast::CopyFormat::Parquet) {
    // The column types come from the first chunk; a result without chunks has none to offer, and
    // the writer is told so with nullopt.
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
      // A result that yields no column names gets no header record.
      if (!header.empty()) {
        if (auto written = writer.write_record(header); !written) return ExecutorOutcome::failed(written.error());
      }
    }
    if (auto written = writer.write_chunks(result->chunks); !written) return ExecutorOutcome::failed(written.error());
    // The path is first given to the writer here, after the header and rows were accepted.
    if (auto saved = writer.save(s.file_path); !saved) return ExecutorOutcome::failed(saved.error());
  }
  // The count is the query's own, so a CSV header is not included.
  return ExecutorOutcome::message(
      fmt::format("COPY TO '{}' completed, {} rows exported", s.file_path, result->row_count));
}

}  // namespace tolv
