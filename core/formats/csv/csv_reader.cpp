/*
 * Turns a file into rows in one forward pass: the options become a dialect, one record reader
 * consumes the optional header, and the same reader then supplies the data records. The header
 * step hands back the starting record number, which the main loop advances and puts into its error
 * messages.
 */
#include "core/formats/csv/csv_reader.h"

#include <fmt/format.h>

#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_record_reader.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

CsvDialect csv_dialect(const CsvReadOptions& options) {
  // The casts keep the bit pattern, so a byte such as 200 becomes a negative char and the record
  // reader's conversion to unsigned char restores 200.
  return CsvDialect{static_cast<char>(options.delimiter), static_cast<char>(options.quote),
                    static_cast<char>(options.escape)};
}

std::expected<uint64_t, CsvImportError> read_csv_header(CsvRecordReader& reader, const CsvReadOptions& options,
                                                        uint64_t expected) {
  if (!options.has_header) return 1;
  auto header = reader.next_record();
  if (!header) return std::unexpected(CsvImportError::csv(std::move(header.error())));
  // At end of file no record exists, so the count is 0 and passes only when no columns are
  // expected.
  const uint64_t names = *header ? reader.field_count() : 0;
  if (names != expected) return std::unexpected(CsvImportError::column_count_mismatch(1, expected, names));
  return 2;
}

std::expected<std::vector<CsvRow>, CsvImportError> read_csv_file(std::string_view path, const VirtualFileSystem& vfs,
                                                                 std::span<const CsvColumn> columns,
                                                                 const CsvReadOptions& options) {
  auto file = vfs.open_file(path);
  if (!file) return std::unexpected(CsvImportError::io(std::move(file.error())));

  // The reader borrows the file, so `file` must stay alive as long as it does.
  CsvRecordReader reader(**file, csv_dialect(options));
  const uint64_t expected = columns.size();

  auto first_line = read_csv_header(reader, options, expected);
  if (!first_line) return std::unexpected(std::move(first_line.error()));
  uint64_t line = *first_line;

  std::vector<CsvRow> rows;
  for (;; ++line) {
    auto record = reader.next_record();
    if (!record) return std::unexpected(CsvImportError::csv(fmt::format("Line {}: {}", line, record.error())));
    if (!*record) break;
    // Must come before the field loop: `field(i)` requires i below the record's field count.
    if (reader.field_count() != expected) {
      return std::unexpected(CsvImportError::column_count_mismatch(line, expected, reader.field_count()));
    }
    CsvRow& row = rows.emplace_back();
    row.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string_view field = reader.field(i);
      // Tested before conversion, so with NULL text NA a numeric column gets Null from NA instead
      // of a conversion error.
      if (!options.null_string.empty() && trim_csv_text(field) == options.null_string) {
        row.emplace_back();
        continue;
      }
      auto value = columns[i].declared ? coerce_csv_field(field, *columns[i].declared)
                                       : coerce_csv_field(field, columns[i].logical_type);
      if (!value) {
        CsvCoercionFailure& f = value.error();
        // The column index passed here counts from 0, while `line` counts from 1.
        return std::unexpected(CsvImportError::type_coercion(line, i, columns[i].name, std::move(f.field_text),
                                                             std::move(f.type_name), std::move(f.reason)));
      }
      row.push_back(std::move(*value));
    }
  }
  return rows;
}

}  // namespace tolv
