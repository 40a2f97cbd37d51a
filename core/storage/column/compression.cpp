/*
 * Turns a value's binary encoding into the bytes a column page keeps, and back. append_stored_form
 * splits the tag from the payload and shortens or length-prefixes the payload; decode_stored_value
 * rebuilds the tag-plus-payload bytes and passes them to decode_value. Both ask
 * compression_applies first, so a value has to be read with the same compression code and width it
 * was written with. Null, Int32, Int64, UInt64 and Double also have short paths that skip the
 * general encoder and decoder.
 */
#include "core/storage/column/compression.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/common/types.h"

namespace tolv {

namespace {

constexpr uint8_t kBitpacking = static_cast<uint8_t>(CompressionType::IntegerBitpacking);
constexpr uint8_t kFloat = static_cast<uint8_t>(CompressionType::Float);

// Payload width of an encoding tag whose payload has a fixed size.
std::optional<size_t> tag_payload_width(uint8_t tag) {
  // Each width must equal what decode_value reads after that tag: a smaller one would end in an
  // EOF error. None may exceed 16, because decode_stored_value widens into a 17-byte buffer.
  switch (tag) {
    case 0x00: return 0;                                   // Null
    case 0x01: case 0x05: case 0x09: return 1;             // Bool, Int8, UInt8
    case 0x04: case 0x08: return 2;                        // Int16, UInt16
    case 0x03: case 0x07: case 0x0C: case 0x0F: return 4;  // Int32, UInt32, Float, Date
    case 0x02: case 0x06: case 0x0B: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x1C:
      return 8;                                            // Int64, UInt64, Double, timestamps, DTime
    case 0x0A: case 0x15: case 0x16: case 0x1A: return 16; // Int128, Interval, InternalID, UInt128
    default: return std::nullopt;
  }
}

std::expected<Value, DecodeError> decode_from(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  return decode_value(bytes, pos);
}

// A bit-packed value of a variable-width kind lost trailing zero bytes that
// its own length fields still count: decode it with zeros appended, adding
// more while the decoder runs out of bytes.
std::expected<Value, DecodeError> decode_zero_extended(uint8_t tag, std::span<const uint8_t> payload) {
  // Bounded so that a damaged length field cannot claim gigabytes.
  constexpr size_t kMaxPadding = size_t{1} << 26;
  std::vector<uint8_t> buffer;
  // Example: a blob of 20 zero bytes is stored as its tag, k = 1 and the byte 20. Decoding needs
  // 24 payload bytes, so padding 16 gives 17 and fails, while padding 32 gives 33 and succeeds.
  for (size_t padding = 16;; padding *= 2) {
    buffer.assign(1 + payload.size() + padding, 0);
    buffer[0] = tag;
    std::copy(payload.begin(), payload.end(), buffer.begin() + 1);
    auto value = decode_from(buffer);
    // Only running out of bytes is worth another round. Any other error comes from bytes already
    // read, which more zeros would not change.
    if (value || value.error().kind != DecodeError::Kind::UnexpectedEof || padding >= kMaxPadding) return value;
  }
}

}  // namespace

// The bytes must match what the general decoder expects for the same tag. Int32 7 becomes 03 07 00
// 00 00 and returns 5; a return of 0 leaves `out` untouched.
size_t encode_plain_scalar(const Value& value, uint8_t (&out)[9]) {
  auto store = [&]<typename T>(uint8_t tag, T v) {
    out[0] = tag;
    std::memcpy(out + 1, &v, sizeof(T));
    return 1 + sizeof(T);
  };
  switch (value.kind()) {
    case ValueKind::Null: out[0] = 0x00; return 1;
    case ValueKind::Int32: return store(uint8_t{0x03}, value.as_int32());
    case ValueKind::Int64: return store(uint8_t{0x02}, value.as_int64());
    case ValueKind::UInt64: return store(uint8_t{0x06}, value.as_uint64());
    case ValueKind::Double: return store(uint8_t{0x0B}, value.as_double());
    default: return 0;
  }
}

bool compression_applies(uint8_t compression, uint64_t fixed_width) {
  return (compression == kBitpacking || compression == kFloat) && fixed_width >= 1 && fixed_width <= 8;
}

// For compression only the range of the result matters: both 0 and 16 fall outside 1 to 8 and turn
// it off.
uint64_t fixed_width_of_logical(uint8_t code) {
  switch (static_cast<LogicalType>(code)) {
    case LogicalType::Bool: case LogicalType::Int8: case LogicalType::UInt8: return 1;
    case LogicalType::Int16: case LogicalType::UInt16: return 2;
    case LogicalType::Int32: case LogicalType::UInt32: case LogicalType::Float: return 4;
    case LogicalType::Serial: case LogicalType::Int64: case LogicalType::UInt64: case LogicalType::Double:
    case LogicalType::Date: case LogicalType::Timestamp: case LogicalType::TimestampSec:
    case LogicalType::TimestampMs: case LogicalType::TimestampNs: case LogicalType::TimestampTz:
    case LogicalType::Time:
      return 8;
    case LogicalType::Interval: return 16;
    default: return 0;
  }
}

void append_stored_form(std::vector<uint8_t>& out, std::span<const uint8_t> encoding, uint8_t compression,
                        uint64_t fixed_width) {
  // The empty check also protects subspan(1) and encoding[0] below, which need at least the tag
  // byte.
  if (!compression_applies(compression, fixed_width) || encoding.empty()) {
    out.insert(out.end(), encoding.begin(), encoding.end());
    return;
  }
  const std::span<const uint8_t> payload = encoding.subspan(1);
  out.push_back(encoding[0]);
  if (compression == kFloat) {
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return;
  }
  if (payload.empty()) return;  // a tag alone stays as it is
  // Int32 300 has payload 2C 01 00 00, so k is 2 and 03 02 2C 01 is stored. Zero keeps one byte:
  // 03 01 00. Double 1.0 ends in a non-zero byte, so nothing is dropped and the form grows by one
  // byte.
  size_t k = payload.size();
  while (k > 1 && payload[k - 1] == 0) --k;
  out.push_back(static_cast<uint8_t>(k));
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(k));
}

