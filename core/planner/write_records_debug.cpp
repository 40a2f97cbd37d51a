// Debug texts of the writing, DDL and statement plan records: one
// DebugStruct per record, the fields in declaration order.
#include <string>

#include "core/common/text/debug_text.h"
#include "core/planner/bound_list_debug.h"
#include "core/planner/logical_operator.h"

namespace tolv::planner {

namespace {

// {"key": "value", ...} in key order.
void append_options(std::string& out, const PlanOptions& options) {
  // An empty map gives {} because the braces are written outside the loop. Two entries, a=1 and
  // b=2, give {"a": "1", "b": "2"}. Values are quoted just like keys, so a number given as an
  // option still shows up as text.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : options) {
    // The separator goes in front of every entry but the first, so no trailing comma has to be
    // removed at the end.
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, key);
    out += ": ";
    append_debug_quoted(out, value);
  }
  out += '}';
}

}  // namespace

// The record adds its text to the caller's string and returns nothing. The order of the chained
// calls is the order in the text, and finish() has to come last. args is wrapped in BoundList
// rather than handed to field directly.
void LogicalStandaloneCall::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalStandaloneCall")
      .field("function_name", function_name)
      .field("args", BoundList{args})
      .field("cardinality", cardinality)
      .finish();
}

// options goes through field_with, whose callback writes the map with append_options. The callback
// captures this, so it must run while the record is alive, which holds as long as it is called
// within this chain. It writes to the string it is given, o, and not to out directly.
void LogicalCopyFrom::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCopyFrom")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("file_path", file_path)
      .field_with("options", [this](std::string& o) { append_options(o, options); })
      .field("cardinality", cardinality)
      .finish();
}

// rows and cardinality are two separate members and both are printed; neither is derived from the
// other here.
void LogicalBatchInsert::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalBatchInsert")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("rows", rows)
      .field("cardinality", cardinality)
      .finish();
}

// The two flags is_node and detach are printed whatever their values, so a false flag is still
// visible in the text and no combination is hidden or checked.
void LogicalDelete::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalDelete")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("primary_key_column", primary_key_column)
      .field("is_node", is_node)
      .field("detach", detach)
      .field("variable", variable)
      .field("cardinality", cardinality)
      .finish();
}

// This record is labelled SetItem, without the prefix its type name carries, so a search of the
// text for LogicalSetItem finds nothing. It also has no cardinality field. value is dereferenced
// without a test and must therefore be set before the record is printed.
void LogicalSetItem::fmt_debug(std::string& out) const {
  DebugStruct(out, "SetItem")
      .field("column_idx", column_idx)
      .field("column_name", column_name)
      .field("value", *value)
      .finish();
}

// items is passed as a whole, so the assignments appear nested between is_node and emit_count, and
// the record's own cardinality still closes the text.
void LogicalSet::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalSet")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("is_node", is_node)
      .field("items", items)
      .field("emit_count", emit_count)
      .field("variable", variable)
      .field("cardinality", cardinality)
      .finish();
}

// expression is dereferenced to print what it points to rather than the pointer, so it must not be
// null here. sub_plans is handed over as a whole, which makes this text grow with the plans nested
// in it.
void LogicalForeach::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalForeach")
      .field("variable", variable)
      .field("expression", *expression)
      .field("sub_plans", sub_plans)
      .field("cardinality", cardinality)
      .finish();
}

// on_match is printed before on_create, the same order LogicalMergeRel uses, so the two merge
// records can be compared field by field.
void LogicalMerge::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalMerge")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("properties", properties)
      .field("on_match", on_match)
      .field("on_create", on_create)
      .field("cardinality", cardinality)
      .finish();
}

// The table fields are labelled rel_table_name and rel_table_id here, while LogicalMerge writes
// table_name and table_id. Anything that searches the text for a table has to know both spellings.
void LogicalMergeRel::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalMergeRel")
      .field("rel_table_name", rel_table_name)
      .field("rel_table_id", rel_table_id)
      .field("edge_var", edge_var)
      .field("src_node_var", src_node_var)
      .field("dst_node_var", dst_node_var)
      .field("properties", properties)
      .field("on_match", on_match)
      .field("on_create", on_create)
      .field("cardinality", cardinality)
      .finish();
}

