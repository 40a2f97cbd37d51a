// Where an EXISTS finds the enclosing keys and values its body reads,
// placed before the plan runs (read_positions.h walks the trees).
//
// A key variable v is read at the column "{v}._id", or, where the input has
// no such column, at the column "v" (whole nodes after an aggregation); a
// value "v" or "v.k" at the column of that name, or, for "v.k" where there
// is none, in the field k of the column "v". Each is placed as other reads
// are: where every field up to its column is an exact column or an element
// group of decided columns (plan_fields.h). The run takes them there
// (correlated_exists.h), and checks a column read as whole nodes holds
// them. Only all of them are placed or none: the run finds all by name
// once per input layout otherwise.
//
// Thread safety: pure functions.
#pragma once

#include <memory>

#include "core/binder/exists_subquery.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// The columns of `input` holding every key and value `subquery`'s body
// reads; null when the fields do not decide one of them, when one is not
// there (the run's name lookup reports it), or when the body reads none.
std::shared_ptr<const binder::ExistsOuterColumns> exists_outer_columns(const binder::ExistsSubquery& subquery,
                                                                       const PlanFields& input);

}  // namespace tolv::processor
