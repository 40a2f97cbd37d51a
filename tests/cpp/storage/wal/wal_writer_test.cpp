#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/storage/wal/wal.h"
#include "tests/cpp/storage/paged_test_support.h"

namespace tolv {
namespace wal_writer_test {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

const std::vector<uint8_t> kCheckpointFile = {0x54, 0x4F, 0x4C, 0x56, 0x02, 0x00, 0x95, 0x77, 0x0C, 0x33, 0x4B};

std::vector<uint8_t> framed(const WalRecord& record) {
  std::vector<uint8_t> bytes;
  encode_wal_record(bytes, record);
  const uint32_t crc = wal_crc32(bytes);
  std::vector<uint8_t> out(4 + bytes.size());
  std::memcpy(out.data(), &crc, 4);
  std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

std::vector<uint8_t> batch_payload() {
  std::vector<uint8_t> payload;
  encode_wal_record(payload, WalRecord::erase(7, 3));
  return payload;
}

// The bytes of a log that took transactions 1 and 3, each committing
// `batch_payload`, and then 2 committing `payload`, all the plain way.
std::vector<uint8_t> plain_log_after_one_and_three(const std::vector<uint8_t>& payload) {
  ScratchDir other;
  {
    Wal plain(other / "wal.log");
    EXPECT_TRUE(plain.log_commit(batch_payload(), 1));
    EXPECT_TRUE(plain.log_commit(batch_payload(), 3));
    EXPECT_TRUE(plain.log_commit(payload, 2));
  }
  return read_bytes(other / "wal.log");
}

class WalWriter : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "wal.log"; }
  ScratchDir dir_;
  BufferManager bm_;
};

TEST_F(WalWriter, FirstCommitWritesHeaderBatchAndCommit) {
  Wal wal(path());
  ASSERT_TRUE(wal.flush());  // nothing queued: no file
  EXPECT_FALSE(std::filesystem::exists(path()));

  ASSERT_TRUE(wal.log_commit(batch_payload(), 12));
  std::vector<uint8_t> expected = {0x54, 0x4F, 0x4C, 0x56, 0x02, 0x00};
  for (const auto& r : {WalRecord::batch(batch_payload()), WalRecord::commit(12)}) {
    const auto f = framed(r);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(read_bytes(path()), expected);
  EXPECT_EQ(wal.bytes_since_checkpoint(), 17u + 8u);
  EXPECT_EQ(wal.unflushed_count(), 0u);

  // Nothing logged by the transaction: a Commit record only.
  ASSERT_TRUE(wal.log_commit({}, 13));
  const auto commit = framed(WalRecord::commit(13));
  expected.insert(expected.end(), commit.begin(), commit.end());
  EXPECT_EQ(read_bytes(path()), expected);
}

TEST_F(WalWriter, LargeBatchIsWrittenFromItsRecordWithTheSameBytes) {
  // A batch of many rows (past the size written without a copy) frames
  // exactly as a small one, checksum over the whole record included.
  std::vector<uint8_t> payload;
  for (uint64_t row = 0; row < 20000; ++row) encode_wal_record(payload, WalRecord::erase(7, row));
  ASSERT_GT(payload.size(), size_t{1} << 16);
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 11));
  ASSERT_TRUE(wal.log_commit(payload, 12));
  std::vector<uint8_t> expected = {0x54, 0x4F, 0x4C, 0x56, 0x02, 0x00};
  for (const auto& r : {WalRecord::batch(batch_payload()), WalRecord::commit(11), WalRecord::batch(payload),
                        WalRecord::commit(12)}) {
    const auto f = framed(r);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(read_bytes(path()), expected);
}

TEST_F(WalWriter, CheckpointLeavesHeaderAndOneRecord) {
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  auto result = wal.checkpoint(bm_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->records, 2u);
  EXPECT_EQ(read_bytes(path()), kCheckpointFile);
  EXPECT_EQ(wal.bytes_since_checkpoint(), 8u);
  ASSERT_TRUE(wal.log_rollback(2));
  EXPECT_EQ(wal.bytes_since_checkpoint(), 16u);

  auto again = wal.checkpoint(bm_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->records, 2u);  // its own Checkpoint record and the Rollback
  EXPECT_EQ(read_bytes(path()), kCheckpointFile);
}

TEST_F(WalWriter, CheckpointWritesDirtyPagesFirst) {
  bm_.register_file("col_1_0", dir_ / "col_1_0");
  {
    auto page = bm_.pin_page("col_1_0", 1);
    auto latch = page->latch();
    page->mutable_data()[0] = 0x77;
  }
  Wal wal(path());
  auto result = wal.checkpoint(bm_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, 1u);
  EXPECT_EQ(read_bytes(dir_ / "col_1_0")[8192], 0x77);
  EXPECT_EQ(bm_.stats().dirty_count, 0u);
}

// The log keeps its descriptor from flush to flush, and a log without
// syncs (an in-memory database's) writes the same bytes: commits append
// after the checkpoint's cut, and a log removed behind a checkpoint is
// made again by the next cut.
TEST_F(WalWriter, KeptDescriptorAndUnsyncedLogWriteTheSameBytes) {
  ScratchDir other;
  Wal synced(path());
  Wal unsynced(other / "wal.log");
  unsynced.disable_syncs();
  for (Wal* wal : {&synced, &unsynced}) {
    ASSERT_TRUE(wal->log_commit(batch_payload(), 1));
    ASSERT_TRUE(wal->checkpoint(bm_));
    ASSERT_TRUE(wal->log_commit(batch_payload(), 2));
    ASSERT_TRUE(wal->log_rollback(3));
  }
  std::vector<uint8_t> expected = kCheckpointFile;
  for (const auto& r : {WalRecord::batch(batch_payload()), WalRecord::commit(2), WalRecord::rollback(3)}) {
    const auto f = framed(r);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(read_bytes(path()), expected);
  EXPECT_EQ(read_bytes(other / "wal.log"), expected);

  std::filesystem::remove(path());
  ASSERT_TRUE(synced.checkpoint(bm_));
  ASSERT_TRUE(synced.log_commit({}, 4));
  expected = kCheckpointFile;
  const auto commit = framed(WalRecord::commit(4));
  expected.insert(expected.end(), commit.begin(), commit.end());
  EXPECT_EQ(read_bytes(path()), expected);
}

TEST_F(WalWriter, FailedTruncationKeepsTheLogState) {
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto before = read_bytes(path());
  std::filesystem::rename(path(), dir_ / "aside");
  std::filesystem::create_directory(path());  // the truncation cannot open a directory
  EXPECT_FALSE(wal.checkpoint(bm_));
  EXPECT_EQ(wal.bytes_since_checkpoint(), 25u);
  EXPECT_EQ(wal.records_since_checkpoint(), 2u);
  std::filesystem::remove(path());
  std::filesystem::rename(dir_ / "aside", path());

  auto result = wal.checkpoint(bm_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->records, 2u);
  EXPECT_EQ(read_bytes(path()), kCheckpointFile);
}

// Makes writes past `limit` bytes fail with EFBIG for the test's duration.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit next = previous_;
    next.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &next);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// After one committed transaction (25 bytes counted), the failed commit of
// transaction 2 counts nothing, and the rollback that follows finds none
// of its records.
void expect_failed_commit_left_out(Wal& wal) {
  EXPECT_EQ(wal.bytes_since_checkpoint(), 25u);
  ASSERT_TRUE(wal.log_rollback(2));
  auto scan = scan_wal_bytes(read_bytes(wal.path()));
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->records.size(), 3u);
  EXPECT_EQ(scan->records[2], WalRecord::rollback(2));
  EXPECT_FALSE(scan->damaged);
}

