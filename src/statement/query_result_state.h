// The state behind a Python `QueryResult`: one complete `EngineResult`, the
// column names, a forward-only cursor (chunk, row) and the dict-mode flag.
// The names are read from the first chunk, not copied out of it.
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
  RowCursor cursor;
  bool dict_mode = false;

  // The first chunk's field names when it has some, else "col0" ..
  // "col{column_count-1}".
  const std::vector<std::string>& column_names() const {
    if (!result.chunks.empty() && !result.chunks.front().field_names().empty()) {
      return result.chunks.front().field_names();
    }
    return positional_names;
  }
  // The names of a result whose first chunk names no field (made once).
  std::vector<std::string> positional_names;

  // Moves `cursor` past exhausted chunks; true when it then stands on a row.
  bool seek_row(RowCursor& cursor) const;
  // The cursor after the row it stands on.
  RowCursor next_after(RowCursor cursor) const;
};

// Takes the result over (see `column_names`).
QueryResultState make_query_result(EngineResult result);

// Message-only results made by the module itself.
inline constexpr const char* kOkMessage = "(ok)";
inline constexpr const char* kEmptyStatementMessage = "(empty statement)";
QueryResultState empty_ok_result();

}  // namespace tolv::statement
