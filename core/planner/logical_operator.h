// The logical plan model: `LogicalOperator`, a closed union of 59 variants,
// each wrapping one `Logical<Variant>` record (plan_records.h,
// write_records.h). Code that acts on a variant names its record type
// (`as`, `is`, std::visit), never its position in the union.
//
// A plan is an ordered list of operators; the executor runs it first to
// last, each operator receiving the rows of the one before it. Operators are
// plain values: copying copies the whole subtree, every nested operator has
// exactly one owner. Destroying, copying and printing recurse through the
// nested operators (plans are shallow: one level per clause or join).
//
// Thread safety: none needed; a plan is owned by the statement that made it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/planner/plan_records.h"
#include "core/planner/write_records.h"

namespace tolv::planner {

class LogicalOperator {
 public:
  using Kind = std::variant<
      LogicalScanNode, LogicalScanRel, LogicalVectorSimilarityScan, LogicalArtIndexRangeScan, LogicalFilter,
      LogicalProjection, LogicalHashJoin, LogicalCrossProduct, LogicalOrderBy, LogicalLimit, LogicalTopK,
      LogicalAggregate, LogicalUnion, LogicalFlatten, LogicalTableFunctionCall, LogicalStandaloneCall,
      LogicalCopyFrom, LogicalBatchInsert, LogicalIndexLookup, LogicalDelete, LogicalSet, LogicalOptionalMatch,
      LogicalOptionalExtend, LogicalUnwind, LogicalForeach, LogicalMerge, LogicalMergeRel, LogicalSemiJoin,
      LogicalAntiJoin, LogicalIntersect, LogicalExplain, LogicalRecursiveExtend, LogicalAccumulate,
      LogicalExpressionsScan, LogicalCountRelTable, LogicalPartitioner, LogicalPathPropertyProbe,
      LogicalCreateNodeTable, LogicalCreateRelTable, LogicalDropTable, LogicalAlterTable, LogicalCreateIndex,
      LogicalDropIndex, LogicalCreateVectorIndex, LogicalCreateSequence, LogicalDropSequence, LogicalCreateNode,
      LogicalCreateRel, LogicalExtend, LogicalExportDatabase, LogicalImportDatabase,
      LogicalCreateFtsIndex, LogicalFtsScan, LogicalEmptyResult, LogicalMultiplicityReducer, LogicalSkip,
      LogicalInsert, LogicalExtensionClause, LogicalCountNodeTable>;

  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, LogicalOperator> && std::is_constructible_v<Kind, T &&>)
  LogicalOperator(T&& record) : kind(std::forward<T>(record)) {}  // NOLINT: implicit by design
  LogicalOperator(const LogicalOperator&);
  LogicalOperator(LogicalOperator&&) noexcept;
  LogicalOperator& operator=(const LogicalOperator&);
  LogicalOperator& operator=(LogicalOperator&&) noexcept;
  ~LogicalOperator();

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }
  // "ScanNode", "HashJoin", ...
  std::string_view variant_name() const;

  // The record's cardinality field; 1 for CountRelTable and
  // CountNodeTable, which have none.
  std::uint64_t cardinality() const;
  // Sets the cardinality field (nothing for CountRelTable and CountNodeTable).
  void set_cardinality(std::uint64_t value);

  // The nested operators that count as inputs: the children list of the
  // single-input variants; probe then build side of a HashJoin; left then
  // right of CrossProduct, Union, OptionalMatch, SemiJoin, AntiJoin and
  // Intersect; the inner operator of Explain; none for every other variant
  // (Foreach's sub-plans are not children).
  std::vector<const LogicalOperator*> children() const;
  std::vector<LogicalOperator*> children_mut();

  // ScanNode(LogicalScanNode { table_name: "A", ... }).
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;

  Kind kind;
};

static_assert(std::variant_size_v<LogicalOperator::Kind> == 59);

using LogicalPlan = std::vector<LogicalOperator>;

// The projection wrapper: a Projection without expressions whose children
// are `plan`, cardinality 0. It stands for a plan of any length wherever one
// operator is needed (join and union sides, EXPLAIN).
LogicalOperator wrap_plan(LogicalPlan plan);

}  // namespace tolv::planner
