// The check every statement that writes a file of its own choosing makes
// first (COPY TO, export_csv, export_parquet, EXPORT DATABASE), before it
// touches the file system.
//
// Refusals:
//   "Cannot write to '{path}': the path holds a NUL byte" (the NUL shown as
//     \0): the system calls would cut the path short at it and write
//     another file.
//   "Cannot write to '{path}': it lies inside the open database '{dir}'":
//     the target, compared as a canonical path (symbolic links and ".."
//     resolved), is a database directory this process holds open or lies
//     inside one; writing there would replace the database's own files.
//
// Thread safety: safe on any thread (the registry has its own lock).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolv {

std::expected<void, std::string> check_output_path(std::string_view path);

}  // namespace tolv
