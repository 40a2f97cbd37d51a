/*
 * Turns a value into bytes whose unsigned order matches the value order. The entry points at the
 * end pass an output string to one switch over the value's kind, which appends to it through a few
 * byte writers. Fixed-width numbers are first mapped to an unsigned integer and written high byte
 * first, while text is escaped and terminated. Because the writers append and never clear,
 * compound kinds are built by calling them in sequence.
 */
#include <bit>
#include <cstring>

#include "core/common/json/json_writer.h"
#include "core/storage/index/art_fixed_keys.h"
#include "core/storage/index/art_index.h"

namespace tolv {
namespace {

// The highest byte goes first, so the first differing byte decides a comparison: 0x1234 gives 12
// 34. `shift` is signed because the loop ends when it drops to -8.
template <typename U>
void put_be(std::string& out, U v) {
  for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v >> shift)));
  }
}

// Signed values: sign bit inverted, so two's complement sorts unsigned.
template <typename S>
void put_signed(std::string& out, S v) {
  using U = std::make_unsigned_t<S>;
  // For an 8-bit value, -1 (FF) becomes 7F and 0 becomes 80, so -1 sorts first. The outer cast
  // undoes the promotion of narrow types to int.
  put_be(out, static_cast<U>(static_cast<U>(v) ^ (U{1} << (sizeof(U) * 8 - 1))));
}

void put_signed(std::string& out, Int128 v) {
  put_be(out, static_cast<UInt128>(v) ^ (UInt128{1} << 127));
}

// Negatives are inverted in full because their magnitude bits grow as the value falls. As floats,
// -2 (C0000000) gives 3FFFFFFF, -1 (BF800000) gives 407FFFFF and 1 (3F800000) gives BF800000.
template <typename U>
U order_float_bits(U bits) {
  constexpr U sign = U{1} << (sizeof(U) * 8 - 1);
  return (bits & sign) ? static_cast<U>(~bits) : static_cast<U>(bits | sign);
}

// 0x00 -> 01 01, 0x01 -> 01 02, then a 0x00 terminator: no escaped key is
// a proper prefix of another.
void put_escaped(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 1);
  // Runs of bytes that need no escape go in whole.
  size_t from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The unsigned cast matters: with a signed char, bytes from 0x80 up would compare below 0x01
    // and be escaped.
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c > 0x01) continue;
    out.append(bytes.data() + from, i - from);
    // The bytes 61 00 62 become 61 01 01 62 00. An escape starts with 01, so it sorts above the
    // terminator and below any unescaped byte.
    out += c == 0x00 ? "\x01\x01" : "\x01\x02";
    from = i + 1;
  }
  out.append(bytes.data() + from, bytes.size() - from);
  out.push_back('\0');
}

// Returns false before anything is appended. No kind tag is written, so keys are only comparable
// within one kind.
bool append_key(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct: return false;
    case ValueKind::Bool: out.push_back(value.as_bool() ? 1 : 0); return true;
    case ValueKind::UInt8: put_be(out, value.as_uint8()); return true;
    case ValueKind::Int8: put_signed(out, value.as_int8()); return true;
    case ValueKind::Int16: put_signed(out, value.as_int16()); return true;
    case ValueKind::Int32: put_signed(out, value.as_int32()); return true;
    case ValueKind::Date: put_signed(out, value.as_date().days); return true;
    case ValueKind::Int64: put_signed(out, value.as_int64()); return true;
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: put_signed(out, value.as_timestamp().value); return true;
    case ValueKind::TimestampTz: put_signed(out, value.as_timestamp_tz().value); return true;
    case ValueKind::DTime: put_signed(out, value.as_dtime()); return true;
    case ValueKind::UInt16: put_be(out, value.as_uint16()); return true;
    case ValueKind::UInt32: put_be(out, value.as_uint32()); return true;
    case ValueKind::UInt64: put_be(out, value.as_uint64()); return true;
    case ValueKind::Int128: put_signed(out, value.as_int128()); return true;
    case ValueKind::UInt128: put_be(out, value.as_uint128()); return true;
    case ValueKind::Double: put_be(out, order_float_bits(std::bit_cast<uint64_t>(value.as_double()))); return true;
    case ValueKind::Float: put_be(out, order_float_bits(std::bit_cast<uint32_t>(value.as_float()))); return true;
    case ValueKind::String: put_escaped(out, value.as_string()); return true;
    case ValueKind::Blob: {
      const Blob& b = value.as_blob();
      put_escaped(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      return true;
    }
    case ValueKind::Json: put_escaped(out, to_json_string(value.as_json(), JsonStyle::Compact)); return true;
    case ValueKind::Interval:
      // Months decide first, then days, then micros: one month sorts after zero months and 40
      // days.
      put_signed(out, value.as_interval().months);
      put_signed(out, value.as_interval().days);
      put_signed(out, value.as_interval().micros);
      return true;
    case ValueKind::InternalID:
      put_be(out, value.as_internal_id().table_id);
      put_be(out, value.as_internal_id().offset);
      return true;
    case ValueKind::Union: {
      const UnionValue& u = value.as_union();
      // The length marks where the name ends, so its bytes need no escaping; shorter names sort
      // first.
      put_be(out, static_cast<uint32_t>(u.name.size()));
      out += u.name;
      append_key(out, *u.value);  // a member without a key adds nothing
      return true;
    }
  }
  return false;
}

}  // namespace

void append_art_text_key(std::string& out, std::string_view text) { put_escaped(out, text); }

bool append_art_key(std::string& out, const Value& value) { return append_key(out, value); }

std::optional<std::string> encode_art_key(const Value& value) {
  std::string key;
  if (!append_key(key, value)) return std::nullopt;
  return key;
}

}  // namespace tolv
