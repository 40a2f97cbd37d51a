/*
 * Decides from an operator's record and its neighbours how the executor may run it, and works out
 * ahead of time which columns each operator has to supply. The shape tests only look at the plan
 * and give none or false when a shape does not fit. `plan_demands` builds a tree that follows the
 * plan's nesting, and `prepared_demands` later finds an entry in it by the addresses of the
 * operators and of the caller's demand. The operators must therefore keep their addresses between
 * the two calls.
 */
#include "core/processor/plan_shapes.h"

#include <type_traits>
#include <variant>

#include "core/planner/early_filters.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/scan/key_lookup.h"

namespace tolv::processor {

using planner::LogicalOperator;

namespace {

template <typename T, typename... Records>
inline constexpr bool is_one_of = (std::is_same_v<T, Records> || ...);

// The branches are tried in order at compile time. The assertion in the last one depends on T, so
// it fails only for a record that no earlier branch took and that its own list lacks.
template <typename T>
constexpr Runner runner_of() {
  using namespace planner;
  if constexpr (std::is_same_v<T, LogicalScanNode>) {
    return Runner::ScanNode;
  } else if constexpr (is_one_of<T, LogicalScanRel, LogicalVectorSimilarityScan, LogicalArtIndexRangeScan,
                                 LogicalIndexLookup, LogicalExpressionsScan, LogicalPathPropertyProbe>) {
    return Runner::Scan;
  } else if constexpr (is_one_of<T, LogicalFilter, LogicalProjection, LogicalOrderBy, LogicalLimit, LogicalTopK,
                                 LogicalFlatten, LogicalUnwind, LogicalPartitioner>) {
    return Runner::Projection;
  } else if constexpr (is_one_of<T, LogicalHashJoin, LogicalCrossProduct, LogicalOptionalMatch, LogicalSemiJoin,
                                 LogicalAntiJoin>) {
    return Runner::Join;
  } else if constexpr (is_one_of<T, LogicalAggregate, LogicalCountRelTable, LogicalCountNodeTable>) {
    return Runner::Aggregate;
  } else if constexpr (std::is_same_v<T, LogicalUnion>) {
    return Runner::Union;
  } else if constexpr (std::is_same_v<T, LogicalAccumulate>) {
    return Runner::Accumulate;
  } else if constexpr (is_one_of<T, LogicalCopyFrom, LogicalBatchInsert, LogicalDelete, LogicalSet, LogicalMerge,
                                 LogicalMergeRel, LogicalCreateNode, LogicalCreateRel, LogicalInsert>) {
    return Runner::Update;
  } else if constexpr (is_one_of<T, LogicalOptionalExtend, LogicalIntersect, LogicalRecursiveExtend, LogicalExtend>) {
    return Runner::Expand;
  } else {
    // Calls, EXPLAIN, row streams and the schema records (map_ddl.h).
    static_assert(is_one_of<T, LogicalTableFunctionCall, LogicalStandaloneCall, LogicalForeach, LogicalExplain,
                            LogicalCreateNodeTable, LogicalCreateRelTable, LogicalDropTable, LogicalAlterTable,
                            LogicalCreateIndex, LogicalDropIndex, LogicalCreateVectorIndex, LogicalCreateSequence,
                            LogicalDropSequence, LogicalExportDatabase, LogicalImportDatabase,
                            LogicalCreateFtsIndex, LogicalFtsScan, LogicalEmptyResult, LogicalMultiplicityReducer,
                            LogicalSkip, LogicalExtensionClause>,
                  "an operator record without a runner");
    return Runner::Ddl;
  }
}

}  // namespace

Runner runner_for(const LogicalOperator& op) {
  // Visiting instantiates `runner_of` for every alternative of `op.kind`, so the assertion there
  // covers records that no plan holds yet. Without the decay the const reference type would match
  // none of the comparisons.
  return std::visit([](const auto& record) { return runner_of<std::decay_t<decltype(record)>>(); }, op.kind);
}

namespace {

// Whether nothing in `op` writes or calls out (a side of a cross product
// that streams runs after the other side, which must not see its writes,
// nor it the other's; the steps after a join run while its probe side
// still runs).
bool reads_only(const LogicalOperator& op) {
  const Runner runner = runner_for(op);
  // The Ddl runner is a mixed group that also holds table function calls and records such as
  // LogicalSkip, so a tree containing one of those does not count as read-only either. One such
  // operator anywhere below `op` is enough.
  if (runner == Runner::Update || runner == Runner::Ddl) return false;
  for (const LogicalOperator* child : op.children()) {
    if (!reads_only(*child)) return false;
  }
  return true;
}

// Operators whose nested plans make their output (column_demand.h).
bool has_passing_children(const LogicalOperator& op) {
  // These two are accepted without a look at their sides; the three below count only when they
  // have a child list, since otherwise there is no nested plan to pass a demand to.
  if (op.is<planner::LogicalHashJoin>() || op.is<planner::LogicalCrossProduct>()) return true;
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return !a->children.empty();
  if (const auto* f = op.as<planner::LogicalFlatten>()) return !f->children.empty();
  if (const auto* p = op.as<planner::LogicalProjection>()) return !p->children.empty();
  return false;
}

}  // namespace

std::optional<ExecutionContext::ScanTopK> scan_top_k_for(std::span<const LogicalOperator> operators, size_t i) {
  // `operators[i]` is read before the length is compared, so `i` must be a valid index. Two more
  // operators have to follow: in a plan of three only i = 0 passes, since 1 + 2 >= 3.
  if (!operators[i].is<planner::LogicalScanNode>() || i + 2 >= operators.size()) return std::nullopt;
  const auto* projection = operators[i + 1].as<planner::LogicalProjection>();
  const auto* top_k = operators[i + 2].as<planner::LogicalTopK>();
  // A projection with children takes its rows from its nested plan and not from the scan, and a
  // TopK without keys has nothing to rank by, so in neither case can the scan choose the rows.
  if (projection == nullptr || top_k == nullptr || !projection->children.empty() || projection->renames_variables ||
      projection->expressions.empty() || top_k->sort_keys.empty()) {
    return std::nullopt;
  }
  for (const auto& item : projection->expressions) {
    if (!planner::can_run_early(*item.bound)) return std::nullopt;
  }
  return ExecutionContext::ScanTopK{projection, top_k, false};
}

std::optional<LimitedChain> limited_chain_for(std::span<const LogicalOperator> operators, size_t i) {
  if (!operators[i].is<planner::LogicalScanNode>()) return std::nullopt;
  // Walks forward until a Limit or the first step that does not qualify; a plan that ends without
  // a Limit gives none.
  for (size_t k = i + 1; k < operators.size(); ++k) {
    const LogicalOperator& op = operators[k];
    if (const auto* limit = op.as<planner::LogicalLimit>()) {
      // A Limit directly after the scan has no steps between them to cut short, so it gives none,
      // as does a Limit over a nested plan.
      if (k == i + 1 || !limit->children.empty()) return std::nullopt;
      uint64_t needed = 0;
      // The rows that the offset skips have to be made too: limit 10 with offset 5 needs 15. A sum
      // beyond 64 bits would wrap to a small number and stop the steps too early, so it gives
      // none.
      if (__builtin_add_overflow(limit->limit, limit->offset, &needed)) return std::nullopt;
      return LimitedChain{k, needed};
    }
    if (const auto* extend = op.as<planner::LogicalExtend>()) {
      if (extend->dst_predicate && !planner::can_run_early(*extend->dst_predicate)) return std::nullopt;
    } else if (const auto* filter = op.as<planner::LogicalFilter>()) {
      if (!filter->children.empty() || !planner::can_run_early(*filter->expression)) return std::nullopt;
    } else if (const auto* projection = op.as<planner::LogicalProjection>()) {
      if (!projection->children.empty()) return std::nullopt;
      for (const auto& item : projection->expressions) {
        if (!planner::can_run_early(*item.bound)) return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<ColumnDemand> operator_demand(std::span<const LogicalOperator> operators, size_t i,
                                            const ColumnDemand& tail) {
  const LogicalOperator& op = operators[i];
  std::optional<ColumnDemand> demand;
  if (op.is<planner::LogicalScanNode>() || op.is<planner::LogicalScanRel>() || op.is<planner::LogicalExtend>() ||
      op.is<planner::LogicalRecursiveExtend>() || op.is<planner::LogicalSet>()) {
    demand = demand_after(operators, i, tail);
  } else if (has_passing_children(op)) {
    // What the later operators read is stated in terms of this operator's output, so it is
    // translated into what the nested plans have to supply.
    demand = demand_of_children(op, demand_after(operators, i, tail));
  }
  // An empty result means no restriction, whether the operator is of another kind or everything it
  // gives is read; `fill_demands` then passes ColumnDemand::all() to the nested plan.
  if (demand && demand->all_read()) demand.reset();
  return demand;
}

std::optional<std::vector<std::string>> key_count_names(std::span<const LogicalOperator> operators) {
  // The length is tested first so that index 2 exists. Exactly four operators fit: the two whose
  // rows are counted, the count and the Projection.
  if (operators.size() != 4 || !counts_rows_only(operators[2])) return std::nullopt;
  return counted_rows_renamed(operators[2], operators[3]);
}

namespace {

// The child lists of `op` that run as plans of their own under the demand
// `op` runs under (the caller's demand while they run).
std::span<const LogicalOperator> demanding_children(const LogicalOperator& op) {
  // Joins and cross products are absent here although `has_passing_children` accepts them, so
  // `fill_demands` makes no nested entries for their sides.
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children;
  if (const auto* p = op.as<planner::LogicalProjection>()) return p->children;
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return a->children;
  return {};
}

// `out`'s demands, then those of the child lists nested in its operators,
// each under the demand its operator runs under. The demands' elements
// stay where they are made (vectors move their buffers), so the nested
// entries may point at them.
static_assert(std::is_nothrow_move_constructible_v<PlanDemands>, "nested demands point into moved vectors");

void fill_demands(PlanDemands& out, std::span<const LogicalOperator> operators, const ColumnDemand& tail) {
  out.plan = operators.data();
  out.demands.reserve(operators.size());
  // All demands are in place before the second loop takes their addresses; a push_back after that
  // could move the elements and leave a `tail` dangling.
  for (size_t i = 0; i < operators.size(); ++i) out.demands.push_back(operator_demand(operators, i, tail));
  size_t lists = 0;
  for (const LogicalOperator& op : operators) lists += demanding_children(op).empty() ? 0 : 1;
  out.nested.reserve(lists);
  for (size_t i = 0; i < operators.size(); ++i) {
    const std::span<const LogicalOperator> children = demanding_children(operators[i]);
    if (children.empty()) continue;
    const std::optional<ColumnDemand>& own = out.demands[i];
    PlanDemands& child = out.nested.emplace_back();
    // The pointer stands for the demand object itself and not its contents; null marks an operator
    // that runs without a restriction.
    child.tail = own ? &*own : nullptr;
    fill_demands(child, children, own ? *own : ColumnDemand::all());
  }
}

const PlanDemands* nested_demands(const PlanDemands& entry, const LogicalOperator* plan, size_t size,
                                  const ColumnDemand* caller) {
  for (const PlanDemands& child : entry.nested) {
    // All three must agree, by address and length and not by content: an equal copy of the
    // operators, or an equal demand stored elsewhere, does not match.
    if (child.plan == plan && child.demands.size() == size && child.tail == caller) return &child;
    // The entries below one that does not match are still searched, depth first.
    if (const PlanDemands* deeper = nested_demands(child, plan, size, caller)) return deeper;
  }
  return nullptr;
}

}  // namespace

const PlanDemands* prepared_demands(const PlanDemands* top, std::span<const LogicalOperator> operators,
                                    const ColumnDemand* caller) {
  if (top == nullptr || operators.empty()) return nullptr;
  // The top plan runs under everything (its demands were made for what
  // the statement reads of its output).
  if (top->plan == operators.data()) {
    // A caller's demand means the top plan is being run under something other than what its entry
    // was made for, so this gives none and does not search the nested entries.
    return caller == nullptr && top->demands.size() == operators.size() ? top : nullptr;
  }
  return nested_demands(*top, operators.data(), operators.size(), caller);
}

PlanDemands plan_demands(std::span<const LogicalOperator> operators, const ColumnDemand& tail) {
  PlanDemands out;
  fill_demands(out, operators, tail);
  out.key_count_names = key_count_names(operators);
  // Names exist only for a plan of four operators, so index 0 is valid here. Without names, or
  // when the first operator is not a node scan, `scan` is null and the key equality is left unset.
  if (const auto* scan = out.key_count_names ? operators[0].as<planner::LogicalScanNode>() : nullptr) {
    out.key_count_equality = key_equality_of(*scan, scan->alias ? *scan->alias : scan->table_name);
  }
  // Moving the result keeps the vectors' buffers and with them the nested `tail` pointers; the
  // tails in a copy would still point into the source.
  return out;
}

// Operators that make their output in pieces (plan_executor.h).
bool produces_pieces(const LogicalOperator& op) {
  // Flatten and OptionalExtend belong here only with children and to `streams_chunks` only
  // without, so neither answers true to both. A Projection with both children and items answers to
  // neither.
  if (const auto* f = op.as<planner::LogicalFlatten>()) return !f->children.empty();
  // A projection of no items over children passes their rows on as they are.
  if (const auto* p = op.as<planner::LogicalProjection>()) return !p->children.empty() && p->expressions.empty();
  if (const auto* e = op.as<planner::LogicalOptionalExtend>()) return !e->children.empty() && reads_only(op);
  // The test covers the whole tree, so a single SET beneath one side makes the join run as one
  // ordinary step.
  return (op.is<planner::LogicalCrossProduct>() || op.is<planner::LogicalHashJoin>() ||
          op.is<planner::LogicalOptionalMatch>()) &&
         reads_only(op);
}

bool streams_chunks(const LogicalOperator& op) {
  // A step with children makes its rows from a nested plan, so it cannot continue a run of
  // streaming steps. Limit is left out because it counts across chunks: a Limit of 3 applied
  // separately to two chunks of five rows would keep six.
  if (const auto* f = op.as<planner::LogicalFilter>()) return f->children.empty();
  if (const auto* p = op.as<planner::LogicalProjection>()) return p->children.empty();
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children.empty();
  if (const auto* e = op.as<planner::LogicalOptionalExtend>()) return e->children.empty();
  return op.is<planner::LogicalUnwind>() || op.is<planner::LogicalExtend>() ||
         op.is<planner::LogicalRecursiveExtend>();
}

}  // namespace tolv::processor
