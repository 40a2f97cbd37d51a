/*
 * Answers the questions about a LogicalOperator that depend on which alternative its variant
 * holds: name, cardinality, children and debug text. The name comes from the variant index, the
 * rest from visits; cardinality and children are found by testing at compile time for an
 * alternative's type or fields. Tree walkers such as render_explain reach nested operators through
 * the child list built here.
 */
#include "core/planner/logical_operator.h"

#include <array>

#include "core/common/text/debug_text.h"

namespace tolv::planner {

LogicalOperator::LogicalOperator(const LogicalOperator&) = default;
// Being noexcept lets a std::vector of operators move its elements instead of copying them when it
// grows.
LogicalOperator::LogicalOperator(LogicalOperator&&) noexcept = default;
LogicalOperator& LogicalOperator::operator=(const LogicalOperator&) = default;
LogicalOperator& LogicalOperator::operator=(LogicalOperator&&) noexcept = default;
LogicalOperator::~LogicalOperator() = default;

namespace {

// Indexed by kind.index(), so the entries must stand in the order of the variant's alternatives.
// The assertion below compares the counts only; two swapped entries would compile and give wrong
// names.
constexpr std::array<std::string_view, 59> kVariantNames = {
    "ScanNode",        "ScanRel",           "VectorSimilarityScan", "ArtIndexRangeScan", "Filter",
    "Projection",      "HashJoin",          "CrossProduct",         "OrderBy",           "Limit",
    "TopK",            "Aggregate",         "Union",                "Flatten",           "TableFunctionCall",
    "StandaloneCall",  "CopyFrom",          "BatchInsert",          "IndexLookup",       "Delete",
    "Set",             "OptionalMatch",     "OptionalExtend",       "Unwind",            "Foreach",
    "Merge",           "MergeRel",          "SemiJoin",             "AntiJoin",          "Intersect",
    "Explain",         "RecursiveExtend",   "Accumulate",           "ExpressionsScan",   "CountRelTable",
    "Partitioner",     "PathPropertyProbe", "CreateNodeTable",      "CreateRelTable",    "DropTable",
    "AlterTable",      "CreateIndex",       "DropIndex",            "CreateVectorIndex", "CreateSequence",
    "DropSequence",    "CreateNode",        "CreateRel",            "Extend",
    "ExportDatabase",  "ImportDatabase",    "CreateFtsIndex",       "FtsScan",           "EmptyResult",
    "MultiplicityReducer", "Skip",          "Insert",               "ExtensionClause",   "CountNodeTable",
};
static_assert(kVariantNames.size() == std::variant_size_v<LogicalOperator::Kind>);

template <typename R>
concept HasCardinality = requires(R r) { r.cardinality; };

template <typename R>
concept HasChildrenList = requires(R r) {
  { r.children } -> std::same_as<OperatorList&>;
};

}  // namespace

std::string_view LogicalOperator::variant_name() const { return kVariantNames[kind.index()]; }

std::uint64_t LogicalOperator::cardinality() const {
  return std::visit(
      [](const auto& r) -> std::uint64_t {
        // The test must be if constexpr, since reading the field would not compile for an
        // alternative that lacks it.
        if constexpr (HasCardinality<std::remove_cvref_t<decltype(r)>>) {
          return r.cardinality;
        } else {
          return 1;
        }
      },
      kind);
}

void LogicalOperator::set_cardinality(std::uint64_t value) {
  std::visit(
      [value](auto& r) {
        // Does nothing for an alternative without the field, so cardinality() still returns 1
        // after such a call.
        if constexpr (HasCardinality<std::remove_cvref_t<decltype(r)>>) r.cardinality = value;
      },
      kind);
}

namespace {

// One body serves both accessors: Op carries the constness, and the list refers to operators that
// the parent still owns. It must not be used after those children are replaced or destroyed.
template <typename Op, typename Kind>
ChildList<Op> children_of(Kind& kind) {
  return std::visit(
      [](auto& r) -> ChildList<Op> {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, LogicalHashJoin>) {
          // Probe before build is the order that callers see, although the struct is initialised
          // with the build side first.
          return ChildList<Op>(r.probe_side.get(), r.build_side.get());
        } else if constexpr (std::is_same_v<R, LogicalCrossProduct> || std::is_same_v<R, LogicalUnion> ||
                             std::is_same_v<R, LogicalOptionalMatch> || std::is_same_v<R, LogicalSemiJoin> ||
                             std::is_same_v<R, LogicalAntiJoin> || std::is_same_v<R, LogicalIntersect>) {
          return ChildList<Op>(r.left.get(), r.right.get());
        } else if constexpr (std::is_same_v<R, LogicalExplain>) {
          return ChildList<Op>(r.inner.get());
        } else if constexpr (HasChildrenList<R>) {
          return ChildList<Op>(r.children.data(), r.children.size());
        } else {
          // An alternative that keeps operators in fields not handled above lands here and looks
          // like a leaf, which hides its subtree from EXPLAIN. A new two-sided operator must
          // therefore be added to the list of types above.
          return ChildList<Op>();
        }
      },
      kind);
}

}  // namespace

ChildList<LogicalOperator> LogicalOperator::children_mut() { return children_of<LogicalOperator>(kind); }

ChildList<const LogicalOperator> LogicalOperator::children() const { return children_of<const LogicalOperator>(kind); }

void LogicalOperator::fmt_debug(std::string& out) const {
  out += variant_name();
  out += '(';
  std::visit([&out](const auto& r) { r.fmt_debug(out); }, kind);
  out += ')';
}

std::string LogicalOperator::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

// Packs a list of operators into a single one, so that it fits where one operator is expected,
// such as a side of a join. The projection has no expressions and starts with cardinality 0.
LogicalOperator wrap_plan(LogicalPlan plan) { return LogicalProjection{{}, std::move(plan), 0}; }

}  // namespace tolv::planner
