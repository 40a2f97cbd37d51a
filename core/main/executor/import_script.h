// Cutting an import script into statements.
//
// `split_import_script`: a ";" in code ends a statement (strings with
// their backslash escapes, backticked names and comments are found by the
// engine's lexer, core/parser/lexical_scan.h); each piece goes through `filter_import_lines`, and a last
// piece needs no ";". `filter_import_lines`: leading lines that are empty
// or start with "//" (after trimming) are dropped, the rest joined with
// "\n" and trimmed of white space; nothing when no line stays. A "\r"
// before "\n" belongs to the line break.
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

std::vector<std::string> split_import_script(std::string_view script);
std::optional<std::string> filter_import_lines(std::string_view piece);

}  // namespace tolv
