#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/storage/buffer/buffer_manager.h"
#include "tests/cpp/storage/paged_test_support.h"

namespace tolv {
namespace paged_buffer_manager_test {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

constexpr uint64_t kPage = 8192;

// A file of `pages` pages, page p filled with the byte p + 1.
void write_numbered_pages(const std::filesystem::path& path, uint64_t pages) {
  std::vector<uint8_t> bytes;
  for (uint64_t p = 0; p < pages; ++p) bytes.insert(bytes.end(), kPage, static_cast<uint8_t>(p + 1));
  write_bytes(path, bytes);
}

void touch(BufferManager& bm, std::string_view name, uint64_t page) {
  auto pinned = bm.pin_page(name, page);
  ASSERT_TRUE(pinned) << pinned.error().message;
}

TEST(PagedBufferManager, UnregisteredNameReadsZerosAndIsCached) {
  BufferManager bm;
  auto bytes = bm.read_page("nowhere", 0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<uint8_t>(kPage, 0));
  EXPECT_TRUE(bm.is_cached("nowhere", 0));
  EXPECT_EQ(bm.pin_count("nowhere", 0), 0);
  const BufferStats s = bm.stats();
  EXPECT_EQ(s.frame_count, 1u);
  EXPECT_EQ(s.load_count, 1u);
  EXPECT_EQ(s.pinned_count, 0u);
}

TEST(PagedBufferManager, RegistrationCountsWholePages) {
  ScratchDir dir;
  write_bytes(dir / "f", std::vector<uint8_t>(20000, 7));
  BufferManager bm;
  bm.register_file("f", dir / "f");
  EXPECT_EQ(bm.registered_page_count("f"), 2u);
  bm.register_file("missing", dir / "missing");
  EXPECT_EQ(bm.registered_page_count("missing"), 0u);
  EXPECT_EQ(bm.registered_page_count("never"), std::nullopt);
  // The partial last page reads its bytes, then zeros.
  auto page = bm.read_page("f", 2);
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)[20000 - 2 * kPage - 1], 7);
  EXPECT_EQ((*page)[20000 - 2 * kPage], 0);
}

TEST(PagedBufferManager, RunReadsGiveWhatPinsGiveAndCacheNothing) {
  ScratchDir dir;
  write_numbered_pages(dir / "f", 3);
  BufferManager bm;
  bm.register_file("f", dir / "f");
  // Page 1 is cached and written to but not written back: its frame wins.
  {
    auto pinned = bm.pin_page("f", 1);
    ASSERT_TRUE(pinned);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = 0xAB;
  }
  const BufferStats before = bm.stats();
  std::vector<uint8_t> out(4 * kPage, 0xFF);
  ASSERT_TRUE(bm.read_pages("f", 0, 4, out));
  const BufferStats after = bm.stats();
  EXPECT_EQ(after.frame_count, before.frame_count);
  EXPECT_EQ(after.load_count, before.load_count);
  EXPECT_EQ(bm.pin_count("f", 1), 0);
  for (uint64_t p = 0; p < 4; ++p) {
    auto pinned = bm.read_page("f", p);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(std::equal(pinned->begin(), pinned->end(), out.begin() + static_cast<std::ptrdiff_t>(p * kPage))) << p;
  }
  EXPECT_EQ(out[kPage], 0xAB);
  EXPECT_EQ(out[3 * kPage], 0);  // past the end of the file
  // A name never registered reads as zeros; a buffer too small is refused.
  ASSERT_TRUE(bm.read_pages("never", 0, 1, std::span<uint8_t>(out.data(), kPage)));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(bm.read_pages("f", 0, 2, std::span<uint8_t>(out.data(), kPage)));

  // Part of a page reads the same bytes as the whole (the cached frame of
  // page 1 still wins, zeros past the end), and caches nothing either.
  ASSERT_TRUE(bm.read_pages("f", 0, 4, out));
  const BufferStats cached = bm.stats();
  for (uint64_t p = 0; p < 4; ++p) {
    for (const auto& [offset, length] : {std::pair<uint64_t, size_t>{0, 100}, {kPage - 50, 50}, {kPage, 0}}) {
      std::vector<uint8_t> part(length, 0xEE);
      ASSERT_TRUE(bm.read_page_part("f", p, offset, part)) << p;
      const auto from = out.begin() + static_cast<std::ptrdiff_t>(p * kPage + offset);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), from)) << p << " at " << offset;
    }
  }
  EXPECT_EQ(bm.stats().frame_count, cached.frame_count);
  EXPECT_EQ(bm.stats().load_count, cached.load_count);
  std::vector<uint8_t> part(11, 0xEE);
  ASSERT_TRUE(bm.read_page_part("never", 0, 0, part));
  EXPECT_EQ(part, std::vector<uint8_t>(11, 0));
  EXPECT_FALSE(bm.read_page_part("f", 0, kPage - 10, part));
}

