/*
 * Renders an import error as its one-line message. `kind_` picks the format, and each case reads
 * only the fields that its factory function filled in.
 */
#include "core/formats/parquet/parquet_import_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolv {

std::string ParquetImportError::to_string() const {
  switch (kind_) {
    case Kind::Parquet: return fmt::format("Parquet error: {}", message_);
    case Kind::ColumnNotFound:
      return fmt::format("Column '{}' not found in Parquet file. Available columns: [{}]", column_,
                         fmt::join(available_, ", "));
    case Kind::TypeMismatch:
      return fmt::format("Type mismatch for column '{}': Parquet has {}, expected {}", column_, parquet_type_,
                         expected_type_);
    case Kind::Conversion: return fmt::format("Conversion error for column '{}' at row {}: {}", column_, row_, message_);
  }
  // Every named kind returns above; this covers a value outside the enum.
  return {};
}

}  // namespace tolv
