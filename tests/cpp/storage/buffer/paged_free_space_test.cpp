/*
 * Checks a free-space manager that takes back runs of pages and hands them out one page at a time.
 * Tests free chunks into a fresh manager, then compare allocated pages, chunk counts or slot
 * contents. A chunk's slot follows from its page count, so taking a page can move the remainder to
 * a lower slot.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/storage/buffer/free_space_manager.h"

namespace tolv {
namespace paged_free_space_test {

struct Chunk {
  uint64_t start, pages;
};

std::vector<std::optional<uint64_t>> allocate_n(FreeSpaceManager& m, int n) {
  std::vector<std::optional<uint64_t>> out;
  // Keeps asking after the manager runs dry, so exhaustion shows up as nullopt in the result.
  for (int i = 0; i < n; ++i) out.push_back(m.allocate_page());
  return out;
}

TEST(PagedFreeSpace, NewManagerHasNothing) {
  FreeSpaceManager m;
  EXPECT_EQ(m.chunk_count(), 0u);
  EXPECT_EQ(m.allocate_page(), std::nullopt);
}

TEST(PagedFreeSpace, AllocationOrderIsBestFitBySize) {
  struct Case {
    std::vector<Chunk> chunks;
    std::vector<std::optional<uint64_t>> expected;
  };
  const std::vector<Case> cases = {
      {{{10, 1}, {3, 1}}, {3, 10, std::nullopt}},
      {{{20, 5}}, {20, 21, 22, 23, 24, std::nullopt}},
      {{{7, 2}}, {7, 8, std::nullopt}},
      // the smaller chunk wins over the lower start page
      {{{50, 1}, {0, 3}}, {50, 0, 1, 2, std::nullopt}},
  };
  for (const Case& c : cases) {
    FreeSpaceManager m;
    for (const Chunk& chunk : c.chunks) m.free_chunk(chunk.start, chunk.pages);
    EXPECT_EQ(allocate_n(m, static_cast<int>(c.expected.size())), c.expected);
    EXPECT_EQ(m.chunk_count(), 0u);
  }
}

TEST(PagedFreeSpace, SplitPutsTheRemainderInItsSlot) {
  FreeSpaceManager m;
  m.free_chunk(20, 5);
  EXPECT_EQ(m.chunk_count(), 1u);
  EXPECT_EQ(m.allocate_page(), 20u);
  EXPECT_EQ(m.chunk_count(), 1u);
  // Five pages sit in slot 2 (4 to 7 pages), and the four left still belong there.
  EXPECT_EQ(m.slot_contents(2), (std::set<FreePageRange>{{21, 4}}));

  FreeSpaceManager two;
  two.free_chunk(7, 2);
  EXPECT_EQ(two.allocate_page(), 7u);
  // Two pages sit in slot 1; the one left must drop to slot 0.
  EXPECT_EQ(two.slot_contents(0), (std::set<FreePageRange>{{8, 1}}));
}

TEST(PagedFreeSpace, SlotsFollowTheHighestBit) {
  EXPECT_EQ(FreeSpaceManager::slot_of(1), 0u);
  EXPECT_EQ(FreeSpaceManager::slot_of(3), 1u);
  EXPECT_EQ(FreeSpaceManager::slot_of(4), 2u);
  EXPECT_EQ(FreeSpaceManager::slot_of(uint64_t{1} << 63), 63u);
  // Rounds down: all 64 bits set still gives 63, the highest slot.
  EXPECT_EQ(FreeSpaceManager::slot_of(~uint64_t{0}), 63u);
}

TEST(PagedFreeSpace, DuplicateChunkIsAnInternalError) {
  FreeSpaceManager m;
  m.free_chunk(4, 2);
  try {
    m.free_chunk(4, 2);
    FAIL() << "duplicate accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "duplicate free page range");
  }
  // The refused duplicate must leave the first chunk counted once.
  EXPECT_EQ(m.chunk_count(), 1u);
  // Zero pages have no highest bit, hence no slot.
  EXPECT_THROW(m.free_chunk(9, 0), std::logic_error);
}

}  // namespace paged_free_space_test
}  // namespace tolv
