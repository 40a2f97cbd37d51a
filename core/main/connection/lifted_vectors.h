// Query vectors written into the text of a vector similarity search CALL,
// handed to the engine as parameter values instead of being parsed.
//
// `CALL vector_similarity_scan('V', 'emb', [0.12, -3.5, ...], 10)` is a new
// statement text for every vector; parsing its numbers is most of its
// cost. `lift_number_lists` finds each list literal of plain numbers that
// stands as an argument (after "(" or ","), replaces it by a placeholder
// and gives its value, so the statement runs as
// `CALL vector_similarity_scan('V', 'emb', $_v0, 10)` with the list as the
// value of `_v0` (EngineConnection::query_with_parameters): parsed, bound
// and planned once for every vector.
//
// The value is the one the literal computes to: an item of digits is an
// Int64, one with a "." (and optional exponent) a Double, read as the
// parser reads them; a "-" written right before the digits negates it.
// Lists holding anything else (other signs, a comment, an integer beyond
// Int64, a float whose reading overflows or underflows), and texts that
// hold a `$` outside quotes, are left as they are.
//
// Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/processor/execution_context.h"

namespace tolv {

struct LiftedVectors {
  std::string text;
  std::shared_ptr<const processor::EnclosingValues> values;
  std::size_t placeholders = 0;
};

// None unless `trimmed` is a CALL of vector_similarity_scan (keyword and
// name in any letter case) with at least one list to lift.
std::optional<LiftedVectors> lift_number_lists(std::string_view trimmed);

}  // namespace tolv
