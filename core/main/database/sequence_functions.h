// Sequences as statements reach them: the scalar functions `nextval` and
// `currval` that open registers in the database's function registry, and
// `resolve_sequence`, the body of the sequence callback that execution
// contexts carry. All three read and advance the catalog's sequence entry
// under the catalog mutex (one hold per call, for the look-up and the
// advance together); the advance reaches `catalog.json` with the catalog's
// next persistence.
//
// `currval` answers the value the next `nextval` hands out. Advancing
// (`nextval`): hand out curr_val, add one to usage_count, move curr_val by
// the increment; past max_value (or below min_value) a cycling sequence
// wraps to min_value (max_value), a non-cycling one just goes on. When the
// addition overflows 64 bits, a cycling sequence wraps (to min_value for a
// positive increment, max_value otherwise) and a non-cycling one fails
// without handing anything out.
//
// Errors (texts):
//   "{fn} requires a sequence name argument"      no argument
//   "{fn} expects a string, got {type}"           first argument not a String
//                                                 (its logical type name)
//   "Sequence '{}' not found"                     no sequence of that name
//   "Sequence '{}' cannot advance past {}: the next value overflows 64 bits"
//                                                 non-cycling overflow
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/catalog/catalog.h"
#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

// The advance step on one entry (the caller holds the catalog mutex):
// the value handed out, or the overflow error above (entry unchanged).
// Also fills SERIAL columns.
std::expected<int64_t, std::string> advance_sequence(SequenceEntry& seq);

// Int64 of curr_val, after advancing when `advance` is set.
ScalarResult resolve_sequence(SharedCatalog& catalog, std::string_view name, bool advance);

// The sequence callback execution contexts carry for the expression
// evaluator's nextval (advance) and currval: `resolve_sequence` over a
// share of the catalog.
using SequenceResolver = std::function<ScalarResult(std::string_view name, bool advance)>;
SequenceResolver make_sequence_resolver(std::shared_ptr<SharedCatalog> catalog);

// Registers "currval", then "nextval" (replacing the built-in entries,
// which only refuse), each holding a share of `catalog`. The caller holds
// `registry`'s mutex.
void register_sequence_functions(FunctionRegistry& registry, std::shared_ptr<SharedCatalog> catalog);

}  // namespace tolv
