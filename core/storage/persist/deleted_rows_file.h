// The deleted-rows file of a node table: which rows of its column files are
// deleted, so that a reload tells a deleted row from a stored row of Nulls.
//
// "col_{table}.del" in the database directory, little-endian:
//
//   offset  size   field
//   0       4      magic "CDEL" (43 44 45 4C)
//   4       4      version, always 1
//   8       8      table id
//   16      8      row count R: the rows the table's column files hold
//   24      8      deleted count D
//   32      8 * D  the deleted rows, strictly ascending, each below R
//
// The file exists only while some row is deleted; a table without it (and
// every database written before the file existed) has no deleted row. A
// checkpoint writes it beside the column files under a pending name and
// installs it with them (persistence.h); an empty pending file means
// "remove the current one".
//
// Thread safety: plain functions over their arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

// "col_{table}.del".
std::string deleted_rows_file_name(uint64_t table_id);

// The file's bytes for `deleted` (ascending, each below `rows`); empty when
// `deleted` is empty.
std::vector<uint8_t> deleted_rows_file_bytes(uint64_t table_id, uint64_t rows, std::span<const uint64_t> deleted);

// The deleted rows recorded in "col_{table}.del" for a table whose column
// files hold `rows` rows; empty when the file does not exist. A file that
// cannot be read, or whose contents do not fit the layout, fails with an
// IoError of kind InvalidData (a read failure: kind Other):
//   "deleted-rows file {} is damaged: {}" where the reason is one of "too
//   short", "bad magic", "unknown version {}", "length {} does not match {}
//   deleted rows", "records {} rows, the column files hold {}", "row {} out
//   of order or past the rows".
std::expected<std::vector<uint64_t>, IoError> read_deleted_rows_file(uint64_t table_id, uint64_t rows,
                                                                     const std::filesystem::path& dir);

}  // namespace tolv
