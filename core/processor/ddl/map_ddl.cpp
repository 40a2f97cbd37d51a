#include "core/processor/ddl/map_ddl.h"

#include <fmt/format.h>

#include "core/processor/ddl/call_ops.h"
#include "core/processor/ddl/foreach.h"
#include "core/processor/ddl/row_stream.h"
#include "core/processor/fts/fts_scan.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;
namespace p = planner;

}  // namespace

ExecResult<Chunks> map_ddl_operator(const p::LogicalOperator& op, Chunks input, OperatorContext& context) {
  if (const auto* r = op.as<p::LogicalTableFunctionCall>()) return execute_table_function_call(*r, context);
  if (const auto* r = op.as<p::LogicalStandaloneCall>()) return execute_standalone_call(*r, context);
  if (const auto* r = op.as<p::LogicalForeach>()) return execute_foreach(*r, std::move(input), context);
  if (const auto* r = op.as<p::LogicalExplain>()) return execute_explain(*r);
  if (op.is<p::LogicalCreateSequence>() || op.is<p::LogicalDropSequence>() || op.is<p::LogicalExportDatabase>() ||
      op.is<p::LogicalImportDatabase>()) {
    return execute_catalog_request(op, context);
  }
  if (const auto* r = op.as<p::LogicalFtsScan>()) return execute_fts_scan(*r, context);
  if (op.is<p::LogicalEmptyResult>()) return Chunks{};
  if (const auto* r = op.as<p::LogicalMultiplicityReducer>()) {
    return execute_multiplicity_reducer(*r, std::move(input), context);
  }
  if (const auto* r = op.as<p::LogicalSkip>()) return execute_skip(*r, std::move(input), context);
  if (const auto* r = op.as<p::LogicalExtensionClause>()) return execute_extension_clause(*r);
  return std::unexpected(ExecutionError::execution(fmt::format("DDL operator not implemented in mapper: {}", op.debug_string())));
}

}  // namespace tolv::processor
