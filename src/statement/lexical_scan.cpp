#include "src/statement/lexical_scan.h"

#include <array>

namespace tolv::statement {

namespace {

// End of a quoted string opened at `pos`: after the closing quote, or the
// end of the text. A backslash takes the next byte with it (continuation
// bytes of a multi-byte character are never quote bytes, so stepping one
// byte is enough).
std::size_t string_end(std::string_view text, std::size_t pos, char quote) {
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) return i + 1;
    ++i;
  }
  return text.size();
}

}  // namespace

RegionSpan next_region(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  switch (c) {
    case '\'':
      return {Region::SingleQuoted, string_end(text, pos, '\'')};
    case '"':
      return {Region::DoubleQuoted, string_end(text, pos, '"')};
    case '`': {
      const std::size_t close = text.find('`', pos + 1);
      return {Region::Backticked, close == std::string_view::npos ? text.size() : close + 1};
    }
    default:
      break;
  }
  if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
    const std::size_t line_end = text.find('\n', pos + 2);
    return {Region::Comment, line_end == std::string_view::npos ? text.size() : line_end};
  }
  // Bytes that may end a code region: a quote, or "/" of a "//".
  static constexpr std::array<bool, 256> kRegionStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char b : {'\'', '"', '`', '/'}) stops[b] = true;
    return stops;
  }();
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char d = text[i];
    if (kRegionStops[static_cast<unsigned char>(d)] && (d != '/' || (i + 1 < text.size() && text[i + 1] == '/'))) {
      break;
    }
    ++i;
  }
  return {Region::Code, i};
}

}  // namespace tolv::statement
