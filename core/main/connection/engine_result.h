// `EngineResult`: the successful outcome of one statement: rows, or a
// message, or nothing (an empty statement text). Failures are error texts,
// never results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"

namespace tolv {

struct EngineResult {
  std::vector<DataChunk> chunks;
  // Present on message replies ("Transaction committed", the SET replies).
  std::optional<std::string> message;
  // The sum of the chunks' rows; 0 for a message reply.
  uint64_t row_count = 0;
  // The first chunk's column count; 0 without chunks.
  uint64_t column_count = 0;

  static EngineResult with_message(std::string text) {
    EngineResult result;
    result.message = std::move(text);
    return result;
  }
  static EngineResult with_chunks(std::vector<DataChunk> chunks) {
    EngineResult result;
    for (const DataChunk& chunk : chunks) result.row_count += chunk.num_rows();
    if (!chunks.empty()) result.column_count = chunks.front().num_columns();
    result.chunks = std::move(chunks);
    return result;
  }
};

}  // namespace tolv
