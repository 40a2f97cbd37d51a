// IMPORT DATABASE: the directory is checked and its statement files are
// read while binding, so later changes to them are not seen.
//
// bind_import_database errors, in order: "IMPORT DATABASE requires a
// non-empty directory path", "IMPORT DATABASE path contains a NUL byte",
// "IMPORT DATABASE path '{}' contains '..' — path traversal is not allowed"
// (tested on the text, before any file access), "Import directory '{}' not
// found", "'{}' is not a directory", "Cannot resolve import directory '{}':
// {}", "schema.cypher not found in '{}'", and the errors of
// read_import_file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/binder/bound_statement.h"
#include "core/common/errors.h"
#include "core/parser/ast/statement.h"

namespace tolv::binder {

std::expected<BoundStatement, BindError> bind_import_database(ast::Statement::ImportDatabase statement);

// True when a component of `path` (between '/' separators) is "..".
bool has_parent_component(std::string_view path);

// The whole text of `name` inside the canonical directory `directory`.
// Errors: "Cannot read {}: {}" (the file cannot be made canonical, is not a
// regular file, cannot be read or is not UTF-8) and "'{}' resolves outside
// the import directory ({})" when its canonical path does not lie inside
// `directory`, compared component by component (a symbolic link pointing
// out is refused).
std::expected<std::string, BindError> read_import_file(const std::string& directory, std::string_view name);

}  // namespace tolv::binder
