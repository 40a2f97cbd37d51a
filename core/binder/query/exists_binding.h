// Binding an EXISTS body with the statement that holds it.
//
// The binder shapes each EXISTS body for its enclosing scope
// (exists_shape.h) and then binds the shaped body once, as a query of its
// own, beside the statement: the parameters it is bound with are those the
// enclosing run is given (the statement's, typed as the statement binds
// them) and its own (each enclosing value typed as its column's type says a
// value of it types; a pinned identity an INT64; the listed enclosing rows
// a LIST). The bound body, its key pins applied, is held by the shape
// (`ExistsShape::body`) with those types; a run whose values type so plans
// it as it is. A body whose binding fails is held unbound: its runs bind it
// and report the error then, as they always did.
//
// `pin_exists_keys` is the one place key pins become conditions: a Where
// "{v}._id" equal to the pin's parameter (or variable) right after the
// clause that first binds the variable.
//
// Thread safety: functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/query/exists_shape.h"
#include "core/binder/scope.h"

namespace tolv::binder {

// Holds each pinned variable of `query` to its node (exists_shape.h,
// `KeyPin`).
void pin_exists_keys(BoundQuery& query, const KeyPins& pins);

// The type a parameter gets from a value a column of `type` holds (as
// `parameter_type` of the connection types a given value); Any, constant,
// for a type whose values type so or vary.
BinderContext::ParameterType parameter_type_of(LogicalType type);

// Binds the shaped body of `shape` with the enclosing statement's
// parameters (`state`) and its own; `column_type` gives the type of an
// enclosing column ("v" or "v.key") the body reads.
void bind_exists_body(const BindState& state, ExistsShape& shape,
                      const std::function<LogicalType(std::string_view column)>& column_type);

// How many shaped bodies `bind_exists_body` bound in this process (for
// tests: each EXISTS of a statement is bound once, however deep it sits).
std::uint64_t exists_body_bind_count();

}  // namespace tolv::binder
