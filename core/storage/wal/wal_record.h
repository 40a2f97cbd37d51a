// Write-ahead-log records: their byte form, the CRC that guards them in
// `wal.log`, and reading them back.
//
// Record layout (tag byte first; integers little-endian, unsigned unless
// said otherwise; widths in bytes):
//
//   kind  tag       name        fields in order                        length
//   0     'I' 0x49  Insert      table id 8; payload length n 4; payload  13 + n
//   1     'D' 0x44  Delete      table id 8; row 8                        17
//   2     'U' 0x55  Update      table id 8; row 8; column 4 (signed);    25 + n
//                               payload length n 4; payload
//   3     'F' 0x46  ReservedF   value 8; flag 1 (0 or 1)                 10
//   4     'W' 0x57  ReservedW   first 8; second 4; third 8;              25 + n
//                               payload length n 4; payload
//   5     'L' 0x4C  Batch       payload length n 4; payload              5 + n
//   6     'C' 0x43  Commit      transaction id 8                         9
//   7     'R' 0x52  Rollback    transaction id 8                         9
//   8     'K' 0x4B  Checkpoint  -                                        1
//   9-14  'T' 'A' 'M' 'N' 'X' 'Q'  Reserved*  value 8                    9
//   15    'J' 0x4A  InsertAt    table id 8; row 8; payload length n 4;   21 + n
//                               payload
//
// InsertAt is an Insert that names the row (node row offset or edge index)
// it was given. A rolled-back insert still uses up its row, so replay puts
// the row exactly there (rows skipped by rollbacks come back as deleted
// rows) and later Delete and Update records, and edges naming node rows,
// meet the rows they were logged for. A node row deleted and seen deleted
// by every reader may be taken again: its Delete comes first in the log,
// and replay fills a row it holds deleted. Replay also skips an InsertAt
// whose row the loaded table already holds, which makes replay over files
// newer than the log harmless. Readers of format
// version 2 accept both Insert and InsertAt; Insert appends at the end.
//
// Insert payloads are `encode_row` of the whole row (a rel row starts with
// its UInt64 source and destination offsets), Update payloads `encode_row`
// of the one new value, Batch payloads the concatenated records of one
// transaction (Insert, Delete and Update; no CRCs). The reserved kinds are
// written and read but never created by the engine.
//
// In `wal.log` (see wal.h) every record is preceded by the CRC-32 (IEEE,
// zlib's) of its bytes, tag included.
//
// Reading never looks past the buffer it is given: a field that would reach
// past the end is "failed to fill whole buffer" (UnexpectedEof), an unknown
// tag "WAL: unknown record tag byte: 0x{:02x}" (InvalidData). All functions
// are pure; any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

enum class WalRecordKind : uint8_t {
  Insert,
  Delete,
  Update,
  ReservedF,
  ReservedW,
  Batch,
  Commit,
  Rollback,
  Checkpoint,
  ReservedT,
  ReservedA,
  ReservedM,
  ReservedN,
  ReservedX,
  ReservedQ,
  InsertAt,
};

// The tag byte of a kind.
uint8_t wal_record_tag(WalRecordKind kind);

// One log record. Fields a kind does not have stay zero / empty.
struct WalRecord {
  WalRecordKind kind = WalRecordKind::Checkpoint;
  uint64_t table_id = 0;         // Insert, Delete, Update
  uint64_t row = 0;              // InsertAt, Delete, Update: node row offset or edge index
  int32_t column = 0;            // Update
  uint64_t value = 0;            // Commit, Rollback: transaction id; ReservedF/T/A/M/N/X/Q: value; ReservedW: first
  uint32_t second = 0;           // ReservedW
  uint64_t third = 0;            // ReservedW
  bool flag = false;             // ReservedF
  std::vector<uint8_t> payload;  // Insert, Update, ReservedW, Batch

  static WalRecord insert(uint64_t table_id, std::vector<uint8_t> row_bytes);
  static WalRecord insert_at(uint64_t table_id, uint64_t row, std::vector<uint8_t> row_bytes);
  static WalRecord erase(uint64_t table_id, uint64_t row);
  static WalRecord update(uint64_t table_id, uint64_t row, int32_t column, std::vector<uint8_t> value_bytes);
  static WalRecord batch(std::vector<uint8_t> records);
  static WalRecord commit(uint64_t transaction_id);
  static WalRecord rollback(uint64_t transaction_id);
  static WalRecord checkpoint();
  // A reserved kind with one 8-byte value (T, A, M, N, X, Q).
  static WalRecord reserved(WalRecordKind kind, uint64_t value);
  static WalRecord reserved_f(uint64_t value, bool flag);
  static WalRecord reserved_w(uint64_t first, uint32_t second, uint64_t third, std::vector<uint8_t> payload);

  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};

// Appends the record's bytes (tag and fields, no CRC).
void encode_wal_record(std::vector<uint8_t>& out, const WalRecord& record);
// Whether the kind's bytes end with its payload (Insert, InsertAt, Update,
// ReservedW, Batch).
bool wal_record_has_payload(WalRecordKind kind);
// The record's bytes up to its payload (its length included): with the
// payload after them, the bytes `encode_wal_record` appends.
void encode_wal_record_head(std::vector<uint8_t>& out, const WalRecord& record);

// CRC-32 (IEEE, reflected, initial value all ones, result complemented).
// With `crc` the CRC of the bytes before these, the CRC of both together.
uint32_t wal_crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
// The CRC of two runs of bytes one after the other from the CRCs of each
// and the length of the second.
uint32_t wal_crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

// Reads one record at `pos` and moves `pos` past it. On a cut field (or a
// `pos` at the end) `pos` is set to the end.
std::expected<WalRecord, IoError> parse_wal_record(std::span<const uint8_t> bytes, size_t& pos);

// The records of a Batch payload: Commit, Delete, Insert, InsertAt and Update, in
// order; any other tag ends the list. A cut record fails the whole payload.
std::expected<std::vector<WalRecord>, IoError> parse_batch_payload(std::span<const uint8_t> payload);

// The records of a whole log file's bytes.
//
// CRC mode (longer than 5 bytes, magic "TOLV", version >= 2): from offset 6,
// CRC then record, one after another. The first record that is cut short,
// has an unknown tag or fails its CRC ends the log; `intact_end` is the
// file offset just past the last good record. What follows it is a torn
// write when it is a record cut short by the file's end or unwritten space
// (zeros), and the file does not still end with a whole Commit or Rollback
// record; anything else (a whole record failing its CRC, an unknown tag, a
// cut record before a complete flush) is damage (`damaged`). Legacy mode
// (anything else): records without CRCs from offset 0; an unknown tag or a
// cut record fails. A file that is a proper prefix of the 6-byte header
// (cut while the log was created) is an empty log (`header_prefix`).
struct WalScan {
  std::vector<WalRecord> records;
  std::vector<uint64_t> offsets;  // file offset where each record (its CRC in CRC mode) starts
  bool crc_mode = false;
  bool header_prefix = false;
  bool damaged = false;  // the log stops at `intact_end` at damage, not at a torn write
  uint64_t intact_end = 0;
};
std::expected<WalScan, IoError> scan_wal_bytes(std::span<const uint8_t> bytes);

}  // namespace tolv
