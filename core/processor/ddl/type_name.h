// `parse_type_name`: the column type of ALTER TABLE ... ADD in plans run by
// the processor. Unicode white space is trimmed at both ends and the rest
// upper-cased (full case mapping), then matched against
//   BOOL, BOOLEAN, INT64, INT32, INT16, INT8, UINT64, UINT32, UINT16, UINT8,
//   DOUBLE, FLOAT, DATE, TIMESTAMP, INTERVAL, STRING, BLOB, UUID.
// Anything else fails with "Unknown type '{}'", quoting the text exactly as
// given (untrimmed, in its own case).
//
// Thread safety: pure function.
#pragma once

#include <expected>
#include <string_view>

#include "core/common/errors.h"
#include "core/common/types.h"

namespace tolv::processor {

std::expected<LogicalType, ExecutionError> parse_type_name(std::string_view text);

}  // namespace tolv::processor
