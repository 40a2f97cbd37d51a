// Checkpoints of edge changes that shrink a page's values (a deleted edge,
// whose properties become Null; a shorter value) on pages filled by bytes
// rather than by their value count: only the changed pages are written, in
// place, and a crash at any sync of such a checkpoint loses nothing.
#include <cstring>
#include <map>
#include <mutex>

#include "core/common/file/file_io.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/fail_point.h"
#include "core/storage/persistence.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace shrunk_pages_test {

constexpr int64_t kRows = 3000;  // about 43 pages a wide column

// 100 bytes: about 70 values fill a page.
std::string wide(const std::string& head) { return fmt::format("{:-<100}", head); }

class ShrunkPages : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    weight_type_ = LogicalType::String;
  }
  void TearDown() override {
    file_io::set_operation_observer(nullptr);
    set_fail_point_hook(nullptr);
    TempDir::TearDown();
  }

  // 3,000 people and 3,000 edges, each with a wide text, checkpointed.
  static void base(Db& db) {
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> people;
    for (int64_t i = 0; i < kRows; ++i) people.emplace_back(i, wide(fmt::format("p{}", i)));
    db.insert_people(people, false);
    std::vector<uint8_t> batch;
    auto t = db.registry->rel_table_mut(kKnows);
    for (uint64_t e = 0; e < kRows; ++e) {
      const Value note = Value::string(wide(fmt::format("e{}", e)));
      ASSERT_TRUE((*t)->insert_edge(e, (e + 1) % kRows, {note}));
      std::vector<Value> row{Value::uint64(e), Value::uint64((e + 1) % kRows), note};
      encode_wal_record(batch, WalRecord::insert_at(kKnows, e, encode_row(row)));
    }
    db.commit(std::move(batch), true);
  }
};

void set_note(Db& db, std::vector<uint8_t>& batch, uint64_t edge, const std::string& note) {
  ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->update_edge_property(edge, 0, Value::string(note)));
  const Value v = Value::string(note);
  encode_wal_record(batch, WalRecord::update(kKnows, edge, 0, encode_row(std::span(&v, 1))));
}

void delete_edge(Db& db, std::vector<uint8_t>& batch, uint64_t edge) {
  ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->delete_edge(edge));
  encode_wal_record(batch, WalRecord::erase(kKnows, edge));
}

void add_edge(Db& db, std::vector<uint8_t>& batch, uint64_t src, uint64_t dst, const std::string& note) {
  auto t = db.registry->rel_table_mut(kKnows);
  const uint64_t edge = (*t)->num_edges();
  ASSERT_TRUE((*t)->insert_edge(src, dst, {Value::string(note)}));
  std::vector<Value> row{Value::uint64(src), Value::uint64(dst), Value::string(note)};
  encode_wal_record(batch, WalRecord::insert_at(kKnows, edge, encode_row(row)));
}

void erase(Db& db, std::vector<uint8_t>& batch, uint64_t row) {
  ASSERT_TRUE((*db.registry->node_table_mut(kPerson))->delete_row(row, false, 0));
  encode_wal_record(batch, WalRecord::erase(kPerson, row));
}

// Each change is committed and checkpointed on its own: it writes the pages
// holding its cells, not the table, and the files read back what the table
// holds (the pages that shrank keep their rows).
TEST_F(ShrunkPages, ChangesThatShrinkAPageWriteThatPageOnly) {
  struct Change {
    const char* what;
    std::function<void(Db&, std::vector<uint8_t>&)> apply;
    uint64_t max_pages;
  };
  const std::vector<Change> changes{
      {"edge deleted", [](Db& db, auto& b) { delete_edge(db, b, 1234); }, 3},
      {"edges deleted on two pages", [](Db& db, auto& b) { delete_edge(db, b, 10); delete_edge(db, b, 2900); }, 6},
      {"shorter note", [](Db& db, auto& b) { set_note(db, b, 500, "short"); }, 1},
      {"wide note again on the shrunk page", [](Db& db, auto& b) { set_note(db, b, 500, wide("again")); }, 1},
      {"edge deleted beside a new edge", [](Db& db, auto& b) {
         delete_edge(db, b, 1500);
         add_edge(db, b, 3, 4, wide("new"));
       }, 6},
  };
  Db db(dir_, weight_type_);
  base(db);
  for (const Change& change : changes) {
    std::vector<uint8_t> batch;
    change.apply(db, batch);
    const uint64_t before = db.storage->buffer_manager()->stats().flush_count;
    db.commit(std::move(batch), true);
    const uint64_t written = db.storage->buffer_manager()->stats().flush_count - before;
    EXPECT_GE(written, 1u) << change.what;
    EXPECT_LE(written, change.max_pages) << change.what;
    EXPECT_FALSE(fs::exists(dir_ / "pending_col_1.pages")) << change.what;
    auto copy = dir_.string() + "_copy";
    fs::remove_all(copy);
    fs::copy(dir_, copy, fs::copy_options::recursive);
    {
      Db opened(copy, weight_type_);
      ASSERT_TRUE(opened.storage->recover()) << change.what;
      EXPECT_EQ(opened.people(), db.people()) << change.what;
      EXPECT_EQ(opened.edges(), db.edges()) << change.what;
    }
    fs::remove_all(copy);
  }
}

