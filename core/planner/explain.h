// EXPLAIN text: one line per operator, "{indent}{mark}{label} [cardinality=N]"
// followed by a line feed; two spaces of indentation per depth, the mark
// "├─ " below depth 0 and "└─ " on the last child of each operator. Children
// follow `LogicalOperator::children` (a HashJoin's probe side first). The
// explain type plays no part. Reads the operator only; never fails.
#pragma once

#include <cstdint>
#include <string>

#include "core/planner/logical_operator.h"

namespace tolv::planner {

std::string render_explain(const LogicalOperator& op, std::uint64_t depth);

// The label of one operator ("ScanNode(Person)", "HashJoin(1 keys)", ...).
std::string explain_label(const LogicalOperator& op);

}  // namespace tolv::planner
