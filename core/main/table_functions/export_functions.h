// export_csv(query, path) and export_parquet(query, path): run the query
// text through the connection's `QueryTextRunner` and write all its rows to
// one file; the answer is the one row "Exported {rows} rows to '{path}'".
// Both arguments are string literals (argument 0 is checked first); the path
// is used as written (relative to the working directory).
//
// export_csv writes the CSV form of csv_result_writer.h, header included
// when the result has a chunk with columns. The whole text is formed before
// the file is touched and then replaces the file durably (a temporary
// sibling, fsync, rename, directory fsync), so an export that fails leaves
// an existing file as it was. A symbolic link is written through; an
// existing file that is not a regular file (a pipe, a device) is written
// in place.
//
// Errors (Execution):
//   the argument texts of `table_function_argument`
//   the runner's error text, unchanged (no file is touched)
//   "CSV write error: {}"            a record whose field count differs
//   "Cannot create CSV file '{}': {}"  the file (or its temporary sibling)
//                                    cannot be created or put in place
//   "CSV flush error: {}"            writing or syncing the bytes failed
//   "Parquet export error: storage: {}"  around the Parquet writer's error
//                                    (which also replaces the file durably)
#pragma once

#include <memory>

#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

std::shared_ptr<const BuiltinTableFunction> make_export_csv(std::shared_ptr<const QueryTextRunner> runner);
std::shared_ptr<const BuiltinTableFunction> make_export_parquet(std::shared_ptr<const QueryTextRunner> runner);

}  // namespace tolv
