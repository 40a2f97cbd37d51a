/*
 * Turns log records into bytes and back, and decides where a log file's readable part ends. A
 * record starts as a WalRecord from one of the factory functions; the encoders append its tag,
 * fields and payload, and the parser reads the same fields in the same order. The file scan
 * measures each record from its tag, checks the CRC stored before it, and only then parses it.
 * Three places spell out each kind's layout (the head encoder, the parser and the length table),
 * so a change to one must be made in all three. Nothing is kept between calls.
 */
#include "core/storage/wal/wal_record.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <zlib.h>

namespace tolv {

namespace {

// Indexed by the numeric value of WalRecordKind, so the order must follow the enum: 'I' is kind 0
// and 'J', the last, is kind 15. Zero is no tag, which is why a zero-filled gap in the file reads
// as the end of the log.
constexpr uint8_t kTags[] = {'I', 'D', 'U', 'F', 'W', 'L', 'C', 'R', 'K', 'T', 'A', 'M', 'N', 'X', 'Q', 'J'};

std::optional<WalRecordKind> kind_of_tag(uint8_t tag) {
  for (size_t i = 0; i < sizeof kTags; ++i) {
    if (kTags[i] == tag) return static_cast<WalRecordKind>(i);
  }
  return std::nullopt;
}

// Copies the value in the machine's own byte order, here and in put_u64, as the reads do; the
// file's little-endian layout therefore rests on a little-endian host.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}

// Magic (4) plus version (2); must stay equal to kWalHeaderSize in wal.h.
constexpr size_t kHeaderLength = 6;

IoError eof() { return IoError::of_kind(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// Bounds-checked little-endian reads over one buffer.
class Reader {
 public:
  // Holds the caller's position by reference, so every read moves it. It must not start past the
  // end of `bytes`: the bounds checks subtract it from the size, and the unsigned result would
  // wrap.
  Reader(std::span<const uint8_t> bytes, size_t& pos) : bytes_(bytes), pos_(pos) {}
  template <typename T>
  std::expected<T, IoError> number() {
    if (bytes_.size() - pos_ < sizeof(T)) return fail();
    T v;
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::expected<std::vector<uint8_t>, IoError> payload() {
    auto n = number<uint32_t>();
    if (!n) return std::unexpected(n.error());
    // Checked before anything is allocated: a damaged length cannot claim memory.
    if (bytes_.size() - pos_ < *n) return fail();
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
    pos_ += *n;
    return out;
  }

 private:
  // Moves the position to the end, so that after a cut field a caller finds nothing left to read.
  std::unexpected<IoError> fail() {
    pos_ = bytes_.size();
    return std::unexpected(eof());
  }
  std::span<const uint8_t> bytes_;
  size_t& pos_;
};

// Length of the record starting at `p` (tag at p) from its fixed and
// counted fields; nullopt when the tag is unknown or its fixed part is cut.
std::optional<uint64_t> framed_length(std::span<const uint8_t> body) {
  // `body` must not be empty, as the tag is read without a check; callers make sure that at least
  // 4 + 1 bytes remain. The sum in `counted` is 64-bit, so a length field of 0xFFFFFFFF cannot
  // wrap it.
  const uint64_t r = body.size();
  auto counted = [&](uint64_t fixed, size_t at) -> std::optional<uint64_t> {
    if (r < fixed) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, body.data() + at, 4);
    return fixed + n;
  };
  // Lengths include the tag but not the CRC. For 'J', tag 1 + table 8 + row 8 + length field 4
  // makes 21, with the length field at 17; a 10-byte payload gives 31.
  switch (body[0]) {
    case 'A': case 'C': case 'M': case 'N': case 'Q': case 'R': case 'T': case 'X': return 9;
    case 'D': return 17;
    case 'F': return 10;
    case 'K': return 1;
    case 'I': return counted(13, 9);
    case 'J': return counted(21, 17);
    case 'L': return counted(5, 1);
    case 'U': case 'W': return counted(25, 21);
    default: return std::nullopt;
  }
}

// Whether a record with tag `tag` (Commit or Rollback: the records that end
// a flush) and a valid CRC ends `bytes` exactly.
bool ends_with_closing_record(std::span<const uint8_t> bytes, uint8_t tag) {
  // CRC, tag and one 8-byte value: 13 bytes.
  constexpr size_t kLength = 4 + 1 + 8;
  if (bytes.size() < kLength) return false;
  const std::span<const uint8_t> record = bytes.last(kLength);
  if (record[4] != tag) return false;
  uint32_t stored;
  std::memcpy(&stored, record.data(), 4);
  return wal_crc32(record.subspan(4)) == stored;
}

// Whether the bytes from the record where the scan stopped to the end of
// the file (`rest`, its CRC first) are what a crash leaves: a record cut
// short by the file's end, or space never written (zeros where a record
// would begin; the head of a staged Batch is written last). A file that
// still ends with a whole Commit or Rollback record ended with a complete
// flush, so what stopped the scan is damage, not a torn write.
bool torn_tail(std::span<const uint8_t> rest) {
  // Only the CRC and the tag are tested for zeros, because bytes staged behind an unfilled gap may
  // be anything. With fewer than five bytes left, what remains is tested.
  const size_t head = std::min<size_t>(rest.size(), 4 + 1);
  const bool unwritten = std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(head),
                                     [](uint8_t b) { return b == 0; });
  if (!unwritten) {
    // Cut short: the tag is known and the record runs past the end.
    if (rest.size() >= 4 + 1) {
      const auto length = framed_length(rest.subspan(4));
      if (length && rest.size() - 4 >= *length) return false;
      // A known tag without a length means its fixed fields are cut, which still counts as torn.
      // An unknown, nonzero head does not.
      if (!length && kind_of_tag(rest[4]) == std::nullopt) return false;
    }
  }
  return !ends_with_closing_record(rest, 'C') && !ends_with_closing_record(rest, 'R');
}

}  // namespace

uint8_t wal_record_tag(WalRecordKind kind) { return kTags[static_cast<size_t>(kind)]; }

WalRecord WalRecord::insert(uint64_t table_id, std::vector<uint8_t> row_bytes) {
  WalRecord r;
  r.kind = WalRecordKind::Insert;
  r.table_id = table_id;
  r.payload = std::move(row_bytes);
  return r;
}
// Builds on `insert`, then replaces the kind; the row is what sets the two apart.
WalRecord WalRecord::insert_at(uint64_t table_id, uint64_t row, std::vector<uint8_t> row_bytes) {
  WalRecord r = insert(table_id, std::move(row_bytes));
  r.kind = WalRecordKind::InsertAt;
  r.row = row;
  return r;
}
WalRecord WalRecord::erase(uint64_t table_id, uint64_t row) {
  WalRecord r;
  r.kind = WalRecordKind::Delete;
  r.table_id = table_id;
  r.row = row;
  return r;
}
WalRecord WalRecord::update(uint64_t table_id, uint64_t row, int32_t column, std::vector<uint8_t> value_bytes) {
  WalRecord r;
  r.kind = WalRecordKind::Update;
  r.table_id = table_id;
  r.row = row;
  r.column = column;
  r.payload = std::move(value_bytes);
  return r;
}
WalRecord WalRecord::batch(std::vector<uint8_t> records) {
  WalRecord r;
  r.kind = WalRecordKind::Batch;
  r.payload = std::move(records);
  return r;
}
WalRecord WalRecord::commit(uint64_t transaction_id) { return reserved(WalRecordKind::Commit, transaction_id); }
WalRecord WalRecord::rollback(uint64_t transaction_id) { return reserved(WalRecordKind::Rollback, transaction_id); }
// Relies on a default-constructed WalRecord being of kind Checkpoint, which carries no fields.
WalRecord WalRecord::checkpoint() { return WalRecord{}; }
// Also serves Commit and Rollback, whose transaction id travels in `value`.
WalRecord WalRecord::reserved(WalRecordKind kind, uint64_t value) {
  WalRecord r;
  r.kind = kind;
  r.value = value;
  return r;
}
WalRecord WalRecord::reserved_f(uint64_t value, bool flag) {
  WalRecord r = reserved(WalRecordKind::ReservedF, value);
  r.flag = flag;
  return r;
}
WalRecord WalRecord::reserved_w(uint64_t first, uint32_t second, uint64_t third, std::vector<uint8_t> payload) {
  WalRecord r = reserved(WalRecordKind::ReservedW, first);
  r.second = second;
  r.third = third;
  r.payload = std::move(payload);
  return r;
}

// Writes everything up to the payload, whose bytes the caller must put right after it. No CRC is
// written here or in encode_wal_record. The length field keeps only the low 32 bits of the payload
// size, so larger payloads have to be refused before the record reaches the file.
void encode_wal_record_head(std::vector<uint8_t>& out, const WalRecord& r) {
  out.push_back(wal_record_tag(r.kind));
  switch (r.kind) {
    case WalRecordKind::Insert:
      put_u64(out, r.table_id);
      put_u32(out, static_cast<uint32_t>(r.payload.size()));
      break;
    case WalRecordKind::InsertAt:
      put_u64(out, r.table_id);
      put_u64(out, r.row);
      put_u32(out, static_cast<uint32_t>(r.payload.size()));
      break;
    case WalRecordKind::Delete:
      put_u64(out, r.table_id);
      put_u64(out, r.row);
      break;
    case WalRecordKind::Update:
      put_u64(out, r.table_id);
      put_u64(out, r.row);
      // The bit pattern survives the cast: -1 is written as FF FF FF FF and read back as -1.
      put_u32(out, static_cast<uint32_t>(r.column));
      put_u32(out, static_cast<uint32_t>(r.payload.size()));
      break;
    case WalRecordKind::ReservedF:
      put_u64(out, r.value);
      out.push_back(r.flag ? 1 : 0);
      break;
    case WalRecordKind::ReservedW:
      put_u64(out, r.value);
      put_u32(out, r.second);
      put_u64(out, r.third);
      put_u32(out, static_cast<uint32_t>(r.payload.size()));
      break;
    case WalRecordKind::Batch:
      put_u32(out, static_cast<uint32_t>(r.payload.size()));
      break;
    case WalRecordKind::Checkpoint:
      break;
    default:  // Commit, Rollback and the one-value reserved kinds
      put_u64(out, r.value);
      break;
  }
}

// Must name exactly the kinds whose head ends in a length field. A kind missing here would be
// written without its payload, and a reader would take the following bytes for it.
bool wal_record_has_payload(WalRecordKind kind) {
  switch (kind) {
    case WalRecordKind::Insert:
    case WalRecordKind::InsertAt:
    case WalRecordKind::Update:
    case WalRecordKind::ReservedW:
    case WalRecordKind::Batch: return true;
    default: return false;
  }
}

void encode_wal_record(std::vector<uint8_t>& out, const WalRecord& r) {
  encode_wal_record_head(out, r);
  if (wal_record_has_payload(r.kind)) out.insert(out.end(), r.payload.begin(), r.payload.end());
}

// Continues from `crc_before`, so the CRC of A followed by B is wal_crc32(B, wal_crc32(A)). Empty
// input returns `crc_before` unchanged.
uint32_t wal_crc32(std::span<const uint8_t> bytes, uint32_t crc_before) {
  uLong crc = crc_before;
  // zlib takes 32-bit lengths: feed large buffers in pieces.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<uint32_t>(crc);
}

// Gives the CRC of two adjacent byte runs from their separate CRCs, without reading the bytes
// again. The length is that of the second run; the first's is not needed.
uint32_t wal_crc32_combine(uint32_t first, uint32_t second, uint64_t second_length) {
  return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

// Reads one record without its CRC and leaves `pos` just after it; a Delete moves it by 17. An
// unknown tag leaves `pos` on that tag, while a cut field moves it to the end.
std::expected<WalRecord, IoError> parse_wal_record(std::span<const uint8_t> bytes, size_t& pos) {
  if (pos >= bytes.size()) {
    pos = bytes.size();
    return std::unexpected(eof());
  }
  const uint8_t tag = bytes[pos];
  const auto kind = kind_of_tag(tag);
  if (!kind) return std::unexpected(IoError::of_kind(IoErrorKind::InvalidData, fmt::format("WAL: unknown record tag byte: 0x{:02x}", tag)));
  ++pos;
  Reader in(bytes, pos);
  WalRecord r;
  r.kind = *kind;
// Returns from parse_wal_record at the first field that fails, so a partly filled record never
// gets out.
#define TOLV_READ(target, expr)                          \
  do {                                                   \
    auto field = (expr);                                 \
    if (!field) return std::unexpected(field.error());   \
    target = std::move(*field);                          \
  } while (0)
  switch (*kind) {
    case WalRecordKind::Insert:
      TOLV_READ(r.table_id, in.number<uint64_t>());
      TOLV_READ(r.payload, in.payload());
      break;
    case WalRecordKind::InsertAt:
      TOLV_READ(r.table_id, in.number<uint64_t>());
      TOLV_READ(r.row, in.number<uint64_t>());
      TOLV_READ(r.payload, in.payload());
      break;
    case WalRecordKind::Delete:
      TOLV_READ(r.table_id, in.number<uint64_t>());
      TOLV_READ(r.row, in.number<uint64_t>());
      break;
    case WalRecordKind::Update:
      TOLV_READ(r.table_id, in.number<uint64_t>());
      TOLV_READ(r.row, in.number<uint64_t>());
      TOLV_READ(r.column, in.number<int32_t>());
      TOLV_READ(r.payload, in.payload());
      break;
    case WalRecordKind::ReservedF: {
      TOLV_READ(r.value, in.number<uint64_t>());
      uint8_t flag = 0;
      TOLV_READ(flag, in.number<uint8_t>());
      // Any nonzero byte reads as true, though the encoder writes only 0 or 1.
      r.flag = flag != 0;
      break;
    }
    case WalRecordKind::ReservedW:
      TOLV_READ(r.value, in.number<uint64_t>());
      TOLV_READ(r.second, in.number<uint32_t>());
      TOLV_READ(r.third, in.number<uint64_t>());
      TOLV_READ(r.payload, in.payload());
      break;
    case WalRecordKind::Batch:
      TOLV_READ(r.payload, in.payload());
      break;
    case WalRecordKind::Checkpoint:
      break;
    default:
      TOLV_READ(r.value, in.number<uint64_t>());
      break;
  }
#undef TOLV_READ
  return r;
}

// Records inside a Batch carry no CRC of their own; the outer record's covers them. Any other tag
// ends the list without an error, so the zero-filled Batch that blank_records_before writes yields
// no records. A listed tag with cut fields fails the whole payload.
std::expected<std::vector<WalRecord>, IoError> parse_batch_payload(std::span<const uint8_t> payload) {
  std::vector<WalRecord> records;
  size_t pos = 0;
  while (pos < payload.size()) {
    const uint8_t tag = payload[pos];
    if (tag != 'C' && tag != 'D' && tag != 'I' && tag != 'J' && tag != 'U') break;
    auto record = parse_wal_record(payload, pos);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

std::expected<WalScan, IoError> scan_wal_bytes(std::span<const uint8_t> bytes) {
  WalScan scan;
  uint16_t version = 0;
  if (bytes.size() > 5) std::memcpy(&version, bytes.data() + 4, 2);
  // Any version from 2 up is read as records with CRCs.
  scan.crc_mode = bytes.size() > 5 && std::memcmp(bytes.data(), "TOLV", 4) == 0 && version >= 2;
  // A proper prefix of the header is a log cut during its first write:
  // nothing was ever committed to it.
  if (!scan.crc_mode && !bytes.empty() && bytes.size() <= kHeaderLength &&
      std::memcmp(bytes.data(), "TOLV\x02\x00", bytes.size()) == 0) {
    scan.header_prefix = true;
    return scan;
  }
  // Without such a header, records are read back to back from byte 0 with no CRCs, and any bad
  // record fails the whole scan instead of ending it. An empty file passes through here with no
  // records and an intact_end of 0.
  if (!scan.crc_mode) {
    size_t pos = 0;
    while (pos < bytes.size()) {
      const size_t at = pos;
      auto record = parse_wal_record(bytes, pos);
      if (!record) return std::unexpected(record.error());
      scan.records.push_back(std::move(*record));
      scan.offsets.push_back(at);
    }
    scan.intact_end = bytes.size();
    return scan;
  }
  const std::span<const uint8_t> body = bytes.subspan(kHeaderLength);
  size_t p = 0;
  // The first record that is cut, has an unknown tag or fails its CRC ends
  // the log: nothing after it can be trusted to start at a record boundary.
  while (p < body.size()) {
    if (body.size() - p < 4 + 1) {
      // Stopping is not an error: the records before this point are returned, and `damaged` tells
      // a torn end from real damage.
      scan.damaged = !torn_tail(body.subspan(p));
      break;
    }
    const std::span<const uint8_t> rest = body.subspan(p + 4);
    const auto length = framed_length(rest);
    if (!length || rest.size() < *length) {
      scan.damaged = !torn_tail(body.subspan(p));
      break;
    }
    const std::span<const uint8_t> record_bytes = rest.first(static_cast<size_t>(*length));
    uint32_t stored;
    std::memcpy(&stored, body.data() + p, 4);
    if (wal_crc32(record_bytes) != stored) {
      // A whole record that fails its CRC is no torn write.
      scan.damaged = true;
      break;
    }
    size_t pos = 0;
    // The span is exactly one record long and its tag is known, so this fails only if
    // framed_length and the parser disagree on a layout.
    auto record = parse_wal_record(record_bytes, pos);
    if (!record) return std::unexpected(record.error());
    scan.records.push_back(std::move(*record));
    // Offsets count from the start of the file and point at the record's CRC, not its tag.
    scan.offsets.push_back(kHeaderLength + p);
    p += 4 + static_cast<size_t>(*length);
  }
  // For the 11-byte file left by a checkpoint, the one record has offset 6, `p` ends at 4 + 1 = 5
  // and this gives 11. When the scan stopped early, it is the offset of the record that stopped
  // it.
  scan.intact_end = kHeaderLength + p;
  return scan;
}

}  // namespace tolv
