// Checkpoints of changes that shrink or grow a page's values (a deleted
// edge or node, whose cells become Null; a shorter or longer value) on
// pages filled by bytes rather than by their value count: only the changed
// pages are written, in place, and a crash at any sync of such a
// checkpoint loses nothing.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "core/common/file/file_io.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/fail_point.h"
#include "core/storage/persist/persistence.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace shrunk_pages_test {

constexpr int64_t kRows = 3000;  // about 43 pages a wide column

// 100 bytes: about 70 values fill a page.
std::string wide(const std::string& head) { return fmt::format("{:-<100}", head); }

// A node table "Doc" (id INT64 key, emb a list of doubles) beside the
// fixture's tables: 1,000 docs of 40 numbers, about 20 to a page.
constexpr uint64_t kDoc = 2;
constexpr int64_t kDocs = 1000;

void add_doc_table(Db& db) {
  db.registry->create_node_table(kDoc, "Doc",
                                 {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                                  StorageColumn{"emb", false, 0, static_cast<uint8_t>(LogicalType::List)}});
}

Value vec(int64_t i, size_t n = 40) {
  ValueList values;
  for (size_t k = 0; k < n; ++k) values.push_back(Value::float64(static_cast<double>(i) + static_cast<double>(k) / 64));
  return Value::list(std::move(values));
}

void insert_docs(Db& db) {
  std::vector<uint8_t> batch;
  auto t = db.registry->node_table_mut(kDoc);
  for (int64_t i = 0; i < kDocs; ++i) {
    std::vector<Value> row{Value::int64(i), vec(i)};
    auto r = (*t)->insert_row(row, false, 0);
    ASSERT_TRUE(r) << r.error().to_string();
    encode_wal_record(batch, WalRecord::insert_at(kDoc, *r, encode_row(row)));
  }
  db.commit(std::move(batch), true);
}

// Live docs as "row:id:emb".
std::vector<std::string> docs(const Db& db) {
  std::vector<std::string> out;
  auto t = db.registry->node_table(kDoc);
  for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
    const std::optional<Value> id = (*t)->value_at(r, 0);
    if (!id || id->is_null()) continue;
    const std::optional<Value> emb = (*t)->value_at(r, 1);
    out.push_back(fmt::format("{}:{}:{}", r, id->to_display_string(), emb ? emb->to_display_string() : "?"));
  }
  return out;
}

void set_cell(Db& db, std::vector<uint8_t>& batch, uint64_t table, uint64_t row, uint32_t column, const Value& v) {
  ASSERT_TRUE((*db.registry->node_table_mut(table))->set_value(row, column, v));
  encode_wal_record(batch, WalRecord::update(table, row, column, encode_row(std::span(&v, 1))));
}

void erase_row(Db& db, std::vector<uint8_t>& batch, uint64_t table, uint64_t row) {
  ASSERT_TRUE((*db.registry->node_table_mut(table))->delete_row(row, false, 0));
  encode_wal_record(batch, WalRecord::erase(table, row));
}

// The directory opened with the Doc table too.
std::unique_ptr<Db> open_with_docs(const fs::path& dir, std::string* error = nullptr) {
  auto db = std::make_unique<Db>(dir, LogicalType::String);
  add_doc_table(*db);
  auto recovered = db->storage->recover();
  if (error) *error = recovered ? "" : recovered.error().message;
  else EXPECT_TRUE(recovered) << recovered.error().message;
  return db;
}

// Everything the tables hold, for comparing an open with what was committed.
struct Contents {
  std::vector<std::string> people, edges, docs;
  bool operator==(const Contents&) const = default;
};
Contents contents_of(const Db& db, bool with_docs) {
  return {db.people(), db.edges(), with_docs ? docs(db) : std::vector<std::string>{}};
}

// The people table's files among `files`.
std::map<std::string, std::vector<uint8_t>> people_files(std::map<std::string, std::vector<uint8_t>> files) {
  std::erase_if(files, [](const auto& file) { return !file.first.starts_with("col_0"); });
  return files;
}

