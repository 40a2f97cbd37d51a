/*
 * Runs the pattern functions over one shared flow: `read_subject` validates the arguments and
 * fetches the compiled pattern, then the function matches and builds its result value. Where one
 * match settles the answer, RE2 is called directly; replacing, extracting all and splitting walk
 * the matches with `for_each_match`. Replacing and splitting also carry a byte offset from match
 * to match, marking where the text not yet handled begins. Failures from `read_subject` leave
 * through `string_error`.
 */
#include "core/function/regex/regex_functions.h"

#include <array>
#include <string>
#include <vector>

#include "core/function/regex/regex_cache.h"
#include "core/function/regex/regex_matching.h"
#include "core/function/string/string_kernels.h"

namespace tolv {
namespace {

// `text` is a view that owns no bytes, while `regex` shares ownership, so the expression survives
// eviction from the cache during matching.
struct Subject {
  std::string_view text;
  CompiledRegex regex;
};

// Checks the count, reads s and the pattern and compiles the pattern;
// `check_between` runs after the texts and before the compilation.
template <typename Check>
std::expected<Subject, std::string> read_subject(std::span<const Value> args, size_t count, std::string_view name,
                                                 Check check_between) {
  if (auto ok = require_args(args, count, name); !ok) return std::unexpected(std::move(ok.error()));
  auto texts = read_texts<2>(args);
  if (!texts) return std::unexpected(std::move(texts.error()));
  // Running the check here decides which error wins: regexp_extract("a", "(", "x") reports the
  // group argument, not the broken pattern.
  if (auto ok = check_between(); !ok) return std::unexpected(std::move(ok.error()));
  auto regex = RegexCache::instance().get((*texts)[1]);
  if (!regex) return std::unexpected(std::move(regex.error()));
  return Subject{(*texts)[0], std::move(*regex)};
}

std::expected<Subject, std::string> read_subject(std::span<const Value> args, size_t count, std::string_view name) {
  return read_subject(args, count, name, [] { return std::expected<void, std::string>(); });
}

// The group argument at position 2: 0 when absent, else an Int64.
std::expected<int64_t, std::string> read_group(std::span<const Value> args, std::string_view message) {
  if (args.size() < 3) return 0;
  // Just Int64 passes; a UInt16 or a Null group gets the message too.
  if (args[2].kind() != ValueKind::Int64) return std::unexpected(std::string(message));
  return args[2].as_int64();
}

// Whether `group` names a capture group of `regex` (0 is the whole match).
bool group_exists(const RE2& regex, int64_t group) {
  // "(a)(b)" has two groups, so 0, 1 and 2 pass while -1 and 3 do not. Callers rely on this bound
  // before they cast the group to size_t and size a vector by it.
  return group >= 0 && group <= regex.NumberOfCapturingGroups();
}

Value piece_value(std::string_view text) { return Value::string(std::string(text)); }

}  // namespace

ScalarResult regex_matches(std::span<const Value> args) {
  auto subject = read_subject(args, 2, "regex_matches");
  if (!subject) return string_error(std::move(subject.error()));
  // Asking for no submatches spares RE2 the work of locating the match.
  return Value::boolean(subject->regex->Match(to_piece(subject->text), 0, subject->text.size(), RE2::UNANCHORED,
                                              nullptr, 0));
}

ScalarResult regex_replace(std::span<const Value> args) {
  std::string_view replacement;
  auto subject = read_subject(args, 3, "regex_replace", [&]() -> std::expected<void, std::string> {
    auto text = expect_string(args[2]);
    if (!text) return std::unexpected(std::move(text.error()));
    replacement = *text;
    return {};
  });
  if (!subject) return string_error(std::move(subject.error()));
  const RE2& regex = *subject->regex;
  const std::string_view text = subject->text;
  // Without a "$" there is nothing to expand, so the whole match is enough. Otherwise a reference
  // may name any group, and "(a)(b)" needs three slots.
  const bool literal = replacement.find('$') == std::string_view::npos;
  std::vector<re2::StringPiece> groups(literal ? 1 : static_cast<size_t>(regex.NumberOfCapturingGroups()) + 1);

  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for_each_match(regex, text, groups, [&](std::span<const re2::StringPiece> match) {
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    // Copies the gap before the match, then the replacement. Replacing "b" by "x" in "abcb": the
    // match at 1 adds "a" and "x" and sets `copied` to 2, the match at 3 adds "c" and "x", giving
    // "axcx".
    out.append(text.substr(copied, start - copied));
    if (literal) {
      out.append(replacement);
    } else {
      expand_replacement(out, replacement, regex, match);
    }
    copied = start + match[0].size();
    return true;
  });
  // With no match `copied` is still 0, so the whole text comes back unchanged.
  out.append(text.substr(copied));
  return Value::string(std::move(out));
}

ScalarResult regexp_full_match(std::span<const Value> args) {
  auto subject = read_subject(args, 2, "regexp_full_match");
  if (!subject) return string_error(std::move(subject.error()));
  // The preferred first match decides: a|ab against "ab" matches "a" only.
  re2::StringPiece match;
  const std::string_view text = subject->text;
  if (!subject->regex->Match(to_piece(text), 0, text.size(), RE2::UNANCHORED, &match, 1)) {
    return Value::boolean(false);
  }
  // RE2 returns pieces of the text itself, so equal data pointers mean the match starts at byte 0.
  return Value::boolean(match.data() == text.data() && match.size() == text.size());
}

ScalarResult regexp_extract(std::span<const Value> args) {
  int64_t group = 0;
  auto subject = read_subject(args, 2, "regexp_extract", [&]() -> std::expected<void, std::string> {
    auto g = read_group(args, "RegexpExtract group must be integer");
    if (!g) return std::unexpected(std::move(g.error()));
    group = *g;
    return {};
  });
  if (!subject) return string_error(std::move(subject.error()));
  const RE2& regex = *subject->regex;
  // The pattern has been compiled by now, so a broken one is reported even when the group number
  // is out of range.
  if (!group_exists(regex, group)) return Value::string("");
  // Captures groups up to the wanted one and no further, which leaves it in the last slot: group 2
  // takes three slots.
  std::vector<re2::StringPiece> groups(static_cast<size_t>(group) + 1);
  const std::string_view text = subject->text;
  if (!regex.Match(to_piece(text), 0, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    return Value::string("");
  }
  return piece_value(from_piece(groups.back()));
}

ScalarResult regexp_extract_all(std::span<const Value> args) {
  int64_t group = 0;
  auto subject = read_subject(args, 2, "regexp_extract_all", [&]() -> std::expected<void, std::string> {
    auto g = read_group(args, "RegexpExtractAll group must be integer");
    if (!g) return std::unexpected(std::move(g.error()));
    group = *g;
    return {};
  });
  if (!subject) return string_error(std::move(subject.error()));
  const RE2& regex = *subject->regex;
  ValueList found;
  if (!group_exists(regex, group)) return Value::list(std::move(found));
  std::vector<re2::StringPiece> groups(static_cast<size_t>(group) + 1);
  for_each_match(regex, subject->text, groups, [&](std::span<const re2::StringPiece> match) {
    // A null piece marks a group that took no part, and it is skipped: "(a)|b" on "ab" with group
    // 1 gives ["a"]. A group that matched empty text has a non-null piece and adds "".
    if (match.back().data() != nullptr) found.push_back(piece_value(from_piece(match.back())));
    return true;
  });
  return Value::list(std::move(found));
}

ScalarResult regexp_split_to_array(std::span<const Value> args) {
  auto subject = read_subject(args, 2, "regexp_split_to_array");
  if (!subject) return string_error(std::move(subject.error()));
  const std::string_view text = subject->text;
  ValueList pieces;
  size_t piece_start = 0;
  std::array<re2::StringPiece, 1> groups;
  for_each_match(*subject->regex, text, groups, [&](std::span<const re2::StringPiece> match) {
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    // Splitting "a,,b" at "," adds "a" for the match at 1, then an empty piece for the match at 2,
    // because `piece_start` is already 2.
    pieces.push_back(piece_value(text.substr(piece_start, start - piece_start)));
    piece_start = start + match[0].size();
    return true;
  });
  // The tail is added even when empty, so there is one more piece than matches, and a text without
  // a match comes back as a single piece.
  pieces.push_back(piece_value(text.substr(piece_start)));
  return Value::list(std::move(pieces));
}

}  // namespace tolv
