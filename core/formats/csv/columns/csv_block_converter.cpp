/*
 * Converts a block of CSV records column by column. For each column a `Cells` view supplies
 * trimmed texts, `build_column` picks a fill function by logical type, and the result is either an
 * Arrow array or a `ColumnStop`. Fill functions report only where they stopped; the full message
 * is made once, at the end, by running the failing field through the row conversion again. A
 * failure in one column shortens the work of the columns after it, which is how the earliest
 * failing record is found without visiting the fields in record order.
 */
#include "core/formats/csv/columns/csv_block_converter.h"

#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_numbers.h"
#include "core/formats/csv/csv_temporal.h"
#include "core/formats/csv/csv_text.h"
#include "core/formats/csv/columns/csv_union_builder.h"

namespace tolv {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

// Why a column was not built: the first field (by record) that did not
// convert, or Arrow's description of a failed build.
struct ColumnStop {
  // Set when a field failed to convert; empty when Arrow failed, and then `arrow_error` holds the
  // text. `convert_csv_block` branches on this.
  std::optional<size_t> row;
  std::string arrow_error;
};

using Built = std::expected<ArrayPtr, ColumnStop>;

std::unexpected<ColumnStop> arrow_stop(const arrow::Status& status) {
  return std::unexpected(ColumnStop{std::nullopt, status.ToString()});
}

// The fields of one column, trimmed; nullopt for a Null field.
struct Cells {
  // Held by reference, and the texts handed out are views into it, so the block must outlive the
  // `Cells` and anything that keeps its texts.
  const CsvRecordBlock& block;
  size_t j;
  std::string_view null_string;

