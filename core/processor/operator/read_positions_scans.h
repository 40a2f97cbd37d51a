// The reads of the predicates a node scan and a relationship step evaluate
// over rows they build for them, placed before the plan runs.
//
// A node scan's predicate is evaluated over the rows of the table's columns
// it reads (`scan_predicate_reads`), in table order and named
// "{v}.{column}" (v the alias, else the table's name), then "{v}._id" when
// it reads the ids. An Extend's destination predicate is evaluated over the
// destination table's columns it names as `d.k` (`destination_predicate_keys`),
// in table order and named "{d}.{column}", or, when the table has none of
// them, over one column of nulls "{d}._none". Both lists follow from the
// predicate and the table's column list alone, so once the planner knows
// the table (`TableColumns`), a read `v.k` gets its column there, a key the
// table lacks is marked absent, and the scan or step maps nothing per
// chunk. A schema change prepares the statement again, so the positions
// hold for every run of the plan. Check mode compares each placed read with
// the name lookup (`placed_column`).
//
// A scan or step whose table the lookup does not know keeps its reads for
// the name lookup at run time.
//
// Thread safety: changes the plan it is given; run before it is shared.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/planner/logical_operator.h"
#include "core/processor/column_demand.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// What a node scan's predicate reads of the scanned variable's columns.
ColumnDemand scan_predicate_reads(const binder::BoundExpr& predicate);

// The property keys of `var` that a destination predicate reads, each once,
// in the order they are first read.
void destination_predicate_keys(const binder::BoundExpr& predicate, const std::string& var,
                                std::vector<std::string>& out);

// The names of the rows an Extend's destination predicate is evaluated
// over, given the table's column names in order.
std::vector<std::string> destination_predicate_columns(const planner::LogicalExtend& extend,
                                                       const std::vector<std::string>& table_columns);

// Places the reads of every node scan's predicate and every Extend's
// destination predicate in `plan`, nested plans included.
void place_step_predicates(std::span<planner::LogicalOperator> plan, const TableColumns& tables);

}  // namespace tolv::processor
