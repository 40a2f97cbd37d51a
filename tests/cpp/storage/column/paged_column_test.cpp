/*
 * Exercises ColumnFile, the paged on-disk form of one column, by comparing its files byte for
 * byte, its page layout, its error texts and the values read back. Most tests append values,
 * flush, write the metadata file beside the column file, then read back through the same
 * ColumnFile or one reopened with a fresh BufferManager. A reopened file takes its row counts and
 * page starts from the metadata, so that has to be read, or parsed and applied, before its rows
 * are read by number. Damage is made by editing the saved bytes between the two steps. Bulk paths
 * (runs, typed chunks, checked chunk loads, row ranges) are held to the results of simpler
 * value-by-value or boxed paths.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/types.h"
#include "core/storage/column/column.h"
#include "core/storage/column/column_chunk.h"
#include "core/storage/buffer/page.h"
#include "core/storage/column/value_encoding.h"
#include "tests/cpp/storage/paged_test_support.h"

namespace tolv {
namespace paged_column_test {

using testing::read_bytes;
using testing::ScratchDir;
using testing::u32_at;
using testing::u64_at;
using testing::write_bytes;

// The sizes in the tests follow from this. A page starts with a 4-byte value count and 256 end
// offsets of 4 bytes, 1028 bytes in all, so 8192 - 1028 = 7164 bytes remain for encoded values.
// Changing it moves the expected page starts and the "used" figures in error texts.
constexpr uint64_t kPage = 8192;
constexpr auto kUncompressed = static_cast<uint8_t>(CompressionType::Uncompressed);
constexpr auto kBitpacking = static_cast<uint8_t>(CompressionType::IntegerBitpacking);
constexpr auto kFloat = static_cast<uint8_t>(CompressionType::Float);

uint8_t code(LogicalType t) { return static_cast<uint8_t>(t); }

// GoogleTest builds a new fixture object for each TEST_F, so the buffer manager and the column
// counter start over in every test. Files opened through the fixture share one manager within a
// test.
class PagedColumn : public ::testing::Test {
 protected:
  // The file is named col_3_ followed by the column number, so two columns that live side by side
  // in one test need different numbers. The ColumnFile is moved out to the caller, who owns it.
  ColumnFile open(LogicalType type, uint8_t compression = kUncompressed, uint32_t column = 0) {
    auto file = ColumnFile::open(code(type), 3, column, dir_.path(), bm_, kPage, compression);
    EXPECT_TRUE(file) << file.error().message;
    return std::move(*file);
  }
  // Appends, flushes, writes the metadata.
  void save(ColumnFile& file, const std::vector<Value>& values) {
    // ASSERT_TRUE returns from the enclosing function, which must therefore be void, and it leaves
    // save alone: the calling test carries on. The pages are flushed before the metadata is
    // written because a reader refuses metadata that records more pages than the column file
    // holds.
    for (const Value& v : values) ASSERT_TRUE(file.append_value(v));
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(write_column_metadata(file));
  }
  // The stored bytes of the only value of a one-value column.
  std::vector<uint8_t> stored_form(LogicalType type, uint8_t compression, const Value& v) {
    // Takes a new column number each time, so the value is sure to be row 0 of page 0. The page is
    // read back without a flush, which shows that read_page sees appended values at once.
    ColumnFile file = open(type, compression, next_column_++);
    EXPECT_TRUE(file.append_value(v));
    auto page = file.read_page(0);
    // End offsets count from the end of the page header, so the first one is also the length of
    // value 0. For a bit-packed 5 it is 3, and the three bytes after the header are returned.
    const uint32_t end = u32_at(*page, 4);
    return std::vector<uint8_t>(page->begin() + kPageHeaderSize, page->begin() + kPageHeaderSize + end);
  }

  ScratchDir dir_;
  std::shared_ptr<BufferManager> bm_ = std::make_shared<BufferManager>();
  // Starts above the column numbers that tests pick by hand, the highest of which is 49, so the
  // two kinds of numbering do not meet in one file.
  uint32_t next_column_ = 100;
};

// Gives one value per requested row and reports no error: a row that cannot be read, or that lies
// past the column's end, comes back as Null. Tests that care about the reason call read_value
// instead.
std::vector<Value> load(ColumnFile& file, uint64_t first, uint64_t count) {
  std::vector<Value> out;
  file.load_values(first, count, out);
  return out;
}

// Covers rows from up to but not including to. Each value depends on its row (row 0 gives -3, row
// 8 gives 53), so a shifted row shows up as a mismatch, and int64s(0, 300) followed by int64s(300,
// 600) equals int64s(0, 600).
std::vector<Value> int64s(int64_t from, int64_t to) {
  std::vector<Value> out;
  for (int64_t i = from; i < to; ++i) out.push_back(Value::int64(i * 7 - 3));
  return out;
}

// The page is closed here by its 256 offset slots, not by space: 256 values of 9 bytes take 2304
// of the 7164 bytes. Value 257 therefore opens page 1, and the page starts are rows 0 and 256.
TEST_F(PagedColumn, Int64ValuesFillPagesOf256) {
  ColumnFile file = open(LogicalType::Int64);
  EXPECT_EQ(file.name(), "col_3_0");
  const auto values = int64s(0, 257);
  save(file, values);
  EXPECT_EQ(file.num_values(), 257u);
  EXPECT_EQ(file.page_count(), 2u);
  EXPECT_EQ(file.file_pages(), 2u);
  EXPECT_EQ(file.page_row_offsets(), (std::vector<uint64_t>{0, 256}));

  const auto bytes = read_bytes(dir_ / "col_3_0");
  ASSERT_EQ(bytes.size(), 2 * kPage);
  EXPECT_EQ(u32_at(bytes, 0), 256u);
  // An encoded Int64 is one tag byte and eight payload bytes, so row i ends at 9 * (i + 1): 9 for
  // row 0 and 2304 for row 255.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(u32_at(bytes, 4 + 4 * i), 9 * (i + 1));
  EXPECT_EQ(bytes[kPageHeaderSize], 0x02);  // Int64 tag of row 0
  EXPECT_EQ(u32_at(bytes, kPage), 1u);
  // Offsets restart with each page: the single value of page 1 ends at 9, not at 2313. The slots
  // after the last value stay zero, as the next check shows.
  EXPECT_EQ(u32_at(bytes, kPage + 4), 9u);
  EXPECT_EQ(u32_at(bytes, kPage + 8), 0u);

  const auto meta = read_bytes(dir_ / "col_3_0.meta");
  // A fixed part of 40 bytes is followed by one 8-byte first row per page, so two pages give 40 +
  // 2 * 8 = 56.
  ASSERT_EQ(meta.size(), 56u);
  EXPECT_EQ(std::string(meta.begin(), meta.begin() + 4), "CMET");
  EXPECT_EQ(u32_at(meta, 4), 1u);
  EXPECT_EQ(u32_at(meta, 8), 23u);
  // These two fields hold the 3 and the 0 passed to open, the same numbers that form the file
  // name. After them come the value count at 24, the page count at 32 and the page starts from 40
  // on.
  EXPECT_EQ(u64_at(meta, 12), 3u);
  EXPECT_EQ(u32_at(meta, 20), 0u);
  EXPECT_EQ(u64_at(meta, 24), 257u);
  EXPECT_EQ(u64_at(meta, 32), 2u);
  EXPECT_EQ(u64_at(meta, 40), 0u);
  EXPECT_EQ(u64_at(meta, 48), 256u);

  // Row 0 and row 255 are the two ends of page 0 and row 256 is the first of page 1, where an
  // off-by-one in finding the page would show.
  for (uint64_t r : {0u, 255u, 256u}) EXPECT_EQ(*file.read_value(r), values[r]);
  // Asking for a row past the end is the caller's mistake and gives InvalidInput, whereas metadata
  // that contradicts itself or the file gives InvalidData.
  auto past = file.read_value(257);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "row index 257 out of range (num_values = 257)");
  EXPECT_EQ(past.error().kind, IoErrorKind::InvalidInput);
}

// Pins every byte of the metadata, integers in little-endian order. With one page the file is 40 +
// 8 = 48 bytes, and the last eight are the start of page 0, which is row 0.
TEST_F(PagedColumn, OneValueGivesA48ByteMetadataFile) {
  ColumnFile file = open(LogicalType::Int64);
  save(file, {Value::int64(1)});
  const auto meta = read_bytes(dir_ / "col_3_0.meta");
  const std::vector<uint8_t> expected = {'C', 'M', 'E', 'T', 1, 0, 0, 0, 23, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         1,   0,   0,   0,   0, 0, 0, 0, 1,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(meta, expected);
}

// A page may also close for lack of space. Each string encodes to 1005 bytes (tag, 4-byte length,
// 1000 characters), so seven take 7035 of the 7164 bytes and an eighth would need 8040. Rows 7 and
// 8 go to page 1 whole, since a value is not split across pages.
TEST_F(PagedColumn, LongStringsStartANewPageWhenTheNextDoesNotFit) {
  ColumnFile file = open(LogicalType::String);
  std::vector<Value> values;
  for (int i = 0; i < 9; ++i) values.push_back(Value::string(std::string(1000, static_cast<char>('a' + i))));
  save(file, values);
  EXPECT_EQ(file.page_row_offsets(), (std::vector<uint64_t>{0, 7}));
  const auto bytes = read_bytes(dir_ / "col_3_0");
  EXPECT_EQ(u32_at(bytes, 0), 7u);
  EXPECT_EQ(u32_at(bytes, 4 + 4 * 6), 7035u);
  EXPECT_EQ(load(file, 0, 9), values);
}

// The string encodes to 8005 bytes, more than the 7164 an empty page offers. append_or_overflow
// then stores its full encoding in the map under its row number and puts a Null in the column, so
// row numbers stay in step. Reading that row from the file gives Null; the real value has to come
// from the map.
TEST_F(PagedColumn, ValueLargerThanAPageGoesToTheOverflowMap) {
  ColumnFile file = open(LogicalType::String);
  OverflowMap overflow;
  ASSERT_TRUE(file.append_or_overflow(overflow, 0, Value::string("small")));
  const Value big = Value::string(std::string(8000, 'x'));
  ASSERT_TRUE(file.append_or_overflow(overflow, 1, big));
  EXPECT_EQ(file.num_values(), 2u);
  ASSERT_EQ(overflow.size(), 1u);
  std::vector<uint8_t> encoded;
  encode_value(encoded, big);
  EXPECT_EQ(overflow.at(1), encoded);
  // The Null takes the empty page allocated for the value.
  EXPECT_EQ(file.page_row_offsets(), (std::vector<uint64_t>{0, 1}));
  auto page = file.read_page(1);
  // The page holds one value whose end offset is 1, because a Null is a single tag byte.
  EXPECT_EQ(u32_at(*page, 0), 1u);
  EXPECT_EQ(u32_at(*page, 4), 1u);
  EXPECT_EQ(*file.read_value(1), Value::null());

  // A plain append of it fails and leaves the empty page it was given,
  // which the flushed file still holds.
  ColumnFile plain = open(LogicalType::String, kUncompressed, 7);
  auto failed = plain.append_value(big);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "value of 8005 bytes does not fit in page (page_size=8192, used=1028)");
  EXPECT_EQ(plain.num_values(), 0u);
  EXPECT_EQ(plain.page_count(), 1u);
  ASSERT_TRUE(plain.flush());
  EXPECT_EQ(std::filesystem::file_size(dir_ / "col_3_7"), kPage);

  // Page 1 already holds the Null, so 1028 + 1 = 1029 bytes are in use, and 1029 + 7200 = 8229
  // exceeds 8192. A direct write reports this instead of moving on to another page.
  auto direct = file.write_to_page(1, std::vector<uint8_t>(7200, 0));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, IoErrorKind::OutOfMemory);
  EXPECT_EQ(direct.error().message, "value of 7200 bytes does not fit in page (page_size=8192, used=1029)");
}

// The run append must be indistinguishable from single appends, in page starts, file bytes and
// overflow records alike. The values mix 9-byte integers, strings of up to 3495 characters and
// strings that fit nowhere, so pages close both by count and by space.
TEST_F(PagedColumn, RunAppendLaysOutPagesLikeSingleAppends) {
  std::vector<Value> values;
  // The oversized test comes first, so it also wins for rows divisible by 3, such as 102. Rows 5,
  // 102, 199, 296, 393, 490, 587 and 684 get it, the eight overflow entries expected below. Each
  // encodes to 7205 bytes, just over the 7164 available.
  for (int i = 0; i < 700; ++i) {
    if (i % 97 == 5) values.push_back(Value::string(std::string(7200, 'o')));  // fits in no page
    else if (i % 3 == 0) values.push_back(Value::string(std::string(static_cast<size_t>(i) * 5, 's')));
    else values.push_back(Value::int64(i));
  }
  OverflowMap one_by_one;
  ColumnFile single = open(LogicalType::String, kUncompressed, 1);
  for (size_t r = 0; r < values.size(); ++r) ASSERT_TRUE(single.append_or_overflow(one_by_one, r, values[r]));
  OverflowMap in_runs;
  ColumnFile runs = open(LogicalType::String, kUncompressed, 2);
  // The run is cut at row 300 to check that the second call goes on in the half-filled page and
  // keys its overflow entries by row in the column: index 93 of the second span must be recorded
  // as row 393, as the single appends do.
  ASSERT_TRUE(runs.append_values_or_overflow(in_runs, std::span(values).first(300)));
  ASSERT_TRUE(runs.append_values_or_overflow(in_runs, std::span(values).subspan(300)));
  ASSERT_TRUE(single.flush());
  ASSERT_TRUE(runs.flush());
  EXPECT_EQ(runs.page_row_offsets(), single.page_row_offsets());
  EXPECT_EQ(read_bytes(dir_ / "col_3_2"), read_bytes(dir_ / "col_3_1"));
  EXPECT_EQ(in_runs, one_by_one);
  EXPECT_EQ(in_runs.size(), 8u);

  // Without an overflow map the oversized value stops the run after the
  // values before it.
  ColumnFile plain = open(LogicalType::String, kUncompressed, 3);
  // A failed run is not rolled back: rows 0 to 4 stay appended, and row 5, the first oversized
  // one, ends it.
  auto stopped = plain.append_values(values);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, IoErrorKind::OutOfMemory);
  EXPECT_EQ(plain.num_values(), 5u);
}

// A list column written from a typed list chunk has the bytes of the same
// lists written from a boxed chunk, overflow records included, and loads
// back into a typed chunk; lists a typed chunk cannot hold load boxed.
TEST_F(PagedColumn, TypedListChunksWriteTheBytesOfBoxedOnes) {
  auto doubles = [](int n, double base) {
    ValueList list;
    for (int i = 0; i < n; ++i) list.push_back(Value::float64(base + i * 0.25));
    return Value::list(std::move(list));
  };
  std::vector<Value> values;
  // Mixes Null cells, empty lists and lists of one to nine doubles. Row 200 reaches the oversized
  // branch because 200 % 11 is 2 and 200 % 13 is 5; its 1200 doubles need at least 9600 bytes, so
  // this case has an overflow record to compare.
  for (int i = 0; i < 600; ++i) {
    if (i % 11 == 3) values.push_back(Value());
    else if (i % 13 == 4) values.push_back(Value::list({}));
    else if (i == 200) values.push_back(doubles(1200, -1.0));  // fits in no page
    else values.push_back(doubles(i % 9 + 1, i));
  }
  // Texts: empty ones, non-ASCII ones, and a list that fits in no page.
  std::vector<Value> texts;
  // Row 150 is not taken by the Null branch, as 150 % 7 is 3. Its 900 strings hold 18000
  // characters before any tags or lengths, so it overflows too.
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 2) texts.push_back(Value());
    else if (i == 150) texts.push_back(Value::list(ValueList(900, Value::string(std::string(20, 'x')))));
    else texts.push_back(Value::list({Value::string(fmt::format("t{}", i)), Value::string(""),
                                      Value::string("\xc3\xa9\xe6\x97\xa5")}));
  }
  struct Case {
    const char* name;
    std::vector<Value> values;
    bool loads_typed;
  };
  // The flag tells whether a List chunk can stay typed with these lists. Lists whose elements
  // share one scalar kind can; a Null element, elements of two kinds across the lists, or a list
  // inside a list make the chunk go boxed. A Null cell or an empty list does not.
  const std::vector<Case> cases = {
      {"doubles", values, true},
      {"int64s", {Value::list({Value::int64(-1), Value::int64(7)}), Value(), Value::list({Value::int64(3)})}, true},
      {"floats", {Value::list({Value::float32(1.5f)}), Value::list({})}, true},
      {"null element", {Value::list({Value::float64(1.0)}), Value::list({Value::float64(2.0), Value()})}, false},
      {"mixed kinds", {Value::list({Value::float64(1.0)}), Value::list({Value::int64(2)})}, false},
      {"texts", texts, true},
      {"bools", {Value::list({Value::boolean(true), Value::boolean(false)}), Value(), Value::list({})}, true},
      {"dates", {Value::list({Value::date(-3)}), Value::list({Value::date(0), Value::date(19000)})}, true},
      {"timestamps", {Value(), Value::list({Value::timestamp_tz(-1), Value::timestamp_tz(5)})}, true},
      {"texts and a null element", {Value::list({Value::string("a")}), Value::list({Value::string("b"), Value()})},
       false},
      {"nested texts", {Value::list({Value::list({Value::string("a")})})}, false},
  };
  uint32_t column = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnChunk typed(ValueKind::List);
    typed.append_values(c.values);
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    // Checks that the two inputs really differ in form, since otherwise the byte comparison would
    // prove nothing. In the cases marked false the first chunk has gone boxed as well, and what
    // they add is the check of the load back.
    ASSERT_EQ(typed.typed(), c.loads_typed);
    ASSERT_FALSE(boxed.typed());
    OverflowMap typed_overflow, boxed_overflow;
    const uint32_t typed_column = column++, boxed_column = column++;
    ColumnFile from_typed = open(LogicalType::List, kUncompressed, typed_column);
    ColumnFile from_boxed = open(LogicalType::List, kUncompressed, boxed_column);
    ASSERT_TRUE(from_typed.append_chunk_or_overflow(typed_overflow, typed, 0, typed.size()));
    ASSERT_TRUE(from_boxed.append_chunk_or_overflow(boxed_overflow, boxed, 0, boxed.size()));
    ASSERT_TRUE(from_typed.flush());
    ASSERT_TRUE(from_boxed.flush());
    EXPECT_EQ(read_bytes(dir_ / fmt::format("col_3_{}", typed_column)),
              read_bytes(dir_ / fmt::format("col_3_{}", boxed_column)));
    EXPECT_EQ(typed_overflow, boxed_overflow);
    ColumnChunk loaded(ValueKind::List);
    from_typed.load_chunk(0, c.values.size(), loaded);
    // The file holds a Null for each overflowed row, so the loaded chunk is complete once the
    // map's records are decoded and set over those Nulls. This has to come before the checks
    // below, which also require that setting them leaves the chunk typed.
    for (const auto& [row, bytes] : typed_overflow) {
      size_t pos = 0;
      ASSERT_TRUE(loaded.set(row, *decode_value(bytes, pos)).has_value());
    }
    EXPECT_EQ(loaded.typed(), c.loads_typed);
    ASSERT_EQ(loaded.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) ASSERT_EQ(loaded.value(i), c.values[i]) << i;
  }
}

// A text, struct, map or union column written from a typed chunk has the
// bytes of the same cells written from a boxed chunk, its overflow records
// (a cell that fits in no page) included.
TEST_F(PagedColumn, TypedChunksOverflowTheBytesOfBoxedOnes) {
  // More than the 7164 bytes a page offers, so every value built around it overflows, whether it
  // stands alone or sits inside a struct, map or union.
  const std::string big(9000, 'x');
  struct Case {
    const char* name;
    LogicalType type;
    Value small;
    Value oversized;
  };
  const std::vector<Case> cases = {
      {"string", LogicalType::String, Value::string("s"), Value::string(big)},
      {"blob", LogicalType::Blob, Value::blob({1, 2}), Value::blob(Blob(big.begin(), big.end()))},
      {"struct", LogicalType::Struct, Value::struct_value({{"a", Value::int64(1)}, {"b", Value::string("t")}}),
       Value::struct_value({{"a", Value()}, {"b", Value::string(big)}})},
      {"map", LogicalType::Map, Value::map({{Value::string("k"), Value::float64(0.5)}}),
       Value::map({{Value::string(big), Value()}, {Value::string("k"), Value::float64(-0.0)}})},
      {"union", LogicalType::Union, Value::union_value("i", Value::int64(3)),
       Value::union_value("s", Value::string(big))},
  };
  uint32_t column = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> values;
    // Row 11 holds the oversized value and rows 1, 5, 9 and so on hold Null; the two do not meet,
    // since 11 % 4 is 3. Ordinary cells on both sides show that writing continues in step after
    // the overflow.
    for (int i = 0; i < 30; ++i) values.push_back(i == 11 ? c.oversized : i % 4 == 1 ? Value() : c.small);
    const ColumnChunk typed = ColumnChunk::from_values(values, typed_chunk_kind(code(c.type)));
    const ColumnChunk boxed = ColumnChunk::from_values(values);
    // Without this, a chunk that had silently gone boxed would make the comparison one of two
    // equal paths.
    ASSERT_TRUE(typed.typed());
    OverflowMap typed_overflow, boxed_overflow;
    const uint32_t typed_column = column++, boxed_column = column++;
    ColumnFile from_typed = open(c.type, kUncompressed, typed_column);
    ColumnFile from_boxed = open(c.type, kUncompressed, boxed_column);
    ASSERT_TRUE(from_typed.append_chunk_or_overflow(typed_overflow, typed, 0, typed.size()));
    ASSERT_TRUE(from_boxed.append_chunk_or_overflow(boxed_overflow, boxed, 0, boxed.size()));
    ASSERT_TRUE(from_typed.flush());
    ASSERT_TRUE(from_boxed.flush());
    EXPECT_EQ(read_bytes(dir_ / fmt::format("col_3_{}", typed_column)),
              read_bytes(dir_ / fmt::format("col_3_{}", boxed_column)));
    ASSERT_EQ(typed_overflow.size(), 1u);
    EXPECT_EQ(typed_overflow, boxed_overflow);
  }
}

// Fixes the stored bytes of each form. Bit-packing writes the tag, a count k, then the k low bytes
// of the payload, least significant first: 256 becomes 2, 0x00, 0x01. Zero still takes one byte
// and -1 needs all eight, as its high bytes are not zero. A Null is its tag alone.
TEST_F(PagedColumn, CompressedFormsAreExactAndReadBack) {
  struct Case {
    LogicalType type;
    uint8_t compression;
    Value value;
    std::vector<uint8_t> stored;
  };
  // The float form puts the payload's length in one byte after the tag, here 8, and then the
  // payload unchanged. A Null has no payload, so it is stored as its tag and a length of 0.
  std::vector<uint8_t> one_and_half = {0x0B, 0x08};
  const double d = 1.5;
  uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  one_and_half.insert(one_and_half.end(), raw, raw + 8);
  const std::vector<Case> cases = {
      {LogicalType::Int64, kBitpacking, Value::int64(5), {0x02, 0x01, 0x05}},
      {LogicalType::Int64, kBitpacking, Value::int64(0), {0x02, 0x01, 0x00}},
      {LogicalType::Int64, kBitpacking, Value::int64(256), {0x02, 0x02, 0x00, 0x01}},
      {LogicalType::Int64, kBitpacking, Value::int64(-1), {0x02, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {LogicalType::Int64, kBitpacking, Value::null(), {0x00}},
      {LogicalType::Double, kFloat, Value::float64(1.5), one_and_half},
      {LogicalType::Double, kFloat, Value::null(), {0x00, 0x00}},
      // Width 0 and other kinds store the encoding unchanged.
      {LogicalType::String, kBitpacking, Value::string("a"), {0x0D, 0x01, 0x00, 0x00, 0x00, 'a'}},
      {LogicalType::Int64, kUncompressed, Value::int64(5), {0x02, 5, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.to_debug_string());
    EXPECT_EQ(stored_form(c.type, c.compression, c.value), c.stored);
    ColumnFile file = open(c.type, c.compression, next_column_++);
    ASSERT_TRUE(file.append_value(c.value));
    EXPECT_EQ(*file.read_value(0), c.value);
  }
}

TEST_F(PagedColumn, WiderValuesSurviveACompressedNarrowColumn) {
  // Values of other kinds than the column's reload intact: bit-packed
  // payloads widen to their own tag's width, and the one-byte k / length
  // fields (which wrap past 255) are not trusted.
  struct Case {
    LogicalType type;
    uint8_t compression;
    Value value;
  };
  // 2^40 needs six bytes, more than an Int32 column's own width. The string "ab\0\0" ends in zero
  // bytes that packing could take for the unused high bytes of a number. The 300-character strings
  // have 4 + 300 = 304 bytes after their tag, which a one-byte field would record as 304 - 256 =
  // 48.
  const std::vector<Case> cases = {
      {LogicalType::Int32, kBitpacking, Value::int64(int64_t{1} << 40)},
      {LogicalType::Int8, kBitpacking, Value::int64(-2)},
      {LogicalType::Int64, kBitpacking, Value::string("")},
      {LogicalType::Int64, kBitpacking, Value::string(std::string("ab\0\0", 4))},
      {LogicalType::Int64, kBitpacking, Value::string(std::string(300, 'q'))},
      {LogicalType::Double, kFloat, Value::string(std::string(300, 'f'))},
      {LogicalType::Float, kFloat, Value::float64(-0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.to_debug_string());
    ColumnFile file = open(c.type, c.compression, next_column_++);
    ASSERT_TRUE(file.append_value(c.value));
    EXPECT_EQ(*file.read_value(0), c.value);
    EXPECT_EQ(load(file, 0, 1).front(), c.value);
  }
}

TEST_F(PagedColumn, MetadataErrors) {
  ColumnFile file = open(LogicalType::Int64);
  // An absent metadata file is not an error: the call succeeds with false and leaves the column
  // empty. The error cases below fail outright instead.
  auto missing = read_column_metadata(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(file.num_values(), 0u);

  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Room for two page starts (56 bytes) but a page count of 3, which needs 40 + 3 * 8 = 64. The
  // count's lowest byte is at offset 32.
  std::vector<uint8_t> three_pages = {'C', 'M', 'E', 'T', 1, 0, 0, 0};
  three_pages.resize(56, 0);
  three_pages[32] = 3;
  std::vector<uint8_t> bad_magic(40, 0);
  // Well-formed metadata whose counts its pages cannot hold.
  auto layout = [](uint64_t values, std::vector<uint64_t> offsets) {
    // Builds a file whose size always agrees with its page count, so that only the relation
    // between values and page starts can be at fault. The empty case skips the last copy because
    // memcpy must not be given a null pointer, even for zero bytes.
    std::vector<uint8_t> bytes(40 + 8 * offsets.size(), 0);
    std::memcpy(bytes.data(), "CMET", 4);
    bytes[4] = 1;
    const uint64_t pages = offsets.size();
    std::memcpy(bytes.data() + 24, &values, 8);
    std::memcpy(bytes.data() + 32, &pages, 8);
    if (!offsets.empty()) std::memcpy(bytes.data() + 40, offsets.data(), 8 * offsets.size());
    return bytes;
  };
  // Each case breaks one rule: at most 256 values per page, page 0 starting at row 0, later pages
  // starting after the one before by no more than 256 rows, and a last page that does not start
  // past the value count. The case {0, 300} with 310 values passes the total check, as two pages
  // could hold 512, and fails on the gap. With {7} the start of page 0 is reported, not the last
  // page's.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(39, 'C'), "column metadata file too small"},
      {bad_magic, "invalid column metadata magic bytes"},
      {three_pages, "column metadata file truncated (page_row_offsets)"},
      {layout(5, {}), "column metadata records 5 values, more than its 0 pages hold"},
      {layout(257, {0}), "column metadata records 257 values, more than its 1 pages hold"},
      {layout(uint64_t{1} << 40, {0, 256}), "column metadata records 1099511627776 values, more than its 2 pages hold"},
      {layout(200, {0, 256}), "column metadata records 200 values, but its last page starts at row 256"},
      {layout(3, {7}), "column metadata page 0 starts at row 7"},
      {layout(310, {0, 300}), "column metadata page 1 starts at row 300 after page 0 at row 0"},
      {layout(310, {0, 256, 100}), "column metadata page 2 starts at row 100 after page 1 at row 256"},
      // Consistent, but the column file (absent here) holds none of the pages.
      {layout(3, {0}), "column file col_3_0 holds 0 of the 1 pages its metadata records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_bytes(dir_ / "col_3_0.meta", c.bytes);
    auto read = read_column_metadata(file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(file.num_values(), 0u) << "a refused metadata file loads nothing";
    EXPECT_EQ(file.page_count(), 0u);
  }
  // No pages and no values: an empty column.
  write_bytes(dir_ / "col_3_0.meta", layout(0, {}));
  EXPECT_TRUE(*read_column_metadata(file));
  // A page count near 2^64 cannot overflow the size check.
  three_pages[39] = 0x20;
  write_bytes(dir_ / "col_3_0.meta", three_pages);
  EXPECT_EQ(read_column_metadata(file).error().message, "column metadata file truncated (page_row_offsets)");
}

// Appending must go on inside the last recorded page. Page 1 starts at row 256 and holds 44 of its
// 256 rows after the first save, so 212 new values fill it and the next page starts at row 512.
TEST_F(PagedColumn, ReopenedColumnAppendsAfterItsRecordedPages) {
  const auto first = int64s(0, 300);
  {
    ColumnFile file = open(LogicalType::Int64);
    save(file, first);
  }
  // Pages past the recorded ones (left by an interrupted save) must not
  // shift where the next values go.
  auto bytes = read_bytes(dir_ / "col_3_0");
  bytes.resize(bytes.size() + 3 * kPage, 0x5A);
  write_bytes(dir_ / "col_3_0", bytes);

  // A new manager has none of the pages the first one worked with, so the reopened column has to
  // take them from the edited file.
  auto bm = std::make_shared<BufferManager>();
  auto reopened = ColumnFile::open(code(LogicalType::Int64), 3, 0, dir_.path(), bm, kPage, kUncompressed);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->file_pages(), 5u);
  // Reading the metadata is what cuts the file from five pages to the two recorded. Were the stale
  // pages kept, new pages would follow them and no longer match the recorded page numbers.
  ASSERT_TRUE(*read_column_metadata(*reopened));
  EXPECT_EQ(reopened->file_pages(), 2u);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "col_3_0"), 2 * kPage);

  const auto second = int64s(300, 600);
  for (const Value& v : second) ASSERT_TRUE(reopened->append_value(v));
  ASSERT_TRUE(reopened->flush());
  ASSERT_TRUE(write_column_metadata(*reopened));
  EXPECT_EQ(reopened->page_row_offsets(), (std::vector<uint64_t>{0, 256, 512}));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "col_3_0"), 3 * kPage);

  auto fresh_bm = std::make_shared<BufferManager>();
  auto loaded = ColumnFile::open(code(LogicalType::Int64), 3, 0, dir_.path(), fresh_bm, kPage, kUncompressed);
  ASSERT_TRUE(*read_column_metadata(*loaded));
  std::vector<Value> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(load(*loaded, 0, 600), all);
}

// Metadata that names fewer pages than the file has normally means pages
// past them are stale and are cut off; a page count damaged downwards must
// not cut away pages that hold rows.
TEST_F(PagedColumn, RefusedMetadataLeavesTheFileUncut) {
  {
    ColumnFile file = open(LogicalType::Int64);
    save(file, int64s(0, 300));
  }
  // One page can hold 256 values, so 300 values with a page count of 1 contradict each other and
  // the metadata is refused. The file keeping both pages shows that the cut happens after these
  // checks.
  auto meta = read_bytes(dir_ / "col_3_0.meta");
  meta[32] = 1;  // two pages recorded, one left
  write_bytes(dir_ / "col_3_0.meta", meta);
  auto bm = std::make_shared<BufferManager>();
  auto reopened = ColumnFile::open(code(LogicalType::Int64), 3, 0, dir_.path(), bm, kPage, kUncompressed);
  ASSERT_TRUE(reopened);
  auto read = read_column_metadata(*reopened);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "column metadata records 300 values, more than its 1 pages hold");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "col_3_0"), 2 * kPage);
}

// Damage to one value must not spread to others that can still be found. read_value gives the
// reason for each bad row, while load puts Null there and carries on.
TEST_F(PagedColumn, DamagedPagesReadAsErrorsAndLoadAsNull) {
  ColumnFile file = open(LogicalType::Int64);
  save(file, int64s(0, 300));
  auto bytes = read_bytes(dir_ / "col_3_0");
  // Page 0: the end offset of value 5 points far outside the page.
  const uint32_t huge = 0x00FFFFFF;
  std::memcpy(bytes.data() + 4 + 4 * 5, &huge, 4);
  // Page 0: value 7's bytes no longer decode (unknown tag).
  bytes[kPageHeaderSize + 9 * 7] = 0xEE;
  // Page 1 is zeroed: it reads as an empty page.
  std::fill(bytes.begin() + kPage, bytes.end(), 0);
  write_bytes(dir_ / "col_3_0", bytes);

  auto bm = std::make_shared<BufferManager>();
  auto loaded = ColumnFile::open(code(LogicalType::Int64), 3, 0, dir_.path(), bm, kPage, kUncompressed);
  ASSERT_TRUE(*read_column_metadata(*loaded));
  EXPECT_EQ(loaded->read_value(5).error().message, "value offset out of bounds");
  EXPECT_EQ(loaded->read_value(7).error().message, "unknown value tag: 0xee");
  // Row 260 is entry 4 of page 1, whose zeroed header claims no values, although the metadata
  // still assigns rows 256 to 299 to it.
  EXPECT_EQ(loaded->read_value(260).error().message, "local row out of range");
  EXPECT_EQ(*loaded->read_value(8), Value::int64(8 * 7 - 3));

  // Asks for ten rows more than the column has. Rows 256 to 299 are lost with page 1 and rows 300
  // to 309 do not exist; both come back as Null, so the result keeps the requested length.
  const auto values = load(*loaded, 0, 310);
  ASSERT_EQ(values.size(), 310u);
  EXPECT_EQ(values[4], Value::int64(4 * 7 - 3));
  EXPECT_EQ(values[5], Value::null());
  EXPECT_EQ(values[7], Value::null());
  EXPECT_EQ(values[255], Value::int64(255 * 7 - 3));
  for (size_t r = 256; r < 310; ++r) EXPECT_EQ(values[r], Value::null()) << r;
}

// Every cell of `chunks` in order, as values.
std::vector<Value> cells_of(const std::vector<ColumnChunk>& chunks) {
  std::vector<Value> out;
  for (const ColumnChunk& chunk : chunks) {
    for (size_t i = 0; i < chunk.size(); ++i) out.push_back(chunk.value(i));
  }
  return out;
}

// Rows [0, rows) read in ranges of `per` rows one after another, as
// readers side by side would: the chunks by first row, or the first
// failing range's error.
std::expected<std::vector<ColumnChunk>, IoError> load_in_ranges(const ColumnFile& file, const ColumnMetadata& metadata,
                                                                 std::optional<ValueKind> kind, uint64_t rows,
                                                                 uint64_t chunk_rows, uint64_t per) {
  std::map<uint64_t, ColumnChunk> by_first;
  std::optional<IoError> failed;
  // With no rows the loop still runs once, since the last range also checks the pages that no row
  // asked for. The end passed for the last range may lie past rows.
  for (uint64_t first = 0; first < std::max<uint64_t>(rows, 1); first += per) {
    auto read = file.visit_checked_rows(metadata, kind, rows, chunk_rows, true, first, first + per,
                                        [&](uint64_t at, ColumnChunk&& chunk) {
                                          // A false second means that two ranges delivered a chunk
                                          // with the same first row, which must not happen even
                                          // when they share a page. Keying by first row also puts
                                          // the chunks in order.
                                          EXPECT_TRUE(by_first.emplace(at, std::move(chunk)).second) << at;
                                        });
    // Later ranges are still read after a failure, but the first error is the one returned.
    if (!read && !failed) failed = read.error();
  }
  if (failed) return std::unexpected(*failed);
  std::vector<ColumnChunk> chunks;
  for (auto& [first, chunk] : by_first) chunks.push_back(std::move(chunk));
  return chunks;
}

TEST_F(PagedColumn, ChunkLoadsGiveTheValuesOfTheValueByValueLoad) {
  // Whole pages of fixed-width cells go into the chunks in one go; every
  // other page or cell takes the cell path. Both must give what decoding
  // each value gives, with the same zone maps.
  struct Case {
    const char* name;
    LogicalType type;
    uint8_t compression;
    std::vector<Value> values;
    bool typed;  // whether the chunks stay typed
  };
  const auto every = [](size_t n, auto make) {
    std::vector<Value> out;
    for (size_t i = 0; i < n; ++i) out.push_back(make(i));
    return out;
  };
  // Row 300 makes the chunk of rows 300 to 399 go boxed. The other chunks may stay typed, so the
  // case as a whole expects not all of them to be typed.
  std::vector<Value> foreign = int64s(0, 600);
  foreign[300] = Value::string("not an integer");
  std::vector<Value> with_big = every(40, [](size_t i) { return Value::string("s" + std::to_string(i)); });
  with_big[17] = Value::string(std::string(9000, 'x'));  // to the overflow map
  // In the last case the values of page 0 take 256 * 6 = 1536 bytes and those of page 1 take 256 *
  // 17 = 4352, so reading page 1 only as far as page 0 reached would stop short.
  const std::vector<Case> cases = {
      {"int64 with nulls", LogicalType::Int64, kUncompressed,
       every(700, [](size_t i) { return i % 3 == 1 ? Value::null() : Value::int64(static_cast<int64_t>(i) - 350); }),
       true},
      {"int64 without nulls", LogicalType::Int64, kUncompressed, int64s(0, 600), true},
      {"int64 with a foreign cell", LogicalType::Int64, kUncompressed, foreign, false},
      {"int64 bit-packed", LogicalType::Int64, kBitpacking,
       every(600, [](size_t i) { return i % 5 == 0 ? Value::null() : Value::int64(static_cast<int64_t>(i * i)); }),
       true},
      {"double float-compressed", LogicalType::Double, kFloat,
       every(300, [](size_t i) { return i == 7 ? Value::null() : Value::float64(static_cast<double>(i) / 4); }), true},
      {"double with NaN", LogicalType::Double, kUncompressed,
       every(300, [](size_t i) { return Value::float64(i == 9 ? std::nan("") : static_cast<double>(i)); }), true},
      {"bool with nulls", LogicalType::Bool, kUncompressed,
       every(520, [](size_t i) { return i % 7 == 0 ? Value::null() : Value::boolean(i % 2 == 0); }), true},
      {"date", LogicalType::Date, kUncompressed, every(260, [](size_t i) { return Value::date(static_cast<int32_t>(i) - 9); }),
       true},
      {"string with an overflowed value", LogicalType::String, kUncompressed, with_big, true},
      // Each page read as far as the one before it reached: the longer
      // values of page 1 need a second read of that page.
      {"strings longer than the page before's", LogicalType::String, kUncompressed,
       every(600, [](size_t i) { return Value::string(i < 256 ? "s" : fmt::format("{:012}", i)); }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t column = next_column_++;
    {
      ColumnFile file = open(c.type, c.compression, column);
      OverflowMap overflow;
      ASSERT_TRUE(file.append_values_or_overflow(overflow, c.values));
      ASSERT_TRUE(file.flush());
      ASSERT_TRUE(write_column_metadata(file));
    }
    auto bm = std::make_shared<BufferManager>();
    auto file = ColumnFile::open(code(c.type), 3, column, dir_.path(), bm, kPage, c.compression);
    ASSERT_TRUE(file);
    // Parsing leaves the ColumnFile unchanged, so the chunk load is given the metadata explicitly.
    // load_values works from the file's own counts and needs the metadata applied first.
    auto metadata = parse_column_metadata(*file);
    ASSERT_TRUE(metadata && *metadata);
    // Rows past the stored ones load as Null; chunks of 100 rows cut pages.
    const uint64_t rows = c.values.size() + 30;
    const std::optional<ValueKind> kind = typed_chunk_kind(code(c.type));
    auto chunks = file->load_checked_chunks(**metadata, kind, rows, 100);
    ASSERT_TRUE(chunks) << chunks.error().message;
    ASSERT_TRUE(apply_column_metadata(*file, std::move(**metadata)));
    std::vector<Value> expected;
    file->load_values(0, rows, expected);
    EXPECT_EQ(cells_of(*chunks), expected);
    // Rounds up: 730 rows make eight chunks, the last of 30 rows, and 70 rows make one.
    ASSERT_EQ(chunks->size(), (rows + 99) / 100);
    bool all_typed = true;
    for (size_t i = 0; i < chunks->size(); ++i) {
      const ColumnChunk& chunk = (*chunks)[i];
      EXPECT_EQ(chunk.size(), std::min<uint64_t>(100, rows - 100 * i));
      all_typed = all_typed && chunk.typed();
      const auto first = expected.begin() + static_cast<std::ptrdiff_t>(100 * i);
      // Builds the chunk anew from the value-by-value result, so the zone map made while copying
      // whole pages is compared with one made from single values.
      const ColumnChunk reference =
          ColumnChunk::from_values(std::vector<Value>(first, first + static_cast<std::ptrdiff_t>(chunk.size())), kind);
      EXPECT_EQ(chunk.zone_map().min, reference.zone_map().min) << i;
      EXPECT_EQ(chunk.zone_map().max, reference.zone_map().max) << i;
      EXPECT_EQ(chunk.zone_map().has_nan, reference.zone_map().has_nan) << i;
      if (chunk.typed()) {
        EXPECT_EQ(chunk.null_count(), reference.null_count()) << i;
      }
    }
    EXPECT_EQ(all_typed, c.typed);
    // Ranges of rows read apart (a page shared by two of them read by
    // both) give the same chunks.
    for (uint64_t per : {100, 200, 300}) {
      // The parsed metadata was moved into the file above and must not be used again, so an equal
      // one is rebuilt from the file's own state.
      auto ranged = load_in_ranges(*file, ColumnMetadata{file->num_values(), file->page_row_offsets()}, kind, rows,
                                   100, per);
      ASSERT_TRUE(ranged) << ranged.error().message;
      EXPECT_EQ(cells_of(*ranged), expected) << per;
      ASSERT_EQ(ranged->size(), chunks->size());
      for (size_t i = 0; i < chunks->size(); ++i) {
        EXPECT_EQ((*ranged)[i].zone_map().min, (*chunks)[i].zone_map().min) << i;
        EXPECT_EQ((*ranged)[i].zone_map().max, (*chunks)[i].zone_map().max) << i;
        EXPECT_EQ((*ranged)[i].typed(), (*chunks)[i].typed()) << i;
      }
    }
    // Fewer rows than the column holds: only those load.
    auto fewer = file->load_checked_chunks(ColumnMetadata{file->num_values(), file->page_row_offsets()}, kind, 30, 100);
    ASSERT_TRUE(fewer);
    EXPECT_EQ(cells_of(*fewer), std::vector<Value>(expected.begin(), expected.begin() + 30));
    // The cell-by-cell load of a range reads the same cells.
    ColumnChunk ranged(kind);
    // Begins inside a page and a chunk, at row 182 of 730 for instance, and runs on through the 30
    // rows past the stored ones. For the overflow case, 70 / 4 = 17 is the overflowed row itself,
    // which loads as Null.
    const uint64_t from = rows / 4;
    file->load_chunk(from, rows - from, ranged);
    std::vector<Value> range_cells;
    for (size_t i = 0; i < ranged.size(); ++i) range_cells.push_back(ranged.value(i));
    EXPECT_EQ(range_cells, std::vector<Value>(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end()));
  }
}

TEST_F(PagedColumn, ChunkLoadsCheckEveryPageAsCheckPagesDoes) {
  ColumnFile file = open(LogicalType::Int64);
  save(file, int64s(0, 600));
  auto bytes = read_bytes(dir_ / "col_3_0");
  const uint32_t fewer = 10;
  // The metadata gives page 1 the rows 256 to 511, 256 values, while its header now claims 10. The
  // counts in the metadata itself still agree, so parsing succeeds and the fault shows when the
  // page is read.
  std::memcpy(bytes.data() + kPage, &fewer, 4);  // page 1 holds 10 values
  write_bytes(dir_ / "col_3_0", bytes);
  auto bm = std::make_shared<BufferManager>();
  auto loaded = ColumnFile::open(code(LogicalType::Int64), 3, 0, dir_.path(), bm, kPage, kUncompressed);
  auto metadata = parse_column_metadata(*loaded);
  ASSERT_TRUE(metadata && *metadata);
  // Zero rows must fail as well: a load checks every page's count, including pages that hold none
  // of the requested rows.
  for (uint64_t rows : {uint64_t{0}, uint64_t{600}}) {
    auto chunks = loaded->load_checked_chunks(**metadata, ValueKind::Int64, rows, 4096);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(chunks.error().message, "column file col_3_0 page 1 holds 10 values, its metadata records 256");
  }
  // Read in ranges, the range that reads page 1 fails (with its rows, or
  // as the last range, which checks every page after its rows); a range
  // ending before it reads.
  for (uint64_t rows : {uint64_t{0}, uint64_t{600}}) {
    auto chunks = load_in_ranges(*loaded, **metadata, ValueKind::Int64, rows, 100, 200);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().message, "column file col_3_0 page 1 holds 10 values, its metadata records 256");
  }
  // Rows 0 to 199 lie in page 0, and the range is not the last of the 600 rows, so page 1 is left
  // unread and the call succeeds.
  auto before = loaded->visit_checked_rows(**metadata, ValueKind::Int64, 600, 100, true, 0, 200,
                                           [](uint64_t, ColumnChunk&&) {});
  EXPECT_TRUE(before);
  // Here the rows end at 200, which makes this the last range. Its own rows are all in page 0, but
  // the pages after them are checked too.
  auto last = loaded->visit_checked_rows(**metadata, ValueKind::Int64, 200, 100, true, 100, 200,
                                         [](uint64_t, ColumnChunk&&) {});
  ASSERT_FALSE(last) << "the last range checks the pages past its rows";
  EXPECT_EQ(last.error().message, "column file col_3_0 page 1 holds 10 values, its metadata records 256");
  // Only the metadata's own checks ran: nothing is applied yet.
  EXPECT_EQ(loaded->num_values(), 0u);
  // Applying succeeds despite the damaged page, because the page's own count is not compared until
  // check_pages runs. It comes last in the test, as it moves the metadata the calls above still
  // needed.
  ASSERT_TRUE(apply_column_metadata(*loaded, std::move(**metadata)));
  EXPECT_EQ(loaded->check_pages().error().message, "column file col_3_0 page 1 holds 10 values, its metadata records 256");
}

// The page size is checked when a column is opened: zero and 4096 are refused with the same kind
// of manager that accepts kPage in the other tests.
TEST_F(PagedColumn, PageSizeMustMatchTheCache) {
  EXPECT_FALSE(ColumnFile::open(code(LogicalType::Int64), 1, 0, dir_.path(), bm_, 0, kUncompressed));
  EXPECT_FALSE(ColumnFile::open(code(LogicalType::Int64), 1, 0, dir_.path(), bm_, 4096, kUncompressed));
}

}  // namespace paged_column_test
}  // namespace tolv
