// Debug texts of the reading, joining and shaping plan records: one
// DebugStruct per record, the fields in declaration order.
#include <string>

#include "core/planner/bound_list_debug.h"
#include "core/planner/logical_operator.h"
#include "core/common/text/debug_text.h"

namespace tolv::planner {

// Turns plan records and projection items into text, and also builds projection items from bound
// RETURN / WITH items. Each `fmt_debug` appends to the caller's string without clearing it, so
// nested operators, expressions and lists write into the same text and a plan prints as one tree.
// Enum fields go through the name functions here or their siblings elsewhere. Bound trees held by
// handle go through small adapters, which also settle how a null handle prints. Column positions
// decided by the placing pass stay out of the text, so a plan reads the same before and after that
// pass.
std::string_view extend_direction_name(ExtendDirection d) {
  switch (d) {
    case ExtendDirection::Fwd: return "Fwd";
    case ExtendDirection::Bwd: return "Bwd";
    case ExtendDirection::Both: return "Both";
  }
  // Reached only by a value outside the enumerators, since the switch returns for all three.
  // Leaving out a `default` lets the compiler warn when an enumerator is added without a name
  // here.
  return "Fwd";
}

std::string_view path_semantic_name(PathSemantic s) {
  switch (s) {
    case PathSemantic::Walk: return "Walk";
    case PathSemantic::Trail: return "Trail";
    case PathSemantic::Acyclic: return "Acyclic";
  }
  // As above, this covers values that match no enumerator and keeps control from running off the
  // end of the function.
  return "Walk";
}

// A two-way test rather than a switch: whatever is not Regular prints as "Optional". A third
// enumerator would take that name with no compiler warning, so extend this function together with
// the enum.
std::string_view accumulate_type_name(AccumulateType t) {
  return t == AccumulateType::Regular ? "Regular" : "Optional";
}

namespace {

// An optional bound tree (null: none), as an optional expression prints.
struct BoundOption {
  // Held by reference, so the adapter must not outlive the record's field. The callers here build
  // it as a temporary inside the `field` call, where the record is still alive.
  const binder::BoundExprHandle& item;
  void fmt_debug(std::string& out) const {
    // A null handle means the condition is absent, and it must be caught before the dereference
    // below. A set handle prints its tree wrapped as "Some(...)", the shape an optional expression
    // has.
    if (!item) {
      out += "None";
      return;
    }
    out += "Some(";
    item->fmt_debug(out);
    out += ')';
  }
};

}  // namespace

// Prints without field names, as in ("City", false, ["name"]). Two specs that differ only in
// `table_id` therefore give the same text.
void PathPropertySpec::fmt_debug(std::string& out) const {
  DebugTuple(out, "").field(table_name).field(flag).field(property_names).finish();
}

void LogicalFtsScan::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalFtsScan")
      .field("index_name", index_name)
      .field("query_string", query_string)
      .field("docs_table", docs_table)
      .field("terms_table", terms_table)
      .field("posting_table", posting_table)
      .field("table_name", table_name)
      .field("column_name", column_name)
      .field("cardinality", cardinality)
      .finish();
}

// An absent `predicate` still prints, as "predicate: None", because the field is written
// unconditionally. `LogicalExtend` treats its `dst_predicate` differently and leaves the field out
// when it is null.
void LogicalScanNode::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalScanNode")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("alias", alias)
      .field("columns", columns)
      .field("cardinality", cardinality)
      .field("fts_query", fts_query)
      .field("predicate", BoundOption{predicate})
      .finish();
}

// `DebugName` makes the direction print as a bare word, the way an enum value does, where a plain
// string field would come out quoted.
void LogicalScanRel::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalScanRel")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("direction", DebugName{ast::direction_name(direction)})
      .field("cardinality", cardinality)
      .field("rel_var", rel_var)
      .finish();
}

