// What a node scan takes from its conditions before reading rows: the
// column a comparison names, the comparison zone maps prune by, and the
// comparisons decided on stored cells (row_selection.h). `pruning_comparison`
// (node_scan.h) is defined here too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/scan/row_selection.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

// The column a comparison operand names for the scanned variable `prefix`:
// `prefix.k` written as a property access or as one variable name.
std::optional<std::string> scanned_property(const binder::BoundExpr& e, const std::string& prefix);

// The comparison that prunes the scan's groups: from the next operator when
// it is a Filter, else the first of the scan's predicate's AND tree.
std::optional<ScanPredicate> pruning_predicate(const planner::LogicalScanNode& scan,
                                               const planner::LogicalOperator* next, const NodeTable& table,
                                               const std::string& prefix);

// Every conjunct of an AND tree as a CellComparison; false when one is not.
bool cell_conjuncts(const binder::BoundExpr& e, const NodeTable& table, const std::string& prefix,
                    std::vector<CellComparison>& out);

}  // namespace tolv::processor
