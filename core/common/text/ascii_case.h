// Name comparison that ignores ASCII letter case only: catalog names and
// file column names match when they have the same byte length and equal
// bytes after mapping A-Z to a-z (other bytes, non-ASCII letters included,
// must be equal).
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv {

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace tolv