TEST_F(WalWriter, FailedFlushIsCutBackAndNeverWrittenLater) {
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto committed = read_bytes(path());
  {
    FileSizeLimit limit(committed.size() + 10);  // the next commit gets 10 bytes in
    std::vector<uint8_t> big(200, 0);
    big[0] = 'D';
    auto failed = wal.log_commit(big, 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EFBIG);
  }
  EXPECT_EQ(read_bytes(path()), committed);
  EXPECT_EQ(wal.unflushed_count(), 0u);
  expect_failed_commit_left_out(wal);
}

// A payload of `bytes` in a file of its own, in `dir`.
LogPayload spilled_payload(const std::vector<uint8_t>& bytes, const std::filesystem::path& dir) {
  LogPayload payload;
  payload.set_spill(dir, 0);
  payload.append(std::span<const uint8_t>(bytes));
  EXPECT_TRUE(payload.spilled());
  return payload;
}

TEST_F(WalWriter, SpilledBatchIsCopiedInWithTheSameBytes) {
  // Small, and larger than a writeback slice (copied in several slices).
  std::vector<uint8_t> large;
  for (uint64_t row = 0; large.size() <= (size_t{9} << 20); ++row) encode_wal_record(large, WalRecord::erase(7, row));
  const std::vector<std::vector<uint8_t>> payloads = {batch_payload(), large, batch_payload()};
  ScratchDir other;
  {
    Wal in_memory(other / "wal.log");
    for (size_t i = 0; i < payloads.size(); ++i) ASSERT_TRUE(in_memory.log_commit(payloads[i], i + 1));
  }
  Wal wal(path());
  for (size_t i = 0; i < payloads.size(); ++i) {
    ASSERT_TRUE(wal.log_commit(spilled_payload(payloads[i], dir_.path()), i + 1));
  }
  EXPECT_EQ(read_bytes(path()), read_bytes(other / "wal.log"));
  EXPECT_EQ(wal.bytes_since_checkpoint(), 2 * (17u + 8u) + large.size() + 8u);
  // Only the log is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(WalWriter, FailedSpilledCommitIsCutBack) {
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto committed = read_bytes(path());
  std::vector<uint8_t> big(5000, 0);
  big[0] = 'D';
  LogPayload payload = spilled_payload(big, dir_.path());
  {
    FileSizeLimit limit(committed.size() + 100);  // the copy gets part of the payload in
    auto failed = wal.log_commit(std::move(payload), 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EFBIG);
  }
  EXPECT_EQ(read_bytes(path()), committed);
  expect_failed_commit_left_out(wal);
}

