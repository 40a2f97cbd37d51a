// The runtime's test for a lambda that cannot match, in the first parse.
//
// primary tries lambda_expr (variable ~ "->" ~ expression) before the plain
// variable and the function call, so every operand that begins with a name
// used to run the lambda rule and its variable, only to find no arrow. The
// body is copied from query.grammar:
//   lambda_expr  variable ~ "->" ~ expression
//   variable     ("a".."z" / "A".."Z" / "_") ~ ("a".."z" / "A".."Z" / "0".."9" / "_")*   (atomic)
// A change to either must be made here too; the statement-file test compares
// the first parse's pairs with the plain parse's.
//
// Running the rule at depth d when no "->" follows: lambda_expr enters
// without noting the peak (its body begins with a rule), variable's entry
// notes d + 1, the variable and the separator after it match, the arrow does
// not, and both leave with the queue, position and content end as before.
// The first parse keeps no failure records, so the peak is the one trace.
#include "core/parser/grammar_rules.h"
#include "core/parser/parser_state.h"

namespace tolv::parser {

namespace {

// The bytes after a variable's first.
constexpr ByteSet kNameRest = ByteSet{{0x03ff000000000000u, 0x07fffffe87fffffeu, 0, 0}};

// Queue entries the attempt pushes: the lambda's start and the variable's pair.
constexpr std::uint32_t kAttemptEntries = 3;

}  // namespace

bool ParserState::lambda_lacks_arrow() {
  if (track_failures_ || !memoise_ || aborted_ || atomic_ || lookahead_ != Lookahead::none ||
      depth_ + 2 >= kMaxRuleDepth || tokens_.capacity - tokens_.size <= kAttemptEntries ||
      !next_in(rules::first::variable)) {
    return false;
  }
  std::uint32_t p = pos_ + 1;
  while (p < size_ && kNameRest.has(static_cast<unsigned char>(input_[p]))) ++p;
  p = separator_end(p);
  if (size_ - p >= 2 && input_[p] == '-' && input_[p + 1] == '>') return false;
  if (depth_ + 1 > peak_) peak_ = depth_ + 1;
  return true;
}

}  // namespace tolv::parser
