// The one-row replies of the DDL branch.
//
// `make_result_chunk(text)`: one chunk, one String column named "result",
// one row holding `text`. `make_message_chunk(text)`: the same with the
// column named "message" (extension clauses). `make_plan_text_chunk(text)`:
// the same without a column name (EXPLAIN). The text is stored whole,
// whatever its length (the column is built from the value, not through a
// 255-byte vector slot), so a long table or index name never fails a
// statement that already succeeded.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"

namespace tolv::processor {

std::vector<DataChunk> make_result_chunk(std::string text);
std::vector<DataChunk> make_message_chunk(std::string text);
std::vector<DataChunk> make_plan_text_chunk(std::string text);

}  // namespace tolv::processor
