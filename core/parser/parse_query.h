// The parse entry: one statement text to its syntax tree.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/parser/ast/statement.h"

namespace tolv::parser {

// Why a statement could not be parsed.  `message` is the grammar's
// positioned report or a builder's message, without any stage prefix: the
// callers show it as "Parse error: {message}".
struct SyntaxError {
  std::string message;
};

// Trims the text (Unicode white space), peels EXPLAIN / EXPLAIN LOGICAL /
// EXPLAIN PROFILE prefixes (upper case, nesting, no white space needed after
// the word), parses the rest as exactly one statement and builds it.  The
// result owns everything; it refers neither to `text` nor to the parse.
// Thread-safe; keeps no state between calls.
std::expected<ast::Statement, SyntaxError> parse_query(std::string_view text);

// How many times `parse_query` was called in this process (all threads),
// for tests that check a statement is not parsed again.
std::uint64_t parse_count();

}  // namespace tolv::parser
