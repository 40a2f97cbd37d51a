#include "core/parser/grammar.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/parser/grammar_rules.h"
#include "core/parser/parser_state.h"
#include "core/common/text/utf8.h"

namespace tolv::parser {

namespace {

// The report of a text whose untracked parse failed without reaching either
// limit: the same parse with its failure records, which fails the same way.
ParseError syntax_error(std::string_view text, bool memoise) {
  ParserState state(text, memoise);
  (void)(rules::match_tolv_query(state) && state.flatten_tokens());
  ParseError error;
  error.kind = ParseErrorKind::syntax;
  error.position = state.farthest();
  error.expected = state.expected_rules();
  error.unexpected = state.unexpected_rules();
  error.report = format_report(text, error.position, failure_message(error.expected, error.unexpected));
  return error;
}

}  // namespace

std::expected<ParseTree, ParseError> parse_tolv_query(std::string_view text) {
  return parse_tolv_query(text, Memoisation::on);
}

std::expected<ParseTree, ParseError> parse_tolv_query(std::string_view text, Memoisation memoisation) {
  // Offsets are 32-bit; the largest value marks no position.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    ParseError error;
    error.kind = ParseErrorKind::too_long;
    error.report = fmt::format("statement text is too long ({} bytes)", text.size());
    return std::unexpected(std::move(error));
  }
  // Decoding and the report's column count rely on valid UTF-8.
  if (const std::size_t bad = utf8_valid_prefix(text); bad != text.size()) {
    ParseError error;
    error.kind = ParseErrorKind::invalid_utf8;
    error.position = bad;
    error.report = fmt::format("statement text is not valid UTF-8 (byte offset {})", bad);
    return std::unexpected(std::move(error));
  }

  // The first parse keeps no failure records: most texts parse, and only a
  // failed parse reads them. Tracking changes neither the match nor the
  // pairs, so a syntax error is parsed once more, with tracking, for its
  // report.
  const bool memoise = memoisation == Memoisation::on;
  ParserState state(text, memoise, false);
  const bool matched = rules::match_tolv_query(state) && state.flatten_tokens();
  ParseError error;
  if (state.tokens_exhausted()) {
    error.kind = ParseErrorKind::too_long;
    error.report = fmt::format("statement text is too long ({} bytes)", text.size());
    return std::unexpected(std::move(error));
  }
  if (matched) return ParseTree(state.take_tokens(), text);

  if (state.depth_exceeded()) {
    error.kind = ParseErrorKind::nested_too_deeply;
    error.position = state.depth_failure_position();
    error.report = format_report(text, error.position, "statement nested too deeply");
    return std::unexpected(std::move(error));
  }
  return std::unexpected(syntax_error(text, memoise));
}

}  // namespace tolv::parser
