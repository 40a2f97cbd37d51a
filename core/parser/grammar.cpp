#include "core/parser/grammar.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/parser/grammar_rules.h"
#include "core/parser/parser_state.h"
#include "core/common/text/utf8.h"

namespace tolv::parser {

namespace {

// One parse of a valid UTF-8 text that fits the 32-bit offsets.
std::expected<ParseTree, ParseError> run_parse(std::string_view text, bool memoise, bool track_failures) {
  ParserState state(text, memoise, track_failures);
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
  error.kind = ParseErrorKind::syntax;
  error.position = state.farthest();
  error.expected = state.expected_rules();
  error.unexpected = state.unexpected_rules();
  error.report = format_report(text, error.position, failure_message(error.expected, error.unexpected));
  return std::unexpected(std::move(error));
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
  // The plain parse, which the differential tests compare against.
  if (memoisation == Memoisation::off) return run_parse(text, false, true);
  // Most texts parse, and only a failed parse reads the failure records: the
  // first parse keeps none (which also lets rules that cannot start at a
  // byte fail without entering). Tracking changes neither the match nor the
  // pairs, so only a text that fails is parsed again, with the records, for
  // its report.
  if (auto tree = run_parse(text, true, false)) return tree;
  return run_parse(text, true, true);
}

}  // namespace tolv::parser
