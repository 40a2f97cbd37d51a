// Parse entry of the query grammar.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/parser/parse_error.h"
#include "core/parser/parse_tree.h"
#include "core/parser/rule.h"

namespace tolv::parser {

// Runs the start rule `tolv_query` on one statement text (already trimmed
// and without an EXPLAIN prefix: no separator runs before the statement).
// On success the tree's root is the `tolv_query` pair with children
// `statement` and `EOI`; the tree refers to `text`, which must outlive it.
// Errors (ParseError::kind):
//   syntax             the grammar does not match; the report names the rules
//                      expected at the farthest position reached
//   nested_too_deeply  nesting beyond the runtime's depth limit; report
//                      message "statement nested too deeply"
//   invalid_utf8       "statement text is not valid UTF-8 (byte offset N)"
//   too_long           "statement text is too long (N bytes)": the text or
//                      its pairs do not fit the 32-bit offsets and indices
// Thread-safe: every call has its own parser state.
std::expected<ParseTree, ParseError> parse_tolv_query(std::string_view text);

// The same parse with the runtime's memo (and its shortcut for number
// lists, and the first parse without failure records) on or off.  Both give
// the same result; off takes exponential time on some nested texts and
// exists only so that tests can check the memo and the shortcuts against the
// plain parse.
enum class Memoisation : std::uint8_t { on, off };
std::expected<ParseTree, ParseError> parse_tolv_query(std::string_view text, Memoisation memoisation);

}  // namespace tolv::parser
