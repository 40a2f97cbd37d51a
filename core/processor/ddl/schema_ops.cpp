#include "core/processor/ddl/schema_ops.h"

#include <fmt/format.h>

#include "core/common/column_type.h"
#include "core/common/text/unicode.h"
#include "core/processor/catalog_request.h"
#include "core/processor/ddl/reply_chunk.h"
#include "core/processor/ddl/type_name.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;
using BS = binder::BoundStatement;


// The two handle checks every arm opens with.
std::optional<ExecutionError> refuse_without_handles(const OperatorContext& context, std::string_view statement) {
  if (!context.table_catalog) return ExecutionError::execution(fmt::format("{} requires a table catalog", statement));
  if (!context.catalog_request_handler) return ExecutionError::execution(fmt::format("{} requires schema catalog access", statement));
  return std::nullopt;
}

// Sends the statement to the handler; on success the arm's own reply.
ExecResult<Chunks> send(const OperatorContext& context, BS::Kind statement, std::string reply) {
  CatalogRequest request{CatalogRequest::SchemaChange{BS{std::move(statement)}}};
  auto answered = (*context.catalog_request_handler)(request);
  if (!answered) return std::unexpected(ExecutionError::execution(std::move(answered.error())));
  return make_result_chunk(std::move(reply));
}

// The id of the live node table named `name`.
std::optional<uint64_t> node_table_id(const TableRegistry& registry, std::string_view name) {
  const auto id = registry.node_table_id(name);
  if (!id || !registry.node_table(*id)) return std::nullopt;
  return id;
}

}  // namespace

ExecResult<Chunks> execute_create_node_table(const planner::LogicalCreateNodeTable& op,
                                             const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "CREATE NODE TABLE")) return std::unexpected(*refused);
  return send(context, BS::CreateNodeTable{op.name, op.columns, op.primary_key},
              fmt::format("Node table '{}' created", op.name));
}

ExecResult<Chunks> execute_create_rel_table(const planner::LogicalCreateRelTable& op,
                                            const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "CREATE REL TABLE")) return std::unexpected(*refused);
  // Storage ids are catalog ids, so the registry's ids name the endpoints'
  // catalog entries; the handler re-checks them under the catalog mutex.
  const auto source = node_table_id(*context.table_catalog, op.from);
  if (!source) return std::unexpected(ExecutionError::execution(fmt::format("From table '{}' not found", op.from)));
  const auto destination = node_table_id(*context.table_catalog, op.to);
  if (!destination) return std::unexpected(ExecutionError::execution(fmt::format("To table '{}' not found", op.to)));
  return send(context, BS::CreateRelTable{op.name, op.from, op.to, op.columns, *source, *destination},
              fmt::format("Rel table '{}' created", op.name));
}

ExecResult<Chunks> execute_drop_table(const planner::LogicalDropTable& op, const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "DROP TABLE")) return std::unexpected(*refused);
  return send(context, BS::DropTable{op.name}, fmt::format("Table '{}' dropped", op.name));
}

ExecResult<Chunks> execute_alter_table(const planner::LogicalAlterTable& op, const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "ALTER TABLE")) return std::unexpected(*refused);
  using A = ast::AlterAction;
  BS::AlterTable statement{op.table_name, op.action, std::nullopt};
  std::string reply;
  if (const auto* add = op.action.as<A::AddColumn>()) {
    auto type = parse_type_name(add->type_name);
    if (!type) return std::unexpected(std::move(type.error()));
    statement.new_column = CatalogColumn{add->name, *type, false, CompressionType::Uncompressed, std::nullopt,
                                         nested_type_text(*type, add->type_name)};
    reply = fmt::format("Column '{}' added to table '{}'", add->name, op.table_name);
  } else if (const auto* drop = op.action.as<A::DropColumn>()) {
    reply = fmt::format("Column '{}' dropped from table '{}'", drop->name, op.table_name);
  } else if (const auto* rename = op.action.as<A::RenameColumn>()) {
    reply = fmt::format("Column '{}' renamed to '{}' in table '{}'", rename->old_name, rename->new_name,
                        op.table_name);
  } else {
    reply = fmt::format("Table '{}' renamed to '{}'", op.table_name, op.action.as<A::RenameTable>()->new_name);
  }
  return send(context, std::move(statement), std::move(reply));
}

ExecResult<Chunks> execute_create_index(const planner::LogicalCreateIndex& op, const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "CREATE INDEX")) return std::unexpected(*refused);
  return send(context, BS::CreateIndex{op.index_type, op.index_name, op.table_name, op.column_name},
              fmt::format("ART index '{}' created on table '{}'", op.index_name, op.table_name));
}

ExecResult<Chunks> execute_drop_index(const planner::LogicalDropIndex& op, const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "DROP INDEX")) return std::unexpected(*refused);
  return send(context, BS::DropIndex{op.index_name, op.table_name},
              fmt::format("Index '{}' dropped from table '{}'", op.index_name, op.table_name));
}

ExecResult<Chunks> execute_create_vector_index(const planner::LogicalCreateVectorIndex& op,
                                               const OperatorContext& context) {
  if (auto refused = refuse_without_handles(context, "CREATE VECTOR INDEX")) return std::unexpected(*refused);
  const std::string metric = to_lower_full(op.metric);
  if (metric != "cosine" && metric != "l2" && metric != "euclidean" && metric != "dot") {
    return std::unexpected(ExecutionError::execution(fmt::format("Unknown vector metric '{}'", metric)));
  }
  return send(context, BS::CreateVectorIndex{op.index_name, op.table_name, op.column_name, op.metric, op.dimensions},
              fmt::format("Vector index '{}' created on '{}.{}'", op.index_name, op.table_name, op.column_name));
}

}  // namespace tolv::processor