void LogicalVectorSimilarityScan::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalVectorSimilarityScan")
      .field("index_name", index_name)
      .field("index_id", index_id)
      .field("query_vector", query_vector)
      .field("top_k", top_k)
      .field("table_name", table_name)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalArtIndexRangeScan::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalArtIndexRangeScan")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("alias", alias)
      .field("lower_bound", lower_bound)
      .field("upper_bound", upper_bound)
      .field("lower_inclusive", lower_inclusive)
      .field("upper_inclusive", upper_inclusive)
      .field("cardinality", cardinality)
      .finish();
}

// Dereferences `expression` without a test, relying on the record's rule that a Filter always has
// one. A Filter built without a condition must not reach this point.
void LogicalFilter::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalFilter")
      .field("expression", *expression)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

// `renames_variables` is not printed, so a WITH and a RETURN over the same items look alike here
// although they name their output columns differently.
void LogicalProjection::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalProjection")
      .field("expressions", expressions)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

// The two sides print as whole nested operators, build side first. `keys_turned` is left out, so
// the text does not tell which operand of a key belongs to which side.
void LogicalHashJoin::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalHashJoin")
      .field("join_keys", BoundList{join_keys})
      .field("build_side", build_side)
      .field("probe_side", probe_side)
      .field("cardinality", cardinality)
      .field("push_down_eligible", push_down_eligible)
      .finish();
}

void LogicalCrossProduct::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCrossProduct")
      .field("left", left)
      .field("right", right)
      .field("cardinality", cardinality)
      .finish();
}

namespace {

// Sort keys as the list of (expression, ascending) pairs prints.
struct SortKeyList {
  const std::vector<SortKey>& keys;
  void fmt_debug(std::string& out) const {
    out += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The separator goes before every key but the first, so a single key or an empty list gets
      // no stray comma.
      if (i > 0) out += ", ";
      out += '(';
      keys[i].first->fmt_debug(out);
      out += ", ";
      append_debug(out, keys[i].second);
      out += ')';
    }
    out += ']';
  }
};

}  // namespace

void LogicalOrderBy::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalOrderBy")
      .field("sort_keys", SortKeyList{sort_keys})
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalLimit::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalLimit")
      .field("limit", limit)
      .field("offset", offset)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalTopK::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalTopK")
      .field("sort_keys", SortKeyList{sort_keys})
      .field("limit", limit)
      .field("offset", offset)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

// Prints under the name "BoundExpression", not the record's own name, so the text matches the
// bound item. `column_name` and `element_at` are not shown: items that differ only in those print
// the same. `bound` is dereferenced and must be set.
void ProjectionItem::fmt_debug(std::string& out) const {
  DebugStruct(out, "BoundExpression")
      .field("expression", *bound)
      .field("resolved_type", DebugName{logical_type_name(resolved_type)})
      .field("is_constant", is_constant)
      .field("alias", alias)
      .finish();
}

// The initializers are positional and must follow the field order of `ProjectionItem`. `alias` and
// `column_name` have the same type there, so swapping their declarations would still compile and
// silently exchange the two values. `element_at` is not given and starts as none, leaving it for
// the placing pass to fill.
ProjectionItem projection_item(const binder::BoundExpression& item) {
  return ProjectionItem{item.resolved_type, item.is_constant, item.alias, item.column_name, item.bound};
}

// Gives one item per input in the same order, so position i of the result belongs to item i of the
// clause. An empty list gives an empty result.
std::vector<ProjectionItem> projection_items(const std::vector<binder::BoundExpression>& items) {
  std::vector<ProjectionItem> out;
  out.reserve(items.size());
  for (const binder::BoundExpression& item : items) out.push_back(projection_item(item));
  return out;
}

// Only the upper-cased name and the arguments are written; whatever else the call node holds does
// not show. `call` must not be null, as its children are read directly.
void AggregateCall::fmt_debug(std::string& out) const {
  out += '(';
  append_debug(out, name);
  out += ", ";
  append_debug(out, call->children);
  out += ')';
}