TEST(PagedBufferManager, SequentialMissReadsAheadUnpinned) {
  ScratchDir dir;
  write_numbered_pages(dir / "f", 3);
  BufferManager bm;
  bm.register_file("f", dir / "f");
  touch(bm, "f", 9);
  EXPECT_FALSE(bm.is_cached("f", 11));
  touch(bm, "f", 10);
  for (uint64_t p = 11; p <= 14; ++p) {
    EXPECT_TRUE(bm.is_cached("f", p)) << p;
    EXPECT_EQ(bm.pin_count("f", p), 0);
  }
  EXPECT_FALSE(bm.is_cached("f", 15));
  EXPECT_EQ(bm.stats().load_count, 6u);
  EXPECT_EQ(*bm.read_page("f", 12), std::vector<uint8_t>(kPage, 0));

  // Read-ahead inside the file brings the real bytes, in one run with the miss.
  BufferManager again;
  again.register_file("f", dir / "f");
  touch(again, "f", 0);
  touch(again, "f", 1);
  EXPECT_TRUE(again.is_cached("f", 2));
  EXPECT_EQ((*again.read_page("f", 2))[100], 3);
  EXPECT_EQ((*again.read_page("f", 1))[kPage - 1], 2);
}

TEST(PagedBufferManager, ClockClearsEveryBitThenEvictsAtTheHand) {
  BufferManager bm(kPage, 8);
  bm.set_read_ahead(false);
  for (uint64_t p = 0; p < 8; ++p) touch(bm, "x", p);
  touch(bm, "x", 100);
  EXPECT_FALSE(bm.is_cached("x", 0));
  for (uint64_t p = 1; p < 8; ++p) EXPECT_TRUE(bm.is_cached("x", p));
  EXPECT_EQ(bm.stats().frame_count, 8u);
  // The bits are clear now: the next miss takes the next frame at once.
  touch(bm, "x", 101);
  EXPECT_FALSE(bm.is_cached("x", 1));
  EXPECT_TRUE(bm.is_cached("x", 100));
}

TEST(PagedBufferManager, AllPinnedGrowsPastCapacity) {
  BufferManager bm(kPage, 8);
  bm.set_read_ahead(false);
  std::vector<PinnedPage> pins;
  for (uint64_t p = 0; p < 8; ++p) pins.push_back(std::move(*bm.pin_page("x", p)));
  touch(bm, "x", 8);
  EXPECT_EQ(bm.stats().frame_count, 9u);
  EXPECT_EQ(bm.stats().pinned_count, 8u);
  pins.clear();
  EXPECT_EQ(bm.stats().pinned_count, 0u);
}

TEST(PagedBufferManager, DirtyVictimIsWrittenBackBeforeEviction) {
  ScratchDir dir;
  BufferManager bm(kPage, 2);
  bm.set_read_ahead(false);
  bm.register_file("f", dir / "f");
  {
    auto pinned = bm.pin_page("f", 1);
    ASSERT_TRUE(pinned);
    auto latch = pinned->latch();
    std::memset(pinned->mutable_data().data(), 0xAB, kPage);
  }
  EXPECT_EQ(bm.stats().dirty_count, 1u);
  touch(bm, "f", 5);
  touch(bm, "f", 6);
  EXPECT_FALSE(bm.is_cached("f", 1));
  const BufferStats s = bm.stats();
  EXPECT_EQ(s.flush_count, 1u);
  EXPECT_EQ(s.dirty_count, 0u);
  const auto file = read_bytes(dir / "f");
  ASSERT_EQ(file.size(), 2 * kPage);
  EXPECT_EQ(file[kPage], 0xAB);
  EXPECT_EQ(file[0], 0);
}

TEST(PagedBufferManager, FailedWriteBackFailsTheMissAndKeepsTheVictim) {
  ScratchDir dir;
  BufferManager bm(kPage, 1);
  bm.set_read_ahead(false);
  bm.register_file("f", dir / "no-such-dir" / "f");
  {
    auto pinned = bm.pin_page("f", 0);
    ASSERT_TRUE(pinned);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = 1;
  }
  auto miss = bm.pin_page("g", 0);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().code, ENOENT);
  EXPECT_TRUE(bm.is_cached("f", 0));
  EXPECT_FALSE(bm.is_cached("g", 0));
  EXPECT_EQ(bm.stats().dirty_count, 1u);
}

