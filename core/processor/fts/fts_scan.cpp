#include "core/processor/fts/fts_scan.h"

#include <memory>

#include <arrow/array.h>

#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_scoring.h"
#include "core/fts/fts_term_cache.h"

namespace tolv::processor {
namespace {

ExecResult<std::vector<DataChunk>> score(const planner::LogicalFtsScan& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(ExecutionError::execution("FTS scan requires a table catalog"));
  const FtsIndexTables index{op.index_name, op.table_name,  op.column_name,
                             op.docs_table, op.terms_table, op.posting_table};
  std::shared_ptr<FtsTermCache> cache = context.parent.fts_term_cache;
  if (!cache) cache = std::make_shared<FtsTermCache>();
  return score_fts_query(index, op.query_string, *context.table_catalog, *cache);
}

}  // namespace

ExecResult<std::vector<DataChunk>> execute_fts_scan(const planner::LogicalFtsScan& op, OperatorContext& context) {
  return score(op, context);
}

ExecResult<std::vector<uint64_t>> fts_document_rows(const planner::LogicalFtsScan& query, OperatorContext& context) {
  auto scored = score(query, context);
  if (!scored) return std::unexpected(std::move(scored.error()));
  std::vector<uint64_t> rows;
  if (scored->empty() || scored->front().num_columns() == 0) return rows;
  if (scored->front().column(0)->type_id() != arrow::Type::INT64) return rows;
  // doc_ids are row offsets, never negative.
  const auto& ids = static_cast<const arrow::Int64Array&>(*scored->front().column(0));
  rows.reserve(static_cast<size_t>(ids.length()));
  for (int64_t i = 0; i < ids.length(); ++i) {
    if (ids.IsValid(i) && ids.Value(i) >= 0) rows.push_back(static_cast<uint64_t>(ids.Value(i)));
  }
  return rows;
}

}  // namespace tolv::processor
