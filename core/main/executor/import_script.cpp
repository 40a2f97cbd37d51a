/*
 * Cuts a script at the semicolons that stand in code and cleans each piece, so that "a;\n// x\nb;"
 * gives "a" and "b", and the empty piece after the last semicolon gives nothing.
 */
#include "core/main/executor/import_script.h"

#include "core/common/text/unicode.h"
#include "core/parser/lexical_scan.h"

namespace tolv {

std::optional<std::string> filter_import_lines(std::string_view piece) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The bound includes size(), so an empty piece or a final line break still yields an empty last
  // line.
  while (start <= piece.size()) {
    size_t end = piece.find('\n', start);
    if (end == std::string_view::npos) end = piece.size();
    std::string_view line = piece.substr(start, end - start);
    if (end < piece.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == piece.size()) break;
    start = end + 1;
  }
  size_t first = 0;
  while (first < lines.size()) {
    const std::string_view trimmed = trim_white_space(lines[first]);
    // Stops at the first line of code; comment lines after it stay in the statement.
    if (!trimmed.empty() && !trimmed.starts_with("//")) break;
    ++first;
  }
  if (first == lines.size()) return std::nullopt;
  std::string joined;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  const std::string_view statement = trim_white_space(joined);
  if (statement.empty()) return std::nullopt;
  return std::string(statement);
}

std::vector<std::string> split_import_script(std::string_view script) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (auto statement = filter_import_lines(script.substr(start, end - start))) {
      statements.push_back(std::move(*statement));
    }
  };
  // The callback sees only bytes of code, so a semicolon inside a string does not cut. Returning
  // true continues the scan.
  parser::for_each_code_byte(script, [&](std::size_t i) {
    if (script[i] == ';') {
      flush(i);
      start = i + 1;
    }
    return true;
  });
  flush(script.size());
  return statements;
}

}  // namespace tolv