TEST(PagedBufferManager, UnpinNeverGoesBelowZero) {
  BufferManager bm;
  touch(bm, "x", 0);
  bm.unpin_page("x", 0);
  EXPECT_EQ(bm.pin_count("x", 0), 0);
  auto pinned = bm.pin_page("x", 0);
  EXPECT_EQ(bm.pin_count("x", 0), 1);
  bm.unpin_page("x", 0);
  pinned->release();  // the RAII release after a manual unpin stays at 0
  EXPECT_EQ(bm.pin_count("x", 0), 0);
  EXPECT_EQ(bm.stats().pinned_count, 0u);
}

TEST(PagedBufferManager, WritingAnUnregisteredFileIsAnInternalError) {
  BufferManager bm;
  const std::vector<uint8_t> page(kPage, 1);
  auto written = bm.write_page("ghost", 0, page);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "internal error: page write to unregistered file 'ghost'");
  // A dirty page of an unregistered name cannot be flushed silently either.
  {
    auto pinned = bm.pin_page("ghost", 0);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = 1;
  }
  EXPECT_FALSE(bm.flush_page("ghost", 0));
}

TEST(PagedBufferManager, FlushWritesDirtyPagesOnce) {
  ScratchDir dir;
  BufferManager bm;
  bm.register_file("f", dir / "f");
  for (uint64_t p : {2u, 0u}) {
    auto pinned = bm.pin_page("f", p);
    auto latch = pinned->latch();
    pinned->mutable_data()[10] = static_cast<uint8_t>(p + 1);
  }
  auto written = bm.flush_file("f");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(bm.stats().dirty_count, 0u);
  EXPECT_EQ(*bm.flush_all(), 0u);
  ASSERT_TRUE(bm.flush_page("f", 2));
  EXPECT_EQ(bm.stats().flush_count, 2u);
  const auto file = read_bytes(dir / "f");
  ASSERT_EQ(file.size(), 3 * kPage);
  EXPECT_EQ(file[10], 1);
  EXPECT_EQ(file[2 * kPage + 10], 3);
}

// A flush of one file visits the pages written since its last flush: a
// page dirtied again after a flush of all files, after its eviction and
// reload, or twice over, is written once with its last bytes; a page cut
// off by a truncation is not written at all.
TEST(PagedBufferManager, FlushFileWritesEveryPageDirtiedSinceItsLastFlush) {
  ScratchDir dir;
  BufferManager bm(kPage, 3);
  bm.set_read_ahead(false);
  bm.register_file("f", dir / "f");
  bm.register_file("g", dir / "g");
  const auto write = [&](std::string_view name, uint64_t page, uint8_t byte) {
    auto pinned = bm.pin_page(name, page);
    ASSERT_TRUE(pinned);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = byte;
  };
  write("f", 0, 1);
  write("g", 0, 1);
  EXPECT_EQ(*bm.flush_all(), 2u);
  write("f", 0, 2);
  write("f", 1, 2);
  write("f", 1, 3);
  EXPECT_EQ(*bm.flush_file("f"), 2u);
  EXPECT_EQ(*bm.flush_file("f"), 0u);
  write("f", 2, 4);
  touch(bm, "g", 5);  // page 2 of "f" is the clock's victim: written back
  touch(bm, "g", 6);
  touch(bm, "g", 7);
  ASSERT_FALSE(bm.is_cached("f", 2));
  write("f", 2, 5);
  write("f", 3, 6);
  ASSERT_TRUE(bm.set_file_pages("f", 3));
  EXPECT_EQ(*bm.flush_file("f"), 1u);
  EXPECT_EQ(bm.stats().dirty_count, 0u);
  const auto file = read_bytes(dir / "f");
  ASSERT_EQ(file.size(), 3 * kPage);
  EXPECT_EQ(file[0], 2);
  EXPECT_EQ(file[kPage], 3);
  EXPECT_EQ(file[2 * kPage], 5);
}

