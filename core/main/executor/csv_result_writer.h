// The CSV form of result rows that COPY TO and EXPORT DATABASE write.
//
// Fields are separated by ",", records end with "\n" (no CR). A field is
// quoted only when it holds ",", '"', CR or LF, with inner quotes doubled;
// a record of one empty field is written as "" so it is not an empty line.
// A cell is its CSV text (csv_value_text.h), or empty when Null or
// unreadable. Every
// record must have as many fields as the first ("CSV write error: record
// {} has {} fields, expected {}").
//
// The file is replaced whole through `replace_file_durably` (a sibling
// "{path}.tmp"): a failed write leaves the previous file, never a cut one.
// Errors: "Cannot create file '{}': {}" (temporary file or rename), "CSV
// flush error: {}" (directory sync).
//
// Pure apart from the one file write; thread-safe.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"

namespace tolv {

class CsvResultWriter {
 public:
  std::expected<void, std::string> write_record(std::span<const std::string> fields);
  // One record per row of each chunk, in order.
  std::expected<void, std::string> write_chunks(std::span<const DataChunk> chunks);
  const std::string& text() const { return text_; }
  std::expected<void, std::string> save(const std::string& path) const;

 private:
  std::string text_;
  std::optional<size_t> width_;
  uint64_t records_ = 0;
};

// The header COPY TO writes: the first chunk's field names, else
// "column_{i}" per column; none without a chunk or columns.
std::vector<std::string> result_header(std::span<const DataChunk> chunks);

}  // namespace tolv