TEST_F(WalWriter, ConcurrentCommitsKeepBatchAndCommitTogether) {
  Wal wal(path());
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 4; ++t) {
    threads.emplace_back([&wal, t] {
      for (uint64_t i = 0; i < 25; ++i) {
        std::vector<uint8_t> payload;
        encode_wal_record(payload, WalRecord::erase(t, i));
        ASSERT_TRUE(wal.log_commit(payload, t * 1000 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto scan = scan_wal_bytes(read_bytes(path()));
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->records.size(), 200u);
  for (size_t i = 0; i < scan->records.size(); i += 2) {
    const WalRecord& batch = scan->records[i];
    const WalRecord& commit = scan->records[i + 1];
    ASSERT_EQ(batch.kind, WalRecordKind::Batch);
    ASSERT_EQ(commit.kind, WalRecordKind::Commit);
    const auto inner = parse_batch_payload(batch.payload);
    ASSERT_TRUE(inner);
    EXPECT_EQ(commit.value, inner->front().table_id * 1000 + inner->front().row);
  }
  EXPECT_EQ(wal.bytes_since_checkpoint(), 100u * (17 + 8));
}

TEST_F(WalWriter, HeaderIsNotRepeatedInANonEmptyFile) {
  {
    Wal first(path());
    ASSERT_TRUE(first.log_rollback(1));
  }
  Wal second(path());
  ASSERT_TRUE(second.log_rollback(2));
  auto scan = scan_wal_bytes(read_bytes(path()));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->records, (std::vector<WalRecord>{WalRecord::rollback(1), WalRecord::rollback(2)}));
}

// A log of three transactions, as the writer leaves it.
std::vector<uint8_t> sample_log(const std::filesystem::path& path) {
  Wal wal(path);
  std::vector<uint8_t> payload;
  encode_wal_record(payload, WalRecord::insert(3, {0x02, 1, 0, 0, 0, 0, 0, 0, 0}));
  (void)wal.log_commit(payload, 1);
  (void)wal.log_commit(batch_payload(), 2);
  (void)wal.log_rollback(3);
  return read_bytes(path);
}

TEST_F(WalWriter, ChecksumMismatchEndsLog) {
  const auto log = sample_log(path());
  auto intact = scan_wal_bytes(log);
  ASSERT_TRUE(intact);
  ASSERT_EQ(intact->records.size(), 5u);
  EXPECT_TRUE(intact->crc_mode);

  // The first Batch's payload starts at 6 (header) + 4 (CRC) + 5 (tag, length).
  auto flipped = log;
  flipped[6 + 4 + 5 + 3] ^= 0x01;
  auto scan = scan_wal_bytes(flipped);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->damaged);
  // Nothing after a damaged record is trusted, and the log ends before it.
  EXPECT_TRUE(scan->records.empty());
  EXPECT_EQ(scan->intact_end, 6u);
}

TEST_F(WalWriter, CutFileEndsTheScanAtTheTornRecord) {
  const auto log = sample_log(path());
  const auto full = scan_wal_bytes(log);
  size_t previous = 0;
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    // Exact-size copies: a read past the end is a sanitizer error.
    const std::vector<uint8_t> prefix(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(cut));
    auto scan = scan_wal_bytes(prefix);
    ASSERT_TRUE(scan) << cut << ": " << scan.error().message;
    // A cut header is an empty log.
    if (cut < 6) {
      EXPECT_TRUE(scan->records.empty()) << cut;
    }
    EXPECT_GE(scan->records.size(), previous);
    EXPECT_FALSE(scan->damaged);
    for (size_t i = 0; i < scan->records.size(); ++i) EXPECT_EQ(scan->records[i], full->records[i]);
    previous = scan->records.size();
  }
  EXPECT_EQ(previous, 5u);
}

TEST_F(WalWriter, FilesWithoutTheHeaderAreReadWithoutChecksums) {
  EXPECT_EQ(scan_wal_bytes(std::vector<uint8_t>{'Z', 1, 2}).error().message, "WAL: unknown record tag byte: 0x5a");
  // A header cut while the log was created is an empty log, not a failure.
  auto cut_header = scan_wal_bytes(std::vector<uint8_t>{'T', 'O', 'L', 'V'});
  ASSERT_TRUE(cut_header);
  EXPECT_TRUE(cut_header->header_prefix);
  EXPECT_TRUE(cut_header->records.empty());

  std::vector<uint8_t> legacy;
  encode_wal_record(legacy, WalRecord::commit(5));
  encode_wal_record(legacy, WalRecord::erase(1, 2));
  auto scan = scan_wal_bytes(legacy);
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->crc_mode);
  EXPECT_EQ(scan->records, (std::vector<WalRecord>{WalRecord::commit(5), WalRecord::erase(1, 2)}));

  auto version_one = kCheckpointFile;
  version_one[4] = 1;
  auto old = scan_wal_bytes(version_one);
  EXPECT_FALSE(old && old->crc_mode);
  auto header_only = scan_wal_bytes(std::vector<uint8_t>(kCheckpointFile.begin(), kCheckpointFile.begin() + 6));
  ASSERT_TRUE(header_only);
  EXPECT_TRUE(header_only->records.empty());
}

