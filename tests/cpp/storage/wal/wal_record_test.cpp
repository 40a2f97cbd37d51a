/*
 * Checks the byte form of log records: encoding and parsing have to be exact inverses, a batch
 * payload has to read back as the records appended to it, and WalRecordBuffer has to turn row
 * changes into such records. The first two tests share every_kind(), so a kind added there gets
 * both a layout check and a truncation check. Broken input has to give an error with a message and
 * a kind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/storage/column/value_encoding.h"
#include "core/storage/wal/wal_record.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv {
namespace wal_record_test {

std::vector<uint8_t> encoded(const WalRecord& r) {
  std::vector<uint8_t> out;
  encode_wal_record(out, r);
  return out;
}

// Kept in the order of WalRecordKind, because the layout test compares each index with the kind's
// number and finds its tag and length by the same index.
std::vector<WalRecord> every_kind() {
  return {
      WalRecord::insert(1, {0x02, 5, 0, 0, 0, 0, 0, 0, 0}),
      WalRecord::erase(7, 3),
      WalRecord::update(2, 9, -1, {0x0D, 1, 0, 0, 0, 'z'}),
      WalRecord::reserved_f(11, true),
      WalRecord::reserved_w(1, 2, 3, {9, 9}),
      WalRecord::batch({'D', 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}),
      WalRecord::commit(42),
      WalRecord::rollback(43),
      WalRecord::checkpoint(),
      WalRecord::reserved(WalRecordKind::ReservedT, 1),
      WalRecord::reserved(WalRecordKind::ReservedA, 2),
      WalRecord::reserved(WalRecordKind::ReservedM, 3),
      WalRecord::reserved(WalRecordKind::ReservedN, 4),
      WalRecord::reserved(WalRecordKind::ReservedX, 5),
      WalRecord::reserved(WalRecordKind::ReservedQ, 6),
      WalRecord::insert_at(4, 12, {0x02, 5, 0, 0, 0, 0, 0, 0, 0}),
  };
}

TEST(WalRecord, LayoutsAndLengthsOfEveryKind) {
  const std::string tags = "IDUFWLCRKTAMNXQJ";
  // Fixed part plus payload, in bytes. An update has 1 for the tag, 8 table, 8 row, 4 column and 4
  // payload length, which makes 25, and the sample carries 6 more.
  const std::vector<size_t> lengths = {13 + 9, 17, 25 + 6, 10, 25 + 2, 5 + 17, 9, 9, 1, 9, 9, 9, 9, 9, 9, 21 + 9};
  const auto records = every_kind();
  for (size_t i = 0; i < records.size(); ++i) {
    const auto bytes = encoded(records[i]);
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(tags[i])) << i;
    EXPECT_EQ(static_cast<size_t>(records[i].kind), i);
    EXPECT_EQ(bytes.size(), lengths[i]) << tags[i];
    size_t pos = 0;
    auto parsed = parse_wal_record(bytes, pos);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, records[i]);
    EXPECT_EQ(pos, bytes.size());
  }
  EXPECT_EQ(encoded(WalRecord::erase(7, 3)),
            (std::vector<uint8_t>{0x44, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encoded(WalRecord::update(1, 2, -1, {}))[17], 0xFF);  // the column as its four bytes
  // The input is a whole Checkpoint record, its tag alone. The fixed result pins the checksum
  // algorithm, which a round trip would not notice changing.
  EXPECT_EQ(wal_crc32(std::vector<uint8_t>{0x4B}), 0x330C7795u);
}

TEST(WalRecord, CutRecordsAndUnknownTagsFailWithoutReadingPastTheEnd) {
  for (const WalRecord& record : every_kind()) {
    const auto bytes = encoded(record);
    // Cuts start at 1, so the tag is there and the failure comes from the fields after it. The
    // one-byte Checkpoint has no cut to try.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      // An exact-size copy, so that any read past it is a sanitizer error.
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      size_t pos = 0;
      auto parsed = parse_wal_record(prefix, pos);
      ASSERT_FALSE(parsed) << bytes[0] << " cut at " << cut;
      EXPECT_EQ(parsed.error().message, "failed to fill whole buffer");
      EXPECT_EQ(parsed.error().kind, IoErrorKind::UnexpectedEof);
      // After a failure pos is at the end of the input, not at the start of the cut record, so a
      // caller that needs that start has to keep it.
      EXPECT_EQ(pos, prefix.size());
    }
  }
  // A payload length far beyond the bytes claims no memory.
  const std::vector<uint8_t> huge = {'L', 0xFF, 0xFF, 0xFF, 0xFF, 1};
  size_t pos = 0;
  EXPECT_EQ(parse_wal_record(huge, pos).error().message, "failed to fill whole buffer");
  const std::vector<uint8_t> unknown = {'Z'};
  pos = 0;
  auto parsed = parse_wal_record(unknown, pos);
  EXPECT_EQ(parsed.error().message, "WAL: unknown record tag byte: 0x5a");
  // A different kind from the one for cut records lets a caller tell an unknown tag from input
  // that ends early.
  EXPECT_EQ(parsed.error().kind, IoErrorKind::InvalidData);
}

TEST(WalRecord, BatchPayloadParsing) {
  std::vector<WalRecord> inner = {WalRecord::insert(4, {0}), WalRecord::erase(4, 0), WalRecord::update(4, 0, 1, {0}),
                                  WalRecord::commit(1)};
  std::vector<uint8_t> payload;
  append_batch_records(payload, inner);
  EXPECT_EQ(*parse_batch_payload(payload), inner);

  std::vector<uint8_t> with_stop = payload;
  with_stop.push_back('K');  // any other tag ends the list
  // This lone tag would be a cut erase record, so the parse succeeds only by stopping at the 'K'
  // before it.
  with_stop.push_back('D');
  EXPECT_EQ(*parse_batch_payload(with_stop), inner);

  // Losing the last byte of the Commit fails the whole parse, and the three intact records before
  // it are not returned.
  std::vector<uint8_t> cut(payload.begin(), payload.end() - 1);
  EXPECT_EQ(parse_batch_payload(cut).error().message, "failed to fill whole buffer");
}

// A transaction's pending log takes one statement's records after
// another: the bytes must grow geometrically, not be copied whole for
// every statement, and read back as all the records in order.
TEST(WalRecord, BatchPayloadAppendedStatementByStatementMovesRarely) {
  std::vector<uint8_t> payload;
  std::vector<WalRecord> all;
  int moves = 0;
  const uint8_t* data = nullptr;
  for (uint64_t row = 0; row < 4096; ++row) {
    const std::vector<WalRecord> statement = {WalRecord::erase(3, row)};
    append_batch_records(payload, statement);
    all.push_back(statement.front());
    // The first allocation counts too, since data starts null. 4096 records of 17 bytes make 69632
    // bytes, which doubling from 17 reaches in 13 allocations, while growing to the exact size
    // could move on every statement.
    if (payload.data() != data) ++moves;
    data = payload.data();
  }
  EXPECT_EQ(*parse_batch_payload(payload), all);
  EXPECT_LE(moves, 20);
}

TEST(WalRecord, StatementBufferRecordsChanges) {
  WalRecordBuffer::log_update(nullptr, 1, 2, 3, Value::int64(4));  // no buffer: nothing happens
  WalRecordBuffer buffer;
  const std::vector<Value> row = {Value::int64(1), Value::string("a")};
  WalRecordBuffer::log_insert(&buffer, 5, row);
  WalRecordBuffer::log_delete(&buffer, 5, 9);
  WalRecordBuffer::log_update(&buffer, 5, 9, 1, Value::string("b"));
  const std::vector<Value> props = {Value::int64(7)};
  WalRecordBuffer::log_rel_insert(&buffer, 6, 10, 11, props);
  const auto records = buffer.take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], WalRecord::insert(5, encode_row(row)));
  EXPECT_EQ(records[1], WalRecord::erase(5, 9));
  const Value b = Value::string("b");
  EXPECT_EQ(records[2], WalRecord::update(5, 9, 1, encode_row(std::span(&b, 1))));
  // The two endpoints come before the properties as unsigned values, so one property makes a row
  // of 3.
  EXPECT_EQ(decode_row(records[3].payload, 3),
            (std::vector<Value>{Value::uint64(10), Value::uint64(11), Value::int64(7)}));
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace wal_record_test
}  // namespace tolv
