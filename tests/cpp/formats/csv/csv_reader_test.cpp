/*
 * Checks the row-wise CSV read from raw bytes to typed values and error texts. Most tests pass
 * content to read(), which puts it behind an in-memory file system and runs read_csv_file; the
 * result is then compared through texts() or error_text(). The size of each file read and the
 * point of an I/O failure can be set, so the same content can be parsed with block boundaries in
 * different places. Error texts are compared in full because their line numbers count records, not
 * physical lines.
 */
#include "core/formats/csv/csv_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/common/text/unicode.h"
#include "core/formats/csv/csv_record_reader.h"

namespace tolv {
namespace csv_reader_test {

// A file held in memory that hands out at most `chunk` bytes per read, so
// that records and escapes straddle block boundaries.
class MemoryFile final : public ReadableFile {
 public:
  MemoryFile(std::string bytes, size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::expected<size_t, IoError> read(std::span<std::byte> buffer) override {
    if (fail_at_ && pos_ >= *fail_at_) return std::unexpected(IoError::other("device went away"));
    // The count is limited by the buffer, the chunk and the bytes left, and becomes 0 at the end
    // of the file. A chunk of 0 would therefore look like an empty file.
    size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
    if (fail_at_) n = std::min(n, *fail_at_ - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::expected<uint64_t, IoError> seek(int64_t, SeekOrigin) override { return std::unexpected(IoError::other("no seek")); }
  std::expected<uint64_t, IoError> position() override { return pos_; }
  // Public because the file system sets it after construction. Without a value, reads never fail.
  std::optional<size_t> fail_at_;

 private:
  std::string bytes_;
  size_t chunk_;
  size_t pos_ = 0;
};

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem(std::string bytes, size_t chunk, std::optional<size_t> fail_at)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}
  bool can_handle(std::string_view path) const override { return path.starts_with("mem:"); }
  std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view) const override {
    // The file gets its own copy of the bytes and starts at position 0, so it does not depend on
    // the file system staying alive.
    auto file = std::make_unique<MemoryFile>(bytes_, chunk_);
    file->fail_at_ = fail_at_;
    return file;
  }

