// The tables a plan binds its pattern variables to, so that a whole node
// or relationship variable can be made into one value (`id(n)`,
// `label(n)`, `properties(n)`, `collect(n)`) from the "{v}.*" columns the
// scans and expansions leave in the chunks.
//
// A node becomes a Struct with the fields "_id" (InternalID of its table
// and row), "_label" (the table's name), then its properties in column
// order; a relationship likewise with its rel table and edge index, and
// after "_label" the fields "_src" and "_dst" (InternalIDs of its source and
// destination nodes) where the step that binds it has an arrow and the
// row holds that end's "{end}._id" (column_demand.h keeps those columns
// for a relationship read whole). A row
// whose "{v}._id" is null (an unmatched optional element) gives Null.
// Where a plan binds one name to several tables (the two sides of a UNION)
// the first table the plan names is used.
//
// Thread safety: immutable once built; shared by every operator of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/common/columnar/data_chunk.h"
#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"

namespace tolv::processor {

// Scans (alias), Extend (relationship and destination variables) and
// OptionalExtend (relationship variable), nested plans and FOREACH bodies
// included; the first binding of a name wins. A projection's `v AS w`
// gives w the table of v (a relationship's ends are not followed). An end
// whose name a later clause binds again after a WITH or grouping carried
// the relationship on without it is forgotten: its column would name
// another node.
PatternTables collect_pattern_tables(std::span<const planner::LogicalOperator> plan);

// One value per row for the whole variable `name`, from its "{name}.*"
// columns; none when the chunk has no such column.
std::optional<std::vector<Value>> assemble_variable(const PatternTables* tables, std::string_view name,
                                                    const DataChunk& chunk);

}  // namespace tolv::processor
