// Values of a write operator's property expressions over one input chunk.
//
// Each expression is evaluated once over the whole chunk by the expression
// evaluator (function calls, CASE, IN, string concatenation and exact
// integer arithmetic included; a null registry means the built-ins); its
// errors are the statement's. A parameter reads its value from the
// handles' `parameters` (null: none given); an EXISTS runs through the
// handles' subquery runner.
//
// The expressions' reads of the chunk's columns are found by position once
// per input layout (`point_at_positions`, kept in the handles' slot).
//
// The chunk's own column-less form (a plan's first operator) counts its
// rows, so a constant gives one value per counted row.
//
// Thread safety: runs on the statement's thread.
#pragma once

#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/binder/bound_expr.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

// One list per expression (the bound trees of SET values and of CREATE and
// MERGE properties), each with one value per chunk row.
ExecResult<std::vector<std::vector<Value>>> evaluate_for_rows(
    const WriteHandles& handles, const std::vector<const binder::BoundExpr*>& expressions, const DataChunk& chunk);

}  // namespace tolv::processor::write
