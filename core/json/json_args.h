// Argument checks and document reading shared by the JSON functions.
// Internal to core/json. Pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/common/json/json_value.h"
#include "core/common/value.h"

namespace tolv {

// The first N arguments as texts: "{name} requires 1 arg" / "{name}
// requires N args" when fewer, "arg {i} must be string" for the first that
// is not a String.
template <size_t N>
std::expected<std::array<std::string_view, N>, std::string> json_text_args(std::span<const Value> args,
                                                                         std::string_view name) {
  if (args.size() < N) {
    return std::unexpected(std::string(name) + " requires " + std::to_string(N) + (N == 1 ? " arg" : " args"));
  }
  std::array<std::string_view, N> texts;
  for (size_t i = 0; i < N; ++i) {
    if (args[i].kind() != ValueKind::String) {
      return std::unexpected("arg " + std::to_string(i + 1) + " must be string");
    }
    texts[i] = args[i].as_string();
  }
  return texts;
}

// The document, or "{prefix}{reader's description}" ("Invalid JSON: ").
std::expected<JsonValue, std::string> read_json_document(std::string_view text,
                                                         std::string_view prefix = "Invalid JSON: ");

}  // namespace tolv