 private:
  std::string bytes_;
  size_t chunk_;
  std::optional<size_t> fail_at_;
};

std::vector<CsvColumn> columns(std::initializer_list<LogicalType> types) {
  std::vector<CsvColumn> out;
  // Five names are provided, so at most five types may be passed; a sixth would read past the
  // array.
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (LogicalType t : types) out.push_back({names[out.size()], t});
  return out;
}

std::vector<CsvColumn> strings(size_t n) {
  std::vector<CsvColumn> out;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    out.push_back({std::move(name), LogicalType::String});
  }
  return out;
}

CsvReadOptions no_header() {
  CsvReadOptions o;
  o.has_header = false;
  return o;
}

// The default chunk of 1 MiB is larger than the contents used here, so by default only the
// reader's own buffer limits a read. The file system lives just for this call, which is enough
// because the rows are returned by value.
std::expected<std::vector<CsvRow>, CsvImportError> read(std::string content, const std::vector<CsvColumn>& cols,
                                                        const CsvReadOptions& options = {}, size_t chunk = 1 << 20,
                                                        std::optional<size_t> fail_at = std::nullopt) {
  VirtualFileSystem vfs;
  vfs.register_handler(std::make_unique<MemoryFileSystem>(std::move(content), chunk, fail_at));
  return read_csv_file("mem:data.csv", vfs, cols, options);
}

std::string error_text(const std::expected<std::vector<CsvRow>, CsvImportError>& result) {
  // A success gives a fixed text, so a test that expects an error fails with a readable
  // difference; calling error() on a result that holds a value is undefined behaviour.
  if (result) return "(no error)";
  return result.error().to_string();
}

// Every row as its fields' display texts joined by '|'.
std::vector<std::string> texts(const std::vector<CsvRow>& rows) {
  std::vector<std::string> out;
  for (const CsvRow& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += '|';
      // Nulls get a marker of their own, so a null cannot be mistaken for an empty string in the
      // joined line.
      line += row[i].is_null() ? "<null>" : row[i].to_display_string();
    }
    out.push_back(line);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(CsvReader, ReadsTypedRowsByPositionWithAnyHeaderNames) {
  // The header names differ from a, b and c and are in another order, yet the fields go to the
  // columns by position. The blanks around 1e3 are ignored, and the empty last field is a null
  // even in a String column.
  auto rows = read("zz,yy,xx\n1,2.5,hello\n-3, 1e3 ,\n",
                   columns({LogicalType::Int64, LogicalType::Double, LogicalType::String}));
  ASSERT_TRUE(rows.has_value()) << error_text(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (CsvRow{Value::int64(1), Value::float64(2.5), Value::string("hello")}));
  EXPECT_EQ((*rows)[1], (CsvRow{Value::int64(-3), Value::float64(1000.0), Value::null()}));
}

TEST(CsvReader, EmptyInputsAndHeaderCounts) {
  EXPECT_EQ(read("a,b\n", strings(2))->size(), 0u);
  EXPECT_EQ(read("", strings(2), no_header())->size(), 0u);
  // Blank lines are not records, so they do not fail the two-column check.
  EXPECT_EQ(read("\n\r\n\n", strings(2), no_header())->size(), 0u);
  EXPECT_EQ(error_text(read("", strings(2))), "Column count mismatch at line 1: expected 2 columns, got 0");
  EXPECT_EQ(error_text(read("\n\n", strings(2))), "Column count mismatch at line 1: expected 2 columns, got 0");
  // Refused before any data record is read (the bad record is never looked at).
  EXPECT_EQ(error_text(read("x,y,z\n\xFF\n", strings(2))),
            "Column count mismatch at line 1: expected 2 columns, got 3");
}

TEST(CsvReader, RecordsAreNumberedFromTheHeaderAndEmptyLinesTakeNoNumber) {
  EXPECT_EQ(error_text(read("a,b,c\n1,2,3\n4,5\n", strings(3))),
            "Column count mismatch at line 3: expected 3 columns, got 2");
  EXPECT_EQ(error_text(read("1,2,3\n4,5\n", strings(3), no_header())),
            "Column count mismatch at line 2: expected 3 columns, got 2");
  EXPECT_EQ(error_text(read("a,b,c\n\n\n1,2,3\r\n\r\n4,5,6,7\n", strings(3))),
            "Column count mismatch at line 3: expected 3 columns, got 4");
  // A quoted line break keeps one record: physical line 5 is record 3.
  EXPECT_EQ(error_text(read("a,b\n\"x\ny\nz\",1\nlast\n", strings(2))),
            "Column count mismatch at line 3: expected 2 columns, got 1");
}

TEST(CsvReader, TypeCoercionNamesLineColumnAndField) {
  EXPECT_EQ(error_text(read("a,b\n4_2,x\n", columns({LogicalType::Int64, LogicalType::String}))),
            "Type coercion error at line 2, column 0 ('a'): cannot coerce '4_2' to INT64: cannot parse '4_2' as INT64");
  // The message shows 'maybe' for the input "Maybe" because the word is lower-cased before it is
  // tested and quoted.
  EXPECT_EQ(error_text(read("1,Maybe\n", columns({LogicalType::Int64, LogicalType::Bool}), no_header())),
            "Type coercion error at line 1, column 1 ('b'): cannot coerce 'maybe' to BOOL: expected true/false, 1/0, "
            "yes/no, or t/f");
  // The first fault in file order wins: a bad field of record 2 before the
  // short record 3, a short record before its own bad fields.
  EXPECT_EQ(error_text(read("x,1\n1\n", columns({LogicalType::Int64, LogicalType::Int64}), no_header())),
            "Type coercion error at line 1, column 0 ('a'): cannot coerce 'x' to INT64: cannot parse 'x' as INT64");
  // The count of fields is checked before any of them is converted, so the short record is
  // reported although its "x" is no integer either.
  EXPECT_EQ(error_text(read("1,2\nx\n", columns({LogicalType::Int64, LogicalType::Int64}), no_header())),
            "Column count mismatch at line 2: expected 2 columns, got 1");
}

TEST(CsvReader, InvalidUtf8IsAReaderErrorWithTheRecordLine) {
  // The header "a,b" and its line break take four bytes, so the second record starts at byte 4. A
  // fault in the header itself, as in the next check, carries no line number.
  EXPECT_EQ(error_text(read("a,b\nok,\xC3\x28\n", strings(2))),
            "CSV error: Line 2: invalid UTF-8 in field 1 of the record starting at byte 4");
  EXPECT_EQ(error_text(read("a,\xE2\x82\n", strings(2))),
            "CSV error: invalid UTF-8 in field 1 of the record starting at byte 0");
  // Split across two fields, each half is invalid although the bytes join up.
  EXPECT_EQ(error_text(read("\xC3,\xA9\n", strings(2), no_header())),
            "CSV error: Line 1: invalid UTF-8 in field 0 of the record starting at byte 0");
}

TEST(CsvReader, IoFailures) {
  VirtualFileSystem vfs;
  // The expected texts for the missing file and for the directory contain the Linux error numbers
  // 2 and 21, so they depend on the platform.
  const std::string missing = (std::filesystem::temp_directory_path() / "tolv-no-such-dir" / "x.csv").string();
  auto missing_result = read_csv_file(missing, vfs, strings(1), {});
  EXPECT_EQ(error_text(missing_result), "IO error: No such file or directory (os error 2)");
  auto directory_result = read_csv_file(std::filesystem::temp_directory_path().string(), vfs, strings(1), {});
  EXPECT_EQ(error_text(directory_result), "IO error: Is a directory (os error 21)");
  // The failure comes after four bytes, when the header and the record "1" are complete, so it is
  // reported for the record that would be third. With a limit of 0 no record has been finished and
  // the line is left out.
  EXPECT_EQ(error_text(read("a\n1\n2\n", strings(1), {}, 1 << 20, 4)), "CSV error: Line 3: device went away");
  EXPECT_EQ(error_text(read("a\n1\n", strings(1), {}, 1 << 20, 0)), "CSV error: device went away");
}

TEST(CsvReader, QuotingEscapingAndLineEnds) {
  struct Case {
    std::string content;
    Lines expected;
  };
  // A backslash escapes only inside quotes, and there it is dropped while the next byte is kept.
  // Outside quotes, backslashes and quotes after the first byte are data. CR, LF and CRLF each end
  // one record, and the last record needs no line end.
  const std::vector<Case> cases = {
      {"\"a,b\",\"x\ny\"\n", {"a,b|x\ny"}},
      {"\"say \"\"hi\"\"\",2\n", {"say \"hi\"|2"}},
      {"\"a\\\"b\",2\n", {"a\"b|2"}},           // escape inside quotes keeps the next byte
      {"\"a\\\\b\",2\n", {"a\\b|2"}},
      {"a\\\"b,2\n", {"a\\\"b|2"}},             // outside quotes both are ordinary
      {"ab\"c,2\n", {"ab\"c|2"}},
      {"\"ab\"cd,2\n", {"abcd|2"}},             // text after the closing quote joins the field
      {"\"ab\"\"\",2\n", {"ab\"|2"}},
      {"1,2\r3,4\r\n5,6\n7,8", {"1|2", "3|4", "5|6", "7|8"}},
      {"1,\n,2\n", {"1|<null>", "<null>|2"}},
      {"\xEF\xBB\xBF" "1,2\n", {"1|2"}},
  };
  for (const Case& c : cases) {
    // Chunks of 1, 2 and 3 bytes cut doubled quotes, escapes, CRLF pairs and the three-byte mark
    // at different points. A parser that looked ahead only within its block would give different
    // rows for different chunks.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1} << 20}) {
      auto rows = read(c.content, strings(2), no_header(), chunk);
      if (c.expected.empty()) {
        EXPECT_EQ(error_text(rows), "Column count mismatch at line 1: expected 2 columns, got 1");
        continue;
      }
      ASSERT_TRUE(rows.has_value()) << c.content << ": " << error_text(rows);
      EXPECT_EQ(texts(*rows), c.expected) << c.content << " (chunk " << chunk << ")";
    }
  }
}

// A quote still open at the end of the file fails the read at the record
// where it opened instead of taking the rest of the file into one field.
TEST(CsvReader, UnclosedQuoteNamesTheLineWhereItOpened) {
  struct Case {
    std::string content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"1,\"abc\n2,b\n", "CSV error: Line 1: quoted field 1 is not closed before the end of the file"},
      {"1,a\n2,\"b\n3,c", "CSV error: Line 2: quoted field 1 is not closed before the end of the file"},
      {"1,a\n\"\\", "CSV error: Line 2: quoted field 0 is not closed before the end of the file"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{1} << 20}) {
      EXPECT_EQ(error_text(read(c.content, strings(2), no_header(), chunk)), c.error) << c.content;
    }
  }
  // A closing quote as the last byte is no fault.
  auto rows = read("1,\"ab\"", strings(2), no_header(), 1);
  ASSERT_TRUE(rows.has_value()) << error_text(rows);
  EXPECT_EQ(texts(*rows), Lines{"1|ab"});
}

