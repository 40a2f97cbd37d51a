/*
 * Maps a category to its name by using the enum's number as an array position, so the names must
 * stand in enum order.
 */
#include "core/function/registry/scalar_function.h"

#include <array>

namespace tolv {

std::string_view function_category_name(FunctionCategory category) {
  static constexpr std::array<std::string_view, kFunctionCategoryCount> kNames = {
      "Arithmetic", "Comparison", "String", "Cast",     "Date",     "List",     "Map",
      "Struct",     "Boolean",    "Misc",   "Internal", "Array",    "Path",     "Uuid",
      "Custom",     "Sequence",   "Hash",   "Interval", "Blob",     "Union"};
  const auto i = static_cast<size_t>(category);
  // Numbers of 20 and above yield "Unknown".
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

}  // namespace tolv
