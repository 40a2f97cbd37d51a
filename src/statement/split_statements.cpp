/*
 * Cuts a statement text at the semicolons that stand in code and returns the trimmed, non-empty
 * pieces.
 */
#include "src/statement/split_statements.h"

#include "core/parser/lexical_scan.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {

using parser::for_each_region;
using parser::Region;

std::vector<std::string_view> split_statements(std::string_view text) {
  std::vector<std::string_view> statements;
  std::size_t start = 0;
  auto finish = [&](std::size_t end) {
    const std::string_view piece = trim(text.substr(start, end - start));
    if (!piece.empty()) statements.push_back(piece);
  };
  // No ";" anywhere: one statement, with no need to tell code from quotes.
  if (text.find(';') == std::string_view::npos) {
    finish(text.size());
    return statements;
  }
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    if (region != Region::Code) return;
    for (std::size_t i = begin; i < end; ++i) {
      if (text[i] != ';') continue;
      finish(i);
      // `start` outlives the region, so a piece may span quoted text: `a ';' b; c` gives `a ';' b`
      // and `c`.
      start = i + 1;
    }
  });
  // Text after the last ";" is a piece too.
  finish(text.size());
  return statements;
}

}  // namespace tolv::statement
