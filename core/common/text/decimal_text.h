// Decimal text of built-in integers, appended without allocation beyond the
// output's growth (std::to_chars; locale-free). 128-bit integers: int128.h.
#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace tolv {

template <std::integral T>
void append_decimal(std::string& out, T v) {
  if constexpr (sizeof(T) == 1) {
    // Characters and bytes print as numbers, not as characters.
    append_decimal(out, static_cast<int>(v));
  } else {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

}  // namespace tolv
