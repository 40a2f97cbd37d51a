// The optimizer: a fixed pipeline of 24 named rules, each applied exactly
// once, in this order: 18 plan rules over the top-level operator list, then
// 6 operator rules over each top-level operator (descending into nested
// operators themselves), the last being cardinality estimation.
//
// Plan rules take the list by value and return the new list, moving the
// operators they keep. No rule fails; a rule whose pattern does not match
// returns its input unchanged.
//
// Plan rules do not descend into nested plans, including an Explain's inner
// plan. The connection optimises an EXPLAIN's statement on its own before
// wrapping it (core/main/connection/query_processing.h), so EXPLAIN shows the plan the
// statement runs.
//
// Thread safety: an Optimizer is immutable once built, and `optimize` may
// run on any number of threads at once (the database shares one per schema
// version, EngineDatabase::optimizer). Only cardinality estimation touches
// shared state (the statistics, one lookup per scan under their mutex).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/optimizer/table_statistics.h"
#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::LogicalOperator;
using planner::LogicalPlan;

// Node tables with an ART primary-key index: table id -> primary-key column
// name. The range-scan rule fires only for ranges on these columns.
using ArtIndexedTables = std::map<std::uint64_t, std::string>;

// Copies the ART-indexed node tables out of the catalog, holding its mutex
// for the copy only.
ArtIndexedTables art_indexed_tables(SharedCatalog& catalog);

class OptimizerRule {
 public:
  virtual ~OptimizerRule() = default;
  virtual std::string_view name() const = 0;
  virtual LogicalPlan apply(LogicalPlan plan) const = 0;
};

class OperatorRewriteRule {
 public:
  virtual ~OperatorRewriteRule() = default;
  virtual std::string_view name() const = 0;
  // Rewrites `op` in place; `after` are the top-level operators that follow
  // it in the plan (read only).
  virtual void apply(LogicalOperator& op, std::span<const LogicalOperator> after) const = 0;
  // Whether the rule rewrites only inputs held below a top-level operator:
  // a plan whose top-level operators hold no children gives it nothing to
  // do, and the optimizer does not run it there.
  virtual bool rewrites_nested_only() const { return false; }
};

class Optimizer {
 public:
  Optimizer(SharedTableStatistics statistics, ArtIndexedTables art_tables);

  LogicalPlan optimize(LogicalPlan plan) const;

  // The 24 rule names in pipeline order.
  std::vector<std::string_view> rule_names() const;

 private:
  std::vector<std::unique_ptr<OptimizerRule>> plan_rules_;
  std::vector<std::unique_ptr<OperatorRewriteRule>> operator_rules_;
};

}  // namespace tolv::optimizer