  std::optional<std::string_view> text(size_t r) const {
    const std::string_view t = trim_csv_text(block.field(r, j));
    // The comparison uses the trimmed text. An empty `null_string` is skipped, so whether an empty
    // field is Null is decided by `is_csv_null_word` alone.
    if (is_csv_null_word(t) || (!null_string.empty() && t == null_string)) return std::nullopt;
    return t;
  }
};

template <typename Builder>
Built finish(Builder& builder) {
  ArrayPtr out;
  if (auto status = builder.Finish(&out); !status.ok()) return arrow_stop(status);
  return out;
}

// Fixed-width entries parsed by `parse` (trimmed, non-null text -> an
// optional entry; nullopt is a failure).
template <typename Builder, typename Parse>
Built fill(Builder builder, const Cells& cells, size_t limit, Parse parse) {
  // Reserving `limit` entries is what permits the unchecked appends below: each pass of the loop
  // adds exactly one entry, a null or a value.
  if (auto status = builder.Reserve(static_cast<int64_t>(limit)); !status.ok()) return arrow_stop(status);
  for (size_t r = 0; r < limit; ++r) {
    const auto text = cells.text(r);
    if (!text) {
      builder.UnsafeAppendNull();
      continue;
    }
    const auto v = parse(*text);
    // Stops at the first failure, so the reported row is the lowest failing one of this column.
    if (!v) return std::unexpected(ColumnStop{r, {}});
    builder.UnsafeAppend(*v);
  }
  return finish(builder);
}

// Any text is accepted, so this column can stop only on an Arrow error, never on a record.
Built fill_text(const Cells& cells, size_t limit) {
  arrow::StringBuilder builder;
  if (auto status = builder.Reserve(static_cast<int64_t>(limit)); !status.ok()) return arrow_stop(status);
  for (size_t r = 0; r < limit; ++r) {
    const auto text = cells.text(r);
    // `Reserve` covers the entries but not their characters, so each append can still fail and its
    // status is checked.
    const arrow::Status status = text ? builder.Append(*text) : builder.AppendNull();
    if (!status.ok()) return arrow_stop(status);
  }
  return finish(builder);
}

// Values made by the row conversion itself, then built into one array;
// `kind` is the values' scalar kind, none for nested values.
Built fill_values(const Cells& cells, size_t limit, LogicalType type, std::optional<ValueKind> kind,
                  const ColumnType* declared = nullptr) {
  std::vector<Value> values;
  values.reserve(limit);
  // Tells whether any non-null value was made. It stays false for a column of nulls, for texts
  // that convert to a null value, and for a `limit` of zero.
  bool any = false;
  for (size_t r = 0; r < limit; ++r) {
    const auto text = cells.text(r);
    if (!text) {
      values.emplace_back();
      continue;
    }
    // Declared element types take precedence; `type` alone is used only when there are none.
    auto value = declared ? coerce_csv_field(*text, *declared) : coerce_csv_field(*text, type);
    if (!value) return std::unexpected(ColumnStop{r, {}});
    any = any || !value->is_null();
    values.push_back(std::move(*value));
  }
  // With no non-null value there is nothing to infer an Arrow type from, so the known scalar kind
  // supplies it. Nested columns have no such kind and go on to the value conversion even when all
  // are null.
  if (!any && kind) {
    auto nulls = arrow::MakeArrayOfNull(arrow_type_of_kind(*kind), static_cast<int64_t>(limit));
    if (!nulls.ok()) return arrow_stop(nulls.status());
    return *nulls;
  }
  // The rows go into a table, whose intervals hold microseconds past
  // month_day_nano's nanoseconds too.
  auto built = values_to_arrow_held(values);
  if (!built) return std::unexpected(ColumnStop{std::nullopt, std::move(built.error())});
  return std::move(*built);
}

// `T` selects both the builder and the parser, so their widths cannot drift apart: `int16_t` gives
// an Int16 builder and `parse_csv_integer<int16_t>`.
template <typename T>
Built fill_integer(const Cells& cells, size_t limit) {
  using Builder = typename arrow::CTypeTraits<T>::BuilderType;
  return fill(Builder(), cells, limit, [](std::string_view t) { return parse_csv_integer<T>(t); });
}

// `scale` turns parsed microseconds into the unit of `kind` and sets its flag when the result does
// not fit. An overflow is then treated like text that did not parse, and the field is reported as
// failing.
Built fill_timestamp(const Cells& cells, size_t limit, ValueKind kind, int64_t (*scale)(int64_t, bool&)) {
  return fill(arrow::TimestampBuilder(arrow_type_of_kind(kind), arrow::default_memory_pool()), cells, limit,
              [scale](std::string_view t) -> std::optional<int64_t> {
                const auto micros = parse_csv_timestamp(t);
                if (!micros) return std::nullopt;
                bool overflow = false;
                const int64_t count = scale(*micros, overflow);
                if (overflow) return std::nullopt;
                return count;
              });
}

// A union column's fields straight into its array; the same array as
// `fill_values` makes from the fields' values.
Built fill_union(CsvUnionBuilder& builder, const Cells& cells, size_t limit) {
  // Statuses are not checked in this loop because the builder keeps its Arrow errors until
  // `finish`. A false from `append` therefore means only that no member could read the text.
  builder.reserve(static_cast<int64_t>(limit));
  for (size_t r = 0; r < limit; ++r) {
    const auto text = cells.text(r);
    if (!text) {
      builder.append_null();
    } else if (!builder.append(*text)) {
      return std::unexpected(ColumnStop{r, {}});
    }
  }
  auto built = builder.finish();
  if (!built.ok()) return arrow_stop(built.status());
  return std::move(*built);
}

Built build_column(const Cells& cells, size_t limit, LogicalType type, const ColumnType* declared) {
  using LT = LogicalType;
  // Must come before the switch, which looks at the logical type alone and would lose the declared
  // element types. A union the builder cannot take yields nullopt from `make` and goes through the
  // general value conversion.
  if (declared) {
    if (auto unions = CsvUnionBuilder::make(*declared)) return fill_union(*unions, cells, limit);
    return fill_values(cells, limit, type, std::nullopt, declared);
  }
  switch (type) {
    case LT::Bool: return fill(arrow::BooleanBuilder(), cells, limit, parse_csv_bool);
    case LT::Int64:
    case LT::Serial: return fill_integer<int64_t>(cells, limit);
    case LT::Int32: return fill_integer<int32_t>(cells, limit);
    case LT::Int16: return fill_integer<int16_t>(cells, limit);
    case LT::Int8: return fill_integer<int8_t>(cells, limit);
    case LT::UInt64: return fill_integer<uint64_t>(cells, limit);
    case LT::UInt32: return fill_integer<uint32_t>(cells, limit);
    case LT::UInt16: return fill_integer<uint16_t>(cells, limit);
    case LT::UInt8: return fill_integer<uint8_t>(cells, limit);
    case LT::Double: return fill(arrow::DoubleBuilder(), cells, limit, parse_csv_double);
    case LT::Float: return fill(arrow::FloatBuilder(), cells, limit, parse_csv_float);
    case LT::Date:
      return fill(arrow::Date32Builder(), cells, limit, [](std::string_view t) -> std::optional<int32_t> {
        const auto days = parse_csv_date(t);
        if (!days) return std::nullopt;
        return *days;
      });
    // TimestampMs is stored in microseconds like Timestamp, so neither needs scaling.
    case LT::Timestamp:
    case LT::TimestampMs:
      return fill_timestamp(cells, limit, ValueKind::Timestamp, [](int64_t us, bool&) { return us; });
    case LT::TimestampTz:
      return fill_timestamp(cells, limit, ValueKind::TimestampTz, [](int64_t us, bool&) { return us; });
    case LT::TimestampSec:
      // Integer division drops the fraction towards zero: 1,999,999 becomes 1 and -1,500,000
      // becomes -1.
      return fill_timestamp(cells, limit, ValueKind::TimestampSec, [](int64_t us, bool&) { return us / 1'000'000; });
    case LT::TimestampNs:
      return fill_timestamp(cells, limit, ValueKind::TimestampNs, [](int64_t us, bool& overflow) {
        int64_t ns = 0;
        // The product fits only up to 9,223,372,036,854,775 microseconds either way, about 292
        // years; a count beyond that makes the field fail instead of wrapping.
        overflow = __builtin_mul_overflow(us, int64_t{1000}, &ns);
        return ns;
      });
    // The kind passed in these cases gives an all-null column its type; the nested types below
    // pass none.
    case LT::Interval: return fill_values(cells, limit, type, ValueKind::Interval);
    case LT::Blob: return fill_values(cells, limit, type, ValueKind::Blob);
    case LT::UInt128: return fill_values(cells, limit, type, ValueKind::UInt128);
    case LT::Time: return fill_values(cells, limit, type, ValueKind::DTime);
    case LT::Json: return fill_values(cells, limit, type, ValueKind::Json);
    case LT::List:
    case LT::Map:
    case LT::Struct:
    case LT::Node:
    case LT::Rel: return fill_values(cells, limit, type, std::nullopt);
    default: return fill_text(cells, limit);
  }
}

// The error the row reader reports for field (r, j), which did not convert.
CsvImportError coercion_error(const CsvRecordBlock& block, size_t r, size_t j, const CsvColumn& column) {
  // The fast parsers say only that a text failed, so the same field is converted again to obtain
  // the text, type name and reason for the message.
  auto value = column.declared ? coerce_csv_field(block.field(r, j), *column.declared)
                               : coerce_csv_field(block.field(r, j), column.logical_type);
  const uint64_t line = block.first_line + r;
  if (value) {
    // Unreachable while the fast parsers mirror the row conversion.
    return CsvImportError::csv(fmt::format("Line {}: field {} converts by row but not by column", line, j));
  }
  CsvCoercionFailure& f = value.error();
  return CsvImportError::type_coercion(line, j, column.name, std::move(f.field_text), std::move(f.type_name),
                                       std::move(f.reason));
}

}  // namespace

