// Argument readers shared by the String family and the functions built on
// it (regular expressions, date parts). Pure and thread-safe; messages are
// built only on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/common/value.h"

namespace tolv {

// The text of a String; a Null reads as the four letters "NULL". Every
// other kind fails with "Expected string, got {}", {} naming the value's
// logical type (`value_type_name`: DTime is Time). The view borrows from
// `value` (or a static literal).
std::expected<std::string_view, std::string> expect_string(const Value& value);

// Fails with "{name} requires {count} arguments" ("1 argument" for one)
// when `args` holds fewer than `count` values.
std::expected<void, std::string> require_args(std::span<const Value> args, size_t count, std::string_view name);

// The largest text, in bytes, that `repeat`, `lpad` and `rpad` build. A
// larger result fails at once instead of exhausting memory.
inline constexpr uint64_t kMaxBuiltTextBytes = uint64_t{1} << 28;  // 256 MiB

}  // namespace tolv
