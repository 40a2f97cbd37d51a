// Statements run with `$name` parameter values handed to the engine beside
// their text, so that a new value costs no new parse.
//
// The values are those the caller would otherwise write into the text as
// literals, and the statement must mean exactly what that text would: the
// same rows, column names, types and error texts. Each value is a
// "passable" one: a kind whose literal reads back as the same value (null,
// boolean, Int64, finite double, string, and lists and structs of them, a
// struct's keys all plain names). How a statement uses them:
//
//   Values    every statement the grammar lets hold `$name`s: bound with
//             each parameter typed as its literal would be, planned once
//             (a query, a CREATE or MERGE of its own, a CALL, an EXPLAIN,
//             the sides of a UNION; a FOREACH of its own and COPY TO plan
//             their queries as they run), cached under its text with the
//             `$name`s and the kinds of the values, and run with the values
//             (processor::ExecutionContext::parameters; the write operators
//             read them through their WriteHandles, a CALL's arguments
//             through the table-function dispatcher). A plan holds the
//             parameters, never their values, and EXPLAIN shows that plan.
//             An EXISTS body, in a reading or a writing clause, is planned
//             on its own and run with the statement's values beside its
//             own.
//   Text      the caller writes the values into the text and runs that:
//             the text does not parse with its `$name`s (a parameter where
//             the grammar takes none, after LIMIT or in place of a
//             property map), the tree holds other parameters than the
//             text's placeholders, an item without alias names its
//             output column by a text that holds a parameter, or the
//             statement is a CREATE MACRO (its definition, kept in the
//             catalog, holds the values as written).
//
// Pure functions over trees and values; thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "core/binder/binder_context.h"
#include "core/common/value.h"
#include "core/parser/ast/statement.h"
#include "core/processor/execution_context.h"

namespace tolv {

using ParameterValues = processor::EnclosingValues;

enum class ParameterUse : unsigned char { Values, Text };

// Whether `value` can be handed over as a parameter value (above).
bool is_passable_parameter(const Value& value);

// How the binder types a parameter of a passable value: as its literal.
binder::BinderContext::ParameterType parameter_type(const Value& value);

// The cache-key suffix of a Values statement: each value's name and type.
std::string parameter_signature(const ParameterValues& values);
// Appends that suffix to `key`.
void append_parameter_signature(std::string& key, const ParameterValues& values);

// How `statement` (parsed from a text holding `placeholders` placeholders,
// every one named in `values`) runs with `values`.
ParameterUse parameter_use(ast::Statement& statement, const ParameterValues& values, std::size_t placeholders);

}  // namespace tolv