void LogicalAggregate::fmt_debug(std::string& out) const {
  // The writer is kept in a variable, not chained to the end, so that fields can be added under a
  // condition before `finish` closes the text.
  auto debug = DebugStruct(out, "LogicalAggregate");
  debug.field("group_by", BoundList{group_by})
      .field("aggregates", aggregates)
      .field("children", children)
      .field("cardinality", cardinality);
  // Written only when the optimizer has set it, so an ordinary Aggregate shows no trace of the
  // field, not even "None". The struct is flattened into two fields: table 3 with the key "_id"
  // adds `unique_rows_table: 3, unique_rows_keys: ["_id"]`. `key_columns_at` is never printed.
  if (unique_rows) {
    debug.field("unique_rows_table", unique_rows->table_id).field("unique_rows_keys", unique_rows->keys);
  }
  debug.finish();
}

void LogicalUnion::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalUnion")
      .field("left", left)
      .field("right", right)
      .field("all", all)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalFlatten::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalFlatten")
      .field("group_pos", group_pos)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalTableFunctionCall::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalTableFunctionCall")
      .field("function_name", function_name)
      .field("args", BoundList{args})
      .field("cardinality", cardinality)
      .finish();
}

void LogicalIndexLookup::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalIndexLookup")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("key_value", key_value)
      .field("cardinality", cardinality)
      .finish();
}

// An absent `condition` prints as "None". The `columns` decided by the placing pass are not shown,
// so their absence from the text does not mean they are unset.
void LogicalOptionalMatch::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalOptionalMatch")
      .field("left", left)
      .field("right", right)
      .field("condition", BoundOption{condition})
      .field("cardinality", cardinality)
      .finish();
}

void LogicalOptionalExtend::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalOptionalExtend")
      .field("children", children)
      .field("rel_table_name", rel_table_name)
      .field("rel_table_id", rel_table_id)
      .field("rel_var", rel_var)
      .field("src_node_var", src_node_var)
      .field("dst_node_var", dst_node_var)
      .field("direction", DebugName{ast::direction_name(direction)})
      .field("cardinality", cardinality)
      .finish();
}

// `expression` has no null form here: it is dereferenced directly, unlike the handles wrapped in
// `BoundOption`, so an Unwind needs one before it is printed.
void LogicalUnwind::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalUnwind")
      .field("expression", *expression)
      .field("variable", variable)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalSemiJoin::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalSemiJoin")
      .field("join_keys", BoundList{join_keys})
      .field("left", left)
      .field("right", right)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalAntiJoin::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalAntiJoin")
      .field("join_keys", BoundList{join_keys})
      .field("left", left)
      .field("right", right)
      .field("cardinality", cardinality)
      .finish();
}

// `left` holds the build sides and `right` the probe side, and they print in that order. The id
// column positions `probe_id_at` and `build_id_at` are left out.
void LogicalIntersect::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalIntersect")
      .field("num_build_sides", num_build_sides)
      .field("build_key_exprs", BoundList{build_key_exprs})
      .field("left", left)
      .field("right", right)
      .field("cardinality", cardinality)
      .finish();
}

// `key_literal` and `key_filter` print separately because they can be set independently: a pinned
// destination has a literal, but the filter is present only when that equality is the whole
// predicate of the following Filter.
void ReachedRows::fmt_debug(std::string& out) const {
  DebugStruct(out, "ReachedRows")
      .field("node_var", node_var)
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("key_property", key_property)
      .field("key_literal", BoundOption{key_literal})
      .field("key_filter", BoundOption{key_filter})
      .finish();
}

