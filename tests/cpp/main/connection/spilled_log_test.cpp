// Transactions whose log records move out of memory into a file of their
// own before commit write the same log as those that keep them, replay
// alike, and leave nothing behind when their commit fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "tests/cpp/main/executor/executor_session.h"
#include "tests/cpp/storage/paged_test_support.h"

namespace tolv::test {
namespace spilled_log_test {

void write_people(const std::filesystem::path& path, int64_t from, int64_t to) {
  std::ofstream out(path);
  out << "id,name,score\n";
  for (int64_t i = from; i < to; ++i) {
    out << i << ",name_" << i % 97 << "," << (i % 5 == 0 ? "" : std::to_string(i * 0.5)) << "\n";
  }
}

// A session that never checkpoints (the log keeps every commit) and spills
// payloads past `spill_bytes`.
std::unique_ptr<ExecutorSession> session(uint64_t spill_bytes) {
  auto s = std::make_unique<ExecutorSession>();
  s->set_checkpoint_threshold(0);
  s->db().storage()->wal()->set_payload_spill_bytes(spill_bytes);
  return s;
}

std::vector<uint8_t> log_bytes(ExecutorSession& s) {
  return testing::read_bytes(std::filesystem::path(s.dir().db()) / "wal.log");
}

TEST(SpilledLog, SpilledTransactionsWriteTheSameLogAndReplayIt) {
  // Node COPY (encoded a step of blocks at a time into its file), rel COPY
  // (spilled when its records leave the statement) and a transaction of
  // several statements appended to its file one after another.
  auto run = [](uint64_t spill_bytes) {
    auto s = session(spill_bytes);
    const std::filesystem::path dir = s->dir().path();
    write_people(dir / "p.csv", 0, 10000);
    {
      std::ofstream knows(dir / "k.csv");
      knows << "from,to,w\n";
      for (int i = 0; i < 3000; ++i) knows << i << "," << (i * 7) % 10000 << "," << i % 13 << "\n";
    }
    for (const std::string& text :
         {std::string("CREATE NODE TABLE P(id INT64, name STRING, score DOUBLE, PRIMARY KEY(id))"),
          std::string("CREATE REL TABLE K(FROM P TO P, w INT64)"), fmt::format("COPY P FROM '{}'", (dir / "p.csv").string()),
          fmt::format("COPY K FROM '{}'", (dir / "k.csv").string()), std::string("BEGIN TRANSACTION"),
          std::string("CREATE (:P {id: -1, name: 'new'})"),
          std::string("MATCH (p:P) WHERE p.id < 50 SET p.name = 'set'"),
          std::string("MATCH (p:P {id: 9999}) DETACH DELETE p"), std::string("COMMIT")}) {
      EXPECT_TRUE(s->run(text).has_value()) << text;
    }
    EXPECT_EQ(testing::open_unnamed_files_in(dir), 0u) << "no payload file outlives its commit";
    return std::pair{std::move(s), log_bytes(*s)};
  };
  auto [kept, kept_log] = run(kLogSpillBytes);
  for (const uint64_t spill_bytes : {uint64_t{1}, uint64_t{50000}}) {
    auto [spilled, spilled_log] = run(spill_bytes);
    ASSERT_GT(spilled_log.size(), 10000u * 20);
    EXPECT_EQ(spilled_log, kept_log) << spill_bytes;
    spilled->reopen();
    EXPECT_EQ(spilled->scalar("MATCH (p:P) RETURN count(*)"), Value::int64(10000));
    EXPECT_EQ(spilled->scalar("MATCH (p:P {id: 40}) RETURN p.name"), Value::string("set"));
    EXPECT_EQ(spilled->scalar("MATCH (p:P {id: 3}) RETURN p.score"), Value::float64(1.5));
    EXPECT_EQ(spilled->scalar("MATCH ()-[k:K]->() RETURN sum(k.w)"), kept->scalar("MATCH ()-[k:K]->() RETURN sum(k.w)"));
  }
}

TEST(SpilledLog, FailedCommitOfASpilledCopyLeavesTheDatabaseAsBefore) {
  auto s = session(1000);
  const std::filesystem::path dir = s->dir().path();
  const std::filesystem::path log = std::filesystem::path(s->dir().db()) / "wal.log";
  write_people(dir / "first.csv", 0, 100);
  write_people(dir / "second.csv", 100, 6000);
  s->message("CREATE NODE TABLE P(id INT64, name STRING, score DOUBLE, PRIMARY KEY(id))");
  s->message(fmt::format("COPY P FROM '{}'", (dir / "first.csv").string()));
  const std::vector<uint8_t> before = log_bytes(*s);
  // The commit cannot open the log.
  std::filesystem::rename(log, dir / "aside");
  std::filesystem::create_directory(log);
  const std::string failed = s->error(fmt::format("COPY P FROM '{}'", (dir / "second.csv").string()));
  EXPECT_TRUE(failed.starts_with("Commit failed: WAL: WAL flush failed during commit: ")) << failed;
  std::filesystem::remove(log);
  std::filesystem::rename(dir / "aside", log);
  EXPECT_EQ(testing::open_unnamed_files_in(s->dir().db()), 0u);
  EXPECT_EQ(log_bytes(*s), before);
  EXPECT_EQ(s->scalar("MATCH (p:P) RETURN count(*)"), Value::int64(100));
  // The rows are free again, and the database reopens as it was.
  s->message(fmt::format("COPY P FROM '{}'", (dir / "second.csv").string()));
  EXPECT_EQ(s->scalar("MATCH (p:P) RETURN count(*)"), Value::int64(6000));
  s->reopen();
  EXPECT_EQ(s->scalar("MATCH (p:P) RETURN count(*)"), Value::int64(6000));
  EXPECT_EQ(s->scalar("MATCH (p:P {id: 5999}) RETURN p.name"), Value::string("name_82"));
}

}  // namespace spilled_log_test
}  // namespace tolv::test
