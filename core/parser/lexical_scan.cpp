#include "core/parser/lexical_scan.h"

#include <array>
#include <string>

namespace tolv::parser {

namespace {

// End of a quoted string opened at `pos`: after the closing quote, or the
// end of the text. A backslash takes the next byte with it (continuation
// bytes of a multi-byte character are never quote bytes, so stepping one
// byte is enough).
RegionSpan string_end(std::string_view text, std::size_t pos, char quote, Region region) {
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) return {region, i + 1, true};
    ++i;
  }
  return {region, text.size(), false};
}

}  // namespace

RegionSpan next_region(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  switch (c) {
    case '\'':
      return string_end(text, pos, '\'', Region::SingleQuoted);
    case '"':
      return string_end(text, pos, '"', Region::DoubleQuoted);
    case '`': {
      const std::size_t close = text.find('`', pos + 1);
      if (close == std::string_view::npos) return {Region::Backticked, text.size(), false};
      return {Region::Backticked, close + 1, true};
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

bool ends_inside_quotes(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const RegionSpan span = next_region(text, pos);
    if (!span.closed) return true;
    pos = span.end;
  }
  return false;
}

std::string without_comment_regions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    if (region == Region::Comment) {
      out.push_back(' ');
    } else {
      out.append(text.substr(begin, end - begin));
    }
  });
  return out;
}

}  // namespace tolv::parser
