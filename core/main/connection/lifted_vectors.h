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

// Integers a write statement compares with or assigns, lifted the same way:
// `MATCH (r:R) WHERE r.id = 17 SET r.v = 18` runs as
// `MATCH (r:R) WHERE r.id = $_n0 SET r.v = $_n1` with 17 and 18 as the
// values of `_n0` and `_n1`, so a statement written anew for every row is
// parsed, bound and planned once. The text must name SET, DELETE, CREATE,
// MERGE or REMOVE in code (any letter case). A lifted integer is a run of
// ASCII digits in code right after "=", "<", ">" or ":" (blanks between
// allowed), without a leading zero, within Int64, and followed by no
// letter, digit, "_", "." or non-ASCII byte; the value is Int64. Written
// back as its literal it gives the digits as they stand, so the lifted text
// means what the text does (statement_parameters.h), and a text the engine
// cannot run with values is run as written. Texts that hold a `$` in code
// or end inside a string or name are left as they are.
std::optional<LiftedVectors> lift_write_integers(std::string_view trimmed);

}  // namespace tolv
