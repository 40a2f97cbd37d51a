/*
 * Turns a COPY FROM path and the statement's option map into the settings the CSV reader takes.
 * The extension taken from the path feeds the option step, where it only affects the delimiter,
 * and is compared in lower case. Options that are absent keep a default, and no value is reported
 * as an error.
 */
#include "core/processor/copy/copy_options.h"

#include <initializer_list>
#include <optional>

#include "core/common/text/utf8.h"

namespace tolv::processor::write {

namespace {

// The order of `keys` decides between spellings. The result points into `options`, so it must not
// outlive that map.
const std::string* first_present(const planner::PlanOptions& options, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = options.find(key);
    if (it != options.end()) return &it->second;
  }
  return nullptr;
}

// The low 8 bits of the first character's code point; none for an empty or
// ill-formed value.
std::optional<uint8_t> first_char(const std::string& value) {
  if (value.empty()) return std::nullopt;
  const Utf8Step step = decode_utf8_step(value);
  if (!step.valid) return std::nullopt;
  return static_cast<uint8_t>(step.code_point & 0xFF);
}

// A present but empty or ill-formed value gives the fallback; later spellings are not tried.
uint8_t char_option(const planner::PlanOptions& options, std::initializer_list<const char*> keys, uint8_t fallback) {
  const std::string* v = first_present(options, keys);
  if (v == nullptr) return fallback;
  return first_char(*v).value_or(fallback);
}

}  // namespace

std::string file_extension(std::string_view path) {
  // Cutting at the slash first keeps a dot in a directory name out: "a.b/c" gives "", "x/d.tar.GZ"
  // gives "gz".
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || !is_valid_utf8(name)) return "";
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext;
}

CsvReadOptions csv_read_options(const planner::PlanOptions& options, std::string_view extension) {
  CsvReadOptions out;
  if (const std::string* header = first_present(options, {"HEADER", "header"})) {
    std::string lower = *header;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    // Any other text, such as "1" or "yes", turns the header off.
    out.has_header = lower == "true";
  }
  const bool delimiter_given = first_present(options, {"DELIM", "delim", "DELIMITER"}) != nullptr;
  out.delimiter = char_option(options, {"DELIM", "delim", "DELIMITER"}, ',');
  // Tests the key's presence, not its value: an empty DELIM on a "tsv" file still gives ','.
  if (extension == "tsv" && !delimiter_given) out.delimiter = '\t';
  out.quote = char_option(options, {"QUOTE", "quote"}, '"');
  out.escape = char_option(options, {"ESCAPE", "escape"}, '\\');
  // Unlike the character options, an empty text is taken as given.
  if (const std::string* null_text = first_present(options, {"NULL", "null"})) out.null_string = *null_text;
  return out;
}

}  // namespace tolv::processor::write