std::map<std::string, std::vector<uint8_t>> files_of(const fs::path& image) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& entry : fs::directory_iterator(image)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return out;
}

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

  // Checkpoints `db`, whose last commit was not checkpointed, copying the
  // directory as it stands before, at each sync of the checkpoint and
  // after it.
  std::vector<fs::path> checkpoint_taking_images(Db& db) {
    std::vector<fs::path> images;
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
    EXPECT_TRUE(db.storage->checkpoint());
    file_io::set_operation_observer(nullptr);
    take();
    return images;
  }

  // Opens each image as it is and after each loss a crash there could
  // cause: the writes since the image before it lost, or one file written
  // since then torn (a column file: the second half of each page written
  // since then; another file: cut inside what was written). Every open
  // must find `expected`, and so must the open after it. The opens made.
  int open_every_crash_state(const std::vector<fs::path>& images, const Contents& expected, bool with_docs) {
    auto put = [&](const std::map<std::string, std::vector<uint8_t>>& files) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      for (const auto& [name, bytes] : files) write(name, bytes);
    };
    auto open = [&](std::string* error) { return with_docs ? open_with_docs(dir_, error) : reopen(error); };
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
          auto db = open(&error);
          EXPECT_EQ(error, "") << where;
          if (!error.empty()) return opens;
          EXPECT_EQ(contents_of(*db, with_docs), expected) << where;
        }
        EXPECT_FALSE(fs::exists(dir_ / kCheckpointManifest)) << where;
        auto again = open(nullptr);
        EXPECT_EQ(contents_of(*again, with_docs), expected) << where << " (second open)";
        ++opens;
      }
    }
    return opens;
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

// A change made on the tables in memory and in the log, and the pages its
// checkpoint may write at most.
struct Change {
  const char* what;
  std::function<void(Db&, std::vector<uint8_t>&)> apply;
  uint64_t max_pages;
};

// Each change is committed and checkpointed on its own: it writes the pages
// holding its cells, not the table, and the files read back what the table
// holds (the pages that shrank keep their rows).
TEST_F(ShrunkPages, ChangesThatShrinkAPageWriteThatPageOnly) {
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
    const uint64_t written = db.commit_counting_pages(std::move(batch));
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
// and deletes a person is checkpointed; the directory as it stands at each
// sync of that checkpoint, and each loss a crash there could cause, opens
// with the commit, which the log held (`open_every_crash_state`).
TEST_F(ShrunkPages, CrashAtAnySyncOfAnEdgeCheckpointLosesNothing) {
  Contents expected;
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
    expected = contents_of(db, false);
    images = checkpoint_taking_images(db);
    // The pages of the rel table were written in place, through its journal.
    ASSERT_TRUE(std::any_of(images.begin(), images.end(),
                            [](const fs::path& image) { return fs::exists(image / "pending_col_1.pages"); }));
  }
  ASSERT_GE(images.size(), 4u);
  EXPECT_GE(open_every_crash_state(images, expected, false), 10);
  for (const fs::path& image : images) fs::remove_all(image);
}