// One commit that deletes an edge, shortens an edge's note, adds an edge
// and deletes a person (whose table is written whole) is checkpointed; the
// directory is copied as it stands at each sync of that checkpoint (and
// after it). Each copy is then opened as it is and after each loss a crash
// there could cause: the writes since the copy before it lost, or one file
// written since then torn (a column file: the second half of each page
// written since then; another file: cut inside what was written). Every
// open finds the commit, which the log held, and so does the open after it.
TEST_F(ShrunkPages, CrashAtAnySyncOfAnEdgeCheckpointLosesNothing) {
  std::vector<std::string> people, edges;
  std::vector<fs::path> images;
  {
    Db db(dir_, weight_type_);
    base(db);
    std::vector<uint8_t> batch;
    delete_edge(db, batch, 77);
    set_note(db, batch, 1000, "short");
    add_edge(db, batch, 5, 9, wide("added"));
    erase(db, batch, 2000);
    db.commit(std::move(batch), false);
    people = db.people();
    edges = db.edges();
    std::mutex mutex;
    auto take = [&] {
      const fs::path image = dir_.string() + fmt::format("_sync{}", images.size());
      fs::remove_all(image);
      fs::copy(dir_, image, fs::copy_options::recursive);
      images.push_back(image);
    };
    take();
    file_io::set_operation_observer([&](std::string_view call, const fs::path&) {
      if (call != "sync" && call != "data_sync" && call != "sync_directory") return;
      std::lock_guard lock(mutex);
      take();
    });
    ASSERT_TRUE(db.storage->checkpoint());
    file_io::set_operation_observer(nullptr);
    take();
    // The pages of the rel table were written in place, through its journal.
    ASSERT_TRUE(std::any_of(images.begin(), images.end(),
                            [](const fs::path& image) { return fs::exists(image / "pending_col_1.pages"); }));
  }
  ASSERT_GE(images.size(), 4u);

  auto files_of = [](const fs::path& image) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : fs::directory_iterator(image)) {
      std::ifstream in(entry.path(), std::ios::binary);
      out[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return out;
  };
  auto put = [&](const std::map<std::string, std::vector<uint8_t>>& files) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, bytes] : files) write(name, bytes);
  };

  int opens = 0;
  for (size_t k = 1; k < images.size(); ++k) {
    const auto earlier = files_of(images[k - 1]);
    const auto now = files_of(images[k]);
    std::vector<std::pair<std::string, std::map<std::string, std::vector<uint8_t>>>> states{
        {"as written", now}, {"writes since the last sync lost", earlier}};
    for (const auto& [name, bytes] : now) {
      // A file renamed since holds bytes already durable under the other
      // name; a file written over in place at the same length or cut (the
      // manifest's length set to 0, the log's truncation) is not torn.
      auto it = earlier.find(name);
      const bool moved = std::any_of(earlier.begin(), earlier.end(), [&](const auto& e) { return e.second == bytes; });
      if (moved) continue;
      auto torn = now;
      std::vector<uint8_t>& file = torn[name];
      if (name.starts_with("col_") && name.find('.') == std::string::npos) {
        // Each page that differs from the one before gets junk in its
        // second half.
        for (size_t at = 0; at < file.size(); at += 8192) {
          const size_t end = std::min(file.size(), at + 8192);
          const bool same = it != earlier.end() && end <= it->second.size() &&
                            std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                                       file.begin() + static_cast<std::ptrdiff_t>(end),
                                       it->second.begin() + static_cast<std::ptrdiff_t>(at));
          if (same) continue;
          for (size_t i = at + 4096; i < end; ++i) file[i] = 0xEE;
        }
      } else if (it == earlier.end() || bytes.size() > it->second.size()) {
        const size_t kept = it == earlier.end() ? 0 : it->second.size();
        file.resize(kept + (bytes.size() - kept) / 2);
      } else {
        continue;
      }
      states.emplace_back(name + " torn", std::move(torn));
    }
    for (const auto& [what, files] : states) {
      const std::string where = fmt::format("sync {}: {}", k, what);
      put(files);
      std::string error;
      {
        auto db = reopen(&error);
        ASSERT_EQ(error, "") << where;
        EXPECT_EQ(db->people(), people) << where;
        EXPECT_EQ(db->edges(), edges) << where;
      }
      EXPECT_FALSE(fs::exists(dir_ / kCheckpointManifest)) << where;
      auto again = reopen();
      EXPECT_EQ(again->edges(), edges) << where << " (second open)";
      ++opens;
    }
  }
  EXPECT_GE(opens, 10);
  for (const fs::path& image : images) fs::remove_all(image);
}

}  // namespace shrunk_pages_test
}  // namespace tolv::persist_test
