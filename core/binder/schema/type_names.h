// The names statements use for column types, compressions and index kinds.
// Each parser upper-cases its input with the full Unicode mapping and
// compares whole texts; surrounding white space makes a name unknown.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "core/common/errors.h"
#include "core/common/types.h"

namespace tolv::binder {

// "INT64", "STRING", "TIMESTAMP_MS" (Timestamp), "TIME"/"DTIME" (Time), ...;
// any name ending in "[]" is List, one beginning "MAP(" Map, "STRUCT("
// Struct, "UNION(" Union (nothing after the opening is read). Fails with
// "Unknown type: {}" quoting the text as passed.
std::expected<LogicalType, BindError> parse_type_name(std::string_view text);

// Absent: Uncompressed. Fails with "Unknown compression type: {}" (the
// empty text included).
std::expected<CompressionType, BindError> parse_compression_type(std::optional<std::string_view> text);

// "HASH" or "ART"; nullopt for anything else.
std::optional<IndexType> parse_index_type(std::string_view text);

}  // namespace tolv::binder
