/*
 * Turns an operator tree into the indented text of EXPLAIN. render_explain walks the tree depth
 * first and writes one line per operator, so the lines of a subtree follow directly after the line
 * of its root. The words on a line come from explain_label, which visits the operator's variant
 * with Label, a set of overloads that pick out a few telling fields. Kinds without a short form
 * fall back on the operator's debug text. Nothing is kept between calls; depth is all that a
 * recursive call learns about its place in the tree.
 */
#include "core/planner/explain.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolv::planner {

namespace {

// Visitor with one overload per alternative of LogicalOperator::kind. There is no generic
// overload, so std::visit stops compiling when an alternative is added without a label here. It
// holds a reference to the operator because an overload receives the alternative alone, while
// whole() needs the enclosing operator; a Label must not outlive that operator.
struct Label {
  const LogicalOperator& op;

  std::string whole() const { return op.debug_string(); }

  std::string operator()(const LogicalScanNode& r) const { return fmt::format("ScanNode({})", r.table_name); }
  std::string operator()(const LogicalScanRel& r) const { return fmt::format("ScanRel({})", r.table_name); }
  std::string operator()(const LogicalVectorSimilarityScan& r) const {
    return fmt::format("VectorSimilarityScan(k={})", r.top_k);
  }
  std::string operator()(const LogicalArtIndexRangeScan& r) const {
    return fmt::format("ArtIndexRangeScan({})", r.table_name);
  }
  std::string operator()(const LogicalFilter&) const { return "Filter"; }
  std::string operator()(const LogicalProjection& r) const {
    // The count is of output expressions, so the projection that wrap_plan builds around a list of
    // operators shows as Projection(0 cols).
    return fmt::format("Projection({} cols)", r.expressions.size());
  }
  // Counts equalities, not variables: a join keyed on a.x = b.x and a.y = b.y prints HashJoin(2
  // keys).
  std::string operator()(const LogicalHashJoin& r) const { return fmt::format("HashJoin({} keys)", r.join_keys.size()); }
  std::string operator()(const LogicalCrossProduct&) const { return "CrossProduct"; }
  std::string operator()(const LogicalOrderBy& r) const { return fmt::format("OrderBy({} keys)", r.sort_keys.size()); }
  std::string operator()(const LogicalLimit& r) const { return fmt::format("Limit({})", r.limit); }
  std::string operator()(const LogicalTopK& r) const {
    return fmt::format("TopK(limit={}, offset={}, {} keys)", r.limit, r.offset, r.sort_keys.size());
  }
  std::string operator()(const LogicalAggregate& r) const {
    // unique_rows may be unset, so it is tested before it is dereferenced. Its keys are
    // alternatives: two aggregates, one group key and unique keys a and b give "Aggregate(2 aggs,
    // 1 group_by, rows unique by a or b)".
    if (r.unique_rows) {
      return fmt::format("Aggregate({} aggs, {} group_by, rows unique by {})", r.aggregates.size(), r.group_by.size(),
                         fmt::join(r.unique_rows->keys, " or "));
    }
    return fmt::format("Aggregate({} aggs, {} group_by)", r.aggregates.size(), r.group_by.size());
  }
  std::string operator()(const LogicalUnion& r) const {
    return fmt::format("Union({})", r.all ? "ALL" : "DISTINCT");
  }
  std::string operator()(const LogicalFlatten&) const { return "Flatten"; }
  std::string operator()(const LogicalTableFunctionCall& r) const {
    return fmt::format("TableFunctionCall({})", r.function_name);
  }
  // This kind and the others that return whole() have no format of their own here, so their
  // EXPLAIN text changes whenever their fmt_debug does.
  std::string operator()(const LogicalStandaloneCall&) const { return whole(); }
  std::string operator()(const LogicalCopyFrom& r) const { return fmt::format("CopyFrom({})", r.table_name); }
  std::string operator()(const LogicalBatchInsert& r) const {
    return fmt::format("BatchInsert({}, {} rows)", r.table_name, r.rows.size());
  }
  std::string operator()(const LogicalIndexLookup& r) const { return fmt::format("IndexLookup({})", r.table_name); }
  std::string operator()(const LogicalDelete& r) const { return fmt::format("Delete({})", r.table_name); }
  std::string operator()(const LogicalSet& r) const {
    // Names the first assigned column and leaves out the rest: items age and name on Person print
    // Set(Person.age). An empty list has no front(), hence the question mark.
    return fmt::format("Set({}.{})", r.table_name, r.items.empty() ? std::string("?") : r.items.front().column_name);
  }
  std::string operator()(const LogicalOptionalMatch&) const { return "OptionalMatch"; }
  std::string operator()(const LogicalOptionalExtend& r) const {
    return fmt::format("OptionalExtend({} via {})", r.rel_var, r.rel_table_name);
  }
  std::string operator()(const LogicalUnwind& r) const { return fmt::format("Unwind({})", r.variable); }
  std::string operator()(const LogicalForeach& r) const { return fmt::format("Foreach({})", r.variable); }
  std::string operator()(const LogicalMerge& r) const { return fmt::format("Merge({})", r.table_name); }
  std::string operator()(const LogicalMergeRel& r) const { return fmt::format("MergeRel({})", r.rel_table_name); }
  std::string operator()(const LogicalSemiJoin&) const { return "SemiJoin"; }
  std::string operator()(const LogicalAntiJoin&) const { return "AntiJoin"; }
  std::string operator()(const LogicalIntersect&) const { return "Intersect"; }
  std::string operator()(const LogicalExplain&) const { return "Explain"; }
  std::string operator()(const LogicalRecursiveExtend& r) const {
    return fmt::format("RecursiveExtend({}..{})", r.lower_bound, r.upper_bound);
  }
  std::string operator()(const LogicalAccumulate& r) const {
    return fmt::format("Accumulate({})", accumulate_type_name(r.accumulate_type));
  }
  std::string operator()(const LogicalExpressionsScan& r) const {
    return fmt::format("ExpressionsScan({} vars)", r.expressions.size());
  }
  std::string operator()(const LogicalCountNodeTable& r) const {
    return fmt::format("CountNodeTable({})", r.table_name);
  }
  std::string operator()(const LogicalCountRelTable& r) const {
    return fmt::format("CountRelTable({})", r.table_name);
  }
  std::string operator()(const LogicalPartitioner&) const { return whole(); }
  std::string operator()(const LogicalPathPropertyProbe&) const { return whole(); }
  std::string operator()(const LogicalCreateNodeTable& r) const { return fmt::format("CreateNodeTable({})", r.name); }
  std::string operator()(const LogicalCreateRelTable& r) const { return fmt::format("CreateRelTable({})", r.name); }
  std::string operator()(const LogicalDropTable& r) const { return fmt::format("DropTable({})", r.name); }
  std::string operator()(const LogicalAlterTable& r) const { return fmt::format("AlterTable({})", r.table_name); }
  std::string operator()(const LogicalCreateIndex& r) const { return fmt::format("CreateIndex({})", r.index_name); }
  std::string operator()(const LogicalDropIndex& r) const { return fmt::format("DropIndex({})", r.index_name); }
  std::string operator()(const LogicalCreateVectorIndex& r) const {
    return fmt::format("CreateVectorIndex({})", r.index_name);
  }
  std::string operator()(const LogicalCreateSequence& r) const { return fmt::format("CreateSequence({})", r.name); }
  std::string operator()(const LogicalDropSequence& r) const { return fmt::format("DropSequence({})", r.name); }
  std::string operator()(const LogicalCreateNode& r) const { return fmt::format("CreateNode({})", r.table_name); }
  std::string operator()(const LogicalCreateRel& r) const { return fmt::format("CreateRel({})", r.table_name); }
  std::string operator()(const LogicalExtend& r) const {
    // The suffix is the only sign of degree_column in the label; without it, two extends over the
    // same variables and table would read alike.
    if (r.degree_column) {
      return fmt::format("Extend({}->{} via {}, counts)", r.bound_node_var, r.dst_node_var, r.rel_table_name);
    }
    return fmt::format("Extend({}->{} via {})", r.bound_node_var, r.dst_node_var, r.rel_table_name);
  }
  std::string operator()(const LogicalExportDatabase& r) const {
    return fmt::format("ExportDatabase({})", r.file_path);
  }
  std::string operator()(const LogicalImportDatabase& r) const {
    return fmt::format("ImportDatabase({})", r.file_path);
  }
  std::string operator()(const LogicalCreateFtsIndex& r) const {
    return fmt::format("CreateFtsIndex({})", r.index_name);
  }
  std::string operator()(const LogicalFtsScan& r) const { return fmt::format("FtsScan({})", r.index_name); }
  std::string operator()(const LogicalEmptyResult&) const { return whole(); }
  std::string operator()(const LogicalMultiplicityReducer&) const { return whole(); }
  std::string operator()(const LogicalSkip&) const { return whole(); }
  std::string operator()(const LogicalInsert&) const { return whole(); }
  std::string operator()(const LogicalExtensionClause&) const { return whole(); }
};

}  // namespace