TEST(CsvReader, ByteOrderMarkIsNotPartOfTheFirstName) {
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
    VirtualFileSystem vfs;
    vfs.register_handler(std::make_unique<MemoryFileSystem>("\xEF\xBB\xBFname\nx\n", chunk, std::nullopt));
    auto file = vfs.open_file("mem:");
    // The record reader is used directly because read_csv_file returns only data rows and the
    // header name would not be visible. A mark left in place would make the name three bytes
    // longer.
    CsvRecordReader reader(**file, CsvDialect{});
    ASSERT_TRUE(*reader.next_record());
    EXPECT_EQ(reader.field(0), "name");
  }
  // Only at the very start of the file.
  EXPECT_EQ(texts(*read("x\n\xEF\xBB\xBFy\n", strings(1), no_header())), (Lines{"x", "\xEF\xBB\xBFy"}));
}

TEST(CsvReader, DelimiterQuoteAndEscapeOptions) {
  CsvReadOptions tsv = no_header();
  tsv.delimiter = '\t';
  // With a tab as delimiter the comma is ordinary data, so "a,b" is one field.
  EXPECT_EQ(texts(*read("a,b\tc\n", strings(2), tsv)), (Lines{"a,b|c"}));

  CsvReadOptions custom = no_header();
  custom.delimiter = '|';
  custom.quote = '\'';
  custom.escape = '!';
  // All three characters are replaced together. In the first field the doubled quote gives one
  // quote and !' gives another, so the text is a|b'c'd. The double quotes around x are no longer
  // special and stay in the value.
  EXPECT_EQ(texts(*read("'a|b''c!'d'|\"x\"\n", strings(2), custom)), (Lines{"a|b'c'd|\"x\""}));

  // An escape equal to the quote only doubles, and a quote before the
  // delimiter still closes the field.
  CsvReadOptions doubled = no_header();
  doubled.escape = '"';
  EXPECT_EQ(texts(*read("\"a\"\"b\",\"c\"\n", strings(2), doubled)), (Lines{"a\"b|c"}));
}

