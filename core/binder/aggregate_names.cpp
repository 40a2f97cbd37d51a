#include "core/binder/aggregate_names.h"

#include <algorithm>
#include <string>

namespace tolv::binder {

const std::vector<std::string_view>& aggregate_function_names() {
  static const std::vector<std::string_view> names = {
      "COUNT", "COUNT_IF", "SUM",        "AVG",          "MIN",           "MAX",            "COLLECT",
      "STDDEV", "VARIANCE", "STRING_AGG", "GROUP_CONCAT", "PERCENTILE_DISC", "PERCENTILE_CONT"};
  return names;
}

bool is_aggregate_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto& names = aggregate_function_names();
  return std::find(names.begin(), names.end(), upper) != names.end();
}

}  // namespace tolv::binder
