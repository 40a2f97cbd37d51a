// The vector-index and CALL forms of the statement translator.
//
// CREATE VECTOR INDEX [IF NOT EXISTS] name FOR (v:T) ON (v.col) ... becomes
// the engine's CREATE VECTOR INDEX name ON (T.col) WITH (metric=cosine,
// dims=N), swallowing "already exists" (and "must be greater than 0" when
// N is unknown and written as 0). Without a FOR word the statement is the
// engine's own form and runs unchanged (refused with IF NOT EXISTS). FOR,
// ON and the WHERE of query_vector_index are found as whole words only.
//
// CALL create_vector_index / drop_vector_index / query_vector_index are
// rewritten; any other CALL becomes "CALL name(arguments)tail".
//
// Errors:
//   "Cannot translate CREATE VECTOR INDEX: missing index name: {}"
//   "CREATE VECTOR INDEX {} without Moru FOR/ON/OPTIONS shape cannot be made idempotent"
//   "Cannot parse Moru CREATE VECTOR INDEX {}: expected FOR (v:T) ON (v.col)"
//   "CALL is missing '(': {}", "CALL has unbalanced parens: {}"
//   "CALL {}: expected positional string argument at index {}"
//   "CALL {}: expected argument at index {}"
//
// Caller holds the translator lock.
#pragma once

#include <string_view>

#include "src/statement/translate_statement.h"

namespace tolv::statement {

// `rest`: the text after "CREATE VECTOR INDEX"; `statement`: the whole one.
TranslateResult translate_create_vector_index(TranslatorState& state, std::string_view rest,
                                              std::string_view statement);

// `rest`: the text after "CALL".
TranslateResult translate_call(TranslatorState& state, std::string_view rest);

}  // namespace tolv::statement
