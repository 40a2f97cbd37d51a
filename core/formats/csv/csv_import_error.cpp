/*
 * Renders an import error as one line of text, using just the fields that the factory for its kind
 * has filled in.
 */
#include "core/formats/csv/csv_import_error.h"

#include <fmt/format.h>

namespace tolv {

std::string CsvImportError::to_string() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("IO error: {}", message_);
    case Kind::Csv: return fmt::format("CSV error: {}", message_);
    case Kind::TypeCoercion:
      return fmt::format("Type coercion error at line {}, column {} ('{}'): cannot coerce '{}' to {}: {}", line_,
                         column_index_, target_column_, field_text_, target_type_, message_);
    case Kind::ColumnCountMismatch:
      return fmt::format("Column count mismatch at line {}: expected {} columns, got {}", line_, expected_, found_);
  }
  // Each kind returns above, so only a value outside the enum gets here.
  return message_;
}

}  // namespace tolv
