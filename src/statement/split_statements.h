// `split_statements`: a statement text into its statements, at every ";"
// in code (by the engine's lexical rules, core/parser/lexical_scan.h: not inside a
// string, a backticked name or a "//" comment). Each piece is trimmed of
// Unicode white space; empty pieces are dropped. Views point into `text`.
#pragma once

#include <string_view>
#include <vector>

namespace tolv::statement {

std::vector<std::string_view> split_statements(std::string_view text);

}  // namespace tolv::statement
