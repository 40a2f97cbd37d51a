/*
 * Steps a row cursor across the chunks of a result and prepares an engine result for reading by
 * column name.
 */
#include "src/statement/query_result_state.h"

#include <string>

namespace tolv::statement {

bool QueryResultState::seek_row(RowCursor& at) const {
  const auto& chunks = result.chunks;
  // Loops because several chunks in a row may be empty.
  while (at.chunk < chunks.size() && at.row >= chunks[at.chunk].num_rows()) {
    ++at.chunk;
    at.row = 0;
  }
  return at.chunk < chunks.size();
}

RowCursor QueryResultState::next_after(RowCursor at) const {
  ++at.row;
  // The chunk is indexed unchecked, so `at` must stand on a row.
  if (at.row >= result.chunks[at.chunk].num_rows()) {
    ++at.chunk;
    at.row = 0;
  }
  return at;
}

QueryResultState make_query_result(EngineResult result) {
  QueryResultState state;
  // Names are made before the move below empties `result`.
  if (result.chunks.empty() || result.chunks.front().field_names().empty()) {
    state.positional_names.reserve(result.column_count);
    for (uint64_t i = 0; i < result.column_count; ++i) state.positional_names.push_back("col" + std::to_string(i));
  }
  state.result = std::move(result);
  return state;
}

QueryResultState empty_ok_result() { return make_query_result(EngineResult::with_message(kOkMessage)); }

}  // namespace tolv::statement
