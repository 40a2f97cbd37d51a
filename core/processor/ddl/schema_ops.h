// The table and index schema arms of `map_ddl_operator`: CREATE NODE
// TABLE, CREATE REL TABLE, DROP TABLE, ALTER TABLE, CREATE INDEX, DROP
// INDEX and CREATE VECTOR INDEX.
//
// These arms never change storage themselves: a change made to the table
// registry alone would part from the catalog (a dropped column's values
// left in storage, a renamed table or column the catalog still knows by its
// old name, a table registered under an id no catalog entry holds, so that
// its files and log records attach to another table after a restart).
// Each arm checks what it can without the catalog, then sends the
// statement as a SchemaChange catalog request; the handler runs the
// statement executor's schema step, which changes the catalog and the
// storage together. The reply is the arm's one-row "result" chunk:
//   CreateNodeTable    "Node table '{}' created"
//   CreateRelTable     "Rel table '{}' created"
//   DropTable          "Table '{}' dropped"
//   AlterTable         "Column '{}' added to table '{}'",
//                      "Column '{}' dropped from table '{}'",
//                      "Column '{}' renamed to '{}' in table '{}'",
//                      "Table '{}' renamed to '{}'"
//   CreateIndex        "ART index '{}' created on table '{}'"
//   DropIndex          "Index '{}' dropped from table '{}'"
//   CreateVectorIndex  "Vector index '{}' created on '{}.{}'"
//
// Errors (ExecutionError, Execution kind), in the order checked:
//   "{STATEMENT} requires a table catalog"       no table registry
//   "{STATEMENT} requires schema catalog access" no catalog request handler
//   "From table '{}' not found", "To table '{}' not found" (REL TABLE
//   endpoints, looked up among the registry's node tables)
//   "Unknown type '{}'" (ADD COLUMN, type_name.h)
//   "Unknown vector metric '{}'" (the lower-cased metric; cosine, l2,
//   euclidean and dot are known)
//   the handler's error text, unchanged.
// {STATEMENT} is "CREATE NODE TABLE", "CREATE REL TABLE", "DROP TABLE",
// "ALTER TABLE", "CREATE INDEX", "DROP INDEX" or "CREATE VECTOR INDEX".
//
// Thread safety: runs on the statement's thread; holds no registry guard
// while the handler runs.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_create_node_table(const planner::LogicalCreateNodeTable& op,
                                                             const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_create_rel_table(const planner::LogicalCreateRelTable& op,
                                                            const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_drop_table(const planner::LogicalDropTable& op,
                                                      const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_alter_table(const planner::LogicalAlterTable& op,
                                                       const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_create_index(const planner::LogicalCreateIndex& op,
                                                        const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_drop_index(const planner::LogicalDropIndex& op,
                                                      const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_create_vector_index(const planner::LogicalCreateVectorIndex& op,
                                                               const OperatorContext& context);

}  // namespace tolv::processor