// explain_type is an enum, so it is first turned into its name and wrapped in DebugName, which
// sets it apart from the plain strings passed to field. A new enumerator needs an entry in
// explain_type_name to show up properly here.
void LogicalExplain::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalExplain")
      .field("inner", inner)
      .field("explain_type", DebugName{ast::explain_type_name(explain_type)})
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateNodeTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateNodeTable")
      .field("name", name)
      .field("columns", columns)
      .field("primary_key", primary_key)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateRelTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateRelTable")
      .field("name", name)
      .field("from", from)
      .field("to", to)
      .field("columns", columns)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalDropTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalDropTable")
      .field("name", name)
      .field("cardinality", cardinality)
      .finish();
}

// action is passed to field directly, unlike the action of LogicalExtensionClause, which is mapped
// to a name first.
void LogicalAlterTable::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalAlterTable")
      .field("table_name", table_name)
      .field("action", action)
      .field("cardinality", cardinality)
      .finish();
}

// index_type comes first and is printed by name through index_type_name, so records of different
// index kinds differ from their first field on.
void LogicalCreateIndex::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateIndex")
      .field("index_type", DebugName{index_type_name(index_type)})
      .field("index_name", index_name)
      .field("table_name", table_name)
      .field("column_name", column_name)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalDropIndex::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalDropIndex")
      .field("index_name", index_name)
      .field("table_name", table_name)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateVectorIndex::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateVectorIndex")
      .field("index_name", index_name)
      .field("table_name", table_name)
      .field("column_name", column_name)
      .field("metric", metric)
      .field("dimensions", dimensions)
      .field("cardinality", cardinality)
      .finish();
}

// if_not_exists and or_replace are printed independently; a record with both set is shown as it
// is, since nothing here checks the combination. The same holds for the bounds, which are not
// compared with start_with.
void LogicalCreateSequence::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateSequence")
      .field("name", name)
      .field("if_not_exists", if_not_exists)
      .field("or_replace", or_replace)
      .field("start_with", start_with)
      .field("increment", increment)
      .field("min_value", min_value)
      .field("max_value", max_value)
      .field("cycle", cycle)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalDropSequence::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalDropSequence")
      .field("name", name)
      .field("if_exists", if_exists)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateNode::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateNode")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("out_var_name", out_var_name)
      .field("properties", properties)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateRel::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateRel")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("src_node_name", src_node_name)
      .field("dst_node_name", dst_node_name)
      .field("properties", properties)
      .field("cardinality", cardinality)
      .finish();
}

// The options map sits between schema_only and cardinality and is written by the same helper as in
// LogicalCopyFrom, so both records show options in one format.
void LogicalExportDatabase::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalExportDatabase")
      .field("file_path", file_path)
      .field("file_type", file_type)
      .field("schema_only", schema_only)
      .field_with("options", [this](std::string& o) { append_options(o, options); })
      .field("cardinality", cardinality)
      .finish();
}

// query and index_query are handed over whole; nothing in this method shortens them.
void LogicalImportDatabase::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalImportDatabase")
      .field("file_path", file_path)
      .field("query", query)
      .field("index_query", index_query)
      .field("cardinality", cardinality)
      .finish();
}

void LogicalCreateFtsIndex::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalCreateFtsIndex")
      .field("index_name", index_name)
      .field("table_name", table_name)
      .field("column_name", column_name)
      .field("if_not_exists", if_not_exists)
      .field("docs_table", docs_table)
      .field("terms_table", terms_table)
      .field("posting_table", posting_table)
      .field("cardinality", cardinality)
      .finish();
}

// columns and values are printed as two separate lists. They are not paired up or compared in
// length, so a mismatch between them stays visible in the text.
void LogicalInsert::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalInsert")
      .field("table_name", table_name)
      .field("table_id", table_id)
      .field("columns", columns)
      .field("values", values)
      .field("cardinality", cardinality)
      .finish();
}

// action is an enum printed by name through extension_action_name, wrapped in DebugName like the
// enums of LogicalExplain and LogicalCreateIndex.
void LogicalExtensionClause::fmt_debug(std::string& out) const {
  DebugStruct(out, "LogicalExtensionClause")
      .field("action", DebugName{ast::extension_action_name(action)})
      .field("extension_name", extension_name)
      .field("cardinality", cardinality)
      .finish();
}

}  // namespace tolv::planner
