/*
 * Runs a query given as text and writes its whole result to a file, as CSV or Parquet, answering
 * with one row that tells the row count and path. Both exports validate the request before running
 * the query, and run the query before touching the output, so an early failure leaves the disk
 * alone. The CSV path formats everything in memory, then either writes straight into a pipe or
 * device or replaces the target through a temporary sibling. The Parquet path hands the chunks to
 * its writer, which does its own file handling.
 */
#include "core/main/table_functions/export_functions.h"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "core/common/file/durable_file.h"
#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"
#include "core/formats/csv/csv_result_writer.h"
#include "core/formats/parquet/parquet_writer.h"
#include "core/main/database/output_path.h"

namespace tolv {

namespace {

using Args = std::span<const binder::BoundExprHandle>;
using Rows = std::expected<TableFunctionRows, ExecutionError>;

struct ExportRequest {
  std::string query;
  std::string path;
};

// Checks query, path, then whether the path is allowed for output, and the first failure decides
// the error. Neither string is used until all three checks pass.
std::expected<ExportRequest, ExecutionError> read_request(Args args) {
  auto query = table_function_argument(args, 0);
  if (!query) return table_function_error(std::move(query.error()));
  auto path = table_function_argument(args, 1);
  if (!path) return table_function_error(std::move(path.error()));
  if (auto allowed = check_output_path(*path); !allowed) return table_function_error(std::move(allowed.error()));
  return ExportRequest{std::move(*query), std::move(*path)};
}

// Uses the path as the caller wrote it, not a resolved link target.
TableFunctionRows exported_row(uint64_t rows, const std::string& path) {
  return {{Value::string(fmt::format("Exported {} rows to '{}'", rows, path))}};
}

std::unexpected<ExecutionError> cannot_create(const std::string& path, const IoError& error) {
  return table_function_error(fmt::format("Cannot create CSV file '{}': {}", path, error.message));
}

std::unexpected<ExecutionError> flush_error(const IoError& error) {
  return table_function_error(fmt::format("CSV flush error: {}", error.message));
}

// A pipe or a device has no contents to replace: the bytes go to it.
std::expected<void, ExecutionError> write_in_place(const std::string& path, std::string_view bytes) {
  auto file = file_io::open(path, {.access = file_io::Access::Write, .truncate = true});
  if (!file) return cannot_create(path, file.error());
  // The write and the close are both checked, since an error on buffered data may be reported only
  // at close.
  if (auto written = file_io::write_all(*file, bytes); !written) return flush_error(written.error());
  if (auto closed = file->close(); !closed) return flush_error(closed.error());
  return {};
}

// Creates a temporary sibling of `target` that named nothing before (so no
// file of the user's is overwritten or removed on the way).
std::expected<std::string, IoError> create_temp_sibling(const std::string& target) {
  // Shared by all calls in the process, and atomic so that concurrent exports draw different
  // numbers. The process id keeps other running processes apart: target "out.csv" in process 42
  // gives "out.csv.42.0.tmp", then "out.csv.42.1.tmp".
  static std::atomic<uint64_t> counter{0};
  for (;;) {
    std::string temp = fmt::format("{}.{}.{}.tmp", target, ::getpid(), counter.fetch_add(1));
    auto file = file_io::open(temp, {.access = file_io::Access::Write, .create = file_io::Create::New});
    if (file) return temp;
    // Only a name already taken is worth another try, with the next number. Any other error, such
    // as a missing directory, would repeat forever.
    if (file.error().code != EEXIST) return std::unexpected(std::move(file.error()));
  }
}

std::expected<void, ExecutionError> write_csv_file(const std::string& path, std::string_view bytes) {
  if (path.empty()) return cannot_create(path, IoError::from_errno(ENOENT));
  // System calls take the path as a C string, which ends at the first NUL, so such a path would
  // name a different file.
  if (path.find('\0') != std::string::npos) return cannot_create(path, IoError::from_errno(EINVAL));
  // A failed status call, as for a file that does not exist yet, is no error here: the code goes
  // on to create the file.
  if (auto info = file_io::status(path); info && info->type == file_io::FileType::Other) {
    return write_in_place(path, bytes);
  }
  std::string target = path;
  std::error_code ec;
  // A rename onto the link's own path would replace the link with a plain file. Resolving it first
  // also puts the temporary file beside the real target, so the rename stays within one directory.
  if (std::filesystem::is_symlink(path, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  auto temp = create_temp_sibling(target);
  if (!temp) return cannot_create(path, temp.error());
  auto replaced = replace_file_durably(target, *temp, bytes);
  if (!replaced) {
    const DurableWriteError& error = replaced.error();
    // The directory sync comes after the rename, when the temporary name is already gone. At an
    // earlier step the file is still there and is removed; a failure to remove it is ignored so
    // that the first error is the one reported.
    if (error.step != DurableWriteError::Step::SyncDir) (void)file_io::remove_file(*temp);
    if (error.step == DurableWriteError::Step::Rename) {
      return table_function_error(fmt::format("Cannot create CSV file '{}': {}", path, error.io.message));
    }
    return flush_error(error.io);
  }
  return {};
}

Rows export_csv(const QueryTextRunner& runner, Args args) {
  auto request = read_request(args);
  if (!request) return std::unexpected(std::move(request.error()));
  auto result = runner(request->query);
  if (!result) return table_function_error(std::move(result.error()));
  // A header only over a first chunk that has columns.
  const bool with_header = !result->chunks.empty() && result->chunks.front().num_columns() > 0;
  // Formatting finishes before any file is opened, so a format error can't leave a partial file.
  auto text = format_csv_result(result->chunks, with_header);
  if (!text) return table_function_error(fmt::format("CSV write error: {}", text.error()));
  if (auto written = write_csv_file(request->path, *text); !written) return std::unexpected(written.error());
  return exported_row(result->row_count, request->path);
}

Rows export_parquet(const QueryTextRunner& runner, Args args) {
  auto request = read_request(args);
  if (!request) return std::unexpected(std::move(request.error()));
  auto result = runner(request->query);
  if (!result) return table_function_error(std::move(result.error()));
  std::optional<std::vector<PhysicalType>> types;
  // The column types come from the first chunk. A result without chunks passes no types at all.
  if (!result->chunks.empty()) types = result->chunks.front().column_types();
  auto written = write_parquet_file(request->path, result->chunks, std::nullopt, types);
  if (!written) {
    return table_function_error(
        fmt::format("Parquet export error: {}", storage_error_text(std::move(written.error()))));
  }
  return exported_row(result->row_count, request->path);
}

}  // namespace

std::shared_ptr<const BuiltinTableFunction> make_export_csv(std::shared_ptr<const QueryTextRunner> runner) {
  return make_table_function("export_csv", [runner](Args args) { return export_csv(*runner, args); });
}

std::shared_ptr<const BuiltinTableFunction> make_export_parquet(std::shared_ptr<const QueryTextRunner> runner) {
  return make_table_function("export_parquet", [runner](Args args) { return export_parquet(*runner, args); });
}

}  // namespace tolv