// A file is synced again only after something was written to it: a
// write-back, a direct write or a cut. A new descriptor is synced once,
// since writes of an earlier one may not have been.
TEST(PagedBufferManager, SyncsOnlyFilesWrittenSinceTheirLastSync) {
  ScratchDir dir;
  write_numbered_pages(dir / "untouched", 2);
  BufferManager bm;
  bm.register_file("f", dir / "f");
  bm.register_file("untouched", dir / "untouched");
  touch(bm, "untouched", 0);
  auto syncs = [&] { return bm.stats().sync_count; };
  ASSERT_TRUE(bm.write_page("f", 0, std::vector<uint8_t>(kPage, 1)));
  ASSERT_TRUE(bm.sync_all());
  const uint64_t first = syncs();
  EXPECT_EQ(first, 2u);  // "f" and the fresh descriptor of "untouched"
  ASSERT_TRUE(bm.sync_all());
  ASSERT_TRUE(bm.sync_file("f"));
  EXPECT_EQ(syncs(), first);
  {
    auto pinned = bm.pin_page("f", 1);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = 5;
  }
  ASSERT_TRUE(bm.flush_all());
  ASSERT_TRUE(bm.sync_all());
  EXPECT_EQ(syncs(), first + 1);
  ASSERT_TRUE(bm.write_page("f", 2, std::vector<uint8_t>(kPage, 2)));
  ASSERT_TRUE(bm.sync_file("f"));
  EXPECT_EQ(syncs(), first + 2);
  ASSERT_TRUE(bm.set_file_pages("f", 1));
  ASSERT_TRUE(bm.sync_all());
  EXPECT_EQ(syncs(), first + 3);
  // Re-registering opens a new descriptor: synced once more.
  bm.register_file("f", dir / "f");
  ASSERT_TRUE(bm.write_page("f", 0, std::vector<uint8_t>(kPage, 3)));
  ASSERT_TRUE(bm.sync_all());
  ASSERT_TRUE(bm.sync_all());
  EXPECT_EQ(syncs(), first + 4);
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), kPage);
}

TEST(PagedBufferManager, DropAndTruncateDiscardPagesUnwritten) {
  ScratchDir dir;
  write_numbered_pages(dir / "f", 4);
  BufferManager bm;
  bm.set_read_ahead(false);
  bm.register_file("f", dir / "f");
  for (uint64_t p = 0; p < 4; ++p) {
    auto pinned = bm.pin_page("f", p);
    auto latch = pinned->latch();
    pinned->mutable_data()[0] = 0xEE;
  }
  ASSERT_TRUE(bm.set_file_pages("f", 2));
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), 2 * kPage);
  EXPECT_FALSE(bm.is_cached("f", 2));
  EXPECT_EQ(bm.stats().dirty_count, 2u);
  bm.drop_file("f");
  const BufferStats s = bm.stats();
  EXPECT_EQ(s.frame_count, 0u);
  EXPECT_EQ(s.dirty_count, 0u);
  EXPECT_EQ(*bm.memory_in_use(), 0u);
  EXPECT_EQ(read_bytes(dir / "f")[0], 1);  // nothing was written back
}

TEST(PagedBufferManager, PagesPinnedAtDropAreNeverServedAgain) {
  ScratchDir dir;
  write_numbered_pages(dir / "old", 1);
  write_numbered_pages(dir / "new", 2);
  BufferManager bm;
  bm.register_file("f", dir / "old");
  auto held = bm.pin_page("f", 0);
  ASSERT_TRUE(held);
  {
    auto latch = held->latch();
    held->mutable_data()[1] = 0x99;
  }
  bm.drop_file("f");
  bm.register_file("f", dir / "new");
  EXPECT_EQ((*bm.read_page("f", 0))[1], 1);  // the new file's byte, not the held page's
  EXPECT_EQ(held->data()[1], 0x99);           // the holder still reads its page
  EXPECT_EQ(bm.stats().dirty_count, 0u);
  // A discarded page is no cached frame: it counts as neither pinned nor
  // dirty, even when its holder writes into it again.
  EXPECT_EQ(bm.stats().pinned_count, 0u);
  {
    auto latch = held->latch();
    held->mutable_data()[2] = 0x98;
  }
  held->release();
  EXPECT_EQ(bm.stats().dirty_count, 0u);
  EXPECT_EQ(bm.stats().pinned_count, 0u);
  EXPECT_EQ(*bm.memory_in_use(), bm.stats().frame_count * kPage);
  EXPECT_EQ(read_bytes(dir / "old")[1], 1);  // discarded unwritten
}

