// Per-value compression of column pages.
//
// A column of fixed width 1 to 8 bytes stores each value's binary encoding
// (value_encoding.h) in a compressed form chosen by the column's
// `CompressionType` code; every other column, and every other kind, stores
// the encoding unchanged:
//
//   kind                   stored bytes
//   IntegerBitpacking (4)  tag; k (1 byte); payload bytes 1..k, where k is
//                          the position of the last non-zero payload byte
//                          (1 when all are zero). A tag alone (Null) stays
//                          the single tag byte.
//   Float (6)              tag; payload length (1 byte); payload
//   any other              the encoding unchanged
//
// Numbers are little-endian, so the bytes dropped by bit-packing are high
// zero bytes. The one-byte k and length fields only repeat what the value's
// end offset in the page already says: reading takes every stored byte after
// them (k and the length wrap for payloads of 256 bytes and more), and
// bit-packed payloads are widened back to their tag's own width, not the
// column's, so a wider value stored in a narrower column reads back intact.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/common/value.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {

// Byte width of a column's values by `LogicalType` code; 0 = variable.
uint64_t fixed_width_of_logical(uint8_t logical_type_code);

// Whether the compression kind changes the stored form in a column of this
// width (only IntegerBitpacking and Float, widths 1 to 8).
bool compression_applies(uint8_t compression, uint64_t fixed_width);

// The encoding of the commonest fixed-width kinds (Null, Int32, Int64,
// UInt64, Double) written into `out` without the general encoder; its
// length, or 0 for any other kind.
size_t encode_plain_scalar(const Value& value, uint8_t (&out)[9]);

// Appends the stored form of one value's encoding (non-empty) to `out`.
void append_stored_form(std::vector<uint8_t>& out, std::span<const uint8_t> encoding, uint8_t compression,
                        uint64_t fixed_width);

// Decodes one value from its stored form. Bytes after the value are
// ignored; decoding errors pass through unchanged.
std::expected<Value, DecodeError> decode_stored_value(std::span<const uint8_t> stored, uint8_t compression,
                                                      uint64_t fixed_width);

}  // namespace tolv
