// The records of the writing, DDL and statement-level plan operators
// (CREATE, SET, DELETE, MERGE, COPY, schema statements, EXPLAIN, FOREACH),
// fields in debug-text order. See plan_records.h for the conventions.
#pragma once

#include "core/planner/plan_records.h"

namespace tolv::planner {

struct LogicalStandaloneCall {
  std::string function_name;
  std::vector<binder::BoundExprHandle> args;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCopyFrom {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::string file_path;
  PlanOptions options;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalBatchInsert {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::vector<Row> rows;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalDelete {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::string primary_key_column;
  bool is_node = false;
  bool detach = false;
  // The deleted variable; the operator reads "{variable}._id".
  std::string variable;
  std::uint64_t cardinality = 0;
  // That column's position among the input columns when the plan decides
  // it (read_positions_writes.h); kNoPosition: found by name per input
  // layout. Not part of the debug text.
  std::uint32_t id_position = binder::kNoPosition;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalSetItem {
  std::uint64_t column_idx = 0;
  std::string column_name;
  // The value as binding built it (never null in a plan).
  binder::BoundExprHandle value;
  TOLV_PLAN_RECORD_DEBUG;  // SetItem { ... }
};

struct LogicalSet {
  std::string table_name;
  std::uint64_t table_id = 0;
  bool is_node = false;
  std::vector<LogicalSetItem> items;
  bool emit_count = false;
  // The variable whose properties are set; the operator reads
  // "{variable}._id".
  std::string variable;
  std::uint64_t cardinality = 0;
  // As LogicalDelete's, among the rows the operator is given (left
  // kNoPosition for ON CREATE / ON MATCH items, which run over rows of
  // their own). Not part of the debug text.
  std::uint32_t id_position = binder::kNoPosition;
  // The positions among those rows' columns of the input columns the
  // operator carries beside its target's (read_positions_writes.h), in
  // order, when the plan decides them; none: mapped by name per input
  // layout. Not part of the debug text.
  std::optional<std::vector<std::uint32_t>> carried_positions = {};
  // The position of "{variable}._id" in the operator's own output, where
  // the written rows are read, when the plan decides it (kNoPosition:
  // found by name). Not part of the debug text.
  std::uint32_t written_id_position = binder::kNoPosition;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalForeach {
  std::string variable;
  // The list as binding built it (never null in a plan).
  binder::BoundExprHandle expression;
  std::vector<OperatorList> sub_plans;
  std::uint64_t cardinality = 0;
  // For each SET of a variable in `sub_plans`, in order, the position of
  // its "{variable}._id" among the input columns, which the reread after
  // the body takes; empty, or kNoPosition for one: found by name. Not part
  // of the debug text.
  std::vector<std::uint32_t> reread_id_positions = {};
  // For each of those SETs, the position of each item's column
  // "{variable}.{column}" among the input columns, which the reread
  // replaces (kNoInputColumn: none there); empty: found by name per input
  // layout. Not part of the debug text.
  std::vector<std::vector<std::uint32_t>> reread_column_positions = {};
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalMerge {
  std::string table_name;
  std::uint64_t table_id = 0;
  binder::BoundPropertyList properties;
  std::vector<LogicalSet> on_match;
  std::vector<LogicalSet> on_create;
  std::uint64_t cardinality = 0;
  // The pattern node's variable: the merged node is handed on under
  // "{variable}.{column}" and "{variable}._id", as a scan names it (bare
  // names without one). Not part of the debug text.
  std::string variable = {};
  // As LogicalSet's, for the input columns handed on beside the merged
  // node's. Not part of the debug text.
  std::optional<std::vector<std::uint32_t>> carried_positions = {};
  // As LogicalSet's: "{variable}._id" in the operator's own output. Not
  // part of the debug text.
  std::uint32_t written_id_position = binder::kNoPosition;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalMergeRel {
  std::string rel_table_name;
  std::uint64_t rel_table_id = 0;
  std::string edge_var;
  std::string src_node_var;
  std::string dst_node_var;
  binder::BoundPropertyList properties;
  std::vector<LogicalSet> on_match;
  std::vector<LogicalSet> on_create;
  std::uint64_t cardinality = 0;
  // The node tables of the endpoints when the pattern names them: an edge
  // between rows of other tables is refused. Not part of the debug text.
  std::optional<std::uint64_t> src_table_id = {};
  std::optional<std::uint64_t> dst_table_id = {};
  // A pattern without an arrow matches a stored relationship either way.
  // Not part of the debug text.
  bool either_direction = false;
  // The positions of "{src_node_var}._id" and "{dst_node_var}._id" among
  // the input columns when the plan decides them (kNoPosition: found by
  // name); an ON CREATE / ON MATCH item on an end node reads its ids
  // there too. Not part of the debug text.
  std::uint32_t src_id_position = binder::kNoPosition;
  std::uint32_t dst_id_position = binder::kNoPosition;
  // As LogicalSet's: "{edge_var}._id" in the operator's own output. Not
  // part of the debug text.
  std::uint32_t written_id_position = binder::kNoPosition;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalExplain {
  OperatorBox inner;
  ExplainType explain_type = ExplainType::PhysicalPlan;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateNodeTable {
  std::string name;
  std::vector<CatalogColumn> columns;
  std::string primary_key;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateRelTable {
  std::string name;
  std::string from;
  std::string to;
  std::vector<CatalogColumn> columns;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalDropTable {
  std::string name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalAlterTable {
  std::string table_name;
  ast::AlterAction action;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateIndex {
  IndexType index_type = IndexType::Hash;
  std::string index_name;
  std::string table_name;
  std::string column_name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalDropIndex {
  std::string index_name;
  std::string table_name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateVectorIndex {
  std::string index_name;
  std::string table_name;
  std::string column_name;
  std::string metric;
  std::uint64_t dimensions = 0;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateSequence {
  std::string name;
  bool if_not_exists = false;
  bool or_replace = false;
  std::int64_t start_with = 0;
  std::int64_t increment = 0;
  std::int64_t min_value = 0;
  std::int64_t max_value = 0;
  bool cycle = false;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalDropSequence {
  std::string name;
  bool if_exists = false;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateNode {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::string out_var_name;
  binder::BoundPropertyList properties;
  std::uint64_t cardinality = 0;
  // Nothing after the operator reads the new nodes' properties (a CREATE
  // statement of its own whose later values do not read the node): it
  // hands on their ids alone. Not part of the debug text.
  bool ids_only = false;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateRel {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::string src_node_name;
  std::string dst_node_name;
  binder::BoundPropertyList properties;
  std::uint64_t cardinality = 0;
  // The edge's variable (a hidden name for an anonymous edge; empty when
  // the pattern gives none): the created edges' columns carry on under it.
  std::string edge_var;
  // The node tables of the endpoints when the pattern names them, as in
  // LogicalMergeRel. Not part of the debug text.
  std::optional<std::uint64_t> src_table_id = {};
  std::optional<std::uint64_t> dst_table_id = {};
  // The positions of the ends' id columns, as in LogicalMergeRel. Not part
  // of the debug text.
  std::uint32_t src_id_position = binder::kNoPosition;
  std::uint32_t dst_id_position = binder::kNoPosition;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalExportDatabase {
  std::string file_path;
  std::string file_type;
  bool schema_only = false;
  PlanOptions options;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalImportDatabase {
  std::string file_path;
  std::string query;
  std::string index_query;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCreateFtsIndex {
  std::string index_name;
  std::string table_name;
  std::string column_name;
  bool if_not_exists = false;
  std::string docs_table;
  std::string terms_table;
  std::string posting_table;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalInsert {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::vector<std::string> columns;
  std::vector<Row> values;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalExtensionClause {
  ExtensionAction action = ExtensionAction::Install;
  std::string extension_name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

#undef TOLV_PLAN_RECORD_DEBUG

}  // namespace tolv::planner
