// The vector similarity scan as a table-function service
// (`TableFunctionServices::vector_similarity_scan`): a CALL of
// vector_similarity_scan runs `vector_similarity_scan_call` over the
// storage's table registry (core/processor/vector/vector_similarity_scan.h).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/main/table_functions/builtin_table_function.h"
#include "core/storage/table_registry.h"

namespace tolv {

// The service over `registry` (held by the callable); none gives the scan's
// "No table catalog available for vector_similarity_scan".
// The statement's snapshot decides which rows and vectors the scan sees.
std::function<std::expected<std::vector<DataChunk>, ExecutionError>(
    std::span<const binder::BoundExprHandle>, const processor::CallParameters*, const processor::Snapshot*)>
vector_scan_service(std::shared_ptr<TableRegistry> registry);

}  // namespace tolv