std::expected<ColumnBatch, CsvImportError> convert_csv_block(const CsvRecordBlock& block,
                                                             std::span<const CsvColumn> columns,
                                                             const CsvReadOptions& options) {
  ColumnBatch batch;
  batch.num_rows = static_cast<int64_t>(block.num_records);
  batch.columns.reserve(columns.size());
  // The first failing field by record, then by column: once a column fails
  // at record r, later columns only need converting below r.
  std::optional<std::pair<size_t, size_t>> failed;  // (record, column)
  for (size_t j = 0; j < columns.size(); ++j) {
    // The limit is exclusive, so a later column can fail only at a strictly earlier record, and on
    // a tie the earlier column wins. With 100 records, if column 0 fails at record 40, column 1
    // gets records 0 to 39; if that fails at 12, column 2 gets only 0 to 11.
    const size_t limit = failed ? failed->first : block.num_records;
    Built built = build_column(Cells{block, j, options.null_string}, limit, columns[j].logical_type,
                               columns[j].declared.get());
    if (built) {
      batch.columns.push_back(std::move(*built));
      continue;
    }
    // An Arrow failure names no record, so it ends the conversion only while no field has failed
    // yet.
    if (!built.error().row) {
      if (failed) continue;  // an earlier field's failure decides
      return std::unexpected(
          CsvImportError::csv(fmt::format("Line {}: {}", block.first_line, built.error().arrow_error)));
    }
    // Overwrites without comparing, since the limit already guarantees a smaller record than the
    // one stored.
    failed = std::pair{*built.error().row, j};
  }
  // After a failure the arrays in `batch` may differ in length, so the batch must not be returned.
  if (failed) return std::unexpected(coercion_error(block, failed->first, failed->second, columns[failed->second]));
  return batch;
}

}  // namespace tolv
