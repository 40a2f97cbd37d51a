#include "src/statement/interpolate_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "absl/container/inlined_vector.h"

#include "core/parser/lexical_scan.h"
#include "src/statement/param_literal.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {

using parser::for_each_region;
using parser::Region;

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

const Value* find_param(const ParamMap& params, std::string_view name) {
  if (const auto it = params.find(name); it != params.end()) return &it->second;
  for (const auto& [key, value] : params) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

// Copies one code region, replacing its placeholders.
std::expected<void, std::string> interpolate_code(std::string& out, std::string_view code, const ParamMap& params) {
  std::size_t i = 0;
  while (i < code.size()) {
    const std::size_t dollar = code.find('$', i);
    if (dollar == std::string_view::npos || dollar + 1 >= code.size() || !is_name_start(code[dollar + 1])) {
      const std::size_t stop = dollar == std::string_view::npos ? code.size() : dollar + 1;
      out.append(code.substr(i, stop - i));
      i = stop;
      continue;
    }
    out.append(code.substr(i, dollar - i));
    std::size_t end = dollar + 2;
    while (end < code.size() && is_word_byte(code[end])) ++end;
    const std::string_view name = code.substr(dollar + 1, end - dollar - 1);
    const Value* value = find_param(params, name);
    if (value == nullptr) {
      return std::unexpected(fmt::format("Missing parameter ${} \xE2\x80\x94 provide it via params= dict", name));
    }
    if (auto ok = append_literal(out, *value); !ok) return ok;
    i = end;
  }
  return {};
}

bool negative_number(const Value& value) {
  return (value.kind() == ValueKind::Int64 && value.as_int64() < 0) ||
         (value.kind() == ValueKind::Double && std::signbit(value.as_double()));
}

// A placeholder of the text: its name as written and the value found.
struct FoundPlaceholder {
  std::string_view name;
  const Value* value = nullptr;
};
using FoundPlaceholders = absl::InlinedVector<FoundPlaceholder, 4>;

// Adds the placeholders of one code region; false when the text must be
// interpolated.
bool collect_code(std::string_view text, std::size_t begin, std::size_t end, const ParamMap& params,
                  FoundPlaceholders& out) {
  std::size_t i = begin;
  while (i < end) {
    const std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos || dollar >= end) return true;
    if (dollar + 1 >= end || !is_name_start(text[dollar + 1])) return false;
    std::size_t stop = dollar + 2;
    while (stop < end && is_word_byte(text[stop])) ++stop;
    const std::string_view name = text.substr(dollar + 1, stop - dollar - 1);
    const Value* value = find_param(params, name);
    if (value == nullptr || !is_passable_parameter(*value)) return false;
    if (dollar > 0) {
      const unsigned char before = static_cast<unsigned char>(text[dollar - 1]);
      if (before >= 0x80 || is_word_byte(static_cast<char>(before)) || before == '.' || before == '$') return false;
      if ((before == '-' || before == '<') && negative_number(*value)) return false;
    }
    if (stop < text.size()) {
      const unsigned char after = static_cast<unsigned char>(text[stop]);
      if (after >= 0x80) return false;
      if (after == '.' && stop + 1 < text.size() && text[stop + 1] >= '0' && text[stop + 1] <= '9') return false;
    }
    out.push_back({name, value});
    i = stop;
  }
  return true;
}

// Whether the placeholders name every entry of `params`, and each by its
// exact name (the entry a placeholder's look-up finds first).
bool names_every_entry(const FoundPlaceholders& found, const ParamMap& params) {
  absl::InlinedVector<std::string_view, 4> names;
  names.reserve(found.size());
  for (const FoundPlaceholder& placeholder : found) {
    if (!params.contains(placeholder.name)) return false;
    names.push_back(placeholder.name);
  }
  std::sort(names.begin(), names.end());
  return static_cast<std::size_t>(std::unique(names.begin(), names.end()) - names.begin()) == params.size();
}

}  // namespace

std::optional<PlaceholderValues> placeholder_values(std::string_view text, const ParamMap& params,
                                                    std::shared_ptr<const ParamMap> whole) {
  FoundPlaceholders found;
  bool ok = true;
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    if (ok && region == Region::Code) ok = collect_code(text, begin, end, params, found);
  });
  if (!ok) return std::nullopt;
  PlaceholderValues out{nullptr, found.size()};
  if (whole != nullptr && whole.get() == &params && names_every_entry(found, params)) {
    out.values = std::move(whole);
    return out;
  }
  auto values = std::make_shared<ParameterValues>();
  for (const FoundPlaceholder& placeholder : found) values->try_emplace(std::string(placeholder.name), *placeholder.value);
  out.values = std::move(values);
  return out;
}

std::expected<std::string, std::string> interpolate_params(std::string_view text, const ParamMap* params) {
  if (params == nullptr || params->empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::expected<void, std::string> status;
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    if (!status) return;
    const std::string_view piece = text.substr(begin, end - begin);
    if (region == Region::Code) {
      status = interpolate_code(out, piece, *params);
    } else {
      out.append(piece);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace tolv::statement
