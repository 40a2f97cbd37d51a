// The value of a cell of one of the 8- to 64-bit integer kinds, signed or
// unsigned, as a 128-bit integer, so that any two compare by mathematical
// value. Header-only; pure.
#pragma once

#include <optional>

#include "core/common/value.h"

namespace tolv {

inline std::optional<__int128> integer_kind_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v.as_int64();
    case ValueKind::Int32: return v.as_int32();
    case ValueKind::Int16: return v.as_int16();
    case ValueKind::Int8: return v.as_int8();
    case ValueKind::UInt64: return v.as_uint64();
    case ValueKind::UInt32: return v.as_uint32();
    case ValueKind::UInt16: return v.as_uint16();
    case ValueKind::UInt8: return v.as_uint8();
    default: return std::nullopt;
  }
}

}  // namespace tolv