// ---- bytes staged ahead of their commit ---------------------------------------

// Erase records of table 7 from row `from` on, `count` of them.
std::vector<uint8_t> erase_records(uint64_t from, uint64_t count) {
  std::vector<uint8_t> payload;
  for (uint64_t row = from; row < from + count; ++row) encode_wal_record(payload, WalRecord::erase(7, row));
  return payload;
}

LogPayload marked(std::vector<uint8_t> bytes, uint64_t stage) {
  LogPayload payload(std::move(bytes));
  payload.mark_staged(stage);
  return payload;
}

// The log that plain commits of `payloads` (transactions 1, 2, ...) leave,
// after a checkpoint when `checkpointed`.
std::vector<uint8_t> plain_log(const std::vector<std::vector<uint8_t>>& payloads, bool checkpointed = false) {
  ScratchDir other;
  {
    Wal wal(other / "wal.log");
    BufferManager bm;
    if (checkpointed) {
      EXPECT_TRUE(wal.checkpoint(bm));
    }
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_TRUE(wal.log_commit(payloads[i], i + 1));
  }
  return read_bytes(other / "wal.log");
}

TEST_F(WalWriter, StagedCommitWritesTheBytesOfAPlainCommit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    size_t staged;  // leading bytes staged
  };
  const std::vector<uint8_t> large = erase_records(0, 600'000);  // past a writeback slice
  ASSERT_GT(large.size(), size_t{9} << 20);
  const std::vector<Case> cases = {
      {"whole small payload", batch_payload(), batch_payload().size()},
      {"prefix, then more records", erase_records(0, 300), 17 * 100},
      {"whole large payload", large, large.size()},
  };
  // After a checkpoint the log's kept descriptor is the one that cut the
  // file, which writes at its own position, not at the file's end.
  auto check = [&](const Case& c, bool checkpointed) {
    SCOPED_TRACE(std::string(c.name) + (checkpointed ? ", after a checkpoint" : ""));
    ScratchDir dir;
    Wal wal(dir / "wal.log");
    if (checkpointed) {
      ASSERT_TRUE(wal.checkpoint(bm_));
    }
    ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
    const auto committed = read_bytes(wal.path());
    const auto staged = std::span(c.payload).first(c.staged);
    const uint64_t stage = wal.stage(2, staged, wal_crc32(staged));
    ASSERT_NE(stage, 0u);
    // Until the commit the log's length leaves the staged bytes out, and a
    // reader finds the log ending where they begin, as at a torn write.
    EXPECT_EQ(wal.file_length(), committed.size());
    auto scan = scan_wal_bytes(read_bytes(wal.path()));
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->records.size(), checkpointed ? 3u : 2u);
    EXPECT_EQ(scan->intact_end, committed.size());
    EXPECT_FALSE(scan->damaged);

    ASSERT_TRUE(wal.log_commit(marked(c.payload, stage), 2));
    ASSERT_TRUE(wal.log_commit(batch_payload(), 3));  // appended after them
    EXPECT_EQ(read_bytes(wal.path()), plain_log({batch_payload(), c.payload, batch_payload()}, checkpointed));
    EXPECT_EQ(wal.bytes_since_checkpoint(), (checkpointed ? 8u : 0u) + 2 * (17u + 8u) + c.payload.size() + 8u);
  };
  for (const bool checkpointed : {false, true}) {
    for (const Case& c : cases) check(c, checkpointed);
  }
}

