#include "core/optimizer/optimizer.h"

#include <algorithm>

#include "core/optimizer/aggregate_rules.h"
#include "core/optimizer/destination_filter.h"
#include "core/optimizer/expression_rules.h"
#include "core/optimizer/join_order.h"
#include "core/optimizer/operator_rules.h"
#include "core/optimizer/ordering_rules.h"
#include "core/optimizer/push_down_rules.h"
#include "core/optimizer/reached_rows.h"

namespace tolv::optimizer {

namespace {

// A rule holds its function by value: the optimizer calls each rule of
// every statement once, and a call through a type-erased wrapper costs an
// indirect call and a move of the plan more than the rule's own check.
template <typename F>
class PlanRule final : public OptimizerRule {
 public:
  PlanRule(std::string_view name, F apply) : name_(name), apply_(std::move(apply)) {}
  std::string_view name() const override { return name_; }
  LogicalPlan apply(LogicalPlan plan) const override { return apply_(std::move(plan)); }

 private:
  std::string_view name_;
  F apply_;
};

template <typename F>
class OperatorRule final : public OperatorRewriteRule {
 public:
  OperatorRule(std::string_view name, F apply, bool nested_only)
      : name_(name), apply_(std::move(apply)), nested_only_(nested_only) {}
  std::string_view name() const override { return name_; }
  void apply(LogicalOperator& op, std::span<const LogicalOperator> after) const override { apply_(op, after); }
  bool rewrites_nested_only() const override { return nested_only_; }

 private:
  std::string_view name_;
  F apply_;
  bool nested_only_;
};

// The four rules that keep the plan as it is.
LogicalPlan unchanged(LogicalPlan plan) { return plan; }

// A rule function as a callable type of its own: its rule calls it directly.
template <LogicalPlan (*F)(LogicalPlan)>
struct Call {
  LogicalPlan operator()(LogicalPlan plan) const { return F(std::move(plan)); }
};

template <void (*F)(LogicalOperator&)>
struct WholeOperator {
  void operator()(LogicalOperator& op, std::span<const LogicalOperator>) const { F(op); }
};

}  // namespace

ArtIndexedTables art_indexed_tables(SharedCatalog& shared) {
  ArtIndexedTables out;
  std::lock_guard lock(shared.mutex);
  for (const auto& [id, entry] : shared.catalog.entries()) {
    const NodeTableEntry* table = entry.get_if<NodeTableEntry>();
    if (table == nullptr || table->index_type != IndexType::Art) continue;
    if (table->primary_key_column >= table->columns.size()) continue;
    out.emplace(id, table->columns[table->primary_key_column].name);
  }
  return out;
}

Optimizer::Optimizer(SharedTableStatistics statistics, ArtIndexedTables art_tables) {
  const auto add = [this]<typename F>(std::string_view name, F f) {
    plan_rules_.push_back(std::make_unique<PlanRule<F>>(name, std::move(f)));
  };
  add("remove_unnecessary", Call<remove_unnecessary>{});
  add("filter_push_down", Call<filter_push_down>{});
  // A step's destination conditions move into the step (destination_filter.h).
  add("predicate_push_down", [](LogicalPlan plan) { return destination_filter(predicate_push_down(std::move(plan))); });
  add("projection_push_down", Call<projection_push_down>{});
  add("constant_folding", Call<constant_folding>{});
  add("aggregate_detection", Call<aggregate_detection>{});
  // A variable-length expansion reads its labelled destination's rows
  // itself before any join is ordered (reached_rows.h).
  add("join_optimization", [](LogicalPlan plan) { return join_optimization(read_reached_rows(std::move(plan))); });
  add("top_k_optimization", Call<top_k_optimization>{});
  add("vector_similarity_detection", Call<unchanged>{});
  add("art_range_scan_detection", [tables = std::move(art_tables)](LogicalPlan plan) {
    return art_range_scan_detection(std::move(plan), tables);
  });
  add("limit_push_down", Call<limit_push_down>{});
  add("common_subexpression_elimination", Call<unchanged>{});
  add("order_by_push_down", Call<unchanged>{});
  add("unwind_dedup", Call<unwind_dedup>{});
  add("count_rel_table", [](LogicalPlan plan) { return count_node_table(count_rel_table(std::move(plan))); });
  // A count grouped by a step's source reads per-node match counts.
  // An aggregate over every edge of a rel table reads the edges in place.
  add("aggregate_fusion", [](LogicalPlan plan) { return rel_scan(out_degree(std::move(plan))); });
  add("sort_elision", Call<sort_elision>{});
  add("expression_inline", Call<expression_inline>{});

  const auto add_op = [this]<typename F>(std::string_view name, F f, bool nested_only = false) {
    operator_rules_.push_back(std::make_unique<OperatorRule<F>>(name, std::move(f), nested_only));
  };
  // These four act on an operator's children (the inputs Flatten wraps) or
  // on a HashJoin, which always holds two sides: an operator without
  // children leaves each of them nothing to rewrite.
  add_op("factorization_rewriting", WholeOperator<factorization_rewriting>{}, true);
  add_op("foreign_join_push_down", WholeOperator<foreign_join_push_down>{}, true);
  add_op("acc_hash_join", WholeOperator<acc_hash_join>{}, true);
  add_op("correlated_subquery_unnesting", WholeOperator<correlated_subquery_unnesting>{}, true);
  add_op("agg_key_dependency", [](LogicalOperator& op, std::span<const LogicalOperator> after) {
    agg_key_dependency(op, after);
  });
  add_op("cardinality_estimation", [stats = std::move(statistics)](LogicalOperator& op, std::span<const LogicalOperator>) {
    estimate_cardinality(op, stats.get());
  });
}

LogicalPlan Optimizer::optimize(LogicalPlan plan) const {
  for (const auto& rule : plan_rules_) plan = rule->apply(std::move(plan));
  if (plan.empty()) return plan;
  const bool nested = std::ranges::any_of(plan, [](const LogicalOperator& op) { return !op.children().empty(); });
  for (const auto& rule : operator_rules_) {
    if (!nested && rule->rewrites_nested_only()) continue;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      rule->apply(plan[i], std::span<const LogicalOperator>(plan).subspan(i + 1));
    }
  }
  return plan;
}

std::vector<std::string_view> Optimizer::rule_names() const {
  std::vector<std::string_view> names;
  for (const auto& r : plan_rules_) names.push_back(r->name());
  for (const auto& r : operator_rules_) names.push_back(r->name());
  return names;
}

}  // namespace tolv::optimizer
