/*
 * Converts values to a self-describing byte form and back: one tag byte, then a payload whose
 * layout the tag decides. encode_value appends to a vector and calls itself for the members of
 * unions, lists, maps and structs. decode_value runs a Reader that moves the caller's own
 * position, so repeated calls walk along a row; Reader::value and Reader::nested call each other
 * and pass the depth along. Writer and reader must agree field by field, because nothing but the
 * tag describes the layout.
 */
#include "core/storage/column/value_encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/common/json/json_reader.h"
#include "core/common/json/json_writer.h"
#include "core/common/text/utf8.h"

namespace tolv {
namespace {

// On-disk tag bytes of the kinds that are renumbered.
constexpr uint8_t kTagList = 0x17;
constexpr uint8_t kTagMap = 0x18;
constexpr uint8_t kTagStruct = 0x19;
constexpr uint8_t kTagUInt128 = 0x1A;
constexpr uint8_t kTagJson = 0x1B;
constexpr uint8_t kTagDTime = 0x1C;
constexpr uint8_t kTagUnion = 0x1D;

// put and Reader::fixed copy numbers straight from and to memory, so on a big-endian host the
// stored bytes would come out reversed.
static_assert(std::endian::native == std::endian::little, "the byte form assumes a little-endian host");

// The type of `v` alone decides how many bytes are written, so a changed argument type changes the
// format. An int32_t 1 gives 01 00 00 00.
template <typename T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Lengths and counts take four bytes, matching the uint32_t that Reader::run and Reader::nested
// read back.
void put_len(std::vector<uint8_t>& out, size_t n) { put(out, static_cast<uint32_t>(n)); }

void put_bytes(std::vector<uint8_t>& out, std::string_view s) {
  put_len(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// Kinds not listed here write their enum number as the tag, so renumbering ValueKind would change
// the stored format. Each result has to match a case in Reader::value.
uint8_t disk_tag(ValueKind kind) {
  switch (kind) {
    case ValueKind::List: return kTagList;
    case ValueKind::Map: return kTagMap;
    case ValueKind::Struct: return kTagStruct;
    case ValueKind::UInt128: return kTagUInt128;
    case ValueKind::Json: return kTagJson;
    case ValueKind::DTime: return kTagDTime;
    case ValueKind::Union: return kTagUnion;
    default: return static_cast<uint8_t>(kind);
  }
}

// The two error kinds are not interchangeable: decode_zero_extended in compression.cpp retries
// with more zeros on UnexpectedEof and gives up on InvalidData.
std::unexpected<DecodeError> eof(std::string text) {
  return std::unexpected(DecodeError{DecodeError::Kind::UnexpectedEof, std::move(text)});
}
std::unexpected<DecodeError> invalid(std::string text) {
  return std::unexpected(DecodeError{DecodeError::Kind::InvalidData, std::move(text)});
}

// A cursor over the input; every read checks what remains first.
class Reader {
 public:
  // `pos` is held by reference, so the caller sees how far reading got, including after an error.
  Reader(std::span<const uint8_t> bytes, size_t& pos) : bytes_(bytes), pos_(pos) {}

  // A position past the end counts as nothing left, where a bare subtraction would wrap to a huge
  // number.
  size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

  template <typename T>
  std::expected<T, DecodeError> fixed() {
    // A failed check leaves the position where it was. memcpy is used because values follow each
    // other without alignment.
    if (remaining() < sizeof(T)) return eof("unexpected EOF reading value");
    T v;
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  std::expected<uint8_t, DecodeError> byte(const char* eof_text) {
    if (remaining() < 1) return eof(eof_text);
    return bytes_[pos_++];
  }

  // A length-prefixed byte run; `eof_text` when the run is cut short.
  std::expected<std::string_view, DecodeError> run(const char* eof_text) {
    // The string "abc" is 03 00 00 00 61 62 63. The result is a view into the input, so callers
    // copy what they keep. When the run is cut short, the position already stands after the
    // length.
    auto len = fixed<uint32_t>();
    if (!len) return std::unexpected(len.error());
    if (remaining() < *len) return eof(eof_text);
    std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), *len);
    pos_ += *len;
    return s;
  }

  std::expected<Value, DecodeError> value(size_t depth);

 private:
  std::expected<Value, DecodeError> nested(uint8_t tag, size_t depth);

  std::span<const uint8_t> bytes_;
  size_t& pos_;
};

// Chooses the read by payload type at compile time. Dates and timestamps are stored as the bare
// integer inside their wrapper type.
template <ValueKind K>
std::expected<Value, DecodeError> read_fixed(Reader& r) {
  using T = Value::PayloadOf<K>;
  if constexpr (std::is_same_v<T, Date>) {
    auto v = r.fixed<int32_t>();
    if (!v) return std::unexpected(v.error());
    return Value::make<K>(Date{*v});
  } else if constexpr (std::is_same_v<T, Timestamp> || std::is_same_v<T, TimestampTZ>) {
    auto v = r.fixed<int64_t>();
    if (!v) return std::unexpected(v.error());
    return Value::make<K>(T{*v});
  } else if constexpr (std::is_same_v<T, Int128> || std::is_same_v<T, UInt128>) {
    // The low half comes first: lo = 5 and hi = 1 make 2^64 + 5. Joining them as unsigned avoids
    // shifting a signed value, and the final cast restores the sign of an Int128.
    auto lo = r.fixed<uint64_t>();
    if (!lo) return std::unexpected(lo.error());
    auto hi = r.fixed<uint64_t>();
    if (!hi) return std::unexpected(hi.error());
    return Value::make<K>(static_cast<T>((static_cast<UInt128>(*hi) << 64) | *lo));
  } else {
    auto v = r.fixed<T>();
    if (!v) return std::unexpected(v.error());
    return Value::make<K>(*v);
  }
}

// `depth` is the number of containers around this value, 0 at the top. It is checked only in
// nested, so a scalar inside the deepest permitted container still decodes.
std::expected<Value, DecodeError> Reader::value(size_t depth) {
  auto tag = byte("unexpected EOF reading value tag");
  if (!tag) return std::unexpected(tag.error());
  switch (*tag) {
    case 0x00: return Value();
    case 0x01: {
      auto b = byte("eof reading bool");
      if (!b) return std::unexpected(b.error());
      // Any non-zero byte reads as true, although encode_value writes only 0 or 1.
      return Value::boolean(*b != 0);
    }
    case 0x02: return read_fixed<ValueKind::Int64>(*this);
    case 0x03: return read_fixed<ValueKind::Int32>(*this);
    case 0x04: return read_fixed<ValueKind::Int16>(*this);
    case 0x05: {
      auto b = byte("eof reading i8");
      if (!b) return std::unexpected(b.error());
      return Value::int8(static_cast<int8_t>(*b));
    }
    case 0x06: return read_fixed<ValueKind::UInt64>(*this);
    case 0x07: return read_fixed<ValueKind::UInt32>(*this);
    case 0x08: return read_fixed<ValueKind::UInt16>(*this);
    case 0x09: {
      auto b = byte("eof reading u8");
      if (!b) return std::unexpected(b.error());
      return Value::uint8(*b);
    }
    case 0x0A: return read_fixed<ValueKind::Int128>(*this);
    case 0x0B: return read_fixed<ValueKind::Double>(*this);
    case 0x0C: return read_fixed<ValueKind::Float>(*this);
    case 0x0D: {
      auto s = run("eof reading string data");
      if (!s) return std::unexpected(s.error());
      // Invalid UTF-8 is replaced while decoding, so such a string does not encode back to the
      // same bytes. Blobs below are kept byte for byte.
      return Value::string(utf8_lossy(*s));
    }
    case 0x0E: {
      auto s = run("eof reading blob data");
      if (!s) return std::unexpected(s.error());
      return Value::blob(Blob(s->begin(), s->end()));
    }
    case 0x0F: return read_fixed<ValueKind::Date>(*this);
    case 0x10: return read_fixed<ValueKind::Timestamp>(*this);
    case 0x11: return read_fixed<ValueKind::TimestampTz>(*this);
    case 0x12: return read_fixed<ValueKind::TimestampNs>(*this);
    case 0x13: return read_fixed<ValueKind::TimestampMs>(*this);
    case 0x14: return read_fixed<ValueKind::TimestampSec>(*this);
    case 0x15: {
      // The order months, days, micros must match encode_value. Together they take 16 bytes, the
      // width that tag_payload_width gives for this tag.
      auto months = fixed<int32_t>();
      if (!months) return std::unexpected(months.error());
      auto days = fixed<int32_t>();
      if (!days) return std::unexpected(days.error());
      auto micros = fixed<int64_t>();
      if (!micros) return std::unexpected(micros.error());
      return Value::interval(*months, *days, *micros);
    }
    case 0x16: {
      auto table = fixed<uint64_t>();
      if (!table) return std::unexpected(table.error());
      auto offset = fixed<uint64_t>();
      if (!offset) return std::unexpected(offset.error());
      return Value::internal_id(*table, *offset);
    }
    case kTagUInt128: return read_fixed<ValueKind::UInt128>(*this);
    case kTagJson: {
      auto s = run("eof reading json data");
      if (!s) return std::unexpected(s.error());
      auto doc = parse_json(utf8_lossy(*s));
      // The bytes were all present, so a parse failure is InvalidData rather than an early end of
      // input.
      if (!doc) return invalid(fmt::format("invalid json: {}", doc.error().to_string()));
      return Value::json(std::move(*doc));
    }
    case kTagDTime: return read_fixed<ValueKind::DTime>(*this);
    case kTagList:
    case kTagMap:
    case kTagStruct:
    case kTagUnion: return nested(*tag, depth);
    default: return invalid(fmt::format("unknown value tag: 0x{:02x}", *tag));
  }
}

std::expected<Value, DecodeError> Reader::nested(uint8_t tag, size_t depth) {
  // Every level uses stack through value and nested, so a long run of container tags in damaged
  // input could exhaust it without this limit. The outermost container is at depth 0, hence the
  // comparison with >=.
  if (depth >= kMaxValueNesting) return invalid("value nested deeper than 128 levels");
  // A union has no count: its name is followed by exactly one tagged value.
  if (tag == kTagUnion) {
    auto name = run("eof reading union tag");
    if (!name) return std::unexpected(name.error());
    auto member = value(depth + 1);
    if (!member) return std::unexpected(member.error());
    return Value::union_value(utf8_lossy(*name), std::move(*member));
  }
  // Lists, maps and structs all start with a count of elements, pairs or fields, not of bytes.
  auto count = fixed<uint32_t>();
  if (!count) return std::unexpected(count.error());
  // Each element takes at least one byte, so a count beyond what remains is
  // corrupt; the reservation never trusts it.
  size_t reserve = std::min<size_t>(*count, remaining());
  if (tag == kTagList) {
    ValueList items;
    items.reserve(reserve);
    // A list holding Int32 7 is 17 01 00 00 00 03 07 00 00 00. A count larger than the data ends
    // at the first element that cannot be read, and the whole list is then an error.
    for (uint32_t i = 0; i < *count; ++i) {
      auto v = value(depth + 1);
      if (!v) return std::unexpected(v.error());
      items.push_back(std::move(*v));
    }
    return Value::list(std::move(items));
  }
  if (tag == kTagMap) {
    ValueMap pairs;
    // A pair needs at least two tag bytes, so with 10 bytes left even a count of a million
    // reserves only 5 pairs. This is merely a starting size, and the vector grows when an honest
    // count is higher.
    pairs.reserve(reserve / 2);
    for (uint32_t i = 0; i < *count; ++i) {
      auto k = value(depth + 1);
      if (!k) return std::unexpected(k.error());
      auto v = value(depth + 1);
      if (!v) return std::unexpected(v.error());
      // Pairs are collected in stored order, and duplicate keys are not looked for here.
      pairs.emplace_back(std::move(*k), std::move(*v));
    }
    return Value::map(std::move(pairs));
  }
  ValueStruct fields;
  // A field takes at least five bytes: four for the name length and one for the value's tag.
  fields.reserve(reserve / 5);
  for (uint32_t i = 0; i < *count; ++i) {
    auto name = run("eof reading struct field name");
    if (!name) return std::unexpected(name.error());
    auto v = value(depth + 1);
    if (!v) return std::unexpected(v.error());
    fields.emplace_back(utf8_lossy(*name), std::move(*v));
  }
  return Value::struct_value(std::move(fields));
}

}  // namespace

// Appends without clearing `out`, so values can be written back to back. Nested values are written
// in full, each with its own tag.
void encode_value(std::vector<uint8_t>& out, const Value& value) {
  out.push_back(disk_tag(value.kind()));
  switch (value.kind()) {
    case ValueKind::Null: return;
    case ValueKind::Bool: out.push_back(value.as_bool() ? 1 : 0); return;
    case ValueKind::Int64: put(out, value.as_int64()); return;
    case ValueKind::Int32: put(out, value.as_int32()); return;
    case ValueKind::Int16: put(out, value.as_int16()); return;
    case ValueKind::Int8: put(out, value.as_int8()); return;
    case ValueKind::UInt64: put(out, value.as_uint64()); return;
    case ValueKind::UInt32: put(out, value.as_uint32()); return;
    case ValueKind::UInt16: put(out, value.as_uint16()); return;
    case ValueKind::UInt8: put(out, value.as_uint8()); return;
    case ValueKind::Int128:
    case ValueKind::UInt128: {
      // Int128 goes through the unsigned type so that both kinds share one split into halves, low
      // half first, as read_fixed expects.
      UInt128 v = value.kind() == ValueKind::Int128 ? static_cast<UInt128>(value.as_int128()) : value.as_uint128();
      put(out, static_cast<uint64_t>(v));
      put(out, static_cast<uint64_t>(v >> 64));
      return;
    }
    case ValueKind::Double: put(out, value.as_double()); return;
    case ValueKind::Float: put(out, value.as_float()); return;
    case ValueKind::String: put_bytes(out, value.as_string()); return;
    case ValueKind::Blob: {
      const Blob& b = value.as_blob();
      put_len(out, b.size());
      out.insert(out.end(), b.begin(), b.end());
      return;
    }
    case ValueKind::Date: put(out, value.as_date().days); return;
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    // These four kinds write the same eight-byte number, so only the tag tells their units apart.
    case ValueKind::TimestampSec: put(out, value.as_timestamp().value); return;
    case ValueKind::TimestampTz: put(out, value.as_timestamp_tz().value); return;
    case ValueKind::Interval: {
      const Interval& iv = value.as_interval();
      put(out, iv.months);
      put(out, iv.days);
      put(out, iv.micros);
      return;
    }
    case ValueKind::InternalID:
      put(out, value.as_internal_id().table_id);
      put(out, value.as_internal_id().offset);
      return;
    case ValueKind::Json: {
      std::string text;
      // JSON is stored as length-prefixed text and parsed again on reading.
      append_json(text, value.as_json(), JsonStyle::Compact);
      put_bytes(out, text);
      return;
    }
    case ValueKind::DTime: put(out, value.as_dtime()); return;
    case ValueKind::Union:
      put_bytes(out, value.as_union().name);
      encode_value(out, *value.as_union().value);
      return;
    case ValueKind::List:
      // Only the element count is written, so a reader can find the end of a list only by decoding
      // every element.
      put_len(out, value.as_list().size());
      for (const Value& v : value.as_list()) encode_value(out, v);
      return;
    case ValueKind::Map:
      put_len(out, value.as_map().size());
      for (const auto& [k, v] : value.as_map()) {
        encode_value(out, k);
        encode_value(out, v);
      }
      return;
    case ValueKind::Struct:
      put_len(out, value.as_struct().size());
      for (const auto& [name, v] : value.as_struct()) {
        put_bytes(out, name);
        encode_value(out, v);
      }
      return;
  }
}

// The row carries neither a count nor offsets, so the reader has to know the number of values. The
// 16 bytes per value are only a first reservation.
std::vector<uint8_t> encode_row(std::span<const Value> values) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * 16);
  for (const Value& v : values) encode_value(out, v);
  return out;
}

// Decodes one value starting at `pos` and leaves `pos` just after it; later bytes are not looked
// at. After an error `pos` may stand inside the value, so it is no starting point for the next
// one.
std::expected<Value, DecodeError> decode_value(std::span<const uint8_t> bytes, size_t& pos) {
  Reader reader(bytes, pos);
  return reader.value(0);
}

// Reads up to `n` values and reports no error: whatever is missing or unreadable becomes null.
// With n = 3 and only one readable Int32 7, the row is 7, null, null.
std::vector<Value> decode_row(std::span<const uint8_t> bytes, size_t n) {
  std::vector<Value> row;
  // Empty input gives an empty row, not `n` nulls, so callers must check the size before indexing.
  if (bytes.empty() || n == 0) return row;
  row.reserve(n);
  size_t pos = 0;
  while (row.size() < n && pos < bytes.size()) {
    auto v = decode_value(bytes, pos);
    // With no stored lengths there is no way to find the value after a broken one, so reading
    // stops here.
    if (!v) break;
    row.push_back(std::move(*v));
  }
  // Fills the row up to `n` with default values, which are null.
  row.resize(n);
  return row;
}

}  // namespace tolv