TEST(PagedBufferManager, ConcurrentReadersSeeTheirPagesUnderEviction) {
  ScratchDir dir;
  constexpr uint64_t kPages = 64;
  write_numbered_pages(dir / "f", kPages);
  BufferManager bm(kPage, 8);
  bm.register_file("f", dir / "f");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 2000; ++i) {
        const uint64_t p = (i % 3 == 0) ? static_cast<uint64_t>(i / 3) % kPages : rng() % kPages;
        auto bytes = bm.read_page("f", p);
        if (!bytes || (*bytes)[0] != p + 1 || (*bytes)[kPage - 1] != p + 1) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  const BufferStats s = bm.stats();
  EXPECT_EQ(s.pinned_count, 0u);
  EXPECT_EQ(*bm.memory_in_use(), s.frame_count * kPage);
}

TEST(PagedBufferManager, WritersAndFlushesInterleaveWithoutLosingPages) {
  ScratchDir dir;
  constexpr uint64_t kPages = 64;
  BufferManager bm(kPage, 8);
  bm.register_file("f", dir / "f");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread flusher([&] {
    while (!done.load()) {
      if (!bm.flush_all()) ++failures;
    }
  });
  for (int round = 0; round < 3; ++round) {
    for (uint64_t p = 0; p < kPages; ++p) {
      auto pinned = bm.pin_page("f", p);
      if (!pinned) {
        ++failures;
        continue;
      }
      auto latch = pinned->latch();
      std::memset(pinned->mutable_data().data(), static_cast<int>(p + 1 + round), kPage);
    }
  }
  done = true;
  flusher.join();
  ASSERT_TRUE(bm.flush_all());
  EXPECT_EQ(failures.load(), 0);
  const auto file = read_bytes(dir / "f");
  ASSERT_EQ(file.size(), kPages * kPage);
  for (uint64_t p = 0; p < kPages; ++p) {
    EXPECT_EQ(file[p * kPage], p + 3);
    EXPECT_EQ(file[p * kPage + kPage - 1], p + 3);
  }
  EXPECT_EQ(bm.stats().dirty_count, 0u);
}


// Tables are written afresh by removing their files and creating new ones
// under the same names and paths; the new registration must reach the new
// file, not the removed one behind an old descriptor.
TEST(PagedBufferManager, ReRegisteringAReplacedFileReachesTheNewFile) {
  ScratchDir dir;
  write_numbered_pages(dir / "f", 2);
  BufferManager bm;
  bm.register_file("f", dir / "f");
  ASSERT_TRUE(bm.write_page("f", 0, std::vector<uint8_t>(kPage, 7)));
  std::filesystem::remove(dir / "f");
  write_numbered_pages(dir / "f", 1);
  bm.register_file("f", dir / "f");
  EXPECT_EQ((*bm.load_page("f", 0))[0], 1);
  ASSERT_TRUE(bm.write_page("f", 1, std::vector<uint8_t>(kPage, 9)));
  const auto file = read_bytes(dir / "f");
  ASSERT_EQ(file.size(), 2 * kPage);
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(file[kPage], 9);
}

// A dirty victim whose file is dropped or cut while it is being written
// back is freed by the evicting thread's own unpin; the eviction must not
// touch it afterwards, and its page must not reach the file after the cut.
TEST(PagedBufferManager, VictimsDroppedDuringWriteBackAreLeftAlone) {
  ScratchDir dir;
  write_numbered_pages(dir / "a", 16);
  BufferManager bm(kPage, 2);
  bm.register_file("a", dir / "a");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  int late_writes = 0;
  std::thread reader([&] {
    for (uint64_t i = 0; !done.load(); ++i) {
      if (!bm.read_page("a", i % 16)) ++failures;
    }
  });
  for (int round = 0; round < 20000; ++round) {
    bm.register_file("b", dir / "b");
    {
      auto pinned = bm.pin_page("b", 0);
      if (!pinned) {
        ++failures;
        continue;
      }
      auto latch = pinned->latch();
      pinned->mutable_data()[0] = 0x5A;
    }
    if (round % 2 == 0) {
      // Cut to nothing: a write-back of the discarded page must not land
      // after the cut and grow the file again.
      if (!bm.set_file_pages("b", 0)) ++failures;
      std::error_code ec;
      const auto size = std::filesystem::file_size(dir / "b", ec);
      if (!ec && size != 0) ++late_writes;
    }
    bm.drop_file("b");
  }
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(late_writes, 0);
  const BufferStats s = bm.stats();
  EXPECT_EQ(s.pinned_count, 0u);
  EXPECT_EQ(s.dirty_count, 0u);
  EXPECT_EQ(*bm.memory_in_use(), s.frame_count * kPage);
}

}  // namespace paged_buffer_manager_test
}  // namespace tolv
