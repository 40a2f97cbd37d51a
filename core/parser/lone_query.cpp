// The runtime's shortcut for a statement that is one query without UNION, in
// the first parse.
//
// The statement rule (query.grammar) begins
//   export_database / import_database / call_statement / union_statement /
//   ddl_statement / create_dml_statement / query_statement / ...
// and union_statement is query_statement ~ union_keyword ~ query_statement,
// where union_keyword begins with the literal "UNION". As written, a lone
// query is parsed inside union_statement, which then fails for want of
// "UNION"; the query_statement alternative replays the remembered call
// (its pairs moved to the memo arena and expanded again at the end).
//
// When the byte at the position is one that the first sets of the three
// alternatives before union_statement and of the two between it and
// query_statement all refuse, those five fail before they enter (the first
// parse keeps no failure records, and the statement rule is never inside a
// remembered call, so the depth peak they note is read by nobody). When no
// "UNION" occurs at or after the position, union_statement fails whatever
// its query_statement does. So the statement's outcome is query_statement's
// when that matches, with the same pairs, position and content end. The
// call runs one level deeper, as inside union_statement, so that a query
// nested up to the depth limit stops the parse at the same place; it is
// not remembered, as nothing calls it again. When it fails the rule runs
// as written.
#include "core/parser/grammar_rules.h"
#include "core/parser/parser_state.h"

namespace tolv::parser {

namespace {

// The bytes any of the alternatives before query_statement, other than
// union_statement, can begin with.
constexpr ByteSet kOtherStarts = [] {
  ByteSet out{{0, 0, 0, 0}};
  for (const ByteSet& set : {rules::first::export_database, rules::first::import_database,
                             rules::first::call_statement, rules::first::ddl_statement,
                             rules::first::create_dml_statement}) {
    for (int i = 0; i < 4; ++i) out.words[i] |= set.words[i];
  }
  return out;
}();

}  // namespace

Shortcut ParserState::lone_query() {
  if (track_failures_ || !memoise_ || aborted_ || atomic_ || lookahead_ != Lookahead::none ||
      depth_ + 1 >= kMaxRuleDepth || next_in(kOtherStarts)) {
    return Shortcut::declined;
  }
  if (input_.find("UNION", pos_) != std::string_view::npos) return Shortcut::declined;
  unremembered_ = (std::uint64_t{pos_} << 32) | (std::uint64_t{static_cast<std::uint8_t>(Rule::query_statement)} << 2);
  ++depth_;
  const bool ok = rules::match_query_statement(*this);
  --depth_;
  unremembered_ = MemoTable::kNoKey;
  if (ok) return Shortcut::matched;
  return aborted_ ? Shortcut::failed : Shortcut::declined;
}

}  // namespace tolv::parser