// A payload staged piece by piece, all of it or the pieces the log took,
// commits to the bytes of a plain commit.
TEST_F(WalWriter, StageTakenInPiecesWritesTheBytesOfAPlainCommit) {
  const std::vector<uint8_t> payload = erase_records(0, 600'000);  // past a writeback slice
  struct Case {
    const char* name;
    std::vector<size_t> pieces;  // sizes of the pieces staged, in order
    size_t stop_at;              // the first piece not staged (the log refused it)
  };
  const size_t n = payload.size();
  const std::vector<Case> cases = {
      {"all of it in three pieces", {100, (9u << 20) + 3, n - 100 - (9u << 20) - 3}, 3},
      {"the first pieces only", {17 * 50, 17 * 50, 17 * 50}, 2},
      {"an empty piece between", {1000, 0, n - 1000}, 3},
  };
  for (const bool checkpointed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (checkpointed ? ", after a checkpoint" : ""));
      ScratchDir dir;
      Wal wal(dir / "wal.log");
      if (checkpointed) {
        ASSERT_TRUE(wal.checkpoint(bm_));
      }
      ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
      const auto committed = read_bytes(wal.path());
      size_t at = 0;
      uint64_t stage = 0;
      for (size_t p = 0; p < c.pieces.size(); ++p) {
        const auto piece = std::span(payload).subspan(at, c.pieces[p]);
        if (p == 0) {
          stage = wal.stage(2, piece, wal_crc32(piece));
          ASSERT_NE(stage, 0u);
        } else if (p == c.stop_at) {
          break;
        } else {
          ASSERT_TRUE(wal.stage_more(stage, piece, wal_crc32(piece)));
        }
        at += piece.size();
      }
      EXPECT_EQ(wal.file_length(), committed.size());
      EXPECT_EQ(std::filesystem::file_size(wal.path()), committed.size() + 9 + at);
      ASSERT_TRUE(wal.log_commit(marked(payload, stage), 2));
      ASSERT_TRUE(wal.log_commit(batch_payload(), 3));
      EXPECT_EQ(read_bytes(wal.path()), plain_log({batch_payload(), payload, batch_payload()}, checkpointed));
    }
  }
}

