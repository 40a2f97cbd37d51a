/*
 * Vets an output path in two steps, its text first and then its location, and returns either
 * success or the refusal text, without opening or creating the target.
 */
#include "core/main/database/output_path.h"

#include <fmt/format.h>

#include "core/main/database/open_database_registry.h"

namespace tolv {

std::expected<void, std::string> check_output_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    std::string shown;
    // The bytes a, NUL, b become the four characters a\0b.
    for (char c : path) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    return std::unexpected(fmt::format("Cannot write to '{}': the path holds a NUL byte", shown));
  }
  if (auto dir = OpenDatabaseRegistry::instance().open_directory_holding(std::filesystem::path(path))) {
    return std::unexpected(
        fmt::format("Cannot write to '{}': it lies inside the open database '{}'", path, dir->string()));
  }
  return {};
}

}  // namespace tolv