// The temporary Label lives until the visit has returned, so its reference to op holds for the
// whole call.
std::string explain_label(const LogicalOperator& op) { return std::visit(Label{op}, op.kind); }

// A CrossProduct at depth 0 over scans of A and B gives three lines: the CrossProduct without a
// mark, then ScanNode(A) and ScanNode(B), each indented by two spaces, the first marked "├─ " and
// the second "└─ ".
std::string render_explain(const LogicalOperator& op, std::uint64_t depth) {
  std::string out;
  for (std::uint64_t i = 0; i < depth; ++i) out += "  ";
  if (depth > 0) out += "├─ ";
  out += explain_label(op);
  // Operators without a cardinality field report 1, so a 1 here need not be a figure that was ever
  // set.
  out += fmt::format(" [cardinality={}]\n", op.cardinality());
  const auto children = op.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    // The child is rendered into a string of its own so that its mark can still be changed before
    // the text is appended.
    std::string child = render_explain(*children[i], depth + 1);
    if (i + 1 == children.size()) {
      // A child is rendered at depth 1 or more, so its text begins with spaces and the mark. The
      // first match is therefore the child's own mark, not that of a descendant on a later line.
      // Marks further down were already settled by the recursive call.
      const auto pos = child.find("├─ ");
      // The length is taken in bytes, since the line-drawing characters take several bytes each in
      // UTF-8; replacing just three would leave a broken character behind.
      if (pos != std::string::npos) child.replace(pos, std::string_view("├─ ").size(), "└─ ");
    }
    out += child;
  }
  return out;
}

}  // namespace tolv::planner
