// The runtime's shortcuts for plain numbers: in list literals (the embedding
// vectors of vector search) the pairs of each item are queued directly
// instead of running the eleven rules of the operator chain per number; an
// operand of the operator chain that is a plain number queues the pairs
// postfix_expr would yield for it.
#include <array>

#include "core/parser/parser_state.h"

namespace tolv::parser {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One item at `p`: its end and kind, or nothing when the item is not a plain
// number.  The sign belongs to the unary rule, the rest to `integer` /
// `float` as the grammar reads them ("-"? digits "." digits* (e "-"? digits)?
// for a float; the exponent needs its digits and only follows a ".").
struct NumberItem {
  std::uint32_t digits_start;  // where postfix_expr begins
  std::uint32_t end;           // end of the literal's text
  bool is_float;
};

bool scan_number(std::string_view in, std::uint32_t p, NumberItem& item) {
  const auto size = static_cast<std::uint32_t>(in.size());
  if (p < size && (in[p] == '-' || in[p] == '+')) ++p;
  item.digits_start = p;
  if (p >= size || !is_digit(in[p])) return false;
  while (p < size && is_digit(in[p])) ++p;
  item.is_float = p < size && in[p] == '.';
  if (item.is_float) {
    ++p;
    while (p < size && is_digit(in[p])) ++p;
    if (p < size && (in[p] == 'e' || in[p] == 'E')) {
      std::uint32_t q = p + 1;
      if (q < size && in[q] == '-') ++q;
      if (q < size && is_digit(in[q])) {
        while (q < size && is_digit(in[q])) ++q;
        p = q;
      }
    }
  }
  item.end = p;
  return true;
}

// The rules from `expression` down to `unary_expr` start at the item (its
// sign included); postfix_expr, primary, literal and the number start at its
// digits.
constexpr std::array<Rule, 9> kOuterChain = {Rule::expression,          Rule::or_expr,       Rule::xor_expr,
                                             Rule::and_expr,            Rule::not_expr,      Rule::comparison_expr,
                                             Rule::additive_expr,       Rule::multiplicative_expr,
                                             Rule::unary_expr};
// Rule calls below list_literal's level that the chain enters at most
// (float / string / variable under literal / lambda_expr / case_expr).
constexpr std::uint32_t kChainDepth = 12;
// The same below postfix_expr's level: primary, then literal (or CASE's
// start word, or the name of a lambda), then the number's rule.
constexpr std::uint32_t kOperandDepth = 3;

}  // namespace

bool ParserState::number_list() {
  if (!memoise_ || atomic_ || lookahead_ != Lookahead::none || aborted_) return false;
  if (depth_ + kChainDepth >= kMaxRuleDepth) return false;
  if (pos_ >= size_ || input_[pos_] != '[') return false;
  const Mark start = mark();

  // First pass: does every item qualify, and where does the list close?
  NumberItem item{};
  advance(1);
  skip_separator();
  if (pos_ < size_ && input_[pos_] == ']') {
    reset(start);
    return false;
  }
  for (;;) {
    if (!scan_number(input_, pos_, item)) break;
    pos_ = item.end;
    skip_separator();
    if (pos_ >= size_) break;
    if (input_[pos_] == ']') {
      // Second pass: queue the pairs.
      const std::uint32_t close = pos_;
      pos_ = start.pos + 1;
      skip_separator();
      for (;;) {
        scan_number(input_, pos_, item);
        const std::uint32_t item_start = pos_;
        const std::uint32_t number_end = item.end;
        pos_ = number_end;
        skip_separator();
        const std::uint32_t item_end = pos_;
        std::array<std::uint32_t, kOuterChain.size() + 4> starts;
        std::size_t n = 0;
        for (const Rule r : kOuterChain) {
          starts[n++] = tokens_.size;
          push_token(TokenEntry{0, item_start, static_cast<std::uint32_t>(r)});
        }
        for (const Rule r : {Rule::postfix_expr, Rule::primary, Rule::literal,
                             item.is_float ? Rule::float_ : Rule::integer}) {
          starts[n++] = tokens_.size;
          push_token(TokenEntry{0, item.digits_start, static_cast<std::uint32_t>(r)});
        }
        // Ends, innermost first: the number, literal and primary end at the
        // literal's text; postfix_expr and the rules above it also cover the
        // separator their repetitions ran.
        for (std::size_t k = n; k-- > 0;) {
          const std::uint32_t end = k >= kOuterChain.size() + 1 ? number_end : item_end;
          if (starts[k] < tokens_.size) tokens_.data[starts[k]].partner = tokens_.size;
          push_token(TokenEntry{starts[k], end, number_end});
        }
        if (pos_ == close) break;
        ++pos_;  // the ","
        skip_separator();
      }
      if (depth_ + kChainDepth > peak_) peak_ = depth_ + kChainDepth;
      pos_ = close;
      advance(1);
      return true;
    }
    if (input_[pos_] != ',') break;
    ++pos_;
    skip_separator();
  }
  reset(start);
  return false;
}

bool ParserState::number_operand() {
  if (track_failures_ || !memoise_ || atomic_ || lookahead_ != Lookahead::none || aborted_) return false;
  if (depth_ + kOperandDepth >= kMaxRuleDepth) return false;
  if (pos_ >= size_ || !is_digit(input_[pos_])) return false;
  NumberItem item{};
  scan_number(input_, pos_, item);
  const Mark before = mark();
  // postfix_expr's repetitions: its separator is kept, a "." or "[" after
  // it is left to the rule.
  pos_ = item.end;
  skip();
  if (pos_ < size_ && (input_[pos_] == '.' || input_[pos_] == '[')) {
    reset(before);
    return false;
  }
  const std::uint32_t after = pos_;
  std::array<std::uint32_t, 4> starts{};
  std::size_t n = 0;
  for (const Rule r : {Rule::postfix_expr, Rule::primary, Rule::literal, item.is_float ? Rule::float_ : Rule::integer}) {
    starts[n++] = tokens_.size;
    push_token(TokenEntry{0, before.pos, static_cast<std::uint32_t>(r)});
  }
  // Ends, innermost first: all but postfix_expr end at the number.
  for (std::size_t k = n; k-- > 0;) {
    if (starts[k] < tokens_.size) tokens_.data[starts[k]].partner = tokens_.size;
    push_token(TokenEntry{starts[k], k == 0 ? after : item.end, item.end});
  }
  content_end_ = item.end;
  if (depth_ + kOperandDepth > peak_) peak_ = depth_ + kOperandDepth;
  return true;
}

}  // namespace tolv::parser
