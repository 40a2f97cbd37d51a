// A checkpoint's manifest is written under its name and synced together
// with the files it names: a crash before those syncs end may leave any of
// them (the manifest too) cut short or missing, and the open must then tell
// that the install never began and lose nothing the log holds.
#include <cstring>
#include <mutex>

#include "core/common/file/file_io.h"
#include "core/storage/fail_point.h"
#include "core/storage/persist/persistence.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace checked_manifest_test {

constexpr int64_t kPeople = 3000;

class CheckedManifest : public TempDir {
 protected:
  void TearDown() override {
    file_io::set_operation_observer(nullptr);
    set_fail_point_hook(nullptr);
    TempDir::TearDown();
  }

  void base(Db& db) {
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> people;
    for (int64_t i = 0; i < kPeople; ++i) people.emplace_back(i, fmt::format("p{:04}", i));
    db.insert_people(people, false);
    for (uint64_t e = 0; e < 600; ++e) db.knows(e, e + 1, static_cast<double>(e), false);
    ASSERT_TRUE(db.storage->checkpoint());
    // An append: the next one writes its metadata into the files it keeps.
    db.insert_people({{kPeople + 100, "appended"}}, true);
  }

  // One commit that changes pages in place (a name, a deleted row, a
  // deleted edge) and appends a row, not yet checkpointed.
  static void change(Db& db) {
    std::vector<uint8_t> batch;
    auto people = db.registry->node_table_mut(kPerson);
    ASSERT_TRUE((*people)->set_value(1000, 1, Value::string("changed")));
    const Value name = Value::string("changed");
    encode_wal_record(batch, WalRecord::update(kPerson, 1000, 1, encode_row(std::span(&name, 1))));
    ASSERT_TRUE((*people)->delete_row(2000, false, 0));
    encode_wal_record(batch, WalRecord::erase(kPerson, 2000));
    const std::vector<Value> row{Value::int64(kPeople), Value::string("new")};
    auto r = (*people)->insert_row(row, false, 0);
    ASSERT_TRUE(r);
    encode_wal_record(batch, WalRecord::insert_at(kPerson, *r, encode_row(row)));
    ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->delete_edge(77));
    encode_wal_record(batch, WalRecord::erase(kKnows, 77));
    db.commit(std::move(batch), false);
  }

  void restore(const fs::path& from) const {
    fs::remove_all(dir_);
    fs::copy(from, dir_, fs::copy_options::recursive);
  }
};

void cut_to_half(const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }

// The directory as the checkpoint leaves it when its first sync begins
// (every file and the manifest written, nothing of them synced), then
// with each loss a crash there may cause: every such open finds the commit,
// which the log holds.
TEST_F(CheckedManifest, CrashBeforeTheFilesAreSyncedLosesNothing) {
  const fs::path image = dir_.string() + "_image";
  const fs::path unchanged = dir_.string() + "_unchanged";
  std::vector<std::string> people, edges;
  {
    Db db(dir_);
    base(db);
    change(db);
    people = db.people();
    edges = db.edges();
    fs::remove_all(unchanged);
    fs::copy(dir_, unchanged, fs::copy_options::recursive);
    std::mutex mutex;
    bool taken = false;
    file_io::set_operation_observer([&](std::string_view call, const fs::path&) {
      if (call != "sync" && call != "data_sync" && call != "sync_directory") return;
      std::lock_guard lock(mutex);
      std::error_code ec;
      if (taken || !fs::exists(dir_ / kCheckpointManifest, ec)) return;
      taken = true;
      fs::remove_all(image);
      fs::copy(dir_, image, fs::copy_options::recursive);
    });
    ASSERT_TRUE(db.storage->checkpoint());
    file_io::set_operation_observer(nullptr);
    ASSERT_TRUE(taken);
  }
  std::vector<std::string> pending;
  for (const auto& entry : fs::directory_iterator(image)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPendingPrefix)) pending.push_back(name);
  }
  std::sort(pending.begin(), pending.end());
  // Checked (more than the log length), so synced beside its files.
  ASSERT_GT(fs::file_size(image / kCheckpointManifest), 8u);
  for (const char* expected : {"pending_col_0.pages", "pending_col_1.pages", "pending_col_0.del",
                               "pending_col_0_0.meta"}) {
    ASSERT_NE(std::find(pending.begin(), pending.end(), expected), pending.end()) << expected;
  }

  struct Loss {
    std::string what;
    std::function<void()> apply;
  };
  std::vector<Loss> losses{
      {"nothing", [] {}},
      {"the manifest cut short", [&] { cut_to_half(dir_ / kCheckpointManifest); }},
      {"the manifest empty", [&] { fs::resize_file(dir_ / kCheckpointManifest, 0); }},
      {"the pending names", [&] {
         for (const std::string& name : pending) fs::rename(dir_ / name, dir_ / (name + ".tmp"));
       }},
      {"the appended pages", [&] {
         // The column files as they were before the pass wrote into them.
         for (const auto& entry : fs::directory_iterator(unchanged)) {
           const std::string name = entry.path().filename().string();
           if (name.starts_with("col_") && name.find('.') == std::string::npos) {
             fs::copy_file(entry.path(), dir_ / name, fs::copy_options::overwrite_existing);
           }
         }
       }},
  };
  for (const std::string& name : pending) {
    losses.push_back({name + " cut short", [&, name] { cut_to_half(dir_ / name); }});
  }
  for (const Loss& loss : losses) {
    restore(image);
    loss.apply();
    std::string error;
    {
      auto db = reopen(&error);
      ASSERT_EQ(error, "") << loss.what;
      EXPECT_EQ(db->people(), people) << loss.what;
      EXPECT_EQ(db->edges(), edges) << loss.what;
    }
    EXPECT_FALSE(fs::exists(dir_ / kCheckpointManifest)) << loss.what;
    auto again = reopen();
    EXPECT_EQ(again->people(), people) << loss.what << " (second open)";
  }
  fs::remove_all(image);
  fs::remove_all(unchanged);
}

// A journal that does not hold what its manifest says: before the log is
// cut the pass never began writing pages (the open drops it and replays the
// log); after the cut it is damage, and the open fails rather than load
// pages it cannot restore.
TEST_F(CheckedManifest, DamagedJournalIsDroppedBeforeTheCutAndFailsTheOpenAfterIt) {
  struct Case {
    const char* point;
    bool opens;
  };
  for (const Case& c : {Case{"install.patch", true}, Case{"checkpoint.truncated", false}}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> people;
    {
      Db db(dir_);
      base(db);
      db.rename_person(10, "first", false);
      people = db.people();
      set_fail_point_hook([&](std::string_view name) { return name == c.point; });
      // Stopped at the truncation the pass still counts as done (the
      // manifest stays, saying 0).
      (void)db.storage->checkpoint();
      set_fail_point_hook(nullptr);
    }
    std::vector<uint8_t> journal = read("pending_col_0.pages");
    ASSERT_GT(journal.size(), 100u) << c.point;
    journal[60] ^= 0xFF;
    write("pending_col_0.pages", journal);
    std::string error;
    auto db = reopen(&error);
    if (c.opens) {
      EXPECT_EQ(error, "") << c.point;
      EXPECT_EQ(db->people(), people) << c.point;
      EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages")) << c.point;
    } else {
      EXPECT_NE(error.find("names pending_col_0.pages, which does not hold the bytes it names"), std::string::npos)
          << error;
    }
  }
}

}  // namespace checked_manifest_test
}  // namespace tolv::persist_test
