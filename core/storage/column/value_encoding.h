// The binary form of values and rows, used by column pages, overflow
// records, log records and undo images.
//
// A value is one tag byte followed by its payload; all numbers are
// little-endian, lengths and counts unsigned 32-bit. The tag byte equals the
// `ValueKind` tag for kinds 0..22; the seven later kinds are renumbered:
//
//   tag  kind          payload
//   00   Null          -
//   01   Bool          1 byte (non-zero = true on read)
//   02   Int64         8        03 Int32   4      04 Int16  2     05 Int8 1
//   06   UInt64        8        07 UInt32  4      08 UInt16 2     09 UInt8 1
//   0A   Int128        16, low 8 bytes first      0B Double 8     0C Float 4
//   0D   String        length, UTF-8 bytes
//   0E   Blob          length, bytes
//   0F   Date          4 (signed day count)
//   10-14 Timestamp, TimestampTz, TimestampNs, TimestampMs, TimestampSec: 8
//   15   Interval      months 4, days 4, micros 8
//   16   InternalID    table_id 8, offset 8
//   17   List          count, elements
//   18   Map           count of pairs, key then value per pair
//   19   Struct        count, per field: name length, name, value
//   1A   UInt128       16, low 8 bytes first
//   1B   Json          length, compact JSON text
//   1C   DTime         8
//   1D   Union         member-name length, name, member value
//
// A row is the concatenation of its values' encodings, nothing else.
//
// All functions are pure; any thread may call them on different buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/common/value.h"

namespace tolv {

// Decoding failure. `UnexpectedEof` for the end-of-data texts ("unexpected
// EOF reading value tag", "unexpected EOF reading value", "eof reading
// bool", "eof reading i8", "eof reading u8", "eof reading string data",
// "eof reading blob data", "eof reading json data", "eof reading union tag",
// "eof reading struct field name"); `InvalidData` for "invalid json: {}",
// "unknown value tag: 0x{:02x}" and "value nested deeper than 128 levels".
struct DecodeError {
  enum class Kind : uint8_t { UnexpectedEof, InvalidData };
  Kind kind = Kind::InvalidData;
  std::string message;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Nesting limit of decoding: a List, Map, Struct or Union inside 128 others
// is refused, so corrupt input cannot exhaust the stack.
inline constexpr size_t kMaxValueNesting = 128;

// Appends the encoding of `value`. Never fails. Texts, blobs and collections
// of 2^32 bytes or elements and more cannot be represented; callers never
// hand them in (their length field would wrap).
void encode_value(std::vector<uint8_t>& out, const Value& value);

// The concatenated encodings of `values`.
std::vector<uint8_t> encode_row(std::span<const Value> values);

// Reads one value at `pos` and advances `pos` past it. Counts and lengths
// read from the bytes are checked against what remains before anything is
// reserved. After a failure `pos` is unspecified.
std::expected<Value, DecodeError> decode_value(std::span<const uint8_t> bytes, size_t& pos);

// Exactly `n` values when `bytes` is non-empty and n > 0 (else none): the
// readable leading values, then Null for a missing or undecodable value and
// every one after it. Never fails; bytes after the n-th value are ignored.
std::vector<Value> decode_row(std::span<const uint8_t> bytes, size_t n);

}  // namespace tolv
