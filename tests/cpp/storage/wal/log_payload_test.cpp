// A payload that spills keeps the bytes it was given, in order, with their
// CRC, whether it spilled before, during or after the appends, and its file
// has no name and goes with it.
#include "core/storage/wal/log_payload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <vector>

#include "tests/cpp/storage/paged_test_support.h"

namespace tolv {
namespace log_payload_test {

using testing::ScratchDir;

std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  std::iota(out.begin(), out.end(), seed);
  return out;
}

TEST(LogPayload, SpilledBytesReadBackInOrderWithTheirCrc) {
  ScratchDir dir;
  // Appends of every size (gathered, written through, moved in whole),
  // with spill sizes that spill before, among and after them.
  const std::vector<std::vector<uint8_t>> parts = {bytes_of(10, 1), bytes_of(3u << 20, 2), bytes_of(700, 3),
                                                   bytes_of(1u << 20, 4), bytes_of(5, 5)};
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  for (const uint64_t threshold : {uint64_t{0}, uint64_t{100}, uint64_t{4} << 20, UINT64_MAX}) {
    LogPayload payload;
    payload.set_spill(dir.path(), threshold);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i % 2 == 0) {
        payload.append(std::span<const uint8_t>(parts[i]));
      } else {
        payload.append(std::vector<uint8_t>(parts[i]));
      }
    }
    EXPECT_EQ(payload.spilled(), threshold < all.size()) << threshold;
    EXPECT_EQ(payload.size(), all.size());
    ASSERT_TRUE(payload.settle());
    if (payload.spilled()) {
      EXPECT_EQ(payload.crc(), wal_crc32(all)) << threshold;
    }
    auto read = payload.read_all();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, all) << threshold;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(testing::open_unnamed_files_in(dir.path()), 0u);
}

TEST(LogPayload, JoinedPayloadsKeepTheirOrderInMemoryAndInFiles) {
  ScratchDir dir;
  const std::vector<uint8_t> first = bytes_of(300, 7);
  const std::vector<uint8_t> second = bytes_of(500, 9);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  auto make = [&](const std::vector<uint8_t>& bytes, bool spill, bool directory) {
    LogPayload payload;
    if (directory) payload.set_spill(dir.path(), UINT64_MAX);
    payload.append(std::span<const uint8_t>(bytes));
    if (spill) payload.spill();
    return payload;
  };
  // (first spilled, second spilled, first has a directory)
  const bool cases[][3] = {{false, false, true}, {false, true, true}, {true, false, true},
                           {true, true, true},   {false, true, false}};
  for (const auto& [first_spilled, second_spilled, directory] : cases) {
    LogPayload joined = make(first, first_spilled, directory);
    const size_t files_before = testing::open_unnamed_files_in(dir.path());
    joined.append(make(second, second_spilled, true));
    EXPECT_EQ(testing::open_unnamed_files_in(dir.path()), files_before + ((first_spilled || !second_spilled) ? 0 : 1))
        << "the second's file goes with it, unless the first took it over";
    EXPECT_EQ(joined.spilled(), first_spilled || second_spilled);
    ASSERT_TRUE(joined.settle());
    if (joined.spilled()) {
      EXPECT_EQ(joined.crc(), wal_crc32(both));
    }
    auto read = joined.read_all();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, both) << first_spilled << second_spilled << directory;
  }
  // An empty payload takes a spilled one over whole.
  LogPayload empty;
  empty.append(make(second, true, true));
  EXPECT_TRUE(empty.spilled());
  EXPECT_EQ(empty.read_all().value(), second);
  EXPECT_EQ(testing::open_unnamed_files_in(dir.path()), 1u);
  empty = LogPayload();
  EXPECT_EQ(testing::open_unnamed_files_in(dir.path()), 0u);
}

TEST(LogPayload, BytesTakenOverWholeStayInMemoryUntilTheNextAppend) {
  // A statement's records handed over whole are in memory already: spilling
  // them then would write them twice when the commit follows at once.
  ScratchDir dir;
  const std::vector<uint8_t> whole = bytes_of(1000, 3);
  const std::vector<uint8_t> more = bytes_of(10, 4);
  for (const bool as_payload : {false, true}) {
    LogPayload payload;
    payload.set_spill(dir.path(), 100);
    if (as_payload) {
      payload.append(LogPayload(std::vector<uint8_t>(whole)));
    } else {
      payload.append(std::vector<uint8_t>(whole));
    }
    EXPECT_FALSE(payload.spilled()) << as_payload;
    EXPECT_EQ(payload.spill_threshold(), 100u);
    payload.append(std::span<const uint8_t>(more));
    EXPECT_TRUE(payload.spilled()) << as_payload;
    std::vector<uint8_t> all = whole;
    all.insert(all.end(), more.begin(), more.end());
    ASSERT_TRUE(payload.settle());
    EXPECT_EQ(payload.crc(), wal_crc32(all));
    EXPECT_EQ(payload.read_all().value(), all);
  }
}

TEST(LogPayload, WithoutAFileTheBytesStayInMemory) {
  ScratchDir dir;
  LogPayload payload;
  payload.set_spill(dir.path() / "missing", 10);
  payload.append(bytes_of(100, 1));
  payload.append(std::span<const uint8_t>(bytes_of(100, 2)));
  EXPECT_FALSE(payload.spilled());
  EXPECT_FALSE(payload.failure());
  EXPECT_EQ(payload.size(), 200u);
}

}  // namespace log_payload_test
}  // namespace tolv
