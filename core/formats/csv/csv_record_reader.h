// The CSV record reader: splits a file into records and fields.
//
// One pass over the bytes, read through a block buffer of `kBlockSize` bytes;
// the fields of the current record are unescaped into one reused text buffer,
// so reading allocates nothing per field or per record once the buffers have
// grown to the longest record.
//
// Dialect:
//   - fields are separated by `delimiter`; a record ends at CR, LF or CR LF;
//     empty lines produce no record; a UTF-8 byte-order mark at the very
//     start of the file is skipped; nothing is trimmed; no comment lines;
//   - a field that starts with `quote` is quoted: inside it two quotes in a
//     row stand for one quote, `escape` is dropped and the byte after it is
//     kept literally (even a quote), and the delimiter and line breaks are
//     ordinary; after the closing quote the field goes on unquoted;
//   - outside quotes, `quote` and `escape` are ordinary bytes;
//   - a quoted field still open at the end of the file fails the read
//     ("quoted field {index} is not closed before the end of the file"; the
//     callers name the record where it opened);
//   - records may have any number of fields;
//   - every field must be valid UTF-8.
// When `escape` equals `quote` the quote only doubles (a quote followed by a
// delimiter closes the field); when `quote` equals `delimiter` nothing is
// quoted.
//
// Thread safety: one reader per thread; it borrows the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/file/file_system.h"

namespace tolv {

struct CsvDialect {
  char delimiter = ',';
  char quote = '"';
  char escape = '\\';
};

class CsvRecordReader {
 public:
  static constexpr size_t kBlockSize = 8192;

  // `file` must outlive the reader.
  CsvRecordReader(ReadableFile& file, CsvDialect dialect);

  // Reads the next record. true: the record's fields are available through
  // `field_count` and `field` until the next call; false: end of file.
  // Failure: a description of the fault (the I/O error's text, or which
  // field of which record is not valid UTF-8). After a failure the reader
  // must not be used again.
  std::expected<bool, std::string> next_record();

  size_t field_count() const { return ends_.size(); }
  // The current record's fields back to back, and the end offset of each
  // in that text.
  std::string_view record_text() const { return text_; }
  const std::vector<size_t>& field_ends() const { return ends_; }
  // Field `i` (< field_count()) of the current record, unescaped.
  std::string_view field(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  enum class State : uint8_t { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted, EscapeInQuoted };

  // Loads the next block; false at the end of the file.
  std::expected<bool, std::string> refill();
  // Checks the finished record's fields for UTF-8.
  std::expected<bool, std::string> finish_record();

  ReadableFile& file_;
  char delimiter_;
  char quote_;
  bool quoting_;
  char escape_;
  // Bytes that end a run of ordinary bytes, outside and inside quotes.
  bool stop_unquoted_[256] = {};
  bool stop_quoted_[256] = {};

  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t consumed_ = 0;  // file offset of buffer_[0]
  bool started_ = false;
  bool at_end_ = false;

  std::string text_;           // the current record's field bytes, back to back
  std::vector<size_t> ends_;   // end offset in text_ of each field
  uint64_t record_offset_ = 0;  // file offset of the current record's first byte
};

}  // namespace tolv