// The same for node tables whose pages are filled by bytes: people with
// 100-character names, docs with lists of 40 numbers. Each change is
// committed and checkpointed on its own and writes the pages holding its
// cells, not the rest of the column: a page whose values shrank keeps its
// rows, and one whose values grew past its room puts its largest values in
// the overflow file. The files read back what the tables hold, and the
// next rewrite packs the pages as a fresh write does.
TEST_F(ShrunkPages, NodeChangesWriteTheirPagesOnly) {
  // Longer than any page's room left.
  const std::string longer = wide("longer") + std::string(150, '+');
  const std::string huge(9000, 'h');
  const std::vector<Change> changes{
      {"person deleted", [](Db& db, auto& b) { erase_row(db, b, kPerson, 1234); }, 2},
      {"shorter name", [](Db& db, auto& b) { set_cell(db, b, kPerson, 500, 1, Value::string("short")); }, 1},
      {"longer name on a full page", [&](Db& db, auto& b) { set_cell(db, b, kPerson, 900, 1, Value::string(longer)); }, 1},
      {"wide name again on the shrunk page",
       [](Db& db, auto& b) { set_cell(db, b, kPerson, 500, 1, Value::string(wide("again"))); }, 1},
      {"name too long for any page", [&](Db& db, auto& b) { set_cell(db, b, kPerson, 1700, 1, Value::string(huge)); }, 1},
      {"shorter and longer names on two pages", [&](Db& db, auto& b) {
         set_cell(db, b, kPerson, 10, 1, Value::string("s"));
         set_cell(db, b, kPerson, 2900, 1, Value::string(longer));
       }, 2},
      {"doc deleted", [](Db& db, auto& b) { erase_row(db, b, kDoc, 300); }, 2},
      {"shorter list", [](Db& db, auto& b) { set_cell(db, b, kDoc, 400, 1, vec(-400, 10)); }, 1},
      {"longer list", [](Db& db, auto& b) { set_cell(db, b, kDoc, 600, 1, vec(-600, 100)); }, 1},
      {"list back from the overflow file", [](Db& db, auto& b) { set_cell(db, b, kDoc, 600, 1, vec(-600, 20)); }, 1},
  };
  Db db(dir_, LogicalType::String);
  add_doc_table(db);
  base(db);
  insert_docs(db);
  for (const Change& change : changes) {
    std::vector<uint8_t> batch;
    change.apply(db, batch);
    const uint64_t written = db.commit_counting_pages(std::move(batch));
    EXPECT_GE(written, 1u) << change.what;
    EXPECT_LE(written, change.max_pages) << change.what;
    EXPECT_FALSE(fs::exists(dir_ / "pending_col_0.pages")) << change.what;
    const fs::path copy = dir_.string() + "_copy";
    fs::remove_all(copy);
    fs::copy(dir_, copy, fs::copy_options::recursive);
    EXPECT_EQ(contents_of(*open_with_docs(copy), true), contents_of(db, true)) << change.what;
    fs::remove_all(copy);
  }
  // Names changed on every page: the column is written whole, packed as a
  // fresh write packs it, and only the value too long for any page is left
  // in the overflow file.
  std::vector<uint8_t> batch;
  for (uint64_t row = 0; row < static_cast<uint64_t>(kRows); row += 20) {
    if (row != 1700) set_cell(db, batch, kPerson, row, 1, Value::string(wide(fmt::format("r{}", row))));
  }
  db.commit(std::move(batch), true);
  EXPECT_EQ(people_files(current()), people_files(rewritten(db)));
  EXPECT_EQ(contents_of(*open_with_docs(dir_), true), contents_of(db, true));
}

// Values a page could hold go to the overflow file only while it stays
// small (it is written whole): with 1.1 MB of values too long for any page
// already there, a name grown past its page's room has the table written
// whole, packed, instead.
TEST_F(ShrunkPages, AGrownPageIsRewrittenWhenTheOverflowFileIsLarge) {
  Db db(dir_, LogicalType::String);
  base(db);
  std::vector<uint8_t> batch;
  for (uint64_t row = 0; row < 120; ++row) set_cell(db, batch, kPerson, row * 10, 1, Value::string(std::string(9000, 'h')));
  db.commit(std::move(batch), true);
  batch.clear();
  set_cell(db, batch, kPerson, 2001, 1, Value::string(wide("longer") + std::string(150, '+')));
  const uint64_t before = db.storage->buffer_manager()->stats().flush_count;
  db.commit(std::move(batch), true);
  EXPECT_GE(db.storage->buffer_manager()->stats().flush_count - before, 40u);
  EXPECT_EQ(people_files(current()), people_files(rewritten(db)));
  EXPECT_EQ(reopen()->people(), db.people());
}

TEST_F(ShrunkPages, CrashAtAnySyncOfANodeCheckpointLosesNothing) {
  Contents expected;
  std::vector<fs::path> images;
  {
    Db db(dir_, LogicalType::String);
    add_doc_table(db);
    base(db);
    insert_docs(db);
    std::vector<uint8_t> batch;
    erase_row(db, batch, kPerson, 77);
    set_cell(db, batch, kPerson, 1000, 1, Value::string("short"));
    set_cell(db, batch, kPerson, 2000, 1, Value::string(wide("longer") + std::string(150, '+')));
    erase_row(db, batch, kDoc, 10);
    set_cell(db, batch, kDoc, 500, 1, vec(-500, 100));
    add_edge(db, batch, 5, 9, wide("added"));
    db.commit(std::move(batch), false);
    expected = contents_of(db, true);
    images = checkpoint_taking_images(db);
    // Both node tables' pages were written in place, through their journals.
    for (const char* journal : {"pending_col_0.pages", "pending_col_2.pages"}) {
      ASSERT_TRUE(std::any_of(images.begin(), images.end(),
                              [&](const fs::path& image) { return fs::exists(image / journal); }))
          << journal;
    }
  }
  ASSERT_GE(images.size(), 4u);
  EXPECT_GE(open_every_crash_state(images, expected, true), 10);
  for (const fs::path& image : images) fs::remove_all(image);
}

}  // namespace shrunk_pages_test
}  // namespace tolv::persist_test
