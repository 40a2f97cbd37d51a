// A block of CSV records copied out of the record reader, so that blocks
// can be converted on other threads while the reader goes on splitting.
//
// Every record of a block has `num_fields` fields (the reader checks the
// count before a record is added); the fields are stored back to back in
// one text buffer with one end offset each, so a block costs two
// allocations however many records it holds. Record i has the line number
// `first_line + i` (records are numbered consecutively: empty lines take no
// number).
//
// Thread safety: a plain value; filled by one thread, then read by any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/csv/csv_record_reader.h"

namespace tolv {

struct CsvRecordBlock {
  uint64_t first_line = 0;
  size_t num_fields = 0;
  size_t num_records = 0;
  std::string text;
  std::vector<size_t> ends;

  // Appends the reader's current record, which must have `num_fields`
  // fields.
  void append(const CsvRecordReader& reader) {
    const size_t base = text.size();
    text.append(reader.record_text());
    for (const size_t end : reader.field_ends()) ends.push_back(base + end);
    ++num_records;
  }

  // Field `j` of record `r`, unescaped and untrimmed.
  std::string_view field(size_t r, size_t j) const {
    const size_t i = r * num_fields + j;
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

}  // namespace tolv
