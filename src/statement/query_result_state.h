// The state behind a Python `QueryResult`: one complete `EngineResult`, the
// column names, a forward-only cursor (chunk, row) and the dict-mode flag.
// Rows are the rows of the first chunk, then the second, and so on; chunks
// without rows contribute none.
//
// Thread safety: none; the Python object guards it with its use counter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/main/connection/engine_result.h"

namespace tolv::statement {

struct RowCursor {
  std::size_t chunk = 0;
  uint64_t row = 0;
};

struct QueryResultState {
  EngineResult result;
  std::vector<std::string> column_names;
  RowCursor cursor;
  bool dict_mode = false;

  // Moves `cursor` past exhausted chunks; true when it then stands on a row.
  bool seek_row(RowCursor& cursor) const;
  // The cursor after the row it stands on.
  RowCursor next_after(RowCursor cursor) const;
};

// Takes the result over. Column names: the first chunk's field names when
// it has some, else "col0" .. "col{column_count-1}".
QueryResultState make_query_result(EngineResult result);

// Message-only results made by the module itself.
inline constexpr const char* kOkMessage = "(ok)";
inline constexpr const char* kEmptyStatementMessage = "(empty statement)";
QueryResultState empty_ok_result();

}  // namespace tolv::statement