// The common plain forms, built without the general decoder: this is the
// inner loop of loading a column.
std::optional<Value> decode_plain_scalar(std::span<const uint8_t> stored) {
  // The argument only selects the type. memcpy is needed because the number starts at offset 1 and
  // may be unaligned.
  auto load = [&]<typename T>(T) {
    T v;
    std::memcpy(&v, stored.data() + 1, sizeof(T));
    return v;
  };
  // Sizes must match exactly. An empty result means "not handled here", not an error, and the
  // caller goes on to the general decoder.
  switch (stored.size()) {
    case 1:
      if (stored[0] == 0x00) return Value::null();
      break;
    case 5:
      if (stored[0] == 0x03) return Value::int32(load(int32_t{}));
      break;
    case 9:
      if (stored[0] == 0x02) return Value::int64(load(int64_t{}));
      if (stored[0] == 0x06) return Value::uint64(load(uint64_t{}));
      if (stored[0] == 0x0B) return Value::float64(load(double{}));
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::expected<Value, DecodeError> decode_stored_value(std::span<const uint8_t> stored, uint8_t compression,
                                                      uint64_t fixed_width) {
  // A bit-packed Null is a lone tag with no k byte, so it has to take this path; subspan(2) below
  // needs two bytes.
  if (!compression_applies(compression, fixed_width) || stored.size() < 2) {
    if (auto scalar = decode_plain_scalar(stored)) return std::move(*scalar);
    return decode_from(stored);
  }
  const uint8_t tag = stored[0];
  const std::span<const uint8_t> payload = stored.subspan(2);
  if (compression == kFloat) {
    // The length byte repeats what the end offset says (and wraps past 255).
    uint8_t buffer[1 + 16];
    if (payload.size() <= 16) {
      buffer[0] = tag;
      std::copy(payload.begin(), payload.end(), buffer + 1);
      return decode_from(std::span<const uint8_t>(buffer, 1 + payload.size()));
    }
    std::vector<uint8_t> copy(stored.begin(), stored.end());
    copy.erase(copy.begin() + 1);
    return decode_from(copy);
  }
  // 03 02 2C 01 is widened to 03 2C 01 00 00, which decodes as 300. The min keeps surplus stored
  // bytes from overrunning the buffer.
  if (const auto width = tag_payload_width(tag)) {
    uint8_t buffer[1 + 16] = {};
    buffer[0] = tag;
    const size_t n = std::min(payload.size(), *width);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), buffer + 1);
    return decode_from(std::span<const uint8_t>(buffer, 1 + *width));
  }
  return decode_zero_extended(tag, payload);
}

}  // namespace tolv
