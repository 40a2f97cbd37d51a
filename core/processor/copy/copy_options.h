// What COPY FROM reads from the file name and the statement's options.
//
// `file_extension`: the text after the last "." of the path's last
// component, lower-cased ASCII; empty for "..", a name without ".", a name
// whose only "." is its first character, or a name that is not UTF-8.
// `csv_read_options`: HEADER/header (true exactly for "true" in any case;
// default true), DELIM/delim/DELIMITER, QUOTE/quote, ESCAPE/escape (the low
// 8 bits of the value's first character; empty gives the default ",", '"',
// '\'), NULL/null (the text). Keys are exact; the first present wins. For
// "tsv" the delimiter is TAB unless a delimiter key is present.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/formats/csv/csv_reader.h"
#include "core/planner/plan_records.h"

namespace tolv::processor::write {

std::string file_extension(std::string_view path);
CsvReadOptions csv_read_options(const planner::PlanOptions& options, std::string_view extension);

}  // namespace tolv::processor::write