TEST(CsvReader, NullOptionAddsItsTextToTheNullRule) {
  CsvReadOptions options = no_header();
  options.null_string = "NA";
  auto rows = read("NA, NA ,na,\n", columns({LogicalType::Int64, LogicalType::String, LogicalType::String,
                                             LogicalType::String}), options);
  ASSERT_TRUE(rows.has_value()) << error_text(rows);
  // The comparison with the null text respects case, so "na" survives, and the empty field is
  // still null beside the added text.
  EXPECT_EQ(texts(*rows), (Lines{"<null>|<null>|na|<null>"}));
  // Without the option the text is data.
  EXPECT_EQ(texts(*read("NA\n", strings(1), no_header())), (Lines{"NA"}));
}

TEST(CsvReader, LongFieldsAcrossManyBlocks) {
  // Quoted fields with doubled quotes and escapes that straddle the 8 KiB
  // blocks of the reader at every offset.
  std::string content = "id,text\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    // 7 and 97 have no common factor, so the lengths run through all values from 0 to 96 before
    // repeating: 0, 7, 14 and so on, with 1 at i = 14. This keeps shifting the special characters
    // that follow against the block boundaries.
    std::string text(static_cast<size_t>(i * 7 % 97), 'x');
    // The tail puts a quote, a delimiter, a line break and a final backslash into the field. Once
    // escaped, that backslash stands right before the closing quote, where a lost escape state
    // would swallow the quote.
    text += "\"q\",\n\\";
    content += std::to_string(i) + ",\"";
    for (char c : text) {
      // Quotes are written by doubling and backslashes by escaping, so both forms occur in every
      // record. The comma and line break need no treatment inside the quotes.
      if (c == '"') content += "\"\"";
      else if (c == '\\') content += "\\\\";
      else content += c;
    }
    content += "\"\n";
    expected.push_back(std::to_string(i) + "|" + std::string(trim_white_space(text)));
  }
  // 8192 matches the reader's block size, 4097 gives uneven partial reads, and 1 MiB leaves the
  // limit to the reader's buffer. The rows must be the same for all three.
  for (size_t chunk : {size_t{8192}, size_t{4097}, size_t{1} << 20}) {
    auto rows = read(content, columns({LogicalType::Int64, LogicalType::String}), {}, chunk);
    ASSERT_TRUE(rows.has_value()) << error_text(rows);
    EXPECT_EQ(texts(*rows), expected);
  }
}

}  // namespace csv_reader_test
}  // namespace tolv
