// The records of the logical plan, one per `LogicalOperator` variant, with
// their fields in debug-text order: here the reading, joining and shaping
// records; write_records.h holds the writing, DDL and statement records. Nested operators are owned: one in an
// `ast::Box<LogicalOperator>`, a nested plan in a `std::vector`. Every
// record prints its debug form through `fmt_debug`
// ("LogicalLimit { limit: 10, offset: 0, children: [], cardinality: 0 }").
//
// Beyond the fields every plan reader knows, four records carry what the
// write and optional-join operators need to act on the right rows: Delete
// and Set name their target `variable` (the operators read the column
// "{variable}._id"), and OptionalMatch carries the `condition` of the
// optional pattern that names variables of its left side (evaluated by the
// join on each combined row, so a left row without a passing match keeps
// its nulls), and CountRelTable names its column (`output_name`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/binder/bound_expression.h"
#include "core/catalog/catalog_entry.h"
#include "core/common/statement_kinds.h"
#include "core/common/types.h"
#include "core/common/value.h"
#include "core/parser/ast/box.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/expression.h"
#include "core/parser/ast/statement.h"

namespace tolv::planner {

class LogicalOperator;

using tolv::Direction;
using ast::ExplainType;
using tolv::ExtensionAction;
using binder::BoundExpression;
using Expression = ast::Expression;
using OperatorBox = ast::Box<LogicalOperator>;
using OperatorList = std::vector<LogicalOperator>;
// Options are kept sorted by name, so their debug text has one order.
using PlanOptions = std::map<std::string, std::string>;
// (bound key, ascending): the key as bound, or a reference to the column
// the planner found it computed in.
using SortKey = std::pair<binder::BoundExprHandle, bool>;
// An aggregate call as the Aggregate runs it: the upper-cased function
// name and the bound call (a FunctionCall node carrying the aggregate's
// registry entry, its arguments in `children`). Prints as the pair
// ("COUNT", [Star]).
struct AggregateCall {
  std::string name;
  binder::BoundExprHandle call;
  const binder::BoundExpr::Children& args() const { return call->children; }
  void fmt_debug(std::string& out) const;
};
using Row = std::vector<Value>;

// A RETURN / WITH item as a Projection computes it: the bound tree with the
// type and constant flag binding found, the alias and the output column
// name of a computed item (see `binder::BoundExpression`, which it is made
// from). Prints as the bound item it was made from,
// "BoundExpression { expression: ..., resolved_type: Int64,
// is_constant: false, alias: None }".
struct ProjectionItem {
  LogicalType resolved_type = LogicalType::Any;
  bool is_constant = false;
  std::optional<std::string> alias;
  std::optional<std::string> column_name;
  binder::BoundExprHandle bound;  // never null
  // Of an item that is a whole node or relationship `v`: the input columns
  // "v.{...}" it carries, when the placing pass (read_positions.h) decided
  // them before the plan ran (empty: the item is no whole element); none:
  // found by name per input layout.
  std::optional<std::vector<std::uint32_t>> element_at = std::nullopt;
  void fmt_debug(std::string& out) const;
};

// The items of a bound RETURN / WITH, each with its bound tree.
ProjectionItem projection_item(const binder::BoundExpression& item);
std::vector<ProjectionItem> projection_items(const std::vector<binder::BoundExpression>& items);

enum class ExtendDirection : std::uint8_t { Fwd, Bwd, Both };
enum class PathSemantic : std::uint8_t { Walk, Trail, Acyclic };
enum class AccumulateType : std::uint8_t { Regular, Optional };

std::string_view extend_direction_name(ExtendDirection d);
std::string_view path_semantic_name(PathSemantic s);
std::string_view accumulate_type_name(AccumulateType t);

#define TOLV_PLAN_RECORD_DEBUG void fmt_debug(std::string& out) const

struct LogicalFtsScan {
  std::string index_name;
  std::string query_string;
  std::string docs_table;
  std::string terms_table;
  std::string posting_table;
  std::string table_name;
  std::string column_name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalScanNode {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::optional<std::string> alias;
  std::vector<std::string> columns;
  std::uint64_t cardinality = 0;
  std::optional<LogicalFtsScan> fts_query;
  // Conditions over the scanned variable alone; a row failing them is not
  // read out. Null: none.
  binder::BoundExprHandle predicate;
  TOLV_PLAN_RECORD_DEBUG;
};

// Every edge of a rel table the snapshot sees, once per direction walked
// (twice under Both): the step's columns of a scan of anonymous nodes and
// an Extend to anonymous nodes, named by `rel_var` (else the table name).
struct LogicalScanRel {
  std::string table_name;
  std::uint64_t table_id = 0;
  Direction direction = Direction::LeftToRight;
  std::uint64_t cardinality = 0;
  std::string rel_var = {};
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalVectorSimilarityScan {
  std::string index_name;
  std::uint64_t index_id = 0;
  std::vector<double> query_vector;
  std::uint64_t top_k = 0;
  std::string table_name;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalArtIndexRangeScan {
  std::string table_name;
  std::uint64_t table_id = 0;
  std::optional<std::string> alias;
  std::optional<Value> lower_bound;
  std::optional<Value> upper_bound;
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalFilter {
  binder::BoundExprHandle expression;  // never null
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalProjection {
  std::vector<ProjectionItem> expressions;
  OperatorList children;
  std::uint64_t cardinality = 0;
  // Set for a WITH: an item naming a whole node or relationship variable
  // under an alias carries that variable's "v.*" columns as "alias.*", so
  // later clauses reach the element (and its "_id") by the new name. A
  // RETURN keeps the columns' own names.
  bool renames_variables = false;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalHashJoin {
  std::vector<binder::BoundExprHandle> join_keys;
  OperatorBox build_side;
  OperatorBox probe_side;
  std::uint64_t cardinality = 0;
  bool push_down_eligible = false;
  // Per key, set by the placing pass (read_positions.h) where the sides'
  // fields decide it: whether the key's right operand is the build side's
  // (the left side's for a semi- or anti-join). Empty: each key's sides are
  // found by name at run time.
  std::vector<bool> keys_turned;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCrossProduct {
  OperatorBox left;
  OperatorBox right;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalOrderBy {
  std::vector<SortKey> sort_keys;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalLimit {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalTopK {
  std::vector<SortKey> sort_keys;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

// Input rows that may be groups of their own: every row is a different node
// of node table `table_id`, and group keys read its properties `keys`
// ("_id": the node itself). When one of them is "_id" or the table's
// primary key, the Aggregate passes its rows through instead of grouping
// them (the optimizer's out_degree rule sets it; the primary key is checked
// when the plan runs, against the table as it is then).
struct UniqueGroupRows {
  std::uint64_t table_id = 0;
  std::vector<std::string> keys;
  friend bool operator==(const UniqueGroupRows&, const UniqueGroupRows&) = default;
};

// Group keys and calls are bound trees; a DISTINCT's keys are references
// to the projection's output columns (by name, or by position "0", "1",
// ... when a name would not find the column).
struct LogicalAggregate {
  std::vector<binder::BoundExprHandle> group_by;
  std::vector<AggregateCall> aggregates;
  OperatorList children;
  std::uint64_t cardinality = 0;
  std::optional<UniqueGroupRows> unique_rows = std::nullopt;
  // Per group key, the input columns a whole node or relationship key
  // carries beside its value (the first column of each "v.{...}" name),
  // when the placing pass (read_positions.h) decided them before the plan
  // ran; none: found by name per input layout.
  std::optional<std::vector<std::vector<std::uint32_t>>> key_columns_at = std::nullopt;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalUnion {
  OperatorBox left;
  OperatorBox right;
  bool all = false;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalFlatten {
  std::uint64_t group_pos = 0;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalTableFunctionCall {
  std::string function_name;
  std::vector<binder::BoundExprHandle> args;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalIndexLookup {
  std::string table_name;
  std::uint64_t table_id = 0;
  Value key_value;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

// Where an OPTIONAL MATCH finds its columns, decided before the plan ran
// from both sides' fields: the sides' widths, the key's column on each side
// (none: every pair matches) and the right columns its output keeps.
struct OptionalMatchColumns {
  std::uint32_t left_width = 0;
  std::uint32_t right_width = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> key;
  std::vector<std::uint32_t> right_kept;
  friend bool operator==(const OptionalMatchColumns&, const OptionalMatchColumns&) = default;
};

struct LogicalOptionalMatch {
  OperatorBox left;
  OperatorBox right;
  // The optional pattern's condition over the combined row (it names left
  // variables); a left row none of whose matches passes keeps its nulls.
  // Null: none.
  binder::BoundExprHandle condition;
  std::uint64_t cardinality = 0;
  // Set by the placing pass (read_positions.h) where the sides' fields
  // decide them; none: found by name per layout of the sides' chunks.
  std::optional<OptionalMatchColumns> columns;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalOptionalExtend {
  OperatorList children;
  std::string rel_table_name;
  std::uint64_t rel_table_id = 0;
  std::string rel_var;
  std::string src_node_var;
  std::string dst_node_var;
  Direction direction = Direction::LeftToRight;
  std::uint64_t cardinality = 0;
  // Where the input's id columns of the source and the bound destination
  // are, when the placing pass (read_positions.h) decided it before
  // the plan ran; none: found by name per input layout.
  std::optional<std::uint32_t> src_node_at;
  std::optional<std::uint32_t> dst_node_at;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalUnwind {
  binder::BoundExprHandle expression;
  std::string variable;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalSemiJoin {
  std::vector<binder::BoundExprHandle> join_keys;
  OperatorBox left;
  OperatorBox right;
  std::uint64_t cardinality = 0;
  // As HashJoin's.
  std::vector<bool> keys_turned;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalAntiJoin {
  std::vector<binder::BoundExprHandle> join_keys;
  OperatorBox left;
  OperatorBox right;
  std::uint64_t cardinality = 0;
  // As HashJoin's.
  std::vector<bool> keys_turned;
  TOLV_PLAN_RECORD_DEBUG;
};

// The probe side's rows that every build side (the branches of the Union
// chain on the left) also has, matched on the node each key reads.
struct LogicalIntersect {
  std::uint32_t num_build_sides = 0;
  std::vector<binder::BoundExprHandle> build_key_exprs;
  OperatorBox left;
  OperatorBox right;
  std::uint64_t cardinality = 0;
  // Where each side's "{v}._id" column is (the probe side's, the first
  // build side's), when decided before the plan ran; none: by name.
  std::optional<std::uint32_t> probe_id_at;
  std::optional<std::uint32_t> build_id_at;
  TOLV_PLAN_RECORD_DEBUG;
};

// The destination rows a variable-length expansion reads itself, in place
// of a join of its reached nodes with a scan of the destination's table:
// the destination variable, its table, and, when the destination is pinned
// by an equality on a property, that property and its literal (a search
// whose table keys on it stops at the one node with that key).
struct ReachedRows {
  std::string node_var;
  std::string table_name;
  std::uint64_t table_id = 0;
  std::optional<std::string> key_property;
  // A Constant or a Parameter; null: none.
  binder::BoundExprHandle key_literal;
  // The predicate of the Filter after the expansion when it is that
  // equality alone (the Filter's own expression); null otherwise. A search
  // that stops at the key's node emits only rows that Filter keeps.
  binder::BoundExprHandle key_filter;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalRecursiveExtend {
  std::string source_var;
  std::uint64_t source_table_id = 0;
  std::optional<std::string> edge_var;
  std::string target_var;
  std::vector<std::uint64_t> rel_table_ids;
  std::vector<std::string> rel_labels;
  std::uint64_t lower_bound = 0;
  std::uint64_t upper_bound = 1;
  ExtendDirection direction = ExtendDirection::Fwd;
  PathSemantic semantic = PathSemantic::Walk;
  std::optional<std::string> weight_property;
  std::optional<std::string> cost_output_name;
  // A walk back to its start whose first step an operator before took:
  // each path begins with the node "{head_node_var}._id" and the edge
  // "{head_edge_var}._id" (or the one edge of "{head_edge_var}._edges") of
  // its input row, and counts that hop. Unset for every other walk.
  std::optional<std::string> head_node_var;
  std::optional<std::string> head_edge_var;
  std::uint64_t cardinality = 0;
  std::optional<ReachedRows> reached_rows;
  // A destination bound by an earlier clause: each input row's search
  // emits only the node "{bound_target_var}._id" of the node table
  // `bound_target_table`, and stops once it meets it (the Filter after the
  // expansion still ties target and destination).
  std::optional<std::string> bound_target_var;
  std::uint64_t bound_target_table = 0;
  // A labelled destination that a join with its table's scan ties to the
  // target: only reached nodes of this node table are emitted. A walk over
  // a relationship between two tables reaches nodes of both (the start
  // itself at zero steps), and the join reads offsets alone.
  std::optional<std::uint64_t> target_table;
  // Where the input's id columns are, when decided before the plan ran
  // (the source's, the bound target's, the head node's, and the head
  // edge's "{e}._id" or else its one-edge path "{e}._rels"); none: found by
  // name per input layout.
  std::optional<std::uint32_t> source_at;
  std::optional<std::uint32_t> bound_target_at;
  std::optional<std::uint32_t> head_node_at;
  std::optional<std::uint32_t> head_edge_at;
  std::optional<std::uint32_t> head_path_at;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalAccumulate {
  AccumulateType accumulate_type = AccumulateType::Regular;
  std::vector<binder::BoundExprHandle> flat_exprs;
  binder::BoundExprHandle mark;  // null: none
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalExpressionsScan {
  std::vector<std::string> expressions;
  std::optional<std::uint64_t> outer_accumulate_idx;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalCountRelTable {
  std::string table_name;
  std::uint64_t table_id = 0;
  // The name of the count column: the output name of the COUNT(*) call it
  // replaces, which the following Projection reads.
  std::string output_name;
  TOLV_PLAN_RECORD_DEBUG;
};

// A whole-table COUNT(*) over a node table: the live rows the statement's
// snapshot sees, counted without reading them.
struct LogicalCountNodeTable {
  std::string table_name;
  std::uint64_t table_id = 0;
  // The name of the count column, as for CountRelTable.
  std::string output_name;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalPartitioner {
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

// One entry of PathPropertyProbe's properties, printed as a triple (the
// table's id is not part of the debug text).
struct PathPropertySpec {
  std::string table_name;
  bool flag = false;
  std::vector<std::string> property_names;
  std::uint64_t table_id = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalPathPropertyProbe {
  OperatorList children;
  std::uint64_t cardinality = 0;
  std::uint64_t node_ids_col_idx = 0;
  std::optional<std::uint64_t> edge_ids_col_idx;
  std::vector<PathPropertySpec> properties;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalExtend {
  std::string rel_table_name;
  std::uint64_t rel_table_id = 0;
  std::string rel_var;
  std::string bound_node_var;
  Direction direction = Direction::LeftToRight;
  std::string dst_node_var;
  std::string dst_table_name;
  std::uint64_t dst_table_id = 0;
  std::uint64_t cardinality = 0;
  // Conditions over the destination's properties alone, moved here from
  // the Filter after the step: a neighbour whose row fails them is no
  // match (the optimizer's destination_filter sets it). Null: none.
  binder::BoundExprHandle dst_predicate = nullptr;
  // When set, the step gives one row per input row with at least one match
  // (its input columns) and the number of matches in an Int64 column of
  // this name, instead of a row per match (the optimizer's out_degree
  // rule sets it for a count grouped by the bound node).
  std::optional<std::string> degree_column = std::nullopt;
  // The rel table's source and destination node tables, as bound.
  std::optional<std::uint64_t> rel_src_table_id = std::nullopt;
  std::optional<std::uint64_t> rel_dst_table_id = std::nullopt;
  // The node table of `bound_node_var`, when known: a node of a table the
  // step's direction does not start from has no edges in it.
  std::optional<std::uint64_t> bound_table_id = std::nullopt;
  // Where the input's "{bound_node_var}._id" column is, when decided before
  // the plan ran; none: found by name per input layout.
  std::optional<std::uint32_t> bound_node_at = std::nullopt;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalEmptyResult {
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalMultiplicityReducer {
  std::vector<std::uint64_t> key_columns;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

struct LogicalSkip {
  std::uint64_t offset = 0;
  OperatorList children;
  std::uint64_t cardinality = 0;
  TOLV_PLAN_RECORD_DEBUG;
};

}  // namespace tolv::planner