// Optional fields follow two styles here. Those up to `cardinality` always print, showing "None"
// when unset, while the later ones appear only when set. The five `*_at` column positions are
// never printed.
void LogicalRecursiveExtend::fmt_debug(std::string& out) const {
  auto debug = DebugStruct(out, "LogicalRecursiveExtend");
  debug
      .field("source_var", source_var)
      .field("source_table_id", source_table_id)
      .field("edge_var", edge_var)
      .field("target_var", target_var)
      .field("rel_table_ids", rel_table_ids)
      .field("rel_labels", rel_labels)
      .field("lower_bound", lower_bound)
      .field("upper_bound", upper_bound)
      .field("direction", DebugName{extend_direction_name(direction)})
      .field("semantic", DebugName{path_semantic_name(semantic)})
      .field("weight_property", weight_property)
      .field("cost_output_name", cost_output_name)
      .field("head_node_var", head_node_var)
      .field("head_edge_var", head_edge_var)
      .field("cardinality", cardinality);
  if (reached_rows) debug.field("reached_rows", *reached_rows);
  // The table is shown only along with the variable, because `bound_target_table` is a plain
  // number that defaults to 0 and would otherwise look like a real table id on a walk without a
  // bound target.
  if (bound_target_var) debug.field("bound_target_var", *bound_target_var).field("bound_target_table", bound_target_table);
  if (target_table) debug.field("target_table", *target_table);
  debug.finish();
}

void LogicalAccumulate::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalAccumulate")
      .field("accumulate_type", DebugName{accumulate_type_name(accumulate_type)})
      .field("flat_exprs", BoundList{flat_exprs})
      .field("mark", BoundOption{mark})
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalExpressionsScan::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalExpressionsScan")
      .field("expressions", expressions)
      .field("outer_accumulate_idx", outer_accumulate_idx)
      .field("cardinality", cardinality)
      .finish();
}

// This record and `LogicalCountNodeTable` have no `cardinality`, so unlike the other operator
// records here their text ends with the output column's name.
void LogicalCountRelTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCountRelTable")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("output_name", output_name)
      .finish();
}

void LogicalCountNodeTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCountNodeTable")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("output_name", output_name)
      .finish();
}

void LogicalPartitioner::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalPartitioner")
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

// The entries of `properties` print as triples through `PathPropertySpec::fmt_debug`. An unset
// `edge_ids_col_idx` still prints, as "None".
void LogicalPathPropertyProbe::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalPathPropertyProbe")
      .field("children", children)
      .field("cardinality", cardinality)
      .field("node_ids_col_idx", node_ids_col_idx)
      .field("edge_ids_col_idx", edge_ids_col_idx)
      .field("properties", properties)
      .finish();
}

void LogicalExtend::fmt_debug(std::string& out) const {
  auto debug = DebugStruct(out, "LogicalExtend");
  debug.field("rel_table_name", rel_table_name)
      .field("rel_table_id", rel_table_id)
      .field("rel_var", rel_var)
      .field("bound_node_var", bound_node_var)
      .field("direction", DebugName{ast::direction_name(direction)})
      .field("dst_node_var", dst_node_var)
      .field("dst_table_name", dst_table_name)
      .field("dst_table_id", dst_table_id)
      .field("cardinality", cardinality);
  // These fields appear only when set, and by value without "Some(...)": a degree column named "n"
  // adds `degree_column: "n"`. A plain step ends at `cardinality`. The null test also guards the
  // dereference of the predicate handle. `rel_src_table_id`, `rel_dst_table_id` and
  // `bound_node_at` are not printed even when set, so two steps can differ in them and still read
  // the same.
  if (dst_predicate) debug.field("dst_predicate", *dst_predicate);
  if (degree_column) debug.field("degree_column", *degree_column);
  if (bound_table_id) debug.field("bound_table_id", *bound_table_id);
  debug.finish();
}

void LogicalEmptyResult::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalEmptyResult")
      .field("cardinality", cardinality)
      .finish();
}

void LogicalMultiplicityReducer::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalMultiplicityReducer")
      .field("key_columns", key_columns)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalSkip::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalSkip")
      .field("offset", offset)
      .field("children", children)
      .field("cardinality", cardinality)
      .finish();
}

}  // namespace tolv::planner