// More bytes go only after the stage they name, while it is there.
TEST_F(WalWriter, StageMoreNeedsItsStage) {
  const std::vector<uint8_t> payload = erase_records(0, 100);
  const auto first = std::span(payload).first(17 * 40);
  const auto rest = std::span(payload).subspan(17 * 40);
  Wal wal(path());
  EXPECT_FALSE(wal.stage_more(1, rest, wal_crc32(rest)));  // no stage at all
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto committed = read_bytes(path());
  const uint64_t id = wal.stage(2, first, wal_crc32(first));
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(wal.stage_more(id + 1, rest, wal_crc32(rest)));
  wal.cancel_stage(2);
  EXPECT_FALSE(wal.stage_more(id, rest, wal_crc32(rest)));
  EXPECT_EQ(read_bytes(path()), committed);
  // Cut by another transaction's commit: its own commit writes everything.
  const uint64_t again = wal.stage(2, first, wal_crc32(first));
  ASSERT_TRUE(wal.log_commit(batch_payload(), 3));
  EXPECT_FALSE(wal.stage_more(again, rest, wal_crc32(rest)));
  ASSERT_TRUE(wal.log_commit(marked(payload, again), 2));
  EXPECT_EQ(read_bytes(path()), plain_log_after_one_and_three(payload));
}

TEST_F(WalWriter, UnclaimedStageIsCutBeforeAnythingElseIsWritten) {
  const std::vector<uint8_t> staged = erase_records(0, 1000);
  auto stage_two = [&](Wal& wal) {
    const uint64_t id = wal.stage(2, staged, wal_crc32(staged));
    EXPECT_NE(id, 0u);
    EXPECT_GT(std::filesystem::file_size(wal.path()), wal.file_length());
    return id;
  };
  {
    // Another transaction commits first: transaction 2's commit then
    // writes its payload in full.
    Wal wal(path());
    ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
    const uint64_t id = stage_two(wal);
    ASSERT_TRUE(wal.log_commit(batch_payload(), 3));
    ASSERT_TRUE(wal.log_commit(marked(staged, id), 2));
    EXPECT_EQ(read_bytes(path()), plain_log_after_one_and_three(staged));
  }
  std::filesystem::remove(path());
  Wal wal(path());
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto committed = read_bytes(path());
  // A cancel of another transaction leaves the stage; its own cuts it.
  stage_two(wal);
  wal.cancel_stage(5);
  EXPECT_GT(std::filesystem::file_size(path()), committed.size());
  wal.cancel_stage(2);
  EXPECT_EQ(read_bytes(path()), committed);
  // A rollback record, and a payload whose mark names an older stage.
  const uint64_t old = stage_two(wal);
  ASSERT_TRUE(wal.log_rollback(2));
  stage_two(wal);
  ASSERT_TRUE(wal.log_commit(marked(staged, old), 3));
  auto scan = scan_wal_bytes(read_bytes(path()));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->records, (std::vector<WalRecord>{WalRecord::batch(batch_payload()), WalRecord::commit(1),
                                                   WalRecord::rollback(2), WalRecord::batch(staged),
                                                   WalRecord::commit(3)}));
  EXPECT_EQ(scan->intact_end, std::filesystem::file_size(path()));
  // A checkpoint leaves the header and its record only.
  stage_two(wal);
  ASSERT_TRUE(wal.checkpoint(bm_));
  EXPECT_EQ(read_bytes(path()), kCheckpointFile);
}

TEST_F(WalWriter, StageIsRefusedOrCutWhenItCannotBeWritten) {
  Wal wal(path());
  // No record in the file yet: nothing is staged, no file is made.
  EXPECT_EQ(wal.stage(1, batch_payload(), wal_crc32(batch_payload())), 0u);
  EXPECT_FALSE(std::filesystem::exists(path()));
  ASSERT_TRUE(wal.log_commit(batch_payload(), 1));
  const auto committed = read_bytes(path());
  const std::vector<uint8_t> big = erase_records(0, 1000);
  {
    FileSizeLimit limit(committed.size() + 100);  // the stage gets part of its bytes in
    EXPECT_EQ(wal.stage(2, big, wal_crc32(big)), 0u);
  }
  EXPECT_EQ(read_bytes(path()), committed);
  // A staged commit whose remaining bytes fail is cut back whole.
  const std::vector<uint8_t> prefix(big.begin(), big.begin() + 170);
  const uint64_t id = wal.stage(2, prefix, wal_crc32(prefix));
  ASSERT_NE(id, 0u);
  {
    FileSizeLimit limit(committed.size() + 1000);
    auto failed = wal.log_commit(marked(big, id), 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EFBIG);
  }
  EXPECT_EQ(read_bytes(path()), committed);
  expect_failed_commit_left_out(wal);
}

}  // namespace wal_writer_test
}  // namespace tolv
